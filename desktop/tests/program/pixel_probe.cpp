// Prints the colour of one pixel of the X screen named by DISPLAY as "#rrggbb": how the
// whole-program tests look at what the window shows. Usage: xvfb-pixel-probe X Y
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s X Y\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  int qt_argc = 1;
  QGuiApplication application(qt_argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  // The root window holds what every window shows.
  const QImage image = screen->grabWindow(0, x, y, 1, 1).toImage();
  if (image.isNull()) return 1;
  std::printf("%s\n", image.pixelColor(0, 0).name().toLatin1().constData());
  return 0;
}
