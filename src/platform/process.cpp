#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes moved per read or write call.
constexpr std::size_t kChunk = 64 * 1024;
// Without a pidfd the child's exit is noticed by looking this often.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);

struct Pipe {
  Fd read;
  Fd write;
};

// A close-on-exec pipe whose `parent_end` is non-blocking.
bool MakePipe(Pipe& pipe, bool parent_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  int parent_end = parent_reads ? fds[0] : fds[1];
  return ::fcntl(parent_end, F_SETFL, O_NONBLOCK) == 0;
}

std::string SystemMessage(std::string_view what, int error) {
  std::string message(what);
  message += " (";
  message += std::strerror(error);
  message += ")";
  return message;
}

// A captured output stream: the parent's end of its pipe and where it goes.
struct Capture {
  Fd fd;
  std::string* sink = nullptr;
  bool* exceeded = nullptr;
};

// The state of one run between start and reap.
class Run {
 public:
  // `input` is what goes to the child's standard input (nullptr: none).
  Run(const ProcessOptions& options, const std::string* input, ProcessResult& result)
      : options_(options), input_text_(input), result_(result) {}

  // Waits for the child's end, feeding its input and reading its output.
  void Loop(const base::Context& context, int cancel_fd, Fd pidfd, Fd input, Capture out, Capture err) {
    pidfd_ = std::move(pidfd);
    input_ = std::move(input);
    out_ = std::move(out);
    err_ = std::move(err);
    if (input_.valid() && (!input_text_ || input_text_->empty())) CloseInput();
    while (!Finished(context)) {
      std::vector<pollfd> fds;
      int input_at = Add(fds, input_.get(), POLLOUT);
      int out_at = Add(fds, out_.fd.get(), POLLIN);
      int err_at = Add(fds, err_.fd.get(), POLLIN);
      int cancel_at = Add(fds, result_.stopped_by == StopReason::kNone && !exited_ ? cancel_fd : -1, POLLIN);
      int pid_at = Add(fds, exited_ ? -1 : pidfd_.get(), POLLIN);
      int rc = ::poll(fds.data(), fds.size(), Timeout(context));
      if (rc < 0 && errno != EINTR) break;
      if (rc <= 0) continue;
      if (Ready(fds, input_at)) WriteInput();
      if (Ready(fds, out_at)) ReadInto(out_);
      if (Ready(fds, err_at)) ReadInto(err_);
      if (Ready(fds, pid_at)) NoteExit();
      (void)cancel_at;  // the wake-up is enough: Finished() reads the context
    }
    // The child has exited (or polling broke down): nothing of its group may
    // outlive the run. The leader is not yet reaped, so its group id is still
    // ours to signal.
    ::kill(-result_.pid, SIGKILL);
  }

 private:
  static int Add(std::vector<pollfd>& fds, int fd, short events) {
    if (fd < 0) return -1;
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  static bool Ready(const std::vector<pollfd>& fds, int at) { return at >= 0 && fds[at].revents != 0; }

  // Applies what the context, the clocks and the child's exit call for, and
  // says whether the run is over.
  bool Finished(const base::Context& context) {
    auto now = Clock::now();
    if (!exited_ && !pidfd_.valid()) CheckExitWithoutPidfd();
    if (!exited_ && result_.stopped_by == StopReason::kNone && context.Done()) Stop(StopReason::kContext);
    if (kill_at_ && now >= *kill_at_) {
      ::kill(-result_.pid, SIGKILL);
      kill_at_.reset();
    }
    if (!exited_) return false;
    bool open = out_.fd.valid() || err_.fd.valid();
    if (!open) return true;
    if (now >= *drain_until_ || context.Done()) {
      result_.pipes_left_open = true;
      return true;
    }
    return false;
  }

  int Timeout(const base::Context& context) const {
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](std::optional<Clock::time_point> t) {
      if (t && (!wake || *t < *wake)) wake = t;
    };
    if (result_.stopped_by == StopReason::kNone) consider(context.Deadline());
    consider(kill_at_);
    if (exited_) consider(drain_until_);
    if (!exited_ && !pidfd_.valid()) consider(Clock::now() + kExitPollInterval);
    if (!wake) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  void Stop(StopReason reason) {
    result_.stopped_by = reason;
    CloseInput();
    if (reason == StopReason::kContext && options_.terminate_grace.count() > 0) {
      ::kill(-result_.pid, SIGTERM);
      kill_at_ = Clock::now() + options_.terminate_grace;
    } else {
      ::kill(-result_.pid, SIGKILL);
    }
  }

  void CloseInput() {
    if (!input_.valid()) return;
    if (input_text_ && written_ < input_text_->size()) result_.input_complete = false;
    input_.Reset();
  }

  void WriteInput() {
    const std::string& input = *input_text_;
    ssize_t n = ::write(input_.get(), input.data() + written_, std::min(input.size() - written_, kChunk));
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      CloseInput();  // EPIPE and the like: the child stopped reading
      return;
    }
    written_ += static_cast<std::size_t>(n);
    if (written_ == input.size()) CloseInput();
  }

