// Measures the core's hot paths on a 2000-request workspace (about 10 MB of
// JSON): a dispatch of update_request, get_state, and the memory that 100 undo
// steps hold, beside one full deep copy of the same document in nlohmann::json.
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
  std::printf("document: %zu requests, %.1f MB of JSON\n", doc.Get("requests").size(), text.size() / 1e6);

  double revision = loaded->Get("revision").AsNumber();
  // Settle the undo stack first so it holds 100 documents before measuring memory.
  std::size_t heap_before = HeapInUse();
  double dispatch_us = MedianMicros(200, [&](int i) {
    Json patch = Json::Object({{"url", "https://api.example.com/changed/" + std::to_string(i)}});
    auto r = app->Call(ctx, "dispatch",
                       Json::Object({{"expectedRevision", revision},
                                     {"command", Json::Object({{"type", "update_request"},
                                                               {"args", Json::Object({{"id", "req-" + std::to_string(i % 1999)}, {"patch", patch}})}})}}));
    revision = r->Get("revision").AsNumber();
  });
  std::size_t heap_after = HeapInUse();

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

  std::printf("dispatch update_request (validated, undo kept, recovery.json written and flushed): median %.1f us\n",
              dispatch_us);
  std::printf("get_state (in process):                        median %.1f us\n", state_us);
  std::printf("get_state written as JSON text:                median %.1f us\n", state_written_us);
  std::printf("nlohmann::json deep copy of the document:      median %.1f us\n", copy_us);
  std::printf("dispatch / deep copy: %.3f (goal < 0.1)\n", dispatch_us / copy_us);
  double undo_bytes = static_cast<double>(heap_after) - static_cast<double>(heap_before);
  std::printf("heap held by 100 undo steps: %.2f MB = %.3f x the document's %.1f MB (goal < 2)\n", undo_bytes / 1e6,
              undo_bytes / text.size(), text.size() / 1e6);
  return 0;
}
