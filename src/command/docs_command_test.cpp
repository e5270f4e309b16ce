// The `docs` command and the MCP tool that exports documentation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/test_support.h"
#include "base/json_reader.h"
#include "command/command.h"
#include "command/mcp.h"
#include "model/model.h"
#include "testing/temp_dir.h"
#include "workspace/workspace.h"

namespace corvane::command {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Saves a one-request workspace into dir/"ws" and returns that folder. A failed save is recorded
// as a test failure, but the path is still returned, so the caller goes on and fails on its own.
std::string SaveWorkspace(const testing::TempDir& dir) {
  Json request = model::Request().With("id", "health").With("url", "http://127.0.0.1:8787/health");
  Json document = model::New("문서").With("requests", Json::Array({request}));
  std::string folder = dir.Path("ws");
  workspace::Files files;
  auto saved = files.Save(base::Context::Background(), folder, document);
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
  return folder;
}

// Both streams are anonymous temporary files opened on construction and closed on destruction, so
// each test sees only what its own command wrote.
struct Streams {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  // Rewinds first, so the result is everything written since the file was opened, read in
  // 4096-byte chunks until fread returns 0.
  static std::string Read(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
  }
};

// Goes through RunWith, so the first argument is looked up in the command table as the executable
// does; `args` must therefore begin with "docs".
Outcome RunDocs(const std::vector<std::string>& args, Streams& streams) {
  return RunWith(base::Context::Background(), args, streams.out, streams.err);
}

TEST(DocsCommandTest, PrintsTheReportOfANewFolder) {
  testing::TempDir dir("corvane-docs-command");
  std::string folder = SaveWorkspace(dir);
  std::string output = dir.Path("site");
  Streams streams;
  Outcome outcome = RunDocs({"docs", "--workspace", folder, "--output", output}, streams);
  EXPECT_EQ(outcome.exit_code, 0) << Streams::Read(streams.err);
  std::string line = Streams::Read(streams.out);
  // Output writes exactly one JSON value followed by a line feed, so the whole stream must end in
  // "}\n".
  EXPECT_TRUE(line.ends_with("}\n"));
  auto report = base::ReadJson(line);
  ASSERT_TRUE(report) << line;
  EXPECT_EQ(report->Get("directory").AsString(), output);
  EXPECT_EQ(report->Get("operations").AsNumber(), 1);
  EXPECT_EQ(report->Get("files").size(), 7u);
  EXPECT_TRUE(fs::exists(output + "/index.html"));
}

// Every case must exit 1, write nothing to out and put a JSON {"error": ...} on err. After all
// cases, neither folder may have been created or changed.
TEST(DocsCommandTest, ReportsEachFailureAndWritesNothing) {
  testing::TempDir dir("corvane-docs-command");
  std::string folder = SaveWorkspace(dir);
  dir.Write("used/keep.txt", "mine");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the workspace load's own message
  } cases[] = {
      {{"docs", "--output", dir.Path("a")}, "--workspace 폴더를 지정하세요"},
      {{"docs", "--workspace", folder, "--output", dir.Path("a"), "extra"}, "--workspace 폴더를 지정하세요"},
      {{"docs", "--workspace", dir.Path("missing"), "--output", dir.Path("a")}, ""},
      {{"docs", "--workspace", folder}, "문서를 저장할 새 폴더를 선택하세요"},
      {{"docs", "--workspace", folder, "--output", dir.Path("used")},
       "기존 파일이 있는 폴더에는 덮어쓰지 않습니다. 새 폴더를 선택하세요"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Streams streams;
    Outcome outcome = RunDocs(c.args, streams);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(Streams::Read(streams.out), "");
    auto error = base::ReadJson(Streams::Read(streams.err));
    ASSERT_TRUE(error);
    const std::string& message = error->Get("error").AsString();
    EXPECT_FALSE(message.empty());
    // The missing-workspace case leaves the expected text empty, so there only a non-empty message
    // is required, whatever workspace::Load reports.
    if (!c.error.empty()) {
      EXPECT_EQ(message, c.error);
    }
  }
  // "a" is the output in three refused cases; a refusal must not create it.
  EXPECT_FALSE(fs::exists(dir.Path("a")));
  std::vector<std::string> used;
  // The occupied folder must still hold only the file written before the runs, so a refused export
  // left nothing beside it.
  for (const auto& entry : fs::directory_iterator(dir.Path("used"))) used.push_back(entry.path().filename());
  EXPECT_EQ(used, std::vector<std::string>{"keep.txt"});
}

// The workspace is opened in a core first, then the tool is prepared and called with a caller that
// forwards each method to core->Call.
TEST(DocsCommandTest, TheMcpToolExportsThroughTheCore) {
  testing::TempDir dir("corvane-docs-mcp");
  std::string folder = SaveWorkspace(dir);
  auto core = app::OpenCore(app::TestOptions(dir.Path("private")));
  ASSERT_TRUE(core);
  app::MustCallCore(*core, "open_workspace", Json::Object({{"directory", folder}, {"discardChanges", true}}));
  mcp::CoreCaller caller = [&](const base::Context& context, std::string_view method, const Json& params) {
    return core->Call(context, method, params);
  };
  std::string target = dir.Path("site");
  auto call = mcp::PrepareToolCall(
      Json::Object({{"name", "api_export_docs"}, {"arguments", Json::Object({{"directory", target}})}}));
  ASSERT_TRUE(call);
  Json result = mcp::CallTool(base::Context::Background(), *call, caller);
  EXPECT_FALSE(result.Get("isError").AsBool()) << base::WriteJson(result);
  auto report = base::ReadJson(result.Get("content").Items()[0].Get("text").AsString());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Get("directory").AsString(), target);
  EXPECT_TRUE(fs::exists(target + "/openapi.json"));

  // A second export into the same folder is the tool's error, not a protocol error.
  Json again = mcp::CallTool(base::Context::Background(), *call, caller);
  // The second call finds the files of the first, so the core's refusal comes back as a result
  // with isError true carrying its message.
  EXPECT_TRUE(again.Get("isError").AsBool());
  EXPECT_EQ(again.Get("content").Items()[0].Get("text").AsString(),
            "기존 파일이 있는 폴더에는 덮어쓰지 않습니다. 새 폴더를 선택하세요");
}

}  // namespace
}  // namespace corvane::command
