// The web service's request handling in this process: front-end files with
// the client-route fallback, and path confinement.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "command/serve.h"

namespace corvane::command {
namespace {

namespace fs = std::filesystem;

struct Reply {
  long status = 0;
  std::string body;
  std::string type;
};

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Reply Get(const std::string& url, const std::string& header = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_slist* list = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.type = type;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(ServeWeb, FrontEndFilesWithTheClientRouteFallback) {
  SetAssets({{"index.html", "<!doctype html><title>앱</title>"}, {"assets/app.js", "console.log(1)"}});
  auto web = StartWeb("127.0.0.1:0", WebOptions{std::string(64, 'a'), "", "/tmp"},
                      [](const base::Context&, std::string_view, const base::Json&) -> base::Result<base::Json> {
                        return base::Json();
                      });
  ASSERT_TRUE(web) << web.error().message;
  std::string url = (*web)->Url();
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"/", "<!doctype html><title>앱</title>", "text/html; charset=utf-8"},
      {"/requests/123", "<!doctype html><title>앱</title>", "text/html; charset=utf-8"},
      {"/assets", "<!doctype html><title>앱</title>", "text/html; charset=utf-8"},
      {"/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets/../assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    Reply r = Get(url + c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.type, c.type) << c.path;
  }
  SetAssets({});
  EXPECT_NE(Get(url + "/").body.find("Corvane 서비스가 실행 중입니다"), std::string::npos);
  EXPECT_EQ(StartWeb("127.0.0.1:0", WebOptions{"short", "", "/tmp"}, {}).error().message, "서비스 토큰이 너무 짧습니다");
}

TEST(ServeWeb, InsideRoot) {
  char tmpl[] = "/tmp/corvane-inside-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  fs::create_directories(root + "/a/b");
  fs::create_directories(root + "-sibling");
  fs::create_symlink(root + "/a", root + "/link");
  struct Case {
    std::string path;
    std::string want;  // the path, or the error message
  };
  const Case cases[] = {
      {"a/b", root + "/a/b"},
      {"a/new/deeper", root + "/a/new/deeper"},
      {".", root},
      {root + "/a", root + "/a"},
      {"..", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {root + "-sibling", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {"a/../../x", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {"link", "연결된 경로에는 접근할 수 없습니다"},
      {"link/b/new", "연결된 경로에는 접근할 수 없습니다"},
  };
  for (const auto& c : cases) {
    auto r = InsideRoot(root, c.path);
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.path;
  }
  fs::remove_all(root);
  fs::remove_all(root + "-sibling");
}

}  // namespace
}  // namespace corvane::command
