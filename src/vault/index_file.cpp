#include "vault/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_reader.h"

namespace corvane::vault {
namespace {

constexpr std::string_view kShapeMessage = "비밀값 목록의 형식이 올바르지 않습니다";
constexpr std::string_view kKindMessage = "파일 크기나 형식을 확인하세요";
constexpr std::string_view kTooLargeMessage = "파일 크기 제한을 초과했습니다";

// One field of an entry: absent reads as empty, anything but a text is refused.
bool ReadField(const base::Json& item, std::string_view name, std::string& out) {
  const base::Json* value = item.Find(name);
  if (value == nullptr) return true;
  if (!value->IsString()) return false;
  out = value->AsString();
  return true;
}

// Reads at most kMaxIndexBytes + 1 bytes of a regular file.
base::Result<std::optional<std::string>> ReadBounded(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO planted at the path must not hang.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(std::string(std::strerror(errno)));
  }
  struct stat info {};
  std::string data;
  base::Status status = base::Ok();
  if (::fstat(fd, &info) != 0) {
    status = base::Fail(std::string(std::strerror(errno)));
  } else if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxIndexBytes) {
    status = base::Fail(std::string(kKindMessage));
  } else {
    char buffer[65536];
    while (data.size() <= kMaxIndexBytes) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = base::Fail(std::string(std::strerror(errno)));
        break;
      }
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (status && data.size() > kMaxIndexBytes) status = base::Fail(std::string(kTooLargeMessage));
  }
  ::close(fd);
  if (!status) return base::Fail(status.error());
  return std::optional<std::string>(std::move(data));
}

}  // namespace

std::string EncodeIndex(const std::vector<Entry>& entries) {
  if (entries.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    out += "  {\n    \"key\": ";
    base::AppendJsonString(out, entry.key);
    out += ",\n    \"scope\": ";
    base::AppendJsonString(out, entry.scope);
    out += ",\n    \"workspace\": ";
    base::AppendJsonString(out, entry.workspace);
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]\n";
  return out;
}

base::Result<std::vector<Entry>> DecodeIndex(std::string_view text) {
  TRY_ASSIGN(base::Json root, base::ReadJson(text, {.max_depth = 8}));
  std::vector<Entry> entries;
  if (root.IsNull()) return entries;
  if (!root.IsArray()) return base::Fail(std::string(kShapeMessage));
  for (const base::Json& item : root.Items()) {
    Entry entry;
    if (!item.IsObject() || !ReadField(item, "workspace", entry.workspace) ||
        !ReadField(item, "scope", entry.scope) || !ReadField(item, "key", entry.key)) {
      return base::Fail(std::string(kShapeMessage));
    }
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<std::optional<std::vector<Entry>>> ReadIndexFile(const std::filesystem::path& path) {
  TRY_ASSIGN(std::optional<std::string> text, ReadBounded(path));
  if (!text) return std::optional<std::vector<Entry>>();
  TRY_ASSIGN(std::vector<Entry> entries, DecodeIndex(*text));
  return std::optional<std::vector<Entry>>(std::move(entries));
}

}  // namespace corvane::vault
