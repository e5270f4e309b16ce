// Times Corvane's side of the workspace benchmark: generates a workspace of
// 2000 requests in a folder, then measures a whole Load (read, parse,
// validate, digests) and a save that changes one request, counting the files
// that save writes. Prints "name value" lines; bench/workspace/run.sh adds
// PyYAML's figures and the comparison.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "model/model.h"
#include "platform/os.h"
#include "workspace/workspace.h"

namespace {

using corvane::base::Json;
namespace ws = corvane::workspace;

// Saves a generated 2000-request document into a new folder, times whole Loads of it, then times
// saves that each rename one request, counting through a wrapping file system how many workspace
// files each save renames or removes. The last Load's result carries forward: its document and its
// Files object make every timed save, and after each save the document becomes the changed one, so
// every run's save holds exactly one edit against what is on disk. Prints "name value" lines with
// median times and the largest file count seen.
constexpr int kRequests = 2000;

Json Pair(std::string key, std::string value) { return Json::Object({{"key", key}, {"value", value}}); }

// Ids are zero-padded to four digits (req-0000 to req-1999), order is i * 1000 (request 5 gets
// 5000), and every third request (i = 0, 3, 6, …) is a POST.
Json MakeRequest(int i, const std::string& folder_id) {
  std::string n = std::to_string(i);
  return corvane::model::Request()
      .With("id", Json(fmt::format("req-{:04}", i)))
      .With("name", Json("주문 조회 " + n))
      .With("folderId", Json(folder_id))
      .With("order", Json(i * 1000))
      .With("method", Json(i % 3 == 0 ? "POST" : "GET"))
      .With("url", Json("{{baseUrl}}/v1/orders/" + n + "?expand=items&page={{page}}"))
      .With("headers", Json::Array({Pair("Accept", "application/json"), Pair("Authorization", "Bearer {{token}}"),
                                    Pair("X-Request-Id", "{{$guid}}")}))
      .With("query", Json::Array({Pair("expand", "items"), Pair("page", "{{page}}")}))
      .With("body", Json::Object({{"mode", "json"},
                                  {"text", "{\n  \"orderId\": " + n + ",\n  \"note\": \"배송 전 연락\"\n}\n"}}))
      .With("tests", Json::Array({Json::Object({{"type", "status"}, {"expected", 200}}),
                                  Json::Object({{"type", "jsonExists"}, {"path", "$.items[0].id"}})}))
      .With("extract", Json::Array({Json::Object({{"path", "$.id"}, {"variable", "orderId"}})}))
      .With("description", Json("주문 " + n + "번을 조회합니다.\n두 번째 줄: 응답은 JSON입니다."));
}

// Twenty folders; request i goes to folder i % 20, so request 1234 lands in fld-14.
Json MakeDocument() {
  std::vector<Json> folders, requests;
  for (int f = 0; f < 20; ++f) {
    folders.push_back(Json::Object({{"id", fmt::format("fld-{:02}", f)}, {"name", fmt::format("폴더 {}", f)}}));
  }
  for (int i = 0; i < kRequests; ++i) requests.push_back(MakeRequest(i, fmt::format("fld-{:02}", i % 20)));
  Json env = Json::Object({{"id", "env-dev"}, {"name", "개발"},
                           {"values", Json::Array({Pair("baseUrl", "https://dev.example.com"), Pair("page", "1")})}});
  return corvane::model::New("벤치마크 작업공간")
      .With("id", Json("bench-ws"))
      .With("folders", Json::Array(std::move(folders)))
      .With("requests", Json::Array(std::move(requests)))
      .With("environments", Json::Array({env}));
}

// Counts the workspace files a save replaces or removes.
class CountingFileSystem : public corvane::platform::Os {
 public:
  // One count per Rename or Remove call, both forwarded unchanged to the base Os.
  int replaced = 0;
  corvane::base::Status Rename(const corvane::platform::Dir& from_dir, std::string_view from,
                               const corvane::platform::Dir& to_dir, std::string_view to) override {
    ++replaced;
    return Os::Rename(from_dir, from, to_dir, to);
  }
  corvane::base::Status Remove(const corvane::platform::Dir& dir, std::string_view name) override {
    ++replaced;
    return Os::Remove(dir, name);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this averages the two middle values: {1, 2, 3, 4} gives 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: corvane_workspace_bench <new folder> [runs]");
  std::string folder = argv[1];
  // Seven runs by default; values below 1 become 1.
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  ws::Files fresh;
  if (auto saved = fresh.Save(corvane::base::Context(), folder, MakeDocument()); !saved) {
    return Fail(saved.error().message);
  }

  std::vector<double> loads;
  // Only the last run's result is kept; the saves below build on it.
  ws::Loaded loaded;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto result = ws::Load(folder);
    loads.push_back(Millis(std::chrono::steady_clock::now() - start));
    if (!result) return Fail(result.error().message);
    loaded = std::move(*result);
  }

  std::vector<double> saves;
  int most_written = 0;
  for (int r = 0; r < runs; ++r) {
    // The request list is copied out, one entry replaced, and put back with With; index 1234 needs
    // kRequests above 1234.
    std::vector<Json> requests(loaded.document.Get("requests").Items().begin(),
                               loaded.document.Get("requests").Items().end());
    // The run number keeps each new name different from the one already saved, so every save has a
    // change to write.
    requests[1234] = requests[1234].With("name", Json("바뀐 이름 " + std::to_string(r)));
    Json changed = loaded.document.With("requests", Json::Array(std::move(requests)));
    // A new counter per run, so each count covers exactly one save.
    auto counting = std::make_shared<CountingFileSystem>();
    // Set on loaded.files before the save so that save's renames and removes pass through the
    // counter.
    loaded.files.file_system = counting;
    auto start = std::chrono::steady_clock::now();
    auto saved = loaded.files.Save(corvane::base::Context(), folder, changed);
    saves.push_back(Millis(std::chrono::steady_clock::now() - start));
    if (!saved) return Fail(saved.error().message);
    // Keeps the document in step with the folder, so the next run's save again differs by one
    // request.
    loaded.document = changed;
    // Reports the largest count over all runs, not the median.
    most_written = std::max(most_written, counting->replaced);
  }

  std::printf("requests %d\n", kRequests);
  std::printf("corvane_load_ms %.2f\n", Median(loads));
  std::printf("corvane_save_one_ms %.2f\n", Median(saves));
  std::printf("files_written_by_one_request_save %d\n", most_written);
  return 0;
}