  void ReadInto(Capture& capture) {
    char buffer[kChunk];
    ssize_t n = ::read(capture.fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      capture.fd.Reset();
      return;
    }
    std::size_t room = options_.output_limit - capture.sink->size();
    std::size_t take = std::min(room, static_cast<std::size_t>(n));
    capture.sink->append(buffer, take);
    if (take < static_cast<std::size_t>(n)) {
      *capture.exceeded = true;
      if (options_.on_overflow == OverflowAction::kKill && result_.stopped_by == StopReason::kNone && !exited_) {
        Stop(StopReason::kOutputLimit);
      }
    }
  }

  void NoteExit() {
    exited_ = true;
    drain_until_ = Clock::now() + options_.drain_after_exit;
    CloseInput();
  }

  void CheckExitWithoutPidfd() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(result_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      NoteExit();
    }
  }

  const ProcessOptions& options_;
  const std::string* input_text_;
  ProcessResult& result_;
  Fd pidfd_;
  Fd input_;
  Capture out_;
  Capture err_;
  std::size_t written_ = 0;
  bool exited_ = false;
  std::optional<Clock::time_point> drain_until_;
  std::optional<Clock::time_point> kill_at_;
};

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void RouteOutput(SpawnSetup& setup, StreamMode mode, Pipe& pipe, int target) {
  if (mode == StreamMode::kCapture) {
    posix_spawn_file_actions_adddup2(&setup.actions, pipe.write.get(), target);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
  }
}

// A started child and the parent's ends of its pipes, between the start and
// the run loop.
struct Started {
  pid_t pid = 0;
  Fd input;  // write end of the child's standard input, when it has one
  Fd out;
  Fd err;
};

