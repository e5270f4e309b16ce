// Writes the run-command benchmark's collection as a Corvane workspace folder,
// through the application core the way a user's edits reach it: one batch of
// add_request commands, then save_workspace.
//
// usage: corvane_cli_bench_workspace <folder> <baseUrl> <count> [gets]
//
// With "gets", request i is a plain GET {{baseUrl}}/items/<i> with a status
// check only: the same URLs curl.sh hands to one `curl --config` process.
//
// Request i (0-based) alternates GET {{baseUrl}}/items/{{prevId}} (expects 200)
// and POST {{baseUrl}}/items with {"prevId": {{prevId}}, "name": "item-<i>"}
// (expects 201); each checks its status and that $.id equals i + 1, and
// extracts $.id into prevId for the next request. The first request names
// item 0 literally. make_peers.js writes the same collection for the peers.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/credential_store_memory.h"

namespace {

using corvane::base::Json;

constexpr int kMaxRequests = 2000;  // the most one workspace folder holds

Json Pair(std::string key, std::string value) { return Json::Object({{"key", key}, {"value", value}}); }

Json BenchRequest(int i) {
  bool get = i % 2 == 0;
  std::string id_ref = i == 0 ? "0" : "{{prevId}}";
  int status = get ? 200 : 201;
  Json request = Json::Object({
      {"id", fmt::format("req-{:04}", i + 1)},
      {"name", fmt::format("req-{:04}", i + 1)},
      {"order", i},
      {"method", get ? "GET" : "POST"},
      {"url", get ? "{{baseUrl}}/items/" + id_ref : std::string("{{baseUrl}}/items")},
      {"tests", Json::Array({
                    Json::Object({{"type", "status"}, {"expected", status}}),
                    Json::Object({{"type", "jsonEquals"}, {"path", "$.id"}, {"expected", i + 1}}),
                })},
      {"extract", Json::Array({Json::Object({{"path", "$.id"}, {"variable", "prevId"}})})},
  });
  if (!get) {
    request = request.With("headers", Json::Array({Pair("Content-Type", "application/json")}));
    request = request.With("body", Json::Object({{"mode", "json"},
                                                 {"text", fmt::format("{{\"prevId\": {}, \"name\": \"item-{}\"}}", id_ref, i)}}));
  }
  return request;
}

Json PlainGet(int i) {
  return Json::Object({
      {"id", fmt::format("get-{:04}", i + 1)},
      {"name", fmt::format("get-{:04}", i + 1)},
      {"order", i},
      {"method", "GET"},
      {"url", fmt::format("{{{{baseUrl}}}}/items/{}", i)},
      {"tests", Json::Array({Json::Object({{"type", "status"}, {"expected", 200}})})},
  });
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "make_workspace: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool gets = argc == 5 && std::string(argv[4]) == "gets";
  if (argc != 4 && !gets) return Fail("usage: corvane_cli_bench_workspace <folder> <baseUrl> <count> [gets]");
  std::string folder = argv[1];
  std::string base_url = argv[2];
  int count = std::atoi(argv[3]);
  if (count < 1 || count > kMaxRequests) return Fail(fmt::format("count must be 1..{}", kMaxRequests));

  // The core that builds the folder keeps its own private data in a scratch
  // folder, removed afterwards; private values go to a store in memory.
  char scratch_template[] = "/tmp/corvane-bench-builder-XXXXXX";
  if (!::mkdtemp(scratch_template)) return Fail("cannot make a scratch folder");
  std::string scratch = scratch_template;
  int code = 0;
  {
    auto made = corvane::app::App::New(corvane::app::Options{
        .private_root = scratch, .credential_store = std::make_shared<corvane::platform::MemoryCredentialStore>()});
    if (!made) return Fail(made.error().message);
    auto& core = **made;
    auto context = corvane::base::Context::Background();

    std::vector<Json> commands;
    for (const auto& starter : core.Snapshot().Get("workspace").Get("requests").Items()) {
      commands.push_back(Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", starter.Get("id")}})}}));
    }
    commands.push_back(Json::Object({{"type", "update_workspace"},
                                     {"args", Json::Object({{"name", "corvane-bench"},
                                                            {"globals", Json::Array({Pair("baseUrl", base_url)})}})}}));
    for (int i = 0; i < count; ++i) {
      commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", gets ? PlainGet(i) : BenchRequest(i)}})}}));
    }
    auto edited = core.Call(context, "dispatch",
                            Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}}));
    if (!edited) {
      code = Fail(edited.error().message);
    } else if (auto saved = core.Call(context, "save_workspace", Json::Object({{"directory", folder}})); !saved) {
      code = Fail(saved.error().message);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return code;
}
