// Measures the core's hot paths on a 2000-request workspace (about 9 MB of
// JSON): a dispatch of update_request with its edit journal beside the same
// dispatch followed by the whole recovery.json write every edit used to cost,
// get_state, and the memory that 100 undo steps hold, beside one full deep
// copy of the same document in nlohmann::json.
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/app.h"
#include "platform/os.h"
#include "base/json.h"
#include "model/model.h"

using corvane::base::Json;
using Clock = std::chrono::steady_clock;

namespace {

Json BigRequest(int i) {
  std::string body = "{\"items\":[";
  for (int k = 0; k < 60; ++k) {
    if (k) body += ",";
    body += "{\"id\":";
    body += std::to_string(k);
    body += ",\"name\":\"item-";
    body += std::to_string(k);
    body += "-설명 텍스트\"}";
  }
  body += "]}";
  std::vector<Json> headers;
  for (int h = 0; h < 6; ++h) headers.push_back(Json::Object({{"key", "X-Header-" + std::to_string(h)}, {"value", "value {{token}} " + std::to_string(i)}}));
  return corvane::model::Request()
      .With("id", "req-" + std::to_string(i))
      .With("name", "요청 " + std::to_string(i))
      .With("method", "POST")
      .With("url", "https://api.example.com/v1/orders/" + std::to_string(i) + "?page={{page}}")
      .With("headers", Json::Array(headers))
      .With("body", Json::Object({{"mode", "json"}, {"text", body}}))
      .With("description", std::string(600, 'd'))
      .With("tests", Json::Array({Json::Object({{"type", "status"}, {"expected", 200}}),
                                  Json::Object({{"type", "jsonExists"}, {"path", "$.items[0].id"}})}))
      .With("extract", Json::Array({Json::Object({{"path", "$.items[0].id"}, {"variable", "firstId"}})}));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double MedianMicros(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f(i);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return Median(times);
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Bytes this process has handed to write calls so far (/proc/self/io wchar).
std::size_t BytesWritten() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return 0;
  char line[128];
  std::size_t bytes = 0;
  while (std::fgets(line, sizeof line, io)) {
    if (std::sscanf(line, "wchar: %zu", &bytes) == 1) break;
  }
  std::fclose(io);
  return bytes;
}

}  // namespace

int main() {
  // The private data folder decides what persisting each edit costs: run it
  // on a disk and on memory (/dev/shm) to tell the core's cost from the disk's.
  const char* parent = std::getenv("CORVANE_BENCH_DATA");
  std::string root_template = std::string(parent ? parent : "/tmp") + "/corvane-bench-XXXXXX";
  corvane::app::Options options;
  options.private_root = ::mkdtemp(root_template.data());
  std::printf("private data folder: %s\n", options.private_root.c_str());
  auto app = std::move(*corvane::app::App::New(options));
  auto ctx = corvane::base::Context::Background();
  std::vector<Json> adds;
  // The new workspace holds one request already: 1999 more make 2000.
  for (int i = 0; i < 1999; ++i) {
    adds.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", BigRequest(i)}})}}));
  }
  auto loaded = app->Call(ctx, "dispatch", Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(adds)}})}}));
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  Json doc = loaded->Get("workspace");
  std::string text = corvane::base::WriteJson(doc);
  std::printf("document: %zu requests, %.1f MB of JSON\n", doc.Get("requests").size(), static_cast<double>(text.size()) / 1e6);

  double revision = loaded->Get("revision").AsNumber();
  auto edit = [&](int i) {
    Json patch = Json::Object({{"url", "https://api.example.com/changed/" + std::to_string(i)}});
    return Json::Object({{"expectedRevision", revision},
                         {"command", Json::Object({{"type", "update_request"},
                                                   {"args", Json::Object({{"id", "req-" + std::to_string(i % 1999)},
                                                                          {"patch", patch}})}})}});
  };
  // Settle the undo stack first so it holds 100 documents before measuring memory.
  std::size_t heap_before = HeapInUse();
  std::size_t written_before = BytesWritten();
  std::vector<double> journal_us;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto r = app->Call(ctx, "dispatch", edit(i));
    journal_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    revision = r->Get("revision").AsNumber();
  }
  double journal_bytes = static_cast<double>(BytesWritten() - written_before) / 200;
  std::size_t heap_after = HeapInUse();

  // The same edits, each followed by what every edit cost before the journal:
  // recovery.json written whole and flushed (temporary file, flush, rename,
  // folder flush), in a folder of its own on the same disk.
  std::string whole_path = options.private_root + "/whole/recovery.json";
  if (!corvane::platform::MakeFolders(options.private_root + "/whole", 0700)) std::abort();
  written_before = BytesWritten();
  std::vector<double> whole_us;
  for (int i = 200; i < 400; ++i) {
    auto t0 = Clock::now();
    auto r = app->Call(ctx, "dispatch", edit(i));
    Json record = Json::Object({{"workspace", r->Get("workspace")}, {"directory", ""}, {"dirty", true}});
    if (!corvane::platform::WriteFileAtomic(whole_path, corvane::base::WriteJson(record))) std::abort();
    whole_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    revision = r->Get("revision").AsNumber();
  }
  double whole_bytes = static_cast<double>(BytesWritten() - written_before) / 200;

  double journal_median = Median(journal_us);
  double whole_median = Median(whole_us);
  std::printf("dispatch update_request, edit journal (record appended and flushed): median %.1f us, %.0f bytes written\n",
              journal_median, journal_bytes);
  std::printf("dispatch update_request, whole recovery.json written and flushed:  median %.1f us, %.0f bytes written\n",
              whole_median, whole_bytes);
  std::printf("journal / whole file: time %.3f, bytes %.5f (goals: median < 1000 us, < 65536 bytes per edit)\n",
              journal_median / whole_median, journal_bytes / whole_bytes);
  // A person typing: the editor flushes 350 ms after the last keystroke.
  std::printf("typing (one flush per 350 ms): journal %.1f KB/s, whole file %.1f MB/s\n", journal_bytes / 0.35 / 1e3,
              whole_bytes / 0.35 / 1e6);
  double dispatch_us = journal_median;

  double state_us = MedianMicros(200, [&](int) { auto s = app->Call(ctx, "get_state", Json()); });
  double state_written_us = MedianMicros(20, [&](int) {
    auto s = app->Call(ctx, "get_state", Json());
    std::string out = corvane::base::WriteJson(*s);
  });

  nlohmann::json theirs = nlohmann::json::parse(text);
  double copy_us = MedianMicros(20, [&](int) {
    nlohmann::json copy = theirs;
    if (copy.size() == 0) std::abort();
  });

  std::printf("get_state (in process):                        median %.1f us\n", state_us);
  std::printf("get_state written as JSON text:                median %.1f us\n", state_written_us);
  std::printf("nlohmann::json deep copy of the document:      median %.1f us\n", copy_us);
  std::printf("dispatch / deep copy: %.3f (goal < 0.1)\n", dispatch_us / copy_us);
  double undo_bytes = static_cast<double>(heap_after) - static_cast<double>(heap_before);
  std::printf("heap held by 100 undo steps: %.2f MB = %.3f x the document's %.1f MB (goal < 2)\n", undo_bytes / 1e6,
              undo_bytes / static_cast<double>(text.size()), static_cast<double>(text.size()) / 1e6);
  return 0;
}
