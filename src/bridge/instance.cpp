#include "bridge/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "bridge/bridge.h"
#include "bridge/private_files.h"
#include "platform/os.h"

namespace corvane::bridge {

namespace {

// The lock files this process holds. A POSIX record lock belongs to the
// process and is dropped when the process closes ANY descriptor of the file,
// so LockHolderPid must not open a file this process has locked.
std::mutex held_mu;
std::set<std::string>& Held() {
  static std::set<std::string> held;
  return held;
}

struct flock WholeFile(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

base::Result<InstanceLock> InstanceLock::Acquire(std::string_view root) {
  std::string folder(root);
  TRY(platform::MakeFolders(folder, 0700));
  TRY(CheckFolder(folder));
  std::string path = JoinPath(folder, kInstanceLockFile);
  {
    std::lock_guard lock(held_mu);
    if (Held().contains(path)) return base::Fail(std::string(kAlreadyRunning));
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(platform::SystemError("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st.st_uid, st.st_mode)) {
    ::close(fd);
    return base::Fail(std::string(kFileTrustMessage));
  }
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EACCES || error == EAGAIN) return base::Fail(std::string(kAlreadyRunning));
    return base::Fail(platform::SystemError("lock", path, error));
  }
  std::lock_guard guard(held_mu);
  Held().insert(path);
  return InstanceLock(fd, std::move(path));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it could let two processes lock two different
  // files of the same name.
  ::close(std::exchange(fd_, -1));
  std::lock_guard lock(held_mu);
  Held().erase(path_);
}

long LockHolderPid(std::string_view root) {
  std::string path = JoinPath(root, kInstanceLockFile);
  {
    std::lock_guard lock(held_mu);
    if (Held().contains(path)) return 0;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock probe = WholeFile(F_WRLCK);
  long pid = 0;
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) pid = probe.l_pid;
  ::close(fd);
  return pid == ::getpid() ? 0 : pid;
}

}  // namespace corvane::bridge
