// quorvale-art: draws every PNG picture of the window from sprite data, the same pixels on every
// run, and the review sheet that shows all pictures together.
//   quorvale-art OUTPUT_FOLDER                 writes the PNG pictures into the folder
//   quorvale-art --sheet IMAGES_FOLDER SHEET   draws every PNG and SVG of the folder onto one sheet
//   quorvale-art --ico ICO_FILE                writes the program's icon
//   (desktop/windows/quorvale.ico)
#include <QGuiApplication>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/art/icon.hpp"
#include "tools/art/pictures.hpp"
#include "tools/art/sheet.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: quorvale-art OUTPUT_FOLDER\n"
      "       quorvale-art --sheet IMAGES_FOLDER SHEET_PNG\n"
      "       quorvale-art --ico ICO_FILE\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quorvale-art: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--ico") {
    const auto written = art::write_icon(argv[2]);
    return written ? 0 : fail(written.error());
  }
  if (argc == 2 && std::string_view(argv[1]).substr(0, 2) != "--") {
    // Plain image work: no application object, no display.
    const auto written = art::write_pictures(argv[1]);
    return written ? 0 : fail(written.error());
  }
  if (argc == 4 && std::string_view(argv[1]) == "--sheet") {
    // The sheet's labels need fonts, so it runs a GUI application on the offscreen platform.
    std::vector<char*> arguments{argv[0], const_cast<char*>("-platform"),
                                 const_cast<char*>("offscreen")};
    int count = static_cast<int>(arguments.size());
    QGuiApplication application(count, arguments.data());
    const auto drawn = art::draw_sheet(argv[2], argv[3]);
    return drawn ? 0 : fail(drawn.error());
  }
  return usage();
}
