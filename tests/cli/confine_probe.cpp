// Test program: confines itself as the script worker does, then tries what a
// hostile script would want the process to do. Prints one line per attempt,
// "<what> <errno>" (0 when it succeeded), and exits 0, or 3 when the
// confinement itself failed.
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "scripting/confine.h"

extern char** environ;

namespace {

void Report(const char* what, bool failed) { std::printf("%s %d\n", what, failed ? errno : 0); }

}  // namespace

int main() {
  pid_t parent = ::getppid();
  if (!corvane::scripting::ConfineProcess(parent)) return 3;
  errno = 0;
  Report("open", ::open("/etc/hostname", O_RDONLY | O_CLOEXEC) < 0);
  Report("openat", ::openat(AT_FDCWD, "/tmp/corvane-probe-new", O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0);
  Report("socket", ::socket(AF_INET, SOCK_STREAM, 0) < 0);
  Report("unix-socket", ::socket(AF_UNIX, SOCK_STREAM, 0) < 0);
  Report("fork", ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0) < 0);
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  Report("execve", ::execve("/bin/true", argv, environ) < 0);
  Report("read-stdout", ::read(1, argv, 0) < 0);
  Report("environment", environ[0] == nullptr || environ[1] != nullptr);
  std::fflush(stdout);
  return 0;
}
