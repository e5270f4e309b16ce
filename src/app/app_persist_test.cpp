#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/persist.h"
#include "app/safety.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "platform/credential_store_memory.h"

namespace corvane::app {
namespace {

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-persist-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("chmod -R u+w " + root_ + "; rm -rf " + root_).c_str()); }

  std::unique_ptr<App> Open() {
    auto made = App::New(Options{.private_root = root_, .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? std::move(*made) : nullptr;
  }
  Json Call(App& app, std::string_view method, std::string_view params) {
    auto r = app.Call(base::Context::Background(), method, *base::ReadJson(params));
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  Json ReadState(const std::string& name) { return *base::ReadJson(*base::ReadLimitedFile(root_ + "/" + name, 1 << 26)); }

  std::string root_;
};

TEST_F(PersistTest, UnsavedEditsComeBackAfterARestart) {
  {
    auto app = Open();
    Call(*app, "dispatch", R"({"command":{"type":"update_workspace","args":{"name":"복구될 이름"}}})");
    Json recovery = ReadState("recovery.json");
    EXPECT_EQ(recovery.Get("workspace").Get("name").AsString(), "복구될 이름");
    EXPECT_TRUE(recovery.Get("dirty").AsBool());
    EXPECT_EQ(recovery.Get("directory").AsString(), "");
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    app->Close();
  }
  auto again = Open();
  Json state = again->Snapshot();
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "복구될 이름");
  EXPECT_TRUE(state.Get("dirty").AsBool());
}

TEST_F(PersistTest, UnusableStateFilesAreSetAsideAndReported) {
  const std::string oversized(kRecoveryFileLimit + 1, ' ');
  const std::string cases[] = {
      "not json",
      R"({"workspace":{"schema":"1"},"dirty":true})",
      R"({"workspace":{},"dirty":"yes"})",
      oversized,
  };
  for (const auto& text : cases) {
    std::ofstream(root_ + "/recovery.json", std::ios::trunc) << text;
    auto app = Open();
    Json state = app->Snapshot();
    EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "나의 API 작업공간") << text.substr(0, 40);
    const std::string& error = state.Get("recoveryError").AsString();
    EXPECT_NE(error.find("recovery.json"), std::string::npos) << error;
    // The unreadable file is kept beside, with its content, for the user.
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("recovery.json.unreadable-")) {
        kept = kept || *base::ReadLimitedFile(entry.path().string(), 1 << 26) == text;
        std::filesystem::remove(entry.path());
      }
    }
    EXPECT_TRUE(kept) << text.substr(0, 40);
  }
  // A missing file is no problem at all.
  std::filesystem::remove(root_ + "/recovery.json");
  std::filesystem::remove(root_ + "/history.json");
  EXPECT_EQ(Open()->Snapshot().Get("recoveryError").AsString(), "");
}

TEST_F(PersistTest, EditsSurviveAKilledProcess) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto app = App::New(Options{.private_root = root_, .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
    if (!app) ::_exit(3);
    for (int i = 0; i < 5; ++i) {
      (*app)->Call(base::Context::Background(), "dispatch",
                   *base::ReadJson(R"({"command":{"type":"add_folder","args":{"folder":{"name":"죽기 전 폴더"}}}})"));
    }
    ::kill(::getpid(), SIGKILL);  // no Close, no destructors
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto app = Open();
  Json state = app->Snapshot();
  EXPECT_EQ(state.Get("workspace").Get("folders").size(), 5u);
  EXPECT_TRUE(state.Get("dirty").AsBool());
}

TEST_F(PersistTest, WriteFailuresShowInRecoveryErrorAndMethodsStillSucceed) {
  auto app = Open();
  // A folder where the state file should be makes every replacement fail,
  // also for root, who ignores permission bits.
  ASSERT_EQ(::mkdir((root_ + "/recovery.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_ + "/recovery.json/x").c_str(), 0700), 0);
  Json state = Call(*app, "dispatch", R"({"command":{"type":"update_workspace","args":{"name":"x"}}})");
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "x");
  EXPECT_NE(state.Get("recoveryError").AsString(), "");
}

TEST_F(PersistTest, UserDataVariableChoosesTheFolder) {
  std::string chosen = root_ + "/from-env/nested";
  ::setenv("CORVANE_USER_DATA", chosen.c_str(), 1);
  auto made = App::New(Options{.credential_store = std::make_shared<platform::MemoryCredentialStore>()});
  ::unsetenv("CORVANE_USER_DATA");
  ASSERT_TRUE(made);
  (*made)->Call(base::Context::Background(), "new_workspace", Json::Object({{"discardChanges", true}}));
  std::ifstream in(chosen + "/recovery.json");
  EXPECT_TRUE(in.good());
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

Json FakeResult(int n, const std::string& body) {
  return Json::Object({{"id", "res-" + std::to_string(n)}, {"requestId", "r"}, {"status", 200}, {"body", body},
                       {"bodyBase64", "eA=="}, {"headers", Json::Array()}, {"tests", Json::Array()},
                       {"extracted", Json::Object()}});
}

TEST(Safety, HistoryIsBoundedAndPreviewsClipAtCharacterBoundaries) {
  std::vector<Json> history;
  for (int i = 25; i > 0; --i) history.push_back(FakeResult(i, "b"));
  auto trimmed = TrimHistory(history);
  ASSERT_EQ(trimmed.size(), 20u);
  EXPECT_EQ(trimmed[0].Get("id").AsString(), "res-25");

  std::string korean;
  for (int i = 0; i < 100'000; ++i) korean += "가";  // 300,000 bytes
  Json preview = PreviewResult(kHistoryFileBody, FakeResult(1, korean));
  const std::string& body = preview.Get("body").AsString();
  EXPECT_TRUE(base::IsValidUtf8(body));
  EXPECT_TRUE(body.ends_with("\n[미리보기 일부]"));
  EXPECT_LE(body.size(), kHistoryFileBody + 3 + base::kClipMarker.size());
  EXPECT_EQ(preview.Get("bodyBase64").AsString(), "");

  Json big_test = Json::Object({{"name", std::string(1500, 'n')}, {"expected", std::string(5000, 'e')}, {"actual", 1}});
  Json with_tests = FakeResult(1, "").With("tests", Json::Array(std::vector<Json>(250, big_test)));
  Json p = PreviewResult(10, with_tests);
  ASSERT_EQ(p.Get("tests").size(), 200u);
  EXPECT_TRUE(p.Get("tests").Items()[0].Get("expected").AsString().ends_with("[미리보기 일부]"));
  EXPECT_EQ(p.Get("tests").Items()[0].Get("actual").AsNumber(), 1);
}

TEST_F(PersistTest, HistoryFileHoldsPreviewsNewestFirst) {
  std::vector<Json> entries;
  for (int i = 25; i > 0; --i) entries.push_back(FakeResult(i, std::string(250'000, 'x')));
  base::WriteFileAtomic(root_ + "/history.json", base::WriteJson(Json::Array(entries)));
  auto app = Open();
  Call(*app, "new_workspace", R"({"discardChanges":true})");
  Json history = ReadState("history.json");
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.Items()[0].Get("id").AsString(), "res-25");
  EXPECT_TRUE(history.Items()[0].Get("body").AsString().ends_with("[미리보기 일부]"));
  EXPECT_EQ(history.Items()[0].Get("bodyBase64").AsString(), "");
}

}  // namespace
}  // namespace corvane::app
