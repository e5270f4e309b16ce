// The file-system operations by which a save changes the disk, behind one
// small interface so that tests can fail (or kill the process at) any single
// step. Reads are not part of it: they never change anything.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::workspace {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` new (fails when anything exists there; never through a
  // symbolic link) with permission bits `mode` (less the umask, unless
  // `exact_mode`), writes `bytes`, flushes them to the disk and closes it. A
  // failed write, flush or close removes the file again.
  virtual base::Status WriteNew(const std::string& path, std::string_view bytes, unsigned mode, bool exact_mode);
  // Renames `from` over `to` in one step, replacing an existing file.
  virtual base::Status Rename(const std::string& from, const std::string& to);
  // Removes the file `path`.
  virtual base::Status Remove(const std::string& path);
  // Creates the folder `path` (its parent must exist) with `mode` less the
  // umask; fails when something exists there already.
  virtual base::Status MakeFolder(const std::string& path, unsigned mode);
  // Flushes the folder's entries (names created, renamed or removed) to disk.
  virtual base::Status SyncFolder(const std::string& path);
};

// The operating system's file system.
FileSystem& RealFileSystem();

}  // namespace corvane::workspace
