// The parent's side of the script zygote: one zygote per executable, the
// requests for children, and the run of one child from feeding to its end.
#include "scripting/zygote.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fd.h"
#include "scripting/zygote_protocol.h"

namespace corvane::scripting {

using Clock = std::chrono::steady_clock;
using platform::Fd;

namespace {

// How long a request may wait for the zygote's answer before the zygote is
// taken for hung. A fresh zygote answers once it has loaded chai.
constexpr auto kAnswerWait = std::chrono::seconds(3);
// How long the destruction of an unfinished child waits for its reaping.
constexpr auto kReapWait = std::chrono::seconds(2);
// After its exit, how long the child's output is still read (it has no
// descendants that could hold the pipe, so this is only a backstop).
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);
// Starts of a zygote that never forked a child before the executable is
// given up on: every later step spawns its worker.
constexpr int kMaxFailedStarts = 3;
constexpr std::size_t kChunk = 64 * 1024;

bool SocketPair(Fd& a, Fd& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a.Reset(fds[0]);
  b.Reset(fds[1]);
  return true;
}

bool Pipe(Fd& read, Fd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return true;
}

bool NonBlocking(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

int PollTimeout(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Starts `<executable> --script-zygote` with `control` as its standard input:
// its own session, the default signal state, nothing else of ours.
pid_t SpawnZygote(const std::string& executable, int control) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_adddup2(&actions, control, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string argument(kZygoteArgument);
  char* argv[] = {const_cast<char*>(executable.c_str()), argument.data(), nullptr};
  // Every symbol is bound at the zygote's start: a child would otherwise
  // resolve each function it calls first on its own (and dirty the pages
  // that say so), once per script step.
  char lang[] = "LANG=C.UTF-8";
  char bind_now[] = "LD_BIND_NOW=1";
  char* envp[] = {lang, bind_now, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

}  // namespace

// The zygote of one executable. Thread-safe: requests from several jobs'
// threads are serialised on the control channel.
class Zygote {
 public:
  explicit Zygote(std::string executable) : executable_(std::move(executable)) {}

  static std::shared_ptr<Zygote> For(std::string_view executable) {
    // Never destroyed (a job's thread may still ask while the process
    // exits): the zygotes end with this process, by their channels.
    static auto* mu = new std::mutex;
    static auto* zygotes = new std::map<std::string, std::shared_ptr<Zygote>, std::less<>>;
    std::lock_guard lock(*mu);
    auto it = zygotes->find(executable);
    if (it == zygotes->end()) {
      it = zygotes->emplace(std::string(executable), std::make_shared<Zygote>(std::string(executable))).first;
    }
    return it->second;
  }

  // Sends one fork request carrying the child's three descriptors. Returns
  // the generation of the zygote that took it, or 0 when none could.
  std::uint64_t Request(int input, int output, int channel) {
    std::lock_guard lock(mu_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!control_.valid() && !StartLocked()) return 0;
      if (SendLocked(input, output, channel)) return generation_;
      DiscardLocked();  // it died since the last request; the next attempt starts another
    }
    return 0;
  }

  // A child of `generation` was forked: the executable serves as a zygote.
  void Served(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation == generation_) failed_starts_ = 0;
  }

  // A child of `generation` found its zygote dead or hung.
  void Broken(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation == generation_ && control_.valid()) DiscardLocked();
  }

  pid_t pid() {
    std::lock_guard lock(mu_);
    return pid_;
  }

 private:
  bool StartLocked() {
    if (failed_starts_ >= kMaxFailedStarts) return false;
    ++failed_starts_;  // until its first child is forked
    Fd ours, theirs;
    if (!SocketPair(ours, theirs)) return false;
    pid_t pid = SpawnZygote(executable_, theirs.get());
    if (pid == 0) return false;
    pid_ = pid;
    control_ = std::move(ours);
    ++generation_;
    return true;
  }

  bool SendLocked(int input, int output, int channel) {
    char kind = kZygoteFork;
    iovec iov{&kind, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 3)];
    std::memset(space, 0, sizeof space);
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * 3);
    const int fds[3] = {input, output, channel};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    for (;;) {
      if (::sendmsg(control_.get(), &message, MSG_NOSIGNAL) == 1) return true;
      if (errno != EINTR) return false;
    }
  }

  // Ends and reaps the current zygote (its children die with it).
  void DiscardLocked() {
    control_.Reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = 0;
  }

  const std::string executable_;
  std::mutex mu_;
  Fd control_;
  pid_t pid_ = 0;
  std::uint64_t generation_ = 0;
  int failed_starts_ = 0;
};

