/*
 * Makes a unique test folder with mkdtemp and keeps its canonical path. TempDir routes Write and
 * Read through the free WriteFile and ReadFile helpers, and its destructor hands the folder to
 * RemoveAll. WriteFile and ReadFile report nothing, so a failure shows up only as a missing file
 * or empty bytes. RemoveAll passes an error code to its filesystem calls instead of letting them
 * throw.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp replaces the six trailing X characters in place, so pattern holds the created name
  // afterwards; prefix "corvane-vault" gives something like /tmp/corvane-vault-ab12Cd.
  std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() { RemoveAll(path_); }

// Nothing is normalised: an empty relative gives path_ plus a trailing slash, and a relative with
// a leading slash gives a double slash.
std::string TempDir::Path(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  std::string full = Path(relative);
  WriteFile(full, bytes);
  return full;
}

std::string TempDir::Read(std::string_view relative) const { return ReadFile(Path(relative)); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  // The error code is dropped; if the parent cannot be made, the open below fails and nothing is
  // written.
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The temporary ofstream is destroyed at the end of this statement, so the bytes are flushed
  // before WriteFile returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // Streaming rdbuf copies every byte; when the file did not open, the insertion fails and text
  // stays empty.
  text << in.rdbuf();
  return text.str();
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  // Folders a test made read-only must become writable before their entries
  // can be removed; symbolic links are not followed.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    // owner_all is added to the top folder first so that its own entries can be listed and
    // removed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    // skip_permission_denied keeps the walk going past unreadable parts; the loop stops at the
    // first error and leaves remove_all to do what it can.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // The iterator descends into a folder only on the next increment, so each child folder is
      // made writable before its contents are visited.
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // remove_all does not follow symbolic links, so a link inside the folder removes only the link.
  fs::remove_all(path, ec);
}

}  // namespace corvane::testing
