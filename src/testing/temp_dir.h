// Temporary folders for tests: made fresh under /tmp, removed at scope end.
#pragma once

#include <string>
#include <string_view>

namespace corvane::testing {

// A new, empty folder under /tmp whose path is canonical (symbolic links in
// /tmp resolved), so tests may compare it with paths the code resolves.
// The destructor removes it with everything inside, read-only folders
// included; a folder that cannot be made throws std::system_error, which
// GoogleTest reports as a failure of the set-up.
class TempDir {
 public:
  // `prefix` names the folder ("corvane-vault" gives /tmp/corvane-vault-XXXXXX).
  explicit TempDir(std::string_view prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` under this folder, joined with one slash.
  std::string Path(std::string_view relative) const;
  // Writes `bytes` to `relative`, making its parent folders; returns the full path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  // The bytes of `relative`, or empty when it cannot be read.
  std::string Read(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path` (replacing it), making its parent folders.
void WriteFile(const std::string& path, std::string_view bytes);
// The bytes of `path`, or empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Removes `path` with everything inside, first making read-only folders
// writable so their entries can go; errors are ignored (best effort).
void RemoveAll(const std::string& path);

}  // namespace corvane::testing
