/*
 * Converts the vault's entry list to and from the index file's JSON text, and reads that file from
 * disk. EncodeIndex builds the text by hand so that field order and indentation stay fixed.
 * DecodeIndex parses with a depth limit, checks each item's shape through ReadField and drops
 * duplicates. ReadIndexFile joins a bounded platform read to DecodeIndex and turns a missing file
 * into nullopt.
 */
#include "vault/index_file.h"

#include <algorithm>

#include "platform/os.h"
#include "base/json.h"
#include "base/json_reader.h"

namespace corvane::vault {
namespace {

constexpr std::string_view kShapeMessage = "비밀값 목록의 형식이 올바르지 않습니다";

// One field of an entry: absent reads as empty, anything but a text is refused.
bool ReadField(const base::Json& item, std::string_view name, std::string& out) {
  const base::Json* value = item.Find(name);
  if (value == nullptr) return true;
  // A number, null or nested value here fails the whole decode; it is never read as empty.
  if (!value->IsString()) return false;
  out = value->AsString();
  return true;
}

}  // namespace

std::string EncodeIndex(const std::vector<Entry>& entries) {
  // The empty list gets its own short form; the loop below would otherwise produce "[\n]\n".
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
    // Only the last object goes without a comma, since JSON allows no trailing comma.
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]\n";
  return out;
}

base::Result<std::vector<Entry>> DecodeIndex(std::string_view text) {
  // max_depth 8 bounds nesting; a valid index needs only two levels, the list and its objects.
  TRY_ASSIGN(base::Json root, base::ReadJson(text, {.max_depth = 8}));
  std::vector<Entry> entries;
  // A text holding just null decodes as an empty index.
  if (root.IsNull()) return entries;
  if (!root.IsArray()) return base::Fail(std::string(kShapeMessage));
  for (const base::Json& item : root.Items()) {
    Entry entry;
    // A field that is absent stays empty, so {"workspace":"w","key":"k"} equals the same entry
    // with scope "".
    if (!item.IsObject() || !ReadField(item, "workspace", entry.workspace) || !ReadField(item, "scope", entry.scope) ||
        !ReadField(item, "key", entry.key)) {
      return base::Fail(std::string(kShapeMessage));
    }
    // The first occurrence wins and keeps its place, so the file's order is preserved.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<std::optional<std::vector<Entry>>> ReadIndexFile(const std::filesystem::path& path) {
  // kMaxIndexBytes caps the read, and a larger file comes back as an error.
  auto text = platform::ReadFile(path.string(), kMaxIndexBytes);
  if (!text) {
    // Only the not-found code means there is no index; every other read error, such as a folder at
    // the path, is passed on.
    if (text.error().code == platform::kNotFoundCode) return std::optional<std::vector<Entry>>();
    return base::Fail(text.error());
  }
  TRY_ASSIGN(std::vector<Entry> entries, DecodeIndex(*text));
  return std::optional<std::vector<Entry>>(std::move(entries));
}

}  // namespace corvane::vault
