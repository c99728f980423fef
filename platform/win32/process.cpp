// Win32 half of the process runner: CreateProcessW with CREATE_NO_WINDOW and an exactly quoted
// command line; standard input from NUL and two pipes, and only these three handles inherited
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST); the child in a Job object that kills everything in it
// when its last handle closes. Our ends of the pipes are overlapped named pipes, so a read can
// be abandoned when a grandchild keeps the other end open.
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_os.hpp"
#include "platform/win32/wide.hpp"

namespace platform::detail {
namespace {

// Sole owner of a kernel handle, closed on destruction. Declaring the moves removes the copies, so
// no handle is closed twice.
class Handle {
 public:
  Handle() = default;
  // CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE, the event and job calls with
  // null. Folding both into null lets one bool test serve them all.
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::error_code canceled() { return std::make_error_code(std::errc::operation_canceled); }

struct OutputPipe {
  Handle ours;    // read end: overlapped, not inheritable
  Handle theirs;  // write end: inheritable, given to the child
};

// Anonymous pipes cannot do overlapped reads, hence a named pipe used once. Process id, counter
// and tick count make the name unique, and the client end is opened at once, so no wait for a
// connection is needed.
std::expected<OutputPipe, std::error_code> make_output_pipe() {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name =
      L"\\\\.\\pipe\\quorvale-launcher-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  // FIRST_PIPE_INSTANCE makes creation fail if the name is already taken, instead of joining
  // another pipe. With null security attributes this end is not inheritable.
  Handle ours(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536,
      0, nullptr));
  if (!ours) return std::unexpected(last_win32_error());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Opened without FILE_FLAG_OVERLAPPED, so the child gets an ordinary synchronous handle for its
  // output.
  Handle theirs(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable,
                            OPEN_EXISTING, 0, nullptr));
  if (!theirs) return std::unexpected(last_win32_error());
  return OutputPipe{std::move(ours), std::move(theirs)};
}

// Owns the attribute block that limits which handles a new process inherits. It must stay alive,
// and its storage unmoved, until CreateProcessW has returned.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (ready_) DeleteProcThreadAttributeList(get());
  }

  // Call once per object. The system keeps the pointer to the handles rather than a copy, so the
  // caller's array must also outlive the CreateProcessW call.
  std::error_code init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    // Expected to fail: this first call only reports how many bytes one attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_win32_error();
    // Set before the update, so that the destructor releases the initialized list even if the
    // update fails.
    ready_ = true;
    if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      return last_win32_error();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<char> storage_;
  bool ready_ = false;
};

// A running child with its job and the read ends of its output. Stdout and stderr have separate
// events, so one thread can read each at the same time, but two reads of the same stream must not
// overlap. Reads must have returned before destruction, which closes the handles they use.
class Win32Process final : public OsProcess {
 public:
  Win32Process(Handle process, DWORD id, Handle job, Handle out, Handle err, Handle cancel,
               Handle out_event, Handle err_event)
      : process_(std::move(process)),
        id_(id),
        job_(std::move(job)),
        out_(std::move(out)),
        err_(std::move(err)),
        cancel_(std::move(cancel)),
        out_event_(std::move(out_event)),
        err_event_(std::move(err_event)) {}

  ~Win32Process() override {
    kill_tree();
    // Closing the job handle would kill what is left in it as well.
  }

  std::uint32_t id() const override { return id_; }

  std::expected<RawExit, std::error_code> wait_exit() override {
    // The wait comes first because a process still running would report STILL_ACTIVE, 259, as its
    // exit code.
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
      return std::unexpected(last_win32_error());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::unexpected(last_win32_error());
    return RawExit{code, false};
  }

