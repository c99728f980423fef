// Takes the pictures of the update dialog from the real program: this build of QuorvaleLauncher
// (0.1.2) installed in a temporary folder on its own Xvfb, the same program built as 0.1.3
// offered by the local server, the dialog driven with xdotool and the window read back from the
// X server. Usage: quorvale-update-screenshots DIR; it writes into DIR
//
//   update_offered_program.png             the offer, as the launcher opens it
//   update_downloading_program.png         a download under way (the archive sent slowly)
//   update_cancelling_program.png          "Отмена" pressed during that download
//   update_failed_program.png              a download whose digest does not match ("Повторить")
//   update_preparing_restart_program.png   a good download handed over to the update helper
//
// "Отмена загрузки…" and "Подготовка перезапуска…" last only until the launcher's background
// threads have ended the download or the hand-over: a few milliseconds. To show them, the
// program holds those threads (ptrace: the launcher is its child) while its UI thread draws the
// state, takes the picture and lets them go on. Only the threads without a name of their own are
// held (the runtime's workers and its blocking pool); the UI thread and Qt's named threads run.
//
// Each picture is taken once the window shows the state it should (read from its pixels) and
// two reads of the window in a row are the same. Failures are reported with the reason; every
// process started here is ended on the way out.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/tests/support/xvfb_display.hpp"
#include "tools/devserver/server.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineMs = 120000;  // only guards against a hang
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 750;
// The dialog's 660 × 340 panel in the window, and the places inside it that tell its state.
constexpr int kPanelX = 260;
constexpr int kPanelY = 235;
const QColor kPanelBorder(0xb5, 0x7a, 0x3a);
const QColor kBarTrackBorder(0x4e, 0x6c, 0x7e);
const QColor kBarFill(0x97, 0xd1, 0x3e);

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool wait_for(const std::function<bool()>& condition) {
  return desktop_test::wait_for(condition, kDeadlineMs, 5);
}

void require(bool condition, const std::string& what) {
  if (!condition) throw Failure(what);
}