bool Reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Spawns the child (its own session, a piped standard input when
// `piped_input`, the output routing of `options`) and applies the memory
// limit. On failure nothing is left running.
base::Result<Started> Spawn(const ProcessOptions& options, bool piped_input) {
  IgnoreSigpipe();
  Pipe in, out, err;
  if (piped_input && !MakePipe(in, /*parent_reads=*/false)) {
    return base::Fail(SystemMessage("입력 파이프를 만들지 못했습니다", errno), std::string(kProcessInputPipe));
  }
  if ((options.stdout_mode == StreamMode::kCapture && !MakePipe(out, true)) ||
      (options.stderr_mode == StreamMode::kCapture && !MakePipe(err, true))) {
    return base::Fail(SystemMessage("출력 파이프를 만들지 못했습니다", errno), std::string(kProcessOutputPipe));
  }

  SpawnSetup setup;
  // Own session and process group; default signal dispositions (SIG_IGN, such
  // as our SIGPIPE, would otherwise survive exec) and an empty signal mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (piped_input) {
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  RouteOutput(setup, options.stdout_mode, out, 1);
  RouteOutput(setup, options.stderr_mode, err, 2);
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.directory.c_str());
  // Descriptors opened elsewhere without O_CLOEXEC must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Started started;
  int rc = ::posix_spawn(&started.pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return base::Fail(SystemMessage("프로세스를 시작하지 못했습니다", rc), std::string(kProcessStart));
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();

  if (options.memory_limit_bytes) {
    rlimit limit{*options.memory_limit_bytes, *options.memory_limit_bytes};
    if (::prlimit(started.pid, RLIMIT_AS, &limit, nullptr) != 0) {
      int error = errno;
      ::kill(-started.pid, SIGKILL);
      int status = 0;
      Reap(started.pid, &status);
      return base::Fail(SystemMessage("프로세스의 메모리 제한을 적용하지 못했습니다", error), std::string(kProcessLimit));
    }
  }
  started.input = std::move(in.write);
  started.out = std::move(out.read);
  started.err = std::move(err.read);
  return started;
}

// Runs a started child to its end: feeds `input` (nullptr: its input is
// closed or /dev/null already), reads its output, kills the group when the
// context ends, and reaps it.
base::Result<ProcessResult> Drive(const base::Context& context, const ProcessOptions& options, Started started,
                                  const std::string* input) {
  ProcessResult result;
  result.pid = started.pid;
  // The context's cancel callback only writes to this eventfd, which wakes the
  // poll loop; it never touches the run's state or takes a lock.
  Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel.valid()) {
    int error = errno;
    ::kill(-started.pid, SIGKILL);
    int status = 0;
    Reap(started.pid, &status);
    return base::Fail(SystemMessage("취소 신호를 준비하지 못했습니다", error), std::string(kProcessOutputPipe));
  }

  Run run(options, input, result);
  {
    int cancel_fd = cancel.get();
    base::Context::Registration on_done = context.OnDone([cancel_fd] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(cancel_fd, &one, sizeof one);
    });
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, started.pid, 0)));
    run.Loop(context, cancel_fd, std::move(pidfd), std::move(started.input),
             Capture{std::move(started.out), &result.out, &result.out_exceeded},
             Capture{std::move(started.err), &result.err, &result.err_exceeded});
  }  // the registration is gone before the eventfd closes

  int status = 0;
  if (!Reap(result.pid, &status)) {
    return base::Fail(SystemMessage("프로세스의 종료를 기다리지 못했습니다", errno), std::string(kProcessWait));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

std::vector<std::string> InheritEnvironment(std::initializer_list<std::string_view> names) {
  std::vector<std::string> entries;
  for (std::string_view name : names) {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str())) entries.push_back(key + "=" + value);
  }
  return entries;
}

base::Result<ProcessResult> RunProcess(const base::Context& context, const ProcessOptions& options) {
  if (context.Done()) {
    ProcessResult result;
    result.stopped_by = StopReason::kContext;
    return result;
  }
  TRY_ASSIGN(Started started, Spawn(options, options.input.has_value()));
  return Drive(context, options, std::move(started), options.input ? &*options.input : nullptr);
}

// ---- a child started ahead of its input ------------------------------------

struct StartedProcess::State {
  ProcessOptions options;
  Started started;
};

base::Result<StartedProcess> StartedProcess::Start(ProcessOptions options) {
  options.input.reset();
  TRY_ASSIGN(Started started, Spawn(options, /*piped_input=*/true));
  StartedProcess process;
  process.state_ = std::make_unique<State>(State{std::move(options), std::move(started)});
  return process;
}

StartedProcess::StartedProcess() = default;
StartedProcess::StartedProcess(StartedProcess&&) noexcept = default;
StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
  if (this != &other) {
    Abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}
StartedProcess::~StartedProcess() { Abandon(); }

pid_t StartedProcess::pid() const { return state_ ? state_->started.pid : 0; }

base::Result<ProcessResult> StartedProcess::Finish(const base::Context& context, std::string input) {
  if (!state_) return base::Fail("프로세스를 시작하지 못했습니다", std::string(kProcessStart));
  std::unique_ptr<State> state = std::move(state_);
  if (context.Done()) {
    // Never fed: ends like a child stopped by its context.
    ::kill(-state->started.pid, SIGKILL);
    int status = 0;
    Reap(state->started.pid, &status);
    ProcessResult result;
    result.pid = state->started.pid;
    result.stopped_by = StopReason::kContext;
    result.term_signal = SIGKILL;
    result.input_complete = input.empty();
    return result;
  }
  return Drive(context, state->options, std::move(state->started), &input);
}

void StartedProcess::Abandon() {
  if (!state_) return;
  ::kill(-state_->started.pid, SIGKILL);
  int status = 0;
  Reap(state_->started.pid, &status);
  state_.reset();
}

}  // namespace corvane::platform
