/*
 * Implements the file-system interface directly on POSIX calls. Every failure becomes a
 * SystemError that names the operation and the path. WriteNew only ever creates a file that did
 * not exist before, so on failure it can remove that file without touching anything that was
 * already there. RealFileSystem hands out one shared instance.
 */
#include "workspace/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "localpath/localpath.h"
#include "workspace/messages.h"

#include <fmt/format.h>

namespace corvane::workspace {

using localpath::SystemError;

base::Status FileSystem::WriteNew(const std::string& path, std::string_view bytes, unsigned mode, bool exact_mode) {
  // O_EXCL makes the open fail when anything already exists at the path, and O_NOFOLLOW refuses a
  // final symbolic link. The `mode` given here is still reduced by the umask.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  // Collects every failure message, one per line, so that a failed write followed by a failed
  // close reports both.
  std::string failures;
  auto note = [&](const base::Error& e) {
    if (!failures.empty()) failures.push_back('\n');
    failures += e.message;
  };
  // fchmod applies `mode` exactly, undoing the umask, because it works on the open descriptor.
  if (exact_mode && fchmod(fd, static_cast<mode_t>(mode)) != 0) note(SystemError("chmod", path, errno));
  std::size_t done = 0;
  // Loops because write may take only part of the bytes. EINTR retries the same call, and any
  // other error stops the loop.
  while (failures.empty() && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note(SystemError("write", path, errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The sync runs only after a complete write, but close always runs so the descriptor is never
  // leaked.
  if (failures.empty() && fsync(fd) != 0) note(SystemError("sync", path, errno));
  if (close(fd) != 0) note(SystemError("close", path, errno));
  if (failures.empty()) return base::Ok();
  // Removing the file is limited to the one this call created, because O_EXCL guarantees it was
  // new.
  unlink(path.c_str());
  return base::Fail(fmt::format(fmt::runtime(kWriteSyncPattern), path, failures));
}

base::Status FileSystem::Rename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return base::Fail(SystemError("rename", from + " " + to, errno));
  return base::Ok();
}

base::Status FileSystem::Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0) return base::Fail(SystemError("remove", path, errno));
  return base::Ok();
}

base::Status FileSystem::MakeFolder(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return base::Fail(SystemError("mkdir", path, errno));
  return base::Ok();
}

base::Status FileSystem::SyncFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  int rc = fsync(fd);
  // errno is saved first because close may overwrite it.
  int e = errno;
  close(fd);
  if (rc != 0) return base::Fail(SystemError("sync", path, e));
  return base::Ok();
}

FileSystem& RealFileSystem() {
  // A function-local static is built once, even when the first calls come from several threads at
  // the same time.
  static FileSystem real;
  return real;
}

}  // namespace corvane::workspace