// The running processes whose executable lies inside `folder` (also when it was replaced or
// removed since they started).
std::vector<pid_t> processes_inside(const fs::path& folder) {
  std::vector<pid_t> found;
  const std::string prefix = folder.string() + "/";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const std::string exe = fs::read_symlink(entry.path() / "exe", link_error).string();
    if (link_error || !exe.starts_with(prefix)) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

std::string thread_name(pid_t pid, const std::string& thread) {
  std::string name = read_file(fs::path("/proc") / std::to_string(pid) / "task" / thread / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Holds the threads of a process that carry no name of their own (they have the program's
// name: the runtime's workers and its blocking pool) while the main thread and Qt's threads,
// which all name themselves, go on. Lets them go when it is destroyed.
class ThreadHold {
 public:
  explicit ThreadHold(pid_t pid) {
    const std::string program = thread_name(pid, std::to_string(pid));
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
      const std::string tid_text = entry.path().filename().string();
      const pid_t tid = static_cast<pid_t>(std::stoi(tid_text));
      if (tid == pid || thread_name(pid, tid_text) != program) continue;
      if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        const int refused = errno;
        if (refused == ESRCH) continue;  // it has just ended
        release();
        throw Failure(std::string("cannot hold the launcher's threads: ") + std::strerror(refused));
      }
      held_.push_back(tid);
      if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) continue;
      int status = 0;
      ::waitpid(tid, &status, __WALL);
    }
    require(!held_.empty(), "the launcher has no worker threads to hold");
  }
  ~ThreadHold() { release(); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

 private:
  void release() {
    for (pid_t tid : held_) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    held_.clear();
  }

  std::vector<pid_t> held_;
};

struct Point {
  int x = 0, y = 0;
};

class Shooter {
 public:
  explicit Shooter(fs::path output) : output_(std::move(output)) {
    fs::create_directories(root() / "install");
    fs::copy_file(LAUNCHER_PROGRAM, launcher());
    write_file(root() / "install" / "README.txt", "Quorvale Launcher 0.1.2\n");
    write_file(root() / "README-next.txt", "Quorvale Launcher 0.1.3\n");

    environment_ = QProcessEnvironment::systemEnvironment();
    // The X display, the platform and the runtime folder are this program's own (set in main).
    environment_.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));

    devserver::ServerOptions options;
    options.threads = 4;
    options.launcher_release = devserver::LauncherReleaseSource{
        LAUNCHER_NEXT_PROGRAM, root() / "README-next.txt", "0.1.3", ""};
    auto world = devserver::small_test_world();
    require(world.has_value(), "no test world: " + (world ? std::string() : world.error()));
    auto started = devserver::DevServer::start(*world, std::move(options));
    require(started.has_value(),
            "the demo server did not start: " + (started ? std::string() : started.error()));
    server_ = std::move(*started);
  }

  ~Shooter() { end_launcher(); }

  // Offered, downloading, cancelling. The archive is sent at a fiftieth of the executable's size
  // a second: the compressed release takes some seconds.
  void offer_download_cancel() {
    devserver::LauncherUpdateSwitches slow;
    slow.rate_limit = std::max<std::uint64_t>(fs::file_size(LAUNCHER_NEXT_PROGRAM) / 50, 65536);
    server_->set_launcher_update(slow);
    const Point at = start_launcher();
    take(at, "update_offered_program.png", "the offer",
         [&](const QImage& image) { return dialog_open(image) && !bar_shown(image); });

    click(at, kPanelX + 130, kPanelY + 284);  // "Обновить и перезапустить"
    away();
    require(wait_for([&] { return bar_filled(grab(at), 0.3); }), "the download did not advance");
    {
      ThreadHold hold(launcher_.processId());
      take(at, "update_downloading_program.png", "the download",
           [&](const QImage& image) { return bar_filled(image, 0.3) && !bar_filled(image, 1.0); });
      later_enabled_ = later_button(grab(at));
      click(at, kPanelX + 300, kPanelY + 284);  // "Отмена", the whole row while downloading
      away();
      take(at, "update_cancelling_program.png", "the cancel", [&](const QImage& image) {
        return bar_shown(image) && later_button(image) != later_enabled_;
      });
    }
    require(wait_for([&] { return !dialog_open(grab(at)); }),
            "the cancel did not close the dialog");
    end_launcher();
  }

  // A download whose archive does not match the published digest.
  void failed() {
    devserver::LauncherUpdateSwitches wrong;
    wrong.sha256 = std::string(64, 'a');
    server_->set_launcher_update(wrong);
    const Point at = start_launcher();
    require(wait_for([&] { return dialog_open(grab(at)); }), "the dialog did not open");
    click(at, kPanelX + 130, kPanelY + 284);
    away();
    require(wait_for([&] { return log_has("launcher update was not installed"); }),
            "the download did not fail");
    take(at, "update_failed_program.png", "the failure",
         [&](const QImage& image) { return dialog_open(image) && !bar_shown(image); });
    end_launcher();
  }

  // A good download, caught while the launcher hands it over to the update helper.
  void preparing_restart() {
    server_->set_launcher_update({});
    const Point at = start_launcher();
    require(wait_for([&] { return dialog_open(grab(at)); }), "the dialog did not open");
    click(at, kPanelX + 130, kPanelY + 284);
    away();
    // The plan is written after "Подготовка перезапуска…" was set, and the helper becomes ready
    // only after the launcher's own executable has been copied for it.
    require(wait_for([&] { return plan_written(); }), "the download was not handed over");
    {
      ThreadHold hold(launcher_.processId());
      take(at, "update_preparing_restart_program.png", "the hand-over", [&](const QImage& image) {
        return bar_filled(image, 1.0) && later_button(image) != later_enabled_;
      });
    }
    // The installation is a temporary one: whatever the helper does next is ended with it.
    end_launcher();
  }

 private:
  fs::path root() const { return fs::path(root_.path().toStdString()); }
  fs::path launcher() const { return root() / "install" / "QuorvaleLauncher"; }
  fs::path data() const { return root() / "data"; }

  // Starts the installed launcher with fresh data; where its window is.
  Point start_launcher() {
    fs::remove_all(data());
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"),
                       QString::fromStdString(server_->base_url()));
    environment.insert(QStringLiteral("LAUNCHER_DATA_DIR"),
                       QString::fromStdString(data().string()));
    environment.insert(QStringLiteral("LAUNCHER_DIALOG_LOG"),
                       QString::fromStdString((root() / "dialogs.jsonl").string()));
    launcher_.setProcessEnvironment(environment);
    launcher_.setWorkingDirectory(QString::fromStdString(launcher().parent_path().string()));
    launcher_.start(QString::fromStdString(launcher().string()), {});
    require(launcher_.waitForStarted(kDeadlineMs), "the launcher did not start");

    std::optional<Point> at;
    require(
        wait_for([&] {
          const QStringList windows = desktop_test::window_ids(
              xdotool(desktop_test::search_by_title(QStringLiteral("Quorvale Launcher"))));
          if (windows.size() != 1) return false;
          const auto geometry =
              desktop_test::parse_geometry(xdotool(desktop_test::ask_geometry(windows[0])));
          if (!geometry || geometry->width != kWindowWidth || geometry->height != kWindowHeight) {
            return false;
          }
          at = Point{geometry->x, geometry->y};
          return true;
        }),
        "the launcher's window did not appear");
    return *at;
  }

  // Ends the launcher this program started and whatever it started from the installation.
  void end_launcher() {
    if (launcher_.state() != QProcess::NotRunning) {
      launcher_.kill();
      launcher_.waitForFinished(kDeadlineMs);
    }
    wait_for([&] {
      const auto left = processes_inside(root());
      for (pid_t pid : left) ::kill(pid, SIGKILL);
      return left.empty();
    });
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root() / "install", error)) {
      if (entry.path().filename().string().starts_with(".launcher-update-")) {
        fs::remove_all(entry.path(), error);
      }
    }
  }

  // Whether the launcher has written the plan of a staged update for the helper.
  bool plan_written() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root() / "install", error)) {
      std::error_code missing;
      if (entry.path().filename().string().starts_with(".launcher-update-") &&
          fs::exists(entry.path() / "plan.json", missing)) {
        return true;
      }
    }
    return false;
  }

  bool log_has(const std::string& text) const {
    return read_file(data() / "logs" / "launcher.log").find(text) != std::string::npos;
  }

  std::optional<QString> xdotool(const QStringList& arguments) {
    bool started = false;
    auto output = desktop_test::run_xdotool(environment_, arguments, started);
    require(started, "xdotool did not start (package xdotool)");
    return output;
  }

  void click(const Point& at, int x, int y) {
    require(xdotool(desktop_test::click_at(at.x + x, at.y + y)).has_value(),
            "xdotool could not click");
  }

  // The pointer off the window, so that no button shows its hover look.
  void away() {
    require(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})
                .has_value(),
            "xdotool could not move the pointer");
  }

  static QImage grab(const Point& at) {
    // The root window holds what every window shows.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x, at.y, kWindowWidth, kWindowHeight)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  static QColor panel_pixel(const QImage& image, int x, int y) {
    return image.pixelColor(kPanelX + x, kPanelY + y);
  }
  static bool dialog_open(const QImage& image) {
    return panel_pixel(image, 0, 170) == kPanelBorder;
  }
  static bool bar_shown(const QImage& image) {
    return panel_pixel(image, 30, 234) == kBarTrackBorder;
  }
  // Whether the bar's fill reaches `fraction` of its 596 px.
  static bool bar_filled(const QImage& image, double fraction) {
    return bar_shown(image) &&
           panel_pixel(image, 32 + static_cast<int>(595 * fraction), 233) == kBarFill;
  }
  // A point of "Позже"/"Отмена" away from its label.
  static QColor later_button(const QImage& image) { return panel_pixel(image, 620, 264); }

  // Waits until the window shows the state and holds still, then saves it.
  void take(const Point& at, const std::string& name, const std::string& what,
            const std::function<bool(const QImage&)>& shows) {
    QImage last;
    const bool still = wait_for([&] {
      QImage now = grab(at);
      if (!shows(now)) {
        last = QImage();
        return false;
      }
      if (now == last) return true;
      last = std::move(now);
      QThread::msleep(100);
      return false;
    });
    require(still, "the window did not settle on " + what);
    const fs::path file = output_ / name;
    require(last.save(QString::fromStdString(file.string()), "PNG"),
            "could not write " + file.string());
    std::printf("%s\n", file.string().c_str());
  }

  fs::path output_;
  QTemporaryDir root_;
  QProcessEnvironment environment_;
  std::unique_ptr<devserver::DevServer> server_;
  QProcess launcher_;
  // "Отмена" while it can be pressed, as the download showed it; the hand-over disables it.
  QColor later_enabled_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  try {
    const fs::path output = fs::absolute(argv[1]);
    fs::create_directories(output);
    // Started before the application object exists, which reads DISPLAY.
    desktop_test::XvfbDisplay screen;
    const std::string failure = screen.start();
    require(failure.empty(), failure);
    ::setenv("DISPLAY", screen.name().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Shared with the launcher, which inherits this environment.
    QTemporaryDir runtime;
    require(runtime.isValid(), "no temporary folder");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    int qt_argc = 1;
    QGuiApplication application(qt_argc, argv);
    Shooter shooter(output);
    shooter.offer_download_cancel();
    shooter.failed();
    shooter.preparing_restart();
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "update screenshots: %s\n", failure.what());
    return 1;
  }
}
