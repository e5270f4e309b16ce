/*
 * Implements the proto path rules. ProtoRelative turns a user or import path into a cleaned path
 * relative to the protos folder, using lexical checks alone. OpenRegularProto then walks that path
 * from an open folder handle with openat, one component at a time, with O_NOFOLLOW at each step.
 * OpenRegularDirectory and OpenRegularDirectoryAt give the folder handles the walk starts from,
 * and ReadProto reads the opened file under a size limit. Failures come back as fixed messages,
 * with strerror text for other system errors.
 */
#include "protocols/grpc/proto_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace corvane::protocols::grpc {
namespace {

constexpr char kBadPath[] = "잘못된 proto 경로입니다";
constexpr char kOutside[] = "proto 경로는 protos 폴더 내부여야 합니다";
constexpr char kNotProto[] = "proto 경로는 protos 폴더 내부의 .proto 파일이어야 합니다";
constexpr char kNotDirectory[] = "proto 작업 폴더는 실제 폴더여야 합니다";
constexpr char kSymlink[] = "proto 심볼릭 링크는 허용하지 않습니다";
constexpr char kNotRegular[] = "proto 파일 경로를 확인하세요";
constexpr char kTooLarge[] = "proto 파일은 최대 1MB입니다";

// Splits on every '/' and keeps empty parts: "a//b/" gives "a", "", "b", "", and an empty path
// gives one empty part, so the result is never empty.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Lexical clean-up of a path without ".." segments: empty and "." segments
// dropped. Keeps a leading "/".
std::string Clean(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  for (std::string_view part : Split(path)) {
    if (part.empty() || part == ".") continue;
    // A separator goes in only between parts, so "./dir//b.proto" becomes "dir/b.proto" and "/a"
    // keeps its single leading slash.
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

base::Error FileSystemError(std::string_view what, int error) {
  return base::Error{fmt::format("{}: {}", what, std::strerror(error)), {}};
}

bool IsSymlinkAt(int parent, const std::string& name) {
  struct stat st {};
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

base::Result<std::string> ProtoRelative(std::string_view protos_folder, std::string_view path, ProtoPrefix prefix) {
  // A NUL inside the path is refused first, since the system calls stop reading a name at its
  // first NUL.
  if (path.find('\0') != std::string_view::npos) return base::Fail(kBadPath);
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // Segments are checked on the slash-converted text before cleaning, so "dir\..\a.proto" is
  // caught too; Clean has no ".." handling and relies on this step.
  for (std::string_view part : Split(slashed)) {
    if (part == ".." || part == ".git") return base::Fail(kOutside);
  }
  std::string_view rest = slashed;
  // The size test leaves a bare "protos/" alone; it then cleans to "protos" and fails the
  // extension test.
  if (prefix == ProtoPrefix::kStrip && rest.size() > 7 && rest.starts_with("protos/")) rest.remove_prefix(7);

  std::string rel = Clean(rest);
  if (rel.starts_with('/')) {
    // An absolute path counts only when it lies inside the protos folder.
    std::string root = Clean(protos_folder);
    // The trailing slash makes the prefix test match whole segments: with root "/ws/protos/",
    // "/ws/protosx/c.proto" is refused.
    if (root != "/") root += '/';
    if (!rel.starts_with(root)) return base::Fail(kNotProto);
    rel = rel.substr(root.size());
  }
  std::size_t dot = rel.rfind('.');
  std::size_t slash = rel.rfind('/');
  // The dot must fall in the last segment: "dir.proto/a" has its last dot before its last slash,
  // so it fails.
  bool proto_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (proto_extension) {
    std::string extension = rel.substr(dot);
    // The extension is compared without regard to case, but rel keeps its case, so "b.PROTO"
    // passes as written.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    proto_extension = extension == ".proto";
  }
  if (rel.empty() || !proto_extension) return base::Fail(kNotProto);
  return rel;
}

base::Result<platform::Fd> OpenRegularDirectory(const std::string& path) {
  return OpenRegularDirectoryAt(AT_FDCWD, path);
}

base::Result<platform::Fd> OpenRegularDirectoryAt(int parent, const std::string& name) {
  platform::Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  int error = errno;
  // With O_NOFOLLOW a link gives ELOOP, and with O_DIRECTORY a non-folder gives ENOTDIR; both get
  // the fixed message, and other errors carry the name and strerror text.
  if (error == ELOOP || error == ENOTDIR) return base::Fail(kNotDirectory);
  return base::Fail(FileSystemError(name, error));
}

base::Result<platform::Fd> OpenRegularProto(int root, std::string_view rel) {
  std::vector<std::string_view> parts = Split(rel);
  platform::Fd current;
  int parent = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string name(parts[i]);
    // O_NONBLOCK keeps a FIFO in the folder from stalling the open; the type
    // check below refuses it afterwards.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    platform::Fd next(::openat(parent, name.c_str(), flags));
    if (!next) {
      int error = errno;
      // These error codes can also arise for other reasons, so fstatat without following confirms
      // that the component really is a link before the link message is chosen.
      if ((error == ELOOP || error == ENOTDIR || error == EMLINK) && IsSymlinkAt(parent, name)) {
        return base::Fail(kSymlink);
      }
      // ENOTDIR here means a file stood where a folder was needed, as in "ok/a.proto/b.proto".
      if (error == ENOTDIR) return base::Fail(kNotRegular);
      return base::Fail(FileSystemError(rel, error));
    }
    // Each opened component becomes the parent of the next, so the walk never goes back to a path
    // string.
    current = std::move(next);
    parent = current.get();
  }
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return base::Fail(FileSystemError(rel, errno));
  // A last component that opened as a folder or a FIFO fails here, as with "ok" or "fifo.proto".
  if (!S_ISREG(st.st_mode)) return base::Fail(kNotRegular);
  // Back to blocking reads for the regular file.
  int flags = ::fcntl(current.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(current.get(), F_SETFL, flags & ~O_NONBLOCK);
  return current;
}

base::Result<std::string> ReadProto(int fd) {
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(FileSystemError("proto", errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The check follows each append, so a file of exactly kMaxProtoFileBytes passes and one byte
    // more fails, reading at most one 64 KiB buffer past the limit.
    if (content.size() > kMaxProtoFileBytes) return base::Fail(kTooLarge);
  }
  return content;
}

}  // namespace corvane::protocols::grpc
