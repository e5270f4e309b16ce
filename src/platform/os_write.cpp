// The operations of os.h that change the disk, and the path forms for the
// program's own state files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/crypto.h"
#include "platform/os.h"
#include "platform/os_internal.h"

namespace corvane::platform {
namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;
// A temporary file this old and held by no writer was left by a killed one.
constexpr std::time_t kStaleSeconds = 60;
constexpr int kMaxTreeDepth = 64;

void Join(std::string& failures, const base::Error& error) {
  if (!failures.empty()) failures.push_back('\n');
  failures += error.message;
}

// Writes, flushes and closes `fd`; the failures joined one per line.
std::string WriteFlushClose(Fd& fd, std::string_view bytes, const std::string& path) {
  std::string failures;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Join(failures, SystemError("write", path, errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (failures.empty() && fsync(fd.get()) != 0) Join(failures, SystemError("sync", path, errno));
  if (fd.Close() != 0) Join(failures, SystemError("close", path, errno));
  return failures;
}

// "<anything>.<36 characters of a UUID>.tmp"
bool IsTemporaryName(std::string_view name) {
  if (!name.ends_with(kTempSuffix)) return false;
  name.remove_suffix(kTempSuffix.size());
  if (name.size() < kUuidLength + 2 || name[name.size() - kUuidLength - 1] != '.') return false;
  std::string_view id = name.substr(name.size() - kUuidLength);
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveTreeAt(int parent, const std::string& name, int depth) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (depth > kMaxTreeDepth) return;
  Fd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  Dir dir(std::move(folder), name);
  auto names = List(dir, "", 1u << 20);
  if (names) {
    for (const auto& entry : *names) RemoveTreeAt(dir.fd(), entry, depth + 1);
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

base::Status Os::WriteNew(const Dir& dir, std::string_view name, std::string_view bytes, unsigned mode,
                          ModeBits bits) {
  TRY_ASSIGN(Parent parent, ParentOf(dir, name));
  std::string path = dir.PathOf(name);
  Fd fd(openat(parent.fd, parent.last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode)));
  if (!fd) return base::Fail(SystemError("open", path, errno));
  std::string failures;
  if (bits == ModeBits::kExact && fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    Join(failures, SystemError("chmod", path, errno));
  }
  if (failures.empty()) {
    failures = WriteFlushClose(fd, bytes, path);
  }
  if (failures.empty()) return base::Ok();
  unlinkat(parent.fd, parent.last.c_str(), 0);
  return base::Fail(failures, std::string(kUnwrittenCode));
}

base::Status Os::WriteAtomic(const Dir& dir, std::string_view name, std::string_view bytes) {
  TRY_ASSIGN(Parent parent, ParentOf(dir, name));
  std::string temp = parent.last + "." + base::NewUuid() + std::string(kTempSuffix);
  std::string path = dir.PathOf(name);
  Fd fd(openat(parent.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::Fail(SystemError("create", path, errno));
  // Held while writing, so that a start-up cleanup elsewhere leaves it alone.
  flock(fd.get(), LOCK_EX | LOCK_NB);
  std::string failures = WriteFlushClose(fd, bytes, path);
  if (failures.empty() && renameat(parent.fd, temp.c_str(), parent.fd, parent.last.c_str()) != 0) {
    Join(failures, SystemError("rename", path, errno));
  }
  if (!failures.empty()) {
    unlinkat(parent.fd, temp.c_str(), 0);
    return base::Fail(failures, std::string(kUnwrittenCode));
  }
  if (fsync(parent.fd) != 0) return base::Fail(SystemError("sync", dir.PathOf(""), errno));
  return base::Ok();
}

base::Status Os::Rename(const Dir& from_dir, std::string_view from, const Dir& to_dir, std::string_view to) {
  TRY_ASSIGN(Parent source, ParentOf(from_dir, from));
  TRY_ASSIGN(Parent target, ParentOf(to_dir, to));
  if (renameat(source.fd, source.last.c_str(), target.fd, target.last.c_str()) != 0) {
    return base::Fail(SystemError("rename", from_dir.PathOf(from) + " " + to_dir.PathOf(to), errno));
  }
  return base::Ok();
}

base::Status Os::Remove(const Dir& dir, std::string_view name) {
  TRY_ASSIGN(Parent parent, ParentOf(dir, name));
  if (unlinkat(parent.fd, parent.last.c_str(), 0) != 0) return base::Fail(SystemError("remove", dir.PathOf(name), errno));
  return base::Ok();
}

base::Status Os::MakeFolder(const Dir& dir, std::string_view name, unsigned mode) {
  TRY_ASSIGN(Parent parent, ParentOf(dir, name));
  if (mkdirat(parent.fd, parent.last.c_str(), static_cast<mode_t>(mode)) != 0) {
    return base::Fail(SystemError("mkdir", dir.PathOf(name), errno));
  }
  return base::Ok();
}

base::Status Os::SyncFolder(const Dir& dir, std::string_view name) {
  Fd fd(OpenBeneath(dir.fd(), name, O_RDONLY | O_DIRECTORY, 0));
  if (!fd) return base::Fail(SystemError("open", dir.PathOf(name), errno));
  if (fsync(fd.get()) != 0) return base::Fail(SystemError("sync", dir.PathOf(name), errno));
  return base::Ok();
}

Os& RealOs() {
  static Os real;
  return real;
}

void RemoveTree(const Dir& dir, std::string_view name) {
  auto parent = ParentOf(dir, name);
  if (parent) RemoveTreeAt(parent->fd, parent->last, 0);
}

namespace {

// The folder of `path`, opened following links there as the path says (the
// private data folder may be reached through one); the file name itself is
// handled beneath it without following.
base::Result<std::pair<Dir, std::string>> FolderAndName(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Fail(SystemError("open", folder, errno));
  return std::pair<Dir, std::string>(Dir(std::move(fd), folder), std::move(name));
}

}  // namespace

base::Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  TRY_ASSIGN(auto target, FolderAndName(path));
  return RealOs().WriteAtomic(target.first, target.second, bytes);
}

base::Status MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return base::Fail(SystemError("mkdir", path, ENOENT));
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return base::Fail(SystemError("mkdir", part, errno));
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::Fail(SystemError("mkdir", path, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(SystemError("mkdir", path, ENOTDIR));
  return base::Ok();
}

base::Result<std::size_t> RemoveStaleTemporaryFiles(const std::string& folder) {
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Fail(SystemError("open", folder, errno));
  Dir dir(std::move(fd), folder);
  TRY_ASSIGN(auto names, List(dir, "", 1u << 20));
  std::size_t removed = 0;
  std::time_t now = std::time(nullptr);
  for (const auto& name : names) {
    if (!IsTemporaryName(name)) continue;
    Fd file(openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < kStaleSeconds) continue;
    // A live writer holds its lock; a killed one's went with it.
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (fstatat(dir.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev) {
      continue;
    }
    if (unlinkat(dir.fd(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace corvane::platform
