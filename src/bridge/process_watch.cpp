#include "bridge/process_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/fd.h"

namespace corvane::bridge {

namespace {

using namespace std::chrono_literals;

// The state letter of /proc/<pid>/stat, or 0 when it cannot be read. The
// command name in parentheses may hold anything, so the letter is found
// after the last ')'.
char StateLetter(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

}  // namespace

ProcessState ExamineProcess(long pid) {
  if (pid <= 0 || pid > 0x3fffffff) return ProcessState::kGone;
  // /proc/<pid> belongs to the process's effective user.
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return ProcessState::kForeign;
    return ProcessState::kGone;
  }
  char state = StateLetter(pid);
  if (state == 'Z' || state == 'X') return ProcessState::kGone;
  return st.st_uid == ::geteuid() ? ProcessState::kOurs : ProcessState::kForeign;
}

base::Result<WaitOutcome> WaitForExit(const base::Context& context, long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pidfd becomes readable when the process ends, child or not; where the
  // kernel has none, the process is looked at every 100 milliseconds.
  platform::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  while (true) {
    if (ExamineProcess(pid) == ProcessState::kGone) return WaitOutcome::kEnded;
    if (context.Done()) return base::Fail(std::string(context.EndMessage()));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return WaitOutcome::kTimedOut;
    auto step = std::min<std::chrono::milliseconds>(left, 100ms);
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(step.count())) > 0) return WaitOutcome::kEnded;
    } else {
      context.WaitFor(step);
    }
  }
}

}  // namespace corvane::bridge
