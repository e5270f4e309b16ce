// The single-instance lock of the desktop application: a POSIX record lock
// (fcntl) on `instance.lock` in the private data folder, held by the window's
// process for as long as it runs. The system releases it when that process
// ends, however it ends, so a crashed window never blocks the next one; and
// its holder's pid can be read by other processes, which is how `maintenance`
// tells whether the application runs. Command processes never take it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace corvane::bridge {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";

class InstanceLock {
 public:
  // Takes the lock for the private data folder `root` (created owner-only when
  // missing; the lock file owner read/write, never through a symbolic link).
  // Fails with "Corvane가 이미 실행 중입니다" when another process holds it.
  static base::Result<InstanceLock> Acquire(std::string_view root);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();  // releases
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Release();
  int fd_ = -1;
  std::string path_;
};

// The pid of the process that holds the lock of `root`; 0 when no process
// does, when the lock file does not exist, or when the holder is this process
// (which never counts as "the application" to itself). Never creates anything.
long LockHolderPid(std::string_view root);

}  // namespace corvane::bridge
