// Resolution beneath folder handles, and the reads of os.h.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/os.h"
#include "platform/os_internal.h"

namespace corvane::platform {
namespace {

// Cleared when the kernel has no openat2 (before Linux 5.6) or refuses it.
std::atomic<bool> openat2_usable{true};
// Set only by UseComponentWalkForTesting; makes OpenBeneath walk even where openat2 works.
std::atomic<bool> force_walk{false};

// Splits on '/', dropping empty parts and ".": "a//./b/" gives {"a", "b"}, and "" or "." gives
// none. ".." is kept, for IsPlainName to refuse.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (j > i && name.substr(i, j - i) != ".") parts.push_back(name.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR; callers are told
// ELOOP for every link, as openat2 does.
int LinkAware(int fd, int at, const std::string& part) {
  // Only an ENOTDIR failure is looked into; a success or any other errno passes through unchanged.
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st;
  if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    errno = ENOTDIR;
  }
  return -1;
}

// Opens each folder component with O_NOFOLLOW beneath the one before, so no link is followed on
// the way. `current` owns the latest folder and closes the previous one as it moves on. The final
// descriptor belongs to the caller.
int OpenByWalk(int dir, std::string_view name, int flags, mode_t mode) {
  auto parts = Components(name);
  // A name without components ("" or ".") opens `dir` itself.
  if (parts.empty()) return openat(dir, ".", flags | O_CLOEXEC, mode);
  Fd current;
  int at = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string part(parts[i]);
    int next = LinkAware(openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), at, part);
    if (next < 0) return -1;
    current.Reset(next);
    at = next;
  }
  std::string last(parts.back());
  return LinkAware(openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode), at, last);
}

}  // namespace

base::Error SystemError(std::string_view op, std::string_view path, int error_number) {
  // strerrorname_np can return null for a number it does not know; the code is then "E" followed
  // by the number.
  const char* name = strerrorname_np(error_number);
  return base::Error{fmt::format("{} {}: {}", op, path, strerror(error_number)),
                     name ? std::string(name) : fmt::format("E{}", error_number)};
}

std::string Dir::PathOf(std::string_view name) const {
  // "" and "." name the folder itself. A '/' is added only when the path lacks one, so "/" with
  // "a" gives "/a".
  if (name.empty() || name == ".") return path_;
  std::string out = path_;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void UseComponentWalkForTesting(bool on) { force_walk = on; }

bool IsPlainName(std::string_view name) {
  // A NUL would cut the name short once it is passed to the system as a C string.
  if (name.starts_with('/') || name.find('\0') != std::string_view::npos) return false;
  for (auto part : Components(name)) {
    if (part == "..") return false;
  }
  return true;
}

int OpenBeneath(int dir, std::string_view name, int flags, mode_t mode) {
  // Refused before any system call, with the same errno as an escape found during resolution.
  if (!IsPlainName(name)) {
    errno = EXDEV;
    return -1;
  }
  if (openat2_usable && !force_walk) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless it is creating, so the mode is passed only with
    // O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // RESOLVE_NO_SYMLINKS refuses a link in any component, the last included, with ELOOP;
    // RESOLVE_BENEATH refuses any way out of `dir`.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string path = name.empty() ? std::string(".") : std::string(name);
    long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    // Errors such as ENOENT or ELOOP describe the name and are returned as they are; only ENOSYS
    // and EPERM switch every later call to the walk.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // EPERM: a seccomp filter that denies the call outright.
    openat2_usable = false;
  }
  return OpenByWalk(dir, name, flags, mode);
}

base::Result<Parent> ParentOf(const Dir& dir, std::string_view name) {
  if (!IsPlainName(name)) return base::Fail(SystemError("open", dir.PathOf(name), EXDEV));
  auto parts = Components(name);
  // A name without components ("" or ".") has no last part to hand back.
  if (parts.empty()) return base::Fail(SystemError("open", dir.PathOf(name), EINVAL));
  Parent parent;
  parent.last = std::string(parts.back());
  parent.fd = dir.fd();
  if (parts.size() > 1) {
    // The folder part ends where the last component starts inside `name`: "a/b/c" gives "a/b/".
    std::string_view folder = name.substr(0, static_cast<std::size_t>(parts.back().data() - name.data()));
    // `held` owns the opened folder and parent.fd points at it, so the Parent must outlive any use
    // of fd.
    parent.held.Reset(OpenBeneath(dir.fd(), folder, O_RDONLY | O_DIRECTORY, 0));
    if (!parent.held) return base::Fail(SystemError("open", dir.PathOf(folder), errno));
    parent.fd = parent.held.get();
  }
  return parent;
}

