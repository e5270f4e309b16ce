// Files and folders of the operating system, reached beneath folder handles.
//
// A folder is opened once (`Dir`); every name handed to the functions below
// is then resolved beneath that handle without following a symbolic link and
// without leaving the folder ("..", absolute names). So a path that was
// checked once is used through what was opened, never looked up by its name
// again: a folder renamed or swapped for a link meanwhile is refused (code
// kLinkCode or kEscapeCode), not followed.
//
// Reads are plain functions; the operations that change the disk go through
// `Os`, so that a test can fail or interrupt any one of them (os_fake.h).
// The path forms at the end serve the program's own state files.
//
// Errors carry a code: the errno name of a system failure ("ENOENT", "ELOOP",
// "EEXIST"...), or one of the codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"

namespace corvane::platform {

inline constexpr std::string_view kNotFoundCode = "ENOENT";
// A symbolic link was met where none may be.
inline constexpr std::string_view kLinkCode = "ELOOP";
// The name leads outside its folder.
inline constexpr std::string_view kEscapeCode = "EXDEV";
// Not a regular file, or larger than the limit before reading.
inline constexpr std::string_view kShapeCode = "shape";
// More bytes than the limit arrived while reading (the file grew).
inline constexpr std::string_view kGrewCode = "grew";
// A new file was created but writing, flushing or closing it failed; the
// message joins the failures one per line.
inline constexpr std::string_view kUnwrittenCode = "unwritten";

// The messages of the path form ReadFile.
inline constexpr std::string_view kFileShapeMessage = "파일 크기나 형식을 확인하세요";
inline constexpr std::string_view kFileTooLargeMessage = "파일 크기 제한을 초과했습니다";

// "<op> <path>: <system text>", with the errno name as code.
base::Error SystemError(std::string_view op, std::string_view path, int error_number);

// An open folder, and the path it was opened by (for messages only; nothing
// is ever looked up by it). Move-only; closed with its owner.
class Dir {
 public:
  Dir() = default;
  Dir(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // path() joined with a relative name, for messages.
  std::string PathOf(std::string_view name) const;

 private:
  Fd fd_;
  std::string path_;
};

enum class Create { kNo, kYes };
enum class ModeBits { kLessUmask, kExact };

// Opens the folder at an absolute, clean path, refusing a symbolic link in
// any component. With Create::kYes, missing folders are created with `mode`
// (less the umask).
base::Result<Dir> OpenFolder(std::string_view absolute_path, Create create = Create::kNo, unsigned mode = 0777);

// Opens the folder `name` beneath `dir` ("" is `dir` itself), as OpenFolder.
base::Result<Dir> OpenFolderAt(const Dir& dir, std::string_view name, Create create = Create::kNo,
                               unsigned mode = 0777);

struct FileInfo {
  enum class Kind { kFile, kFolder, kLink, kOther } kind = Kind::kOther;
  std::uint64_t size = 0;
  unsigned mode = 0;  // permission bits
};

// What `name` beneath `dir` is, without following a link there (a link is
// Kind::kLink). A missing one fails with kNotFoundCode.
base::Result<FileInfo> Examine(const Dir& dir, std::string_view name);

// The entry names of the folder `name` beneath `dir`, without "." and "..";
// stops after `max_entries` + 1 names (enough to tell "too many").
base::Result<std::vector<std::string>> List(const Dir& dir, std::string_view name, std::size_t max_entries);

// The content of the regular file `name` beneath `dir`, at most `limit`
// bytes: kShapeCode when it is not a regular file or is larger, kGrewCode
// when more arrived while reading. The file examined is the file read.
base::Result<std::string> ReadBounded(const Dir& dir, std::string_view name, std::size_t limit);

// The operations that change the disk. Names resolve beneath their folder as
// above; parents must exist. Safe to call from several threads.
class Os {
 public:
  virtual ~Os() = default;
  // Creates the file new (fails when anything exists there) with `mode`,
  // writes `bytes`, flushes them to the disk and closes it. When any of those
  // fails the file is removed again and the failures are joined one per line.
  virtual base::Status WriteNew(const Dir& dir, std::string_view name, std::string_view bytes, unsigned mode,
                                ModeBits bits);
  // Replaces the file so that a reader sees the old or the new content, and
  // a power loss after success cannot lose it: a new owner-only temporary
  // file "<name>.<uuid>.tmp" beside it, flushed, renamed over it, the folder
  // flushed. The temporary file is removed on every failure.
  virtual base::Status WriteAtomic(const Dir& dir, std::string_view name, std::string_view bytes);
  // Renames in one step, replacing an existing file at `to`.
  virtual base::Status Rename(const Dir& from_dir, std::string_view from, const Dir& to_dir, std::string_view to);
  // Removes a file (or a link, never what it points to).
  virtual base::Status Remove(const Dir& dir, std::string_view name);
  // Creates one folder; fails when something exists there.
  virtual base::Status MakeFolder(const Dir& dir, std::string_view name, unsigned mode);
  // Flushes the folder's entries (created, renamed, removed names) to disk.
  virtual base::Status SyncFolder(const Dir& dir, std::string_view name);
};

// The operating system itself.
Os& RealOs();

// Removes the folder `name` beneath `dir` with everything in it; links inside
// are removed, never followed. Errors are ignored: what stays, stays.
void RemoveTree(const Dir& dir, std::string_view name);

// Path forms, for the program's own state files (the private data folder).

// Reads a regular file of at most `limit` bytes: kFileShapeMessage when it
// is not one or is larger, kFileTooLargeMessage when it grew while read.
base::Result<std::string> ReadFile(const std::string& path, std::size_t limit);

// WriteAtomic of the file at `path` (its folder reached by OpenFolder).
base::Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// Creates the folder `path` (absolute) and its missing parents with `mode`.
base::Status MakeFolders(const std::string& path, unsigned mode);

// Removes the temporary files of WriteAtomic that writers killed mid-write
// left in `folder` (not its sub-folders): only names of that exact form,
// only regular files, only ones no live writer holds and that are older than
// a minute. Returns how many were removed. Call it at start-up.
base::Result<std::size_t> RemoveStaleTemporaryFiles(const std::string& folder);

// Tests only: resolve by walking components with O_NOFOLLOW, as on kernels
// without openat2, even where openat2 exists.
void UseComponentWalkForTesting(bool on);

}  // namespace corvane::platform
