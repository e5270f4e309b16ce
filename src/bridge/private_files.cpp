/*
 * Reads files that other processes of the same user left in a private folder, after checking that
 * the folder and file belong to this user and that group and others cannot write them. JoinPath
 * builds the paths used in messages, and Trusted is the shared ownership and permission test.
 * CheckFolder checks a folder path with lstat. ReadTrusted opens the folder without following a
 * final link, checks that open descriptor, and opens the file relative to it. The trust checks
 * therefore apply to the same objects that are then read.
 */
#include "bridge/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/os.h"

namespace corvane::bridge {

std::string JoinPath(std::string_view root, std::string_view name) {
  std::string path(root);
  // An empty root gives "/name", and a trailing slash is not doubled: ("/a/", "b") and ("/a", "b")
  // both give "/a/b".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool Trusted(uid_t uid, unsigned mode) { return uid == ::geteuid() && (mode & (S_IWGRP | S_IWOTH)) == 0; }

base::Status CheckFolder(const std::string& root) {
  struct stat st{};
  // lstat examines a symbolic link itself, so a final link fails S_ISDIR and gets the trust
  // message.
  if (::lstat(root.c_str(), &st) != 0) return base::Fail(platform::SystemError("stat", root, errno));
  if (!S_ISDIR(st.st_mode) || !Trusted(st.st_uid, st.st_mode)) return base::Fail(std::string(kFolderTrustMessage));
  return base::Ok();
}

base::Result<FileRead> ReadTrusted(const std::string& root, std::string_view name, std::size_t limit, Owner owner) {
  platform::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // ELOOP comes from a final symbolic link and ENOTDIR from a non-folder; both count as
    // untrusted rather than as system errors.
    if (errno == ELOOP || errno == ENOTDIR) return base::Fail(std::string(kFolderTrustMessage));
    // A missing folder holds no file: said of the file, which is what was wanted.
    if (errno == ENOENT) return base::Fail(platform::SystemError("open", JoinPath(root, name), errno));
    return base::Fail(platform::SystemError("open", root, errno));
  }
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return base::Fail(platform::SystemError("stat", root, errno));
  if (!Trusted(st.st_uid, st.st_mode)) return base::Fail(std::string(kFolderTrustMessage));

  const std::string path = JoinPath(root, name);
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  platform::Fd file(::openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    // A symbolic link planted under the name is reported as a shape, not as an error.
    if (errno == ELOOP) return FileRead{{}, Shape::kNotRegularOrTooLarge};
    return base::Fail(platform::SystemError("open", path, errno));
  }
  if (::fstat(file.get(), &st) != 0) return base::Fail(platform::SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) >= limit) {
    return FileRead{{}, Shape::kNotRegularOrTooLarge};
  }
  // Files read with Owner::kAnyone skip only this ownership check.
  if (owner == Owner::kThisUser && !Trusted(st.st_uid, st.st_mode)) return base::Fail(std::string(kFileTrustMessage));
  FileRead read;
  // The buffer is one byte short of holding a file as large as the size check refuses. Filling it
  // therefore means the file reached `limit` bytes.
  read.bytes.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(file.get(), read.bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(platform::SystemError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // With limit 16385, a file that was 100 bytes at fstat but grew to 16385 before the read fills
  // the buffer and is refused.
  if (got >= limit) return FileRead{{}, Shape::kNotRegularOrTooLarge};  // grew while read
  read.bytes.resize(got);
  return read;
}

}  // namespace corvane::bridge
