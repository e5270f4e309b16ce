#include "scripting/confine.h"

#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "scripting/worker.h"

namespace corvane::scripting {
namespace {

// Backstop on CPU seconds: the longest time limit is 5 s plus the parent's
// 2 s grace; the parent's deadline normally ends the child first.
constexpr rlim_t kCpuSeconds = 10;
constexpr rlim_t kOpenFiles = 8;

bool Limit(int resource, rlim_t value) {
  rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

// The seccomp allow-list; the filter's default answer is EPERM.
bool InstallFilter() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) return false;
  bool ok = true;
  auto allow = [&](int syscall) { ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, syscall, 0) == 0; };
  for (int syscall : {SCMP_SYS(close), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn),
                      SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack), SCMP_SYS(getpid),
                      SCMP_SYS(gettid), SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap),
                      SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(clock_gettime),
                      SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(nanosleep),
                      SCMP_SYS(clock_nanosleep), SCMP_SYS(sched_yield), SCMP_SYS(getrandom),
                      SCMP_SYS(restart_syscall)}) {
    allow(syscall);
  }
  ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(read), 1, SCMP_A0(SCMP_CMP_EQ, 0)) == 0;
  ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, 1)) == 0;
  ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, 2)) == 0;
  // Signals only to this process itself (abort).
  auto self = static_cast<scmp_datum_t>(::getpid());
  ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) == 0;
  ok = ok && ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  return ok;
}

}  // namespace

base::Status ConfineProcess(pid_t parent_at_start) {
  // Nothing of the parent's beyond the three standard streams.
  if (::close_range(3, ~0U, 0) != 0) return base::Fail("작업자 격리를 적용하지 못했습니다");
  ::clearenv();
  ::setenv("LANG", "C.UTF-8", 1);
  ::tzset();  // local time is read now; the filter refuses opening files later
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return base::Fail("작업자 격리를 적용하지 못했습니다");
  if (::getppid() != parent_at_start) ::_exit(2);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return base::Fail("작업자 격리를 적용하지 못했습니다");
  bool limited = Limit(RLIMIT_CORE, 0) && Limit(RLIMIT_FSIZE, 0) && Limit(RLIMIT_NOFILE, kOpenFiles) &&
                 Limit(RLIMIT_CPU, kCpuSeconds) && Limit(RLIMIT_DATA, kWorkerMemoryBytes);
  if (!limited || !InstallFilter()) return base::Fail("작업자 격리를 적용하지 못했습니다");
  return base::Ok();
}

}  // namespace corvane::scripting
