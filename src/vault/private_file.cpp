/*
 * Creates private folders and replaces files atomically on POSIX. WritePrivateFileAtomically makes
 * the parent folder, creates a uniquely named temporary file with O_EXCL and fills and flushes it
 * through FillTemporary. It then renames the temporary file over the target and flushes the
 * folder, so that the rename itself is recorded on disk. Descriptor owns each file descriptor so
 * that early returns close it, and SystemError formats errno together with the path for messages.
 */
#include "vault/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/crypto.h"

namespace corvane::vault {
namespace {

base::Error SystemError(std::string_view what, const std::filesystem::path& path, int error) {
  // The error carries only the formatted text of what, path and strerror; its code is left at its
  // default.
  return base::Error{fmt::format("{} ({}): {}", what, path.string(), std::strerror(error)), {}};
}

// Closes a descriptor once, reporting close's own error.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Setting fd_ to -1 keeps the destructor from closing the number a second time, after it may
  // have been reused for another file.
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

base::Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop advances by n and repeats until the view
    // is empty.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // EINTR means a signal interrupted the call before any byte was written, so the same bytes
      // are tried again.
      if (errno == EINTR) continue;
      return base::Fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

base::Status SyncFolder(const std::filesystem::path& folder) {
  // O_DIRECTORY makes the open fail unless folder is a folder; fsync on that descriptor records
  // its entries, including a name just renamed into it.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return base::Fail(SystemError("폴더를 열 수 없습니다", folder, errno));
  if (::fsync(dir.get()) != 0) return base::Fail(SystemError("폴더를 디스크에 기록하지 못했습니다", folder, errno));
  return base::Ok();
}

// Writes, flushes and closes the temporary file that `file` has just created.
base::Status FillTemporary(Descriptor& file, const std::filesystem::path& temporary, std::string_view bytes) {
  auto written = WriteAll(file.get(), bytes);
  if (!written) return base::Fail(fmt::format("파일을 쓰지 못했습니다 ({}): {}", temporary.string(), written.error().message));
  // The data is flushed before the close and the rename, so the file never appears under its final
  // name with contents not yet on disk.
  if (::fsync(file.get()) != 0) return base::Fail(SystemError("파일을 디스크에 기록하지 못했습니다", temporary, errno));
  // close is checked because it can report a write error that was delayed until then.
  if (file.Close() != 0) return base::Fail(SystemError("파일을 닫지 못했습니다", temporary, errno));
  return base::Ok();
}

}  // namespace

base::Status MakePrivateFolder(const std::filesystem::path& folder) {
  // An empty path needs nothing made.
  if (folder.empty()) return base::Ok();
  struct stat info {};
  // stat follows links, so a link to a folder counts as an existing folder and is left alone.
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return base::Ok();
    return base::Fail(SystemError("폴더를 만들 수 없습니다", folder, ENOTDIR));
  }
  // Parents are made first; the recursion ends at the root, whose parent is itself, or at a
  // relative path's first part; for example a/b/c makes a, then a/b, then a/b/c.
  if (folder.has_parent_path() && folder.parent_path() != folder) TRY(MakePrivateFolder(folder.parent_path()));
  // EEXIST is accepted because another process may create the folder between the stat and the
  // mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(SystemError("폴더를 만들 수 없습니다", folder, errno));
  }
  return base::Ok();
}

base::Status WritePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name lives in the current folder, which is then flushed as ".".
  if (folder.empty()) folder = ".";
  TRY(MakePrivateFolder(folder));
  std::filesystem::path temporary = path;
  // The new id keeps concurrent writers apart; for example index.json is first written as
  // index.json.<id>.tmp.
  temporary += "." + base::NewUuid() + ".tmp";
  // O_EXCL never follows a link at the final component, and O_NOFOLLOW says so plainly.
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return base::Fail(SystemError("임시 파일을 만들 수 없습니다", temporary, errno));
  auto filled = FillTemporary(file, temporary, bytes);
  if (!filled) {
    ::unlink(temporary.c_str());
    return filled;
  }
  // rename replaces path in one step, so readers see either the old file or the new one.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    base::Error error = SystemError("파일을 바꾸지 못했습니다", path, errno);
    ::unlink(temporary.c_str());
    return base::Fail(std::move(error));
  }
  // This folder flush is what makes the rename durable.
  return SyncFolder(folder);
}

}  // namespace corvane::vault