base::Result<Dir> OpenFolderAt(const Dir& dir, std::string_view name, Create create, unsigned mode) {
  if (!IsPlainName(name)) return base::Fail(SystemError("open", dir.PathOf(name), EXDEV));
  Fd fd(OpenBeneath(dir.fd(), name, O_RDONLY | O_DIRECTORY, 0));
  // Only a missing name leads to creation; a link, an escape or a non-folder fails below with the
  // open's errno.
  if (!fd && errno == ENOENT && create == Create::kYes) {
    // Step by step: each folder is created, then opened without following
    // anything, beneath the one before.
    Fd at(OpenBeneath(dir.fd(), "", O_RDONLY | O_DIRECTORY, 0));
    for (auto part : Components(name)) {
      std::string one(part);
      // A failed open of the previous part ends the walk; `at` is then invalid and that open's
      // errno is reported below.
      if (!at) break;
      // EEXIST is accepted, because a part may already exist or be made meanwhile; it is then
      // opened without following, like a new one.
      if (mkdirat(at.get(), one.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return base::Fail(SystemError("mkdir", dir.PathOf(name), errno));
      }
      at.Reset(LinkAware(openat(at.get(), one.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), at.get(), one));
    }
    fd = std::move(at);
  }
  if (!fd) return base::Fail(SystemError("open", dir.PathOf(name), errno));
  return Dir(std::move(fd), dir.PathOf(name));
}

base::Result<Dir> OpenFolder(std::string_view absolute_path, Create create, unsigned mode) {
  if (!absolute_path.starts_with('/')) return base::Fail(SystemError("open", absolute_path, EINVAL));
  // The absolute path is resolved beneath "/" with its leading '/' dropped, so every component
  // gets the same refusals.
  Dir top(Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "/");
  if (!top.valid()) return base::Fail(SystemError("open", "/", errno));
  TRY_ASSIGN(Dir opened, OpenFolderAt(top, absolute_path.substr(1), create, mode));
  // Returns a duplicate descriptor carrying the caller's path; `opened` closes its own copy when
  // it goes away.
  return Dir(Fd(dup(opened.fd())), std::string(absolute_path));
}

base::Result<FileInfo> Examine(const Dir& dir, std::string_view name) {
  struct stat st;
  // A name without components examines `dir` itself.
  if (Components(name).empty()) {
    if (fstat(dir.fd(), &st) != 0) return base::Fail(SystemError("stat", dir.path(), errno));
  } else {
    TRY_ASSIGN(Parent parent, ParentOf(dir, name));
    // AT_SYMLINK_NOFOLLOW makes a link in the last component come back as Kind::kLink.
    if (fstatat(parent.fd, parent.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return base::Fail(SystemError("lstat", dir.PathOf(name), errno));
    }
  }
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kFile
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::kFolder
              : S_ISLNK(st.st_mode) ? FileInfo::Kind::kLink
                                    : FileInfo::Kind::kOther;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777;
  return info;
}

base::Result<std::vector<std::string>> List(const Dir& dir, std::string_view name, std::size_t max_entries) {
  Fd fd(OpenBeneath(dir.fd(), name, O_RDONLY | O_DIRECTORY, 0));
  if (!fd) return base::Fail(SystemError("open", dir.PathOf(name), errno));
  DIR* listing = fdopendir(fd.get());
  if (listing == nullptr) return base::Fail(SystemError("open", dir.PathOf(name), errno));
  // The stream owns the descriptor now; releasing it keeps Fd from closing it a second time.
  fd.Release();  // owned by `listing` now
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only a nonzero errno tells an error
  // apart.
  errno = 0;
  while (dirent* entry = readdir(listing)) {
    std::string_view entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    // Stops at max_entries + 1 names: with 100 allowed, 101 come back and the caller can tell
    // there are too many.
    if (names.size() > max_entries) break;
  }
  int e = errno;
  closedir(listing);
  if (e != 0) return base::Fail(SystemError("readdir", dir.PathOf(name), e));
  return names;
}

base::Result<std::string> ReadOpen(int fd, std::size_t limit, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Fail(SystemError("fstat", path, errno));
  // The size is checked before any byte is read.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    return base::Fail(std::string(kFileShapeMessage), std::string(kShapeCode));
  }
  // One byte past the limit tells a file that grew while being read.
  std::string bytes(std::min(static_cast<std::size_t>(st.st_size), limit) + 1, '\0');
  std::size_t done = 0;
  while (done <= limit) {
    // When the buffer is full, it grows to double plus 4096, capped at limit + 1; for a stat size
    // of 0 and a limit of 10000, 1 byte becomes 4098.
    if (done == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(SystemError("read", path, errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // More than `limit` bytes can arrive only if the file grew after the fstat.
  if (done > limit) return base::Fail(std::string(kFileTooLargeMessage), std::string(kGrewCode));
  bytes.resize(done);
  return bytes;
}

base::Result<std::string> ReadBounded(const Dir& dir, std::string_view name, std::size_t limit) {
  // O_NONBLOCK: a FIFO put there must not block the open.
  Fd fd(OpenBeneath(dir.fd(), name, O_RDONLY | O_NONBLOCK, 0));
  if (!fd) return base::Fail(SystemError("open", dir.PathOf(name), errno));
  // Reads through the descriptor that was opened, so the file checked is the file read.
  return ReadOpen(fd.get(), limit, dir.PathOf(name));
}

base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  // Opened by path with plain open; O_NONBLOCK keeps a FIFO from blocking the open.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::Fail(SystemError("open", path, errno));
  return ReadOpen(fd.get(), limit, path);
}

}  // namespace corvane::platform
