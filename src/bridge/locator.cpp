/*
 * Finds the desktop application's executable by trying candidate paths in a fixed order and taking
 * the first one GuiCandidate accepts. GuiCandidate normalises a path text by dropping a byte-order
 * mark and white space and resolving it against the working directory. It then refuses
 * command-line-only file names and requires an existing regular file. LocateGui gathers candidates
 * from sources in this order: the environment, a path file in the data folder, the folders around
 * its own executable, and finally the registered paths. EnsureEditor passes the result to Ensure,
 * which uses it only when no running application answers.
 */
#include "bridge/locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "base/executable.h"
#include "bridge/bridge.h"
#include "bridge/client.h"
#include "bridge/private_files.h"

namespace corvane::bridge {

namespace {

// The application's file name on this system; the same program runs the
// window and the commands.
constexpr std::string_view kGuiName = "corvane";
// ReadTrusted takes this as the limit, so a path file may hold at most 32,768 bytes.
constexpr std::size_t kPathFileLimit = 32769;  // content must be smaller
// These are matched against the lower-cased base name, so every entry must be written in lower
// case.
constexpr std::array<std::string_view, 4> kCliOnlyNames = {"corvane cli.exe", "corvane cli", "corvane-cli",
                                                           "corvane-cli.exe"};

std::string_view Trim(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Folder(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace

std::optional<std::string> GuiCandidate(std::string_view path) {
  // A UTF-8 byte-order mark, which some editors put at the start of a text file, would otherwise
  // become part of the path.
  if (path.starts_with("\xEF\xBB\xBF")) path.remove_prefix(3);
  path = Trim(path);
  if (path.empty()) return std::nullopt;
  // The base name is the text after the last slash, or the whole path when it has no slash.
  std::string_view base = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  const std::string lower = Lower(base);
  if (std::find(kCliOnlyNames.begin(), kCliOnlyNames.end(), lower) != kCliOnlyNames.end()) return std::nullopt;
  std::string absolute(path);
  // The path is non-empty here because of the check above. A relative path is joined to the
  // current directory, and the candidate is refused when that directory cannot be read.
  if (absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
    absolute = JoinPath(cwd, absolute);
  }
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file is accepted; a directory or a missing
  // file is refused.
  if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return absolute;
}

std::string LocateGui(std::string_view data_folder, std::string_view own_executable,
                      std::span<const std::string> registered) {
  // A variable that names nothing usable does not fail the search; it falls through to the next
  // source.
  if (const char* env = std::getenv("CORVANE_EXECUTABLE")) {
    if (auto found = GuiCandidate(env)) return *found;
  }
  if (!data_folder.empty()) {
    auto read = ReadTrusted(std::string(data_folder), kApplicationPathFile, kPathFileLimit);
    // A failed read or a wrong shape is skipped quietly, like an unusable path.
    if (read && read->shape == Shape::kOk) {
      if (auto found = GuiCandidate(read->bytes)) return *found;
    }
  }
  if (!own_executable.empty()) {
    const std::string folder = Folder(own_executable);
    // For example, an own executable /opt/x/bin/corvane-cli gives /opt/x/bin/corvane first, then
    // /opt/x/corvane.
    if (auto found = GuiCandidate(JoinPath(folder, kGuiName))) return *found;
    if (auto found = GuiCandidate(JoinPath(Folder(folder), kGuiName))) return *found;
  }
  for (const std::string& path : registered) {
    if (auto found = GuiCandidate(path)) return *found;
  }
  // The empty result reaches Ensure, which fails with kNoExecutableMessage only when no running
  // application has answered.
  return "";
}

std::string EditorExecutable(std::string_view data_folder) {
  return LocateGui(data_folder, base::ExecutablePath());
}

base::Result<base::Json> EnsureEditor(const base::Context& context, std::string_view data_folder) {
  // Ensure asks the running application first; the executable is looked for
  // only when none answers, but looking is cheap and never fails.
  return Ensure(context, data_folder, EditorExecutable(data_folder));
}

}  // namespace corvane::bridge
