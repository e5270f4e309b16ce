#include "localpath/localpath.h"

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

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

std::string WorkingFolder() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

}  // namespace

base::Error SystemError(std::string_view op, std::string_view path, int error_number) {
  const char* name = strerrorname_np(error_number);
  return base::Error{fmt::format("{} {}: {}", op, path, strerror(error_number)),
                     name ? std::string(name) : fmt::format("E{}", error_number)};
}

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
  if (IsBlank(path) || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return base::Fail(std::string(kBadPathMessage));
  }
  std::string existing = Clean(path);
  std::vector<std::string> missing;  // innermost first
  while (true) {
    struct stat st;
    if (lstat(existing.c_str(), &st) == 0) break;
    int e = errno;
    // ENOTDIR: a component on the way is a file, so the rest does not exist
    // either; the parent check below reports it.
    if (e != ENOENT && e != ENOTDIR) return base::Fail(SystemError("lstat", existing, e));
    if (existing == "/") return base::Fail(SystemError("lstat", existing, e));
    auto slash = existing.rfind('/');
    missing.push_back(existing.substr(slash + 1));
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(existing.c_str(), nullptr), &free);
  if (!real) return base::Fail(SystemError("realpath", existing, errno));
  std::string resolved(real.get());
  if (!missing.empty()) {
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Fail(std::string(kParentNotFolderMessage));
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (resolved.back() != '/') resolved.push_back('/');
      resolved.append(*it);
    }
  }
  return resolved;
}

bool Contains(std::string_view base, std::string_view path) {
  auto outer = Components(base);
  auto inner = Components(path);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

}  // namespace corvane::localpath
