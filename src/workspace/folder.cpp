#include "workspace/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/crypto.h"
#include "localpath/localpath.h"
#include "workspace/messages.h"

namespace corvane::workspace {
namespace {

using localpath::SystemError;

bool IsMissing(int e) { return e == ENOENT; }

// Lists the entry names of the folder `path` without following a link to it.
// Fails with ENOENT when it does not exist.
base::Result<std::vector<std::string>> ListFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return base::Fail(SystemError("open", path, e));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    // Stop listing early: the count alone already fails the read.
    if (names.size() > kMaxEntries) break;
  }
  int e = errno;
  closedir(dir);
  if (e != 0) return base::Fail(SystemError("readdir", path, e));
  return names;
}

}  // namespace

std::string Digest(std::string_view bytes) { return base::Sha256Hex(bytes); }

base::Result<std::string> SafePath(const std::string& root, std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return base::Fail(std::string(localpath::kBadPathMessage));
  }
  std::string path = root;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (j > i) {
      path.push_back('/');
      path.append(name.substr(i, j - i));
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return base::Fail(std::string(kLinkedFileMessage));
      } else if (!IsMissing(errno)) {
        return base::Fail(SystemError("lstat", path, errno));
      }
    }
    i = j + 1;
  }
  return path;
}

base::Result<std::string> ReadBounded(const std::string& path, std::size_t limit) {
  struct stat before;
  if (lstat(path.c_str(), &before) != 0) return base::Fail(SystemError("lstat", path, errno));
  if (!S_ISREG(before.st_mode) || static_cast<std::size_t>(before.st_size) > limit) {
    return base::Fail(std::string(kBoundedReadMessage));
  }
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  struct stat after;
  if (fstat(fd, &after) != 0) {
    int e = errno;
    close(fd);
    return base::Fail(SystemError("fstat", path, e));
  }
  if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
      static_cast<std::size_t>(after.st_size) > limit) {
    close(fd);
    return base::Fail(std::string(kFileChangedWhileReadingMessage));
  }
  // One byte past the limit tells a file that grew while being read.
  std::string bytes(std::min(static_cast<std::size_t>(after.st_size), limit) + 1, '\0');
  std::size_t done = 0;
  while (done <= limit) {
    if (done == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return base::Fail(SystemError("read", path, e));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done > limit) return base::Fail(std::string(kBoundedReadMessage));
  bytes.resize(done);
  return bytes;
}

base::Result<FileMap> ReadWorkspace(const std::string& root) {
  std::vector<std::string> candidates;
  for (auto kind : kItemKinds) {
    TRY_ASSIGN(std::string folder, SafePath(root, kind));
    auto names = ListFolder(folder);
    if (!names) {
      if (names.error().code == localpath::kNotFoundCode) continue;
      return base::Fail(names.error());
    }
    if (names->size() > kMaxEntries) return base::Fail(std::string(kTooManyEntriesMessage));
    for (const auto& name : *names) {
      if (name.ends_with(".yaml")) candidates.push_back(std::string(kind) + "/" + name);
    }
  }
  candidates.emplace_back(kWorkspaceFile);
  candidates.emplace_back(kGitignoreFile);

  FileMap files;
  std::size_t total = 0;
  for (const auto& name : candidates) {
    TRY_ASSIGN(std::string path, SafePath(root, name));
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (IsMissing(errno)) continue;
      return base::Fail(SystemError("lstat", path, errno));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
      return base::Fail(std::string(kFileTooLargeMessage));
    }
    total += static_cast<std::size_t>(st.st_size);
    if (total > kMaxTotalBytes) return base::Fail(std::string(kTotalTooLargeMessage));
    files.emplace(name, std::string());
  }

  std::size_t read_so_far = 0;
  for (auto& [name, bytes] : files) {
    TRY_ASSIGN(std::string path, SafePath(root, name));
    TRY_ASSIGN(bytes, ReadBounded(path, std::min(kMaxFileBytes, kMaxTotalBytes - read_so_far)));
    read_so_far += bytes.size();
  }
  return files;
}

base::Result<FileMap> Scan(const std::string& root) {
  TRY_ASSIGN(FileMap files, ReadWorkspace(root));
  for (auto& [name, bytes] : files) bytes = Digest(bytes);
  return files;
}

}  // namespace corvane::workspace
