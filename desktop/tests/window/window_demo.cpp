// quorvale-window-demo: the window alone, for whole-window tests and a look by hand. It opens the
// window with the placeholder screens, moves it by the title bar's drags, lets the placeholder
// buttons switch screens, and exits 0 when the window is closed (1 when it cannot open).

#include <QPoint>
#include <QQuickWindow>
#include <cmath>
#include <cstdio>

#include "desktop/window/main_window_view.hpp"

int main() {
  auto view = desktop::new_main_window();
  if (!view) {
    std::fprintf(stderr, "quorvale-window-demo: %s\n", view.error().message().c_str());
    return 1;
  }
  desktop::MainWindow& window = (*view)->main_window();
  QQuickWindow& platform_window = (*view)->window();

  window.on_move_window([&platform_window](float dx, float dy) {
    platform_window.setPosition(
        platform_window.position() +
        QPoint(static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy))));
  });
  window.on_open_settings([&window] { window.set_settings_open(true); });
  window.on_close_settings([&window] { window.set_settings_open(false); });
  window.on_leave_sign_in([&window] { window.set_auth_screen_open(false); });
  window.on_close_error_details([&window] { window.set_error_details_open(false); });
  window.on_open_error_details([&window] { window.set_error_details_open(true); });
  window.on_update_later([&window] { window.set_update_dialog_open(false); });
  window.set_stage_title(QStringLiteral("Готово к запуску"));
  window.set_stage_description(QStringLiteral("Окно без лаунчера: заглушки экранов"));

  auto ran = desktop::run_main_window(**view);
  if (!ran) {
    std::fprintf(stderr, "quorvale-window-demo: %s\n", ran.error().message().c_str());
    return 1;
  }
  return 0;
}
