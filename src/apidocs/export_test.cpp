#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apidocs/apidocs.h"
#include "base/json_reader.h"
#include "model/model.h"
#include "testing/temp_dir.h"

namespace corvane::apidocs {
namespace {

namespace fs = std::filesystem;

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

Json WorkspaceNamed(std::string name) {
  Json request = model::Request().With("id", "r1").With("name", std::move(name)).With("url", "http://127.0.0.1:9/a");
  return model::New("문서").With("requests", Json::Array({request}));
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ExportTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"corvane-docs"};
};

TEST_F(ExportTest, WritesTheSevenFilesReadableByAnyStaticServer) {
  ScopedUmask mask(022);
  std::string target = dir_.Path("new/docs");
  auto report = Export(WorkspaceNamed("</script><script>alert(1)</script> & 목록"), target);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(base::WriteJson(report->ToJson().Get("files")),
            R"(["index.html","openapi.json","swagger-ui-bundle.js","swagger-ui.css","LICENSE","NOTICE","README.txt"])");
  EXPECT_EQ(report->directory, target);
  EXPECT_EQ(report->operations, 1);
  EXPECT_EQ(Entries(dir_.Path("new")), std::vector<std::string>{"docs"});  // no temporary folder left
  EXPECT_EQ(Entries(target), (std::vector<std::string>{"LICENSE", "NOTICE", "README.txt", "index.html", "openapi.json",
                                                       "swagger-ui-bundle.js", "swagger-ui.css"}));
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(ModeOf(dir_.Path("new")), 0755u);
  for (const std::string& name : Entries(target)) EXPECT_EQ(ModeOf(target + "/" + name), 0644u) << name;

  // The name reaches the document intact, and cannot end the page's script.
  auto doc = base::ReadJson(dir_.Read("new/docs/openapi.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Get("paths").Get("/a").Get("get").Get("summary").AsString(),
            "</script><script>alert(1)</script> & 목록");
  std::string page = dir_.Read("new/docs/index.html");
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find(R"("summary":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e \u0026 목록")"),
            std::string::npos);
  EXPECT_EQ(page.find("__OPENAPI_JSON__"), std::string::npos);
  EXPECT_TRUE(dir_.Read("new/docs/README.txt").starts_with("Corvane — static API documentation\n\n"));
  EXPECT_GT(dir_.Read("new/docs/swagger-ui-bundle.js").size(), 1'000'000u);
  EXPECT_NE(dir_.Read("new/docs/LICENSE").find("Apache License"), std::string::npos);
}

TEST_F(ExportTest, ModesFollowTheUmask) {
  ScopedUmask mask(027);
  std::string target = dir_.Path("docs");
  ASSERT_TRUE(Export(WorkspaceNamed("a"), target));
  EXPECT_EQ(ModeOf(target), 0750u);
  EXPECT_EQ(ModeOf(target + "/index.html"), 0640u);
}

TEST_F(ExportTest, ReplacesOnlyAnEmptyFolder) {
  fs::create_directories(dir_.Path("empty"));
  auto report = Export(model::New("빈").With("requests", Json::Array()), dir_.Path("empty"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->operations, 0);
  EXPECT_EQ(Entries(dir_.Path("empty")).size(), 7u);

  dir_.Write("used/.hidden", "keep");
  auto refused = Export(model::New("빈"), dir_.Path("used"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "기존 파일이 있는 폴더에는 덮어쓰지 않습니다. 새 폴더를 선택하세요");
  EXPECT_EQ(Entries(dir_.Path("used")), std::vector<std::string>{".hidden"});
}

TEST_F(ExportTest, RefusesTargetsItCannotOwn) {
  fs::create_directories(dir_.Path("real/inside"));
  fs::create_directory_symlink(dir_.Path("real"), dir_.Path("link"));
  dir_.Write("file", "x");
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {"  ", "문서를 저장할 새 폴더를 선택하세요"},
      {"/", "드라이브 루트에 문서를 내보낼 수 없습니다"},
      {dir_.Path("file"), "새 문서 폴더를 선택하세요"},
      {dir_.Path("link"), "새 문서 폴더를 선택하세요"},
      // A link among the parents, whether or not the target exists yet.
      {dir_.Path("link/new"), "심볼릭 링크 아래에는 문서를 내보낼 수 없습니다"},
      {dir_.Path("link/inside/deeper/new"), "심볼릭 링크 아래에는 문서를 내보낼 수 없습니다"},
      {dir_.Path("link/inside"), "심볼릭 링크 아래에는 문서를 내보낼 수 없습니다"},
      {dir_.Path("file/sub/new"), "문서 상위 경로가 폴더가 아닙니다"},
  };
  for (const Case& c : cases) {
    auto report = Export(model::New("x"), c.target);
    ASSERT_FALSE(report) << c.target;
    EXPECT_EQ(report.error().message, c.message) << c.target;
  }
  // Nothing was written anywhere.
  EXPECT_EQ(Entries(dir_.Path("real")), std::vector<std::string>{"inside"});
  EXPECT_TRUE(Entries(dir_.Path("real/inside")).empty());
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"file", "link", "real"}));
}

TEST_F(ExportTest, AnInvalidWorkspaceWritesNothing) {
  auto report = Export(Json::Object({{"schema", 1}}), dir_.Path("docs"));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "작업공간 형식/이름을 확인하세요");
  EXPECT_TRUE(Entries(dir_.path()).empty());
}

}  // namespace
}  // namespace corvane::apidocs
