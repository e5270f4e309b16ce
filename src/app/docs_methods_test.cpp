/*
 * Checks the documentation export methods against a workspace that plants secret values, private
 * headers and scripts in every place an export could copy them from. Setup saves that workspace to
 * a folder, opens it in a fresh core and stores a vault value for its secret global. The tests
 * then scan every exported file, or the returned OpenAPI text, for the planted strings. They also
 * confirm which target folders export_docs refuses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/test_support.h"
#include "base/json_reader.h"
#include "model/model.h"
#include "platform/credential_store_memory.h"
#include "testing/temp_dir.h"
#include "workspace/workspace.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Texts that must never appear in anything exported.
constexpr std::string_view kVaultSecret = "vault-secret-7c1e9d";
// These values appear literally in the body, an example, the headers and the scripts of the
// planted request.
constexpr std::string_view kBodySecret = "body-secret-abcdef";
constexpr std::string_view kHeaderSecret = "hdr-token-55aa77";
constexpr std::string_view kScriptMarker = "script-marker-31337";

// A workspace that plants private values and scripts everywhere a careless
// export would copy them from.
constexpr std::string_view kWorkspace = R"json({
  "schema": 1, "id": "docs-ws", "name": "문서 작업", "scriptsEnabled": true,
  "globals": [{"key": "baseUrl", "value": "http://127.0.0.1:8787"}, {"key": "apiToken", "secret": true}],
  "folders": [],
  "environments": [{"id": "env-a", "name": "로컬", "values": [{"key": "baseUrl", "value": "http://127.0.0.1:9999"}]}],
  "requests": [{
    "id": "orders", "name": "주문 목록", "folderId": null, "method": "GET", "protocol": "http",
    "url": "{{baseUrl}}/orders/:orderId?access_token={{apiToken}}",
    "description": "Send {{apiToken}} as the token",
    "query": [], "variables": [{"key": "orderId", "value": "7"}],
    "headers": [{"key": "Authorization", "value": "Bearer {{apiToken}}"},
                {"key": "X-Session-Token", "value": "hdr-token-55aa77"},
                {"key": "X-Trace", "value": "hdr-token-55aa77"}],
    "body": {"mode": "json", "text": "{\"password\": \"body-secret-abcdef\", \"n\": 1}"},
    "auth": {"type": "bearer", "token": "{{apiToken}}"},
    "tests": [{"type": "status", "expected": 200}], "extract": [],
    "examples": [{"name": "ok", "status": "200", "contentType": "application/json", "body": "{\"echo\": \"body-secret-abcdef\"}"}],
    "scripts": {"preRequest": "pm.environment.set('x', 'script-marker-31337')", "tests": "pm.test('script-marker-31337')"},
    "settings": {"timeout": 30000, "followRedirects": true}
  }]
})json";

// The workspace is written to disk first so that open_workspace binds a real folder; its
// subfolders become targets the export must refuse.
class DocsMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = OpenCore(TestOptions(dir_.Path("private")));
    ASSERT_TRUE(app_);
    auto document = base::ReadJson(kWorkspace);
    ASSERT_TRUE(document);
    workspace::Files files;
    auto saved = files.Save(base::Context::Background(), work_, *document);
    ASSERT_TRUE(saved) << saved.error().message;
    // The fresh core is dirty, so opening another workspace needs discardChanges.
    MustCallCore(*app_, "open_workspace", Json::Object({{"directory", work_}, {"discardChanges", true}}));
    // The vault value for apiToken is set only after opening, so it belongs to the opened
    // workspace.
    MustCallCore(*app_, "set_secret",
                 Json::Object({{"scope", ""}, {"key", "apiToken"}, {"value", std::string(kVaultSecret)}}));
  }

  testing::TempDir dir_{"corvane-docs-methods"};
  std::string work_ = dir_.Path("work");
  std::unique_ptr<App> app_;
};

TEST_F(DocsMethodsTest, ExportedFilesHoldNoPrivateValueOrScript) {
  std::string target = dir_.Path("site/docs");
  Json report = MustCallCore(*app_, "export_docs", Json::Object({{"directory", target}}));
  EXPECT_EQ(report.Get("directory").AsString(), target);
  // The workspace holds one request, hence one operation.
  EXPECT_EQ(report.Get("operations").AsNumber(), 1);
  EXPECT_EQ(report.Get("files").size(), 7u);
  // Scripts and checks left out of the export are reported as issues, at least one each.
  EXPECT_GE(report.Get("issues").size(), 2u);  // the scripts and the checks were left out

  std::size_t scanned = 0;
  // The scan visits every file written, and the count must match the seven the report lists.
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    std::string bytes = testing::ReadFile(entry.path().string());
    for (std::string_view planted : {kVaultSecret, kBodySecret, kHeaderSecret, kScriptMarker}) {
      EXPECT_EQ(bytes.find(planted), std::string::npos) << planted << " in " << entry.path();
    }
    ++scanned;
  }
  EXPECT_EQ(scanned, 7u);

  auto spec = base::ReadJson(testing::ReadFile(target + "/openapi.json"));
  ASSERT_TRUE(spec);
  // The :orderId path parameter becomes an OpenAPI template segment.
  const Json& op = spec->Get("paths").Get("/orders/{orderId}").Get("get");
  // A secret variable in text is replaced by a placeholder rather than its vault value.
  EXPECT_EQ(op.Get("description").AsString(), "Send [REDACTED] as the token");
  // With no environment given, the server comes from the global baseUrl.
  EXPECT_EQ(base::WriteJson(spec->Get("servers")), R"([{"url":"http://127.0.0.1:8787"}])");
}

TEST_F(DocsMethodsTest, ExportOpenApiWritesNothingAndTakesAnEnvironment) {
  Json result = MustCallCore(*app_, "export_openapi", Json::Object({{"environmentId", "env-a"}}));
  // Naming env-a makes that environment's baseUrl win over the global one.
  EXPECT_EQ(base::WriteJson(result.Get("spec").Get("servers")), R"([{"url":"http://127.0.0.1:9999"}])");
  std::string text = base::WriteJson(result);
  for (std::string_view planted : {kVaultSecret, kBodySecret, kHeaderSecret, kScriptMarker}) {
    EXPECT_EQ(text.find(planted), std::string::npos) << planted;
  }
  // The issue about left-out scripts must appear in the result.
  EXPECT_NE(text.find("실행 스크립트는 API 문서에 포함하지 않았습니다"), std::string::npos);
  EXPECT_EQ(ErrorOfCore(*app_, "export_openapi", Json::Object({{"environmentId", "nope"}})),
            "문서를 만들 환경을 찾지 못했습니다");
}

// Each target is refused with its own message: empty, inside or equal to the workspace folder,
// inside the private folder, the workspace file itself, or an existing plain file.
TEST_F(DocsMethodsTest, TargetsAmongSharedOrPrivateFilesAreRefused) {
  struct Case {
    std::string directory;
    std::string message;
  } cases[] = {
      {"", "작업 폴더를 선택하세요"},
      {work_ + "/requests/docs", "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요"},
      {work_ + "/protos", "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요"},
      {work_, "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요"},
      {dir_.Path("private/docs"), "개인 설정·기록 폴더와 작업 폴더는 분리하세요"},
      {work_ + "/api-workspace.yaml", "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요"},
      {work_ + "/notes.txt", "새 문서 폴더를 선택하세요"},
  };
  // notes.txt must exist as a file so that the last case is refused as an existing file rather
  // than as a shared workspace path.
  testing::WriteFile(work_ + "/notes.txt", "mine");
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOfCore(*app_, "export_docs", Json::Object({{"directory", c.directory}})), c.message) << c.directory;
  }
  // A refused export must not have created the folder.
  EXPECT_FALSE(fs::exists(work_ + "/requests/docs"));
  // A folder of its own inside the workspace is fine.
  MustCallCore(*app_, "export_docs", Json::Object({{"directory", work_ + "/docs"}}));
  EXPECT_TRUE(fs::exists(work_ + "/docs/index.html"));
}

}  // namespace
}  // namespace corvane::app
