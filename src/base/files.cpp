/*
 * Implements bounded reads, atomic writes and folder creation over POSIX calls. Fd closes its
 * descriptor on every return path; SystemError adds the system's reason and marks only ENOENT with
 * a code. WriteFileAtomic writes through WriteAll, flushes, renames, then flushes the folder with
 * SyncFolder so the new name itself is recorded.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"

namespace corvane::base {

namespace {

Error SystemError(std::string_view what, const std::string& path, int err) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(err), err == ENOENT ? "ENOENT" : ""};
}

// "a" gives ".", "/a" gives "/", "x/y/z" gives "x/y".
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so the caller can close and check the result; the destructor then does
  // nothing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("쓰기 실패: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status SyncFolder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return Fail(SystemError("폴더를 기록하지 못했습니다:", folder, errno));
  return Ok();
}

}  // namespace

Result<std::string> ReadLimitedFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open of a pipe from waiting before fstat refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Fail(SystemError("파일을 열지 못했습니다:", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    return Fail(std::string(kFileShapeMessage));
  }
  std::string out;
  // One byte more than the stated size, so growth shows as a full buffer. Limit 5, 5-byte file:
  // buffer 6, read 5, then 0, result 5. Grown to 7: the buffer fills at 6, 6 > 5 ends the loop and
  // the size check fails.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > limit) break;
      out.resize(std::min(limit + 1, out.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("파일을 읽지 못했습니다:", path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Fail(std::string(kFileTooLargeMessage));
  out.resize(got);
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  // A fresh UUID per call keeps concurrent writers from sharing a temporary name; O_EXCL refuses
  // one that already exists.
  std::string temp = path + "." + NewUuid() + ".tmp";
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(SystemError("파일을 만들지 못했습니다:", temp, errno));
  auto written = WriteAll(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = Fail(SystemError("파일을 기록하지 못했습니다:", temp, errno));
  // Closed here rather than by Fd so its result is checked before the rename.
  int close_result = ::close(fd.Release());
  if (written && close_result != 0) written = Fail(SystemError("파일을 닫지 못했습니다:", temp, errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = Fail(SystemError("파일을 바꾸지 못했습니다:", path, errno));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  return SyncFolder(FolderOf(path));
}

Status MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return Fail("폴더 경로가 비어 있습니다");
  std::size_t pos = 0;
  // Each '/' after the first character ends a prefix to create: "/a/b" tries "/a", then the whole
  // path. EEXIST is accepted, so a file of that name passes here and the stat below refuses it.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(SystemError("폴더를 만들지 못했습니다:", part, errno));
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(SystemError("폴더를 만들지 못했습니다:", path, errno ? errno : ENOTDIR));
  }
  return Ok();
}

}  // namespace corvane::base
