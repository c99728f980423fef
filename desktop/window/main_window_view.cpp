#include "desktop/window/main_window_view.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QRect>
#include <QSGRendererInterface>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>
#if QT_CONFIG(opengl)
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#endif
#include <algorithm>
#include <cctype>
#include <string_view>

namespace desktop {

// Keeps the global position of the pointer event the window is delivering, so the title bar's
// drag reports true screen offsets: positions mapped through the window's own position go wrong
// while a window manager has not yet placed the window where it was last moved.
class PointerTracker : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QPointF globalPosition() const { return global_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
        global_ = static_cast<QMouseEvent*>(event)->globalPosition();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointF global_;
};

namespace {

constexpr const char* kMainQml = "qrc:/qt/qml/Quorvale/Ui/Main.qml";

std::string errors_text(const QList<QQmlError>& errors) {
  QString text;
  for (const QQmlError& error : errors) {
    if (!text.isEmpty()) text += QStringLiteral("; ");
    text += error.toString();
  }
  return text.toStdString();
}

// What Qt Quick would draw with unless the program chooses: the OpenGL renderer's name, when
// OpenGL is what it would use and a context can be made; empty otherwise.
std::string default_opengl_renderer() {
#if QT_CONFIG(opengl)
  if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return {};
  QOpenGLContext context;
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name != nullptr ? name : "";
  context.doneCurrent();
  return renderer;
#else
  return {};
#endif
}

// Qt Quick's OpenGL renderer draws the whole window for every frame: where OpenGL is a software
// rasterizer, the spinner's frames alone keep a processor core busy. The software scene graph
// redraws only what changed, so it draws the window there. A renderer chosen through Qt's
// environment variables is kept. Gives the software rasterizer's name when it chose, else empty.
std::string choose_scene_graph() {
  for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    if (!qEnvironmentVariableIsEmpty(chosen)) return {};
  }
  std::string renderer = default_opengl_renderer();
  if (!is_software_opengl_renderer(renderer)) return {};
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return renderer;
}

}  // namespace

bool is_software_opengl_renderer(std::string_view renderer) {
  std::string name(renderer);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view software :
       {"llvmpipe", "softpipe", "software rasterizer", "swrast", "gdi generic"}) {
    if (name.find(software) != std::string::npos) return true;
  }
  return false;
}

std::string UiError::debug() const {
  std::string quoted = "UiError(\"";
  for (char c : text_) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

std::optional<UiError> display_problem(const EnvironmentLookup& environment) {
#if defined(__linux__) || (defined(__unix__) && !defined(__APPLE__))
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return std::nullopt;
  }
  return UiError(
      "no display to open the window on: none of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY is "
      "set");
#else
  (void)environment;
  return std::nullopt;
#endif
}

MainWindowView::MainWindowView() = default;

MainWindowView::~MainWindowView() {
  // The QML goes before the facade it binds to, the facade before the application object.
  engine_.reset();
  pointer_tracker_.reset();
  main_window_.reset();
  owned_application_.reset();
}