struct ZygoteChild::Channels {
  Fd input;    // the write end of the child's standard input
  Fd output;   // the read end of its standard output
  Fd channel;  // the parent's end of the child channel
};

std::unique_ptr<ZygoteChild> ZygoteChild::Fork(std::string_view executable) {
  platform::IgnoreSigpipe();
  auto channels = std::make_unique<Channels>();
  Fd child_input, child_output, zygote_channel;
  if (!Pipe(child_input, channels->input) || !Pipe(channels->output, child_output) ||
      !SocketPair(channels->channel, zygote_channel) || !NonBlocking(channels->input.get()) ||
      !NonBlocking(channels->output.get()) || !NonBlocking(channels->channel.get())) {
    return nullptr;
  }
  std::shared_ptr<Zygote> zygote = Zygote::For(executable);
  std::uint64_t generation = zygote->Request(child_input.get(), child_output.get(), zygote_channel.get());
  if (generation == 0) return nullptr;
  // The child's ends now live in the zygote (and the child): ours close here,
  // so the child's exit closes its output for good.
  return std::unique_ptr<ZygoteChild>(new ZygoteChild(std::move(zygote), generation, std::move(channels)));
}

ZygoteChild::ZygoteChild(std::shared_ptr<Zygote> zygote, std::uint64_t generation,
                         std::unique_ptr<Channels> channels)
    : zygote_(std::move(zygote)), generation_(generation), channels_(std::move(channels)) {}

ZygoteChild::~ZygoteChild() {
  if (!channels_ || reaped_) return;
  channels_->input.Reset();
  channels_->output.Reset();
  Kill();
  // Until the zygote reports the reaping (or its channel ends), so that no
  // child outlives its owner.
  auto until = Clock::now() + kReapWait;
  while (!reaped_ && channels_->channel.valid()) {
    pollfd fd{channels_->channel.get(), POLLIN, 0};
    int rc = ::poll(&fd, 1, PollTimeout(until));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ZygoteNote note{};
    if (!ReadNote(note)) break;
  }
}

bool ZygoteChild::ReadNote(ZygoteNote& note) {
  ssize_t n = ::recv(channels_->channel.get(), &note, sizeof note, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    note.kind = 0;
    return true;
  }
  if (n != static_cast<ssize_t>(sizeof note)) {
    channels_->channel.Reset();  // the zygote closed it (or broke the protocol)
    return false;
  }
  if (note.kind == kNoteForked && pid_ == 0) {
    pid_ = note.value;
    zygote_->Served(generation_);
  } else if (note.kind == kNoteReaped) {
    reaped_ = true;
  }
  return true;
}

