/*
 * Turns user-supplied paths into absolute, canonical ones and confines them to a root folder.
 * Clean works on text alone, against the working folder. Resolve walks up with lstat to the
 * deepest existing ancestor, canonicalizes it with realpath and appends the missing names, and
 * Contains compares such paths component by component. OpenResolved and OpenInside pass resolved
 * paths to the platform layer, the latter beneath an open root handle. InsideRoot checks a client
 * path's existing components for links beneath a handle on the root, then returns the path as a
 * name.
 */
#include "localpath/localpath.h"

#include "base/utf8.h"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace corvane::localpath {
namespace {

// Empty pieces are dropped, so "//a//b/" and "/a/b" both give {"a","b"}, and "/" gives none.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The code points of Unicode's White_Space property.
bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at the start.
char32_t DecodeAt(std::string_view text, std::size_t length) {
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended.
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  if (length == 1) return byte(0);
  // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For U+3000, bytes E3 80 80: E3 & 0x0F is 3, then (3 << 6) | 0 is 0xC0, then (0xC0 <<
  // 6) | 0 is 0x3000.
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

std::string WorkingFolder() {
  // getcwd with a null buffer and size 0 allocates the buffer, which unique_ptr frees; if the call
  // fails, "/" is used.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

}  // namespace

bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = base::Utf8SequenceLength(text);
    // A length of 0 ends the scan with false, so malformed UTF-8 is never blank; an empty text is
    // blank.
    if (length == 0 || !IsWhiteSpace(DecodeAt(text, length))) return false;
    text.remove_prefix(length);
  }
  return true;
}

base::Error SystemError(std::string_view op, std::string_view path, int error_number) {
  return platform::SystemError(op, path, error_number);
}

// With working folder /home/u, "a/../b/./c" keeps home, u, b, c and gives "/home/u/b/c". A ".." at
// the top is dropped, so "/.." gives "/".
std::string Clean(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = WorkingFolder();
    absolute.push_back('/');
  }
  absolute.append(path);
  std::vector<std::string_view> kept;
  for (auto part : Components(absolute)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (auto part : kept) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

base::Result<std::string> Resolve(std::string_view path) {
  // The explicit length 3 includes the NUL, at which a plain C string literal would end.
  if (IsBlank(path) || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return base::Fail(std::string(kBadPathMessage));
  }
  std::string existing = Clean(path);
  std::vector<std::string> missing;  // innermost first
  while (true) {
    struct stat st;
    // lstat does not follow a final link, so a link counts as existing and is left to realpath.
    if (lstat(existing.c_str(), &st) == 0) break;
    int e = errno;
    // ENOTDIR: a component on the way is a file, so the rest does not exist
    // either; the parent check below reports it.
    if (e != ENOENT && e != ENOTDIR) return base::Fail(SystemError("lstat", existing, e));
    // Reaching the root without finding anything reports the last lstat error.
    if (existing == "/") return base::Fail(SystemError("lstat", existing, e));
    auto slash = existing.rfind('/');
    // For /srv/data/new/file where only /srv/data exists, this collects "file" and then "new", and
    // stops at /srv/data.
    missing.push_back(existing.substr(slash + 1));
    // The parent of "/x" is "/".
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(existing.c_str(), nullptr), &free);
  if (!real) return base::Fail(SystemError("realpath", existing, errno));
  std::string resolved(real.get());
  if (!missing.empty()) {
    struct stat st;
    // stat follows links, but realpath has already resolved them, so this tests the real ancestor.
    if (stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Fail(std::string(kParentNotFolderMessage));
    }
    // Goes outermost first: if /srv/data resolves to /mnt/d, the example gives /mnt/d/new/file.
    // The slash check avoids "//" when the ancestor is the root.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (resolved.back() != '/') resolved.push_back('/');
      resolved.append(*it);
    }
  }
  return resolved;
}

// Tests for a prefix by components rather than bytes, so /srv/api2 is not inside /srv/api; a base
// of "/" has no components and contains every path.
bool Contains(std::string_view base, std::string_view path) {
  auto outer = Components(base);
  auto inner = Components(path);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

base::Result<platform::Dir> OpenResolved(std::string_view path, platform::Create create, unsigned mode) {
  TRY_ASSIGN(std::string canonical, Resolve(path));
  return platform::OpenFolder(canonical, create, mode);
}

namespace {

// `path` relative to `base`; both clean and absolute, `path` inside `base`.
std::string_view RelativeTo(std::string_view base, std::string_view path) {
  // Strips base's length, then any leading slashes: base "/" and path "/x" give "x", and equal
  // paths give "".
  std::string_view rest = path.substr(base.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest;
}

}  // namespace

base::Result<platform::Dir> OpenInside(const platform::Dir& root, std::string_view path, platform::Create create,
                                       unsigned mode) {
  // A path outside the root fails with EXDEV before anything is opened.
  if (!Contains(root.path(), path)) return base::Fail(platform::SystemError("open", path, EXDEV));
  return platform::OpenFolderAt(root, RelativeTo(root.path(), path), create, mode);
}

base::Result<std::string> InsideRoot(std::string_view root, std::string_view path) {
  // An absolute client path is used as given; a relative one is joined to the root. Clean then
  // applies "..", so "../etc" under /srv/root becomes /srv/etc and fails the check that follows.
  std::string joined = Clean(path.starts_with('/') ? std::string(path) : std::string(root) + "/" + std::string(path));
  if (!Contains(root, joined)) return base::Fail(std::string(kOutsideServiceRootMessage));
  auto dir = platform::OpenFolder(Clean(root));
  if (!dir) return base::Fail(std::string(kBadServicePathMessage));
  std::string_view rest = RelativeTo(Clean(root), joined);
  // Examines each prefix of rest beneath the root handle, one component longer each time. For
  // "a/b/c", end goes 1, 3, npos, so the prefixes are "a", "a/b" and "a/b/c", and the loop stops
  // after the full path.
  for (std::size_t end = 0; end != std::string_view::npos && !rest.empty();) {
    end = rest.find('/', end + 1);
    std::string_view prefix = rest.substr(0, end);
    auto info = platform::Examine(*dir, prefix);
    if (!info) {
      // A missing component, or one below a file, means nothing deeper exists, so no deeper link
      // can be met and the path is accepted.
      if (info.error().code == platform::kNotFoundCode || info.error().code == "ENOTDIR") break;
      if (info.error().code == platform::kLinkCode) return base::Fail(std::string(kLinkedServicePathMessage));
      return base::Fail(info.error());
    }
    if (info->kind == platform::FileInfo::Kind::kLink) return base::Fail(std::string(kLinkedServicePathMessage));
    // A file ends the walk, since nothing beneath it can exist.
    if (info->kind != platform::FileInfo::Kind::kFolder) break;
  }
  return joined;
}

}  // namespace corvane::localpath