std::expected<std::unique_ptr<MainWindowView>, UiError> new_main_window() {
  if (auto problem = display_problem([](const char* name) -> std::optional<std::string> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qEnvironmentVariable(name).toStdString();
      })) {
    return std::unexpected(std::move(*problem));
  }

  std::unique_ptr<MainWindowView> view(new MainWindowView());
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (qobject_cast<QGuiApplication*>(existing) == nullptr) {
      return std::unexpected(UiError("an application object without GUI support exists already"));
    }
  } else {
    view->owned_application_ = std::make_unique<QGuiApplication>(view->argc_, view->argv_);
  }
  // The loop ends when the window is hidden (run_main_window), not when Qt counts windows.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Where the window's fonts are missing (Linux), metric-close substitutes stand in, so captions
  // sized for them fit their buttons; the system's own fallback (DejaVu) is wider.
  QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Trebuchet MS"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(15);
  QGuiApplication::setFont(font);

  view->software_rasterizer_ = choose_scene_graph();

  view->main_window_ = std::make_unique<MainWindow>();
  view->pointer_tracker_ = std::make_unique<PointerTracker>();
  view->engine_ = std::make_unique<QQmlApplicationEngine>();
  QQmlApplicationEngine& engine = *view->engine_;
  QQmlEngine::setObjectOwnership(view->main_window_.get(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(view->pointer_tracker_.get(), QQmlEngine::CppOwnership);

  QList<QQmlError> load_errors;
  QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                   [&load_errors](const QList<QQmlError>& errors) { load_errors += errors; });
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.setInitialProperties({
      {QStringLiteral("mainWindow"), QVariant::fromValue<QObject*>(view->main_window_.get())},
      {QStringLiteral("pointerTracker"),
       QVariant::fromValue<QObject*>(view->pointer_tracker_.get())},
  });
  engine.load(QUrl(QString::fromLatin1(kMainQml)));
  QObject::disconnect(&engine, &QQmlEngine::warnings, &engine, nullptr);

  const QList<QObject*> roots = engine.rootObjects();
  auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (window == nullptr) {
    std::string reason = errors_text(load_errors);
    return std::unexpected(UiError("the window's QML did not load" +
                                   (reason.empty() ? std::string() : ": " + reason)));
  }
  view->window_ = window;
  window->installEventFilter(view->pointer_tracker_.get());
  return view;
}

double window_fit_scale(QSize available) {
  if (available.width() <= 0 || available.height() <= 0) return 1.0;
  return std::min({1.0, static_cast<double>(available.width()) / kWindowWidth,
                   static_cast<double>(available.height()) / kWindowHeight});
}

namespace {

// Draws the window at the factor its screen's free area asks for; a window drawn smaller is
// placed in the middle of that area, so all of it is on the screen. The offscreen platform
// (tests, screenshots) has no screen anybody sees, only a fixed 800 × 600 stand-in: the window
// keeps its size there.
void fit_to_screen(QQuickWindow& window) {
  QScreen* screen = window.screen();
  if (screen == nullptr || QGuiApplication::platformName() == QStringLiteral("offscreen")) return;
  const QRect available = screen->availableGeometry();
  const double scale = window_fit_scale(available.size());
  window.setProperty("fitScale", scale);
  if (scale < 1.0) {
    const QSize size = window.size();
    window.setPosition(available.x() + (available.width() - size.width()) / 2,
                       available.y() + (available.height() - size.height()) / 2);
  }
}

}  // namespace

std::expected<void, UiError> run_main_window(MainWindowView& view) {
  QQuickWindow& window = view.window();
  QMetaObject::Connection ended = QObject::connect(&window, &QWindow::visibleChanged,
                                                   QCoreApplication::instance(), [](bool visible) {
                                                     if (!visible) QCoreApplication::quit();
                                                   });
  // Fitted now, and again when the window goes to another screen or its screen's free area
  // changes (a taskbar that moves, another resolution).
  fit_to_screen(window);
  QMetaObject::Connection area;
  const auto watch_screen = [&window, &area](QScreen* screen) {
    QObject::disconnect(area);
    if (screen == nullptr) return;
    area = QObject::connect(screen, &QScreen::availableGeometryChanged, &window,
                            [&window] { fit_to_screen(window); });
  };
  watch_screen(window.screen());
  QMetaObject::Connection moved = QObject::connect(&window, &QWindow::screenChanged, &window,
                                                   [&window, watch_screen](QScreen* screen) {
                                                     watch_screen(screen);
                                                     fit_to_screen(window);
                                                   });
  window.show();
  QGuiApplication::exec();
  QObject::disconnect(ended);
  QObject::disconnect(moved);
  QObject::disconnect(area);
  window.hide();
  return {};
}

}  // namespace desktop

#include "main_window_view.moc"
