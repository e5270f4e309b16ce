// The Git tools of the MCP layer, calling a real core on a real repository.
#include <gtest/gtest.h>

#include "app/git_test_support.h"
#include "base/json_reader.h"
#include "command/mcp.h"

namespace corvane::command::mcp {
namespace {

using base::Json;
using gitsync::testhelp::ShOut;

class McpGit : public app::gittest::GitCoreTest {
 protected:
  // One tools/call through the MCP layer; the tool result.
  Json CallTool(app::App& core, std::string_view tool, Json arguments) {
    const Json message = Json::Object({{"jsonrpc", "2.0"},
                                       {"id", 7},
                                       {"method", "tools/call"},
                                       {"params", Json::Object({{"name", tool}, {"arguments", std::move(arguments)}})}});
    Json answer = HandleMessage(
        base::Context::Background(), message,
        [&core](const base::Context& context, std::string_view method, const Json& params) {
          return core.Call(context, method, params);
        },
        Options{kWebIdentity, {}});
    return answer.Get("result");
  }
  // The tool result's text, read back as JSON (null when it is no JSON).
  static Json Content(const Json& result) {
    auto parsed = base::ReadJson(result.Get("content").Items()[0].Get("text").AsString());
    return parsed ? *parsed : Json();
  }
};

TEST_F(McpGit, StatusAndSyncToolsDriveTheOpenWorkspacesRepository) {
  auto core = NewCore("agent");
  ASSERT_TRUE(core);
  const std::string folder = dir_.Path("agent");
  const std::string bare = MakeBare("agent.git");

  // Before any repository: the status says so, the sync is a tool error.
  MustCallCore(*core, "save_workspace", Json::Object({{"directory", folder}}));
  Json status = CallTool(*core, "api_git_status", Json::Object());
  EXPECT_FALSE(status.Get("isError").AsBool());
  EXPECT_FALSE(Content(status).Get("git").Get("repository").AsBool());
  Json refused = CallTool(*core, "api_git_sync", Json::Object());
  EXPECT_TRUE(refused.Get("isError").AsBool());
  EXPECT_EQ(refused.Get("content").Items()[0].Get("text").AsString(), "먼저 자료 Git 저장소를 연결하세요.");

  MustCallCore(*core, "git_init", Json::Object({{"url", bare}}));
  MustCallCore(*core, "dispatch", app::RenameParams("agent work"));
  Json synced = CallTool(*core, "api_git_sync", Json::Object({{"message", "Rename by agent"}}));
  ASSERT_FALSE(synced.Get("isError").AsBool()) << base::WriteJson(synced);
  EXPECT_TRUE(Content(synced).Get("git").Get("synced").AsBool());
  EXPECT_EQ(ShOut(bare, "git log -1 --format=%s main"), "Rename by agent");

  status = CallTool(*core, "api_git_status", Json::Object());
  const Json git = Content(status).Get("git");
  EXPECT_TRUE(git.Get("repository").AsBool());
  EXPECT_EQ(git.Get("remote").AsString(), bare);
  EXPECT_FALSE(git.Get("dirty").AsBool());
}

}  // namespace
}  // namespace corvane::command::mcp