void ZygoteChild::Kill() {
  if (kill_sent_ || !channels_->channel.valid()) return;
  kill_sent_ = true;
  char kill = kZygoteKill;
  [[maybe_unused]] ssize_t n = ::send(channels_->channel.get(), &kill, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

ZygoteChild::Answer ZygoteChild::AwaitFork(Clock::time_point until) {
  while (pid_ == 0) {
    if (!channels_->channel.valid()) return Answer::kRefused;
    pollfd fd{channels_->channel.get(), POLLIN, 0};
    int rc = ::poll(&fd, 1, PollTimeout(until));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Answer::kRefused;
    if (rc == 0) return Answer::kNoAnswer;
    ZygoteNote note{};
    if (!ReadNote(note)) return Answer::kRefused;
    if (note.kind == kNoteForkFailed) return Answer::kRefused;
  }
  return Answer::kForked;
}

pid_t ZygoteChild::AwaitPid(std::chrono::milliseconds timeout) {
  AwaitFork(Clock::now() + timeout);
  return pid_;
}

std::optional<platform::ProcessResult> ZygoteChild::Run(const base::Context& context, const std::string& input,
                                                        std::size_t output_limit) {
  using platform::StopReason;
  platform::ProcessResult result;
  auto answer_until = Clock::now() + kAnswerWait;
  if (auto deadline = context.Deadline(); deadline && *deadline < answer_until) answer_until = *deadline;
  switch (AwaitFork(answer_until)) {
    case Answer::kForked:
      break;
    case Answer::kRefused:
      // A channel that ended means a dead zygote; a failed fork ('E') does not.
      if (!channels_->channel.valid()) zygote_->Broken(generation_);
      return std::nullopt;
    case Answer::kNoAnswer:
      if (context.Done()) {  // ours ran out, not the zygote's answer
        result.stopped_by = StopReason::kContext;
        return result;
      }
      zygote_->Broken(generation_);
      return std::nullopt;
  }
  result.pid = pid_;

  // The context's callback only writes to this eventfd, which wakes the loop.
  Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  base::Context::Registration on_done;
  if (cancel.valid()) {
    int cancel_fd = cancel.get();
    on_done = context.OnDone([cancel_fd] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(cancel_fd, &one, sizeof one);
    });
  }
  Channels& io = *channels_;
  std::size_t written = 0;
  if (input.empty()) io.input.Reset();
  bool ended = false;  // reaped, or the zygote is gone and the child with it
  std::optional<Clock::time_point> drain_until;
  std::optional<Clock::time_point> reaped_by;  // once killed: a zygote silent past it is taken for hung
  auto stop = [&](StopReason reason) {
    if (result.stopped_by != StopReason::kNone || ended) return;
    result.stopped_by = reason;
    reaped_by = Clock::now() + kReapWait;
    if (io.input.valid() && written < input.size()) result.input_complete = false;
    io.input.Reset();
    Kill();
  };
  for (;;) {
    if (!ended && context.Done()) stop(StopReason::kContext);
    if (!ended && reaped_by && Clock::now() >= *reaped_by) {
      // Killing the zygote kills the child with it.
      zygote_->Broken(generation_);
      ended = true;
      result.term_signal = SIGKILL;
    }
    if (ended) {
      if (!io.output.valid()) break;
      if (!drain_until) drain_until = Clock::now() + kDrainAfterExit;
      if (Clock::now() >= *drain_until) {
        result.pipes_left_open = true;
        break;
      }
    }
    pollfd fds[4] = {{io.input.get(), POLLOUT, 0},
                     {io.output.get(), POLLIN, 0},
                     {ended ? -1 : io.channel.get(), POLLIN, 0},
                     {cancel.get(), POLLIN, 0}};
    int timeout = -1;
    if (drain_until) {
      timeout = PollTimeout(*drain_until);
    } else if (reaped_by) {
      timeout = PollTimeout(*reaped_by);
    } else if (auto deadline = context.Deadline()) {
      timeout = PollTimeout(*deadline);
    }
    int rc = ::poll(fds, 4, timeout);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (fds[0].revents) {
      ssize_t n = ::write(io.input.get(), input.data() + written, std::min(input.size() - written, kChunk));
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        if (written < input.size()) result.input_complete = false;
        io.input.Reset();
      }
    }
    if (fds[1].revents) {
      char buffer[kChunk];
      ssize_t n = ::read(io.output.get(), buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        io.output.Reset();
      } else if (n > 0) {
        std::size_t take = std::min(output_limit - result.out.size(), static_cast<std::size_t>(n));
        result.out.append(buffer, take);
        if (take < static_cast<std::size_t>(n)) {
          result.out_exceeded = true;
          stop(StopReason::kOutputLimit);
        }
      }
    }
    if (fds[2].revents) {
      ZygoteNote note{};
      if (!ReadNote(note)) {
        // The zygote died: its children die with it, unreported.
        ended = true;
        result.term_signal = SIGKILL;
        zygote_->Broken(generation_);
      } else if (note.kind == kNoteReaped) {
        ended = true;
        if (WIFEXITED(note.value)) result.exit_code = WEXITSTATUS(note.value);
        if (WIFSIGNALED(note.value)) result.term_signal = WTERMSIG(note.value);
      }
    }
  }
  if (!ended) {  // polling broke down: the child must not outlive the run
    Kill();
    result.term_signal = SIGKILL;
  }
  io.input.Reset();
  return result;
}

pid_t ZygotePid(std::string_view executable) { return Zygote::For(executable)->pid(); }

}  // namespace corvane::scripting
