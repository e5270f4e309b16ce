// The merge record: which merge this service started in a folder, kept in the
// private root so that only that merge can later be resolved or aborted here.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "gitsync/internal.h"
#include "localpath/localpath.h"
#include "platform/os.h"

namespace corvane::gitsync {
namespace {

namespace fs = std::filesystem;
// The size cap passed to ReadFile when reading a record.
constexpr std::size_t kRecordLimit = 64 * 1024 * 1024;

// The keys "Mode", "OID", "Stage" and "Path" must match the ones ReadMarker looks up. EncodeIndex
// uses the same form, so two index lists can be compared as strings.
base::Json IndexJson(const std::vector<IndexEntry>& entries) {
  std::vector<base::Json> items;
  for (const IndexEntry& entry : entries) {
    items.push_back(base::Json::Object({{"Mode", base::Json(entry.mode)},
                                        {"OID", base::Json(entry.oid)},
                                        {"Stage", base::Json(entry.stage)},
                                        {"Path", base::Json(entry.path)}}));
  }
  return base::Json::Array(std::move(items));
}

// UTC time truncated to whole seconds, as YYYY-MM-DDTHH:MM:SSZ. The 32-byte buffer holds its 20
// characters plus the NUL.
std::string NowRfc3339() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace

std::string EncodeIndex(const std::vector<IndexEntry>& entries) { return base::WriteJson(IndexJson(entries)); }

// The file name is the SHA-256 hex of the cleaned folder path, so spellings that Clean reduces to
// one string share a record.
std::string MarkerPath(const Runner& runner, std::string_view folder) {
  return runner.config().private_root + "/merges/" + base::Sha256Hex(localpath::Clean(folder)) + ".json";
}

GitResult<std::optional<MergeRecord>> ReadMarker(const Runner& runner, std::string_view folder) {
  const std::string path = MarkerPath(runner, folder);
  auto text = platform::ReadFile(path, kRecordLimit);
  if (!text) {
    // A missing file means no merge was recorded and counts as success with an empty optional;
    // other read errors pass up.
    if (text.error().code == platform::kNotFoundCode) return std::optional<MergeRecord>();
    return GitFail(text.error());
  }
  auto json = base::ReadJson(*text);
  if (!json || !json->IsObject()) return GitFail(base::Error{"병합 기록을 읽을 수 없습니다: " + path, "EINVAL"});
  MergeRecord record;
  // Missing or non-string fields are read as empty strings rather than rejected.
  const auto text_of = [&](std::string_view key) {
    const base::Json* value = json->Find(key);
    return value != nullptr && value->IsString() ? value->AsString() : std::string();
  };
  record.directory = text_of("directory");
  record.original_head = text_of("originalHead");
  record.merge_head = text_of("mergeHead");
  record.branch = text_of("branch");
  record.created_at = text_of("createdAt");
  if (const base::Json* index = json->Find("unmanagedIndex"); index != nullptr && index->IsArray()) {
    for (const base::Json& item : index->Items()) {
      // Non-object items are skipped. Missing entry fields default to empty strings or stage 0.
      if (!item.IsObject()) continue;
      const base::Json& stage = item.Get("Stage");
      record.unmanaged_index.push_back(IndexEntry{item.Get("Mode").IsString() ? item.Get("Mode").AsString() : "",
                                                  item.Get("OID").IsString() ? item.Get("OID").AsString() : "",
                                                  stage.IsNumber() ? static_cast<int>(stage.AsNumber()) : 0,
                                                  item.Get("Path").IsString() ? item.Get("Path").AsString() : ""});
    }
  }
  return std::optional<MergeRecord>(std::move(record));
}

GitStatus WriteMarker(const Runner& runner, const MergeRecord& record) {
  const std::string folder = runner.config().private_root + "/merges";
  // The merges folder is created with mode 0700 when it is absent.
  if (auto made = platform::MakeFolders(folder, 0700); !made) return GitFail(made.error());
  // A record that already carries createdAt keeps it when rewritten; a new record is stamped with
  // the current time.
  const base::Json json = base::Json::Object({
      {"directory", base::Json(record.directory)},
      {"originalHead", base::Json(record.original_head)},
      {"mergeHead", base::Json(record.merge_head)},
      {"branch", base::Json(record.branch)},
      {"unmanagedIndex", IndexJson(record.unmanaged_index)},
      {"createdAt", base::Json(record.created_at.empty() ? NowRfc3339() : record.created_at)},
  });
  // The record is keyed by record.directory, so that string must reduce under Clean to the folder
  // later passed to ReadMarker and ClearMarker.
  if (auto written = platform::WriteFileAtomic(MarkerPath(runner, record.directory), base::WriteJson(json));
      !written) {
    return GitFail(written.error());
  }
  return {};
}

GitStatus ClearMarker(const Runner& runner, std::string_view folder) {
  std::error_code ec;
  // With an error_code, std::filesystem::remove reports no error for a missing file, so clearing
  // twice succeeds.
  fs::remove(MarkerPath(runner, folder), ec);
  if (ec) return GitFail(base::Error{ec.message(), "EIO"});
  return {};
}

}  // namespace corvane::gitsync