  // Kills the child directly, then the rest of its job. Only the first step decides the result,
  // and a child that has already ended counts as success. A child killed here has exit code 1.
  std::error_code kill_tree() override {
    std::error_code result;
    if (!TerminateProcess(process_.get(), 1)) {
      // Kept before the wait below, which could change the last error. The zero timeout only asks
      // whether the process has ended.
      const DWORD error = GetLastError();
      // Terminating a process that has already ended fails; that is not a failed kill.
      if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) result = win32_error(error);
    }
    // Whatever the child started is in the job too.
    TerminateJobObject(job_.get(), 1);
    return result;
  }

  // Blocks until there is data, the end of the stream or a cancel. Returns 0 only at the end, when
  // every copy of the write end is closed, and operation_canceled once cancel_reads has been
  // called.
  std::expected<std::size_t, std::error_code> read(OutputStream stream,
                                                   std::span<char> buffer) override {
    const HANDLE pipe = stream == OutputStream::Stdout ? out_.get() : err_.get();
    const HANDLE event = stream == OutputStream::Stdout ? out_event_.get() : err_event_.get();
    for (;;) {
      // Checked on each pass, so a child that keeps output coming cannot hold off a cancel.
      if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0)
        return std::unexpected(canceled());
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      ResetEvent(event);
      DWORD count = 0;
      // If this succeeds at once, the byte count is still fetched by GetOverlappedResult below, as
      // it is after a wait.
      if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        if (error != ERROR_IO_PENDING) return std::unexpected(win32_error(error));
        // The lowest signaled index wins, so when data and a cancel arrive together the finished
        // read is delivered and the next call reports the cancel.
        const HANDLE waits[2] = {event, cancel_.get()};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // Reached on a cancel or a failed wait. The wait's error is saved first because the
        // cleanup calls can overwrite it.
        if (woken != WAIT_OBJECT_0) {
          const DWORD wait_error = GetLastError();
          CancelIoEx(pipe, &overlapped);
          // The read must be over before its OVERLAPPED and buffer go away.
          GetOverlappedResult(pipe, &overlapped, &count, TRUE);
          if (woken == WAIT_OBJECT_0 + 1) return std::unexpected(canceled());
          return std::unexpected(win32_error(wait_error));
        }
      }
      // The read has finished by now, so there is no need to wait; a pipe closed while the read
      // was pending shows up here.
      if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(win32_error(error));
      }
      // The end of data shows as a broken pipe; an empty write by the child is not the end.
      if (count > 0) return static_cast<std::size_t>(count);
    }
  }

  // The event is manual-reset and nothing resets it: readers of both streams wake, and later reads
  // are canceled too.
  void cancel_reads() override { SetEvent(cancel_.get()); }

 private:
  Handle process_;
  DWORD id_;
  Handle job_;
  Handle out_;
  Handle err_;
  Handle cancel_;
  Handle out_event_;
  Handle err_event_;
};

}  // namespace

// Prepares everything the child needs, starts it suspended, puts it in the job and only then lets
// it run. On an early return the Handle objects close whatever was opened. On success only our
// pipe ends move into the result; the child's ends close here, without which read would never see
// the end of the data.
std::expected<std::unique_ptr<OsProcess>, std::error_code> start_os_process(
    const Command& command) {
  const std::wstring& program = command.program.native();
  const auto program_utf8 = narrow(program);
  if (!program_utf8) return std::unexpected(program_utf8.error());
  const auto line_utf8 = windows_command_line(*program_utf8, command.arguments);
  if (!line_utf8) return std::unexpected(line_utf8.error());
  auto line = widen(*line_utf8);
  if (!line) return std::unexpected(line.error());

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_input) return std::unexpected(last_win32_error());
  auto out = make_output_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_output_pipe();
  if (!err) return std::unexpected(err.error());
  // All three are manual-reset and start unsignaled. The cancel event has to stay set for two
  // readers; the other two are reset by read before each use.
  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle out_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle err_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel || !out_event || !err_event) return std::unexpected(last_win32_error());

  // Not inheritable and not in the handle list, so the child cannot hold its own job open and ours
  // remains the last handle.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(last_win32_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    return std::unexpected(last_win32_error());
  }

  // The list only narrows inheritance: each entry must itself be inheritable, and CreateProcessW
  // must still be told to inherit.
  HANDLE inherited[3] = {null_input.get(), out->theirs.get(), err->theirs.get()};
  AttributeList attributes;
  if (auto error = attributes.init(inherited, 3)) return std::unexpected(error);

  STARTUPINFOEXW startup{};
  // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; with the
  // plain size the attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out->theirs.get();
  startup.StartupInfo.hStdError = err->theirs.get();
  startup.lpAttributeList = attributes.get();

  const std::wstring& directory = command.working_directory.native();
  // CreateProcessW may modify the command line, so it gets the writable buffer of line. The null
  // environment passes on ours, and an empty working directory becomes null, which means our
  // current one.
  PROCESS_INFORMATION info{};
  // Started suspended, so that it is in the job before it can start anything itself.
  if (!CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                          CREATE_UNICODE_ENVIRONMENT,
                      nullptr, directory.empty() ? nullptr : directory.c_str(),
                      &startup.StartupInfo, &info)) {
    return std::unexpected(last_win32_error());
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // The order matters: if the assignment fails, ResumeThread is not called and the child never
  // runs a single instruction outside the job.
  if (!AssignProcessToJobObject(job.get(), process.get()) ||
      ResumeThread(thread.get()) == DWORD(-1)) {
    // Taken before the cleanup can change it. The suspended child must be ended explicitly, since
    // closing its handles would leave it in memory.
    const auto error = last_win32_error();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(error);
  }
  return std::make_unique<Win32Process>(
      std::move(process), info.dwProcessId, std::move(job), std::move(out->ours),
      std::move(err->ours), std::move(cancel), std::move(out_event), std::move(err_event));
}

}  // namespace platform::detail

#endif  // _WIN32
