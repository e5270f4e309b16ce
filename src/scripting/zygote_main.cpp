// The zygote process: one warm engine as the template of every child, a
// single thread that forks, kills and reaps. It runs no script itself; the
// only input it reads is its parent's requests on the control channel.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "scripting/worker.h"
#include "scripting/worker_serve.h"
#include "scripting/zygote_protocol.h"

namespace corvane::scripting {
namespace {

constexpr int kControl = 0;  // the control channel is the standard input
constexpr std::size_t kRequestFds = 3;

struct Child {
  pid_t pid;
  int channel;           // the zygote's end of the child channel
  bool watched = true;   // still read for a kill request
};

void Note(int channel, char kind, std::int32_t value) {
  ZygoteNote note;
  std::memset(&note, 0, sizeof note);
  note.kind = kind;
  note.value = value;
  // A parent that stopped listening is no reason to block or die.
  [[maybe_unused]] ssize_t n = ::send(channel, &note, sizeof note, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the child's group (it leads one from its first act)
  ::kill(pid, SIGKILL);   // and the child itself, if it died or is killed before that
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

// One message of the control channel: its first byte and the descriptors it
// carried. False when the channel has ended.
bool Receive(char& kind, std::vector<int>& fds) {
  kind = 0;
  iovec iov{&kind, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kRequestFds)];
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t n = ::recvmsg(kControl, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  if (n == 0) return false;
  if (message.msg_flags & MSG_CTRUNC) kind = 0;  // some descriptors were lost: not a request
  return true;
}

class Zygote {
 public:
  Zygote(WarmEngine& engine, const sigset_t& child_mask) : engine_(engine), child_mask_(child_mask) {}

  // Serves requests until the control channel ends.
  void Serve(int signals) {
    for (;;) {
      std::vector<pollfd> fds = {{kControl, POLLIN, 0}, {signals, POLLIN, 0}};
      for (const Child& child : children_) fds.push_back({child.watched ? child.channel : -1, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Kill requests first, while children_ still matches fds: reaping
      // removes children, a request adds one.
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents) Watch(i - 2);
      }
      if (fds[1].revents) Reap(signals);
      if (fds[0].revents && !Request()) return;
    }
  }

  // The parent is gone: so is every child.
  void End() {
    for (const Child& child : children_) KillGroup(child.pid);
  }

 private:
  bool Request() {
    char kind;
    std::vector<int> fds;
    if (!Receive(kind, fds)) {
      CloseAll(fds);
      return false;
    }
    if (kind != kZygoteFork || fds.size() != kRequestFds) {
      CloseAll(fds);
      return true;
    }
    Fork(fds[0], fds[1], fds[2]);
    return true;
  }

  void Fork(int input, int output, int channel) {
    pid_t self = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child: a session of its own, the standard signal state of a new
      // program, the pipes as its standard streams; ServeConfined closes
      // everything else (the control channel, other children's channels).
      ::setsid();
      ::signal(SIGPIPE, SIG_DFL);
      ::sigprocmask(SIG_SETMASK, &child_mask_, nullptr);
      if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0) ::_exit(2);
      ServeConfined(self, &engine_);
    }
    int error = errno;
    ::close(input);
    ::close(output);
    if (pid < 0) {
      Note(channel, kNoteForkFailed, error);
      ::close(channel);
      return;
    }
    Note(channel, kNoteForked, pid);
    children_.push_back(Child{pid, channel});
  }

  // A child channel is readable: a kill request, or the parent closed it.
  void Watch(std::size_t index) {
    Child& child = children_[index];
    char byte = 0;
    ssize_t n = ::recv(child.channel, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    KillGroup(child.pid);
    child.watched = false;  // nothing more to hear; the channel stays for 'X'
  }

  void Reap(int signals) {
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == sizeof info) {
    }
    for (;;) {
      // Seen but not yet reaped, so the group id is still this child's while
      // anything left of its group is killed.
      siginfo_t exited{};
      if (::waitid(P_ALL, 0, &exited, WEXITED | WNOHANG | WNOWAIT) != 0 || exited.si_pid == 0) return;
      pid_t pid = exited.si_pid;
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->pid != pid) continue;
        Note(it->channel, kNoteReaped, status);
        ::close(it->channel);
        children_.erase(it);
        break;
      }
    }
  }

  WarmEngine& engine_;
  const sigset_t& child_mask_;
  std::vector<Child> children_;
};

bool Limit(int resource, rlim_t value) {
  rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

int ZygoteMain() {
  // Only the three standard streams, a minimal environment, no privileges to
  // gain, no core or file written. Deliberately no death signal: it would
  // fire when the thread that started the zygote ends, not the parent; the
  // control channel's end tells the zygote instead.
  if (::close_range(3, ~0U, 0) != 0) return 2;
  // Started by hand, without its parent's channel: nothing to serve.
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kControl, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return 2;
  ::clearenv();
  ::setenv("LANG", "C.UTF-8", 1);
  ::tzset();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !Limit(RLIMIT_CORE, 0) || !Limit(RLIMIT_FSIZE, 0)) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t child_mask, chld;
  sigemptyset(&child_mask);
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  if (::sigprocmask(SIG_BLOCK, &chld, nullptr) != 0) return 2;
  int signals = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return 2;
  // The template of every child; never run here. Kept to the process's end.
  auto* engine = new WarmEngine(OutOfMemory::kExitProcess);
  engine->LoadLibraries();
  Zygote zygote(*engine, child_mask);
  zygote.Serve(signals);
  zygote.End();
  ::_exit(0);
}

}  // namespace corvane::scripting
