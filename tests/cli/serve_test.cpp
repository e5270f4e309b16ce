// The web service as clients meet it: the built executable started with
// `serve` on loopback and driven over HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json_reader.h"
#include "base/version.h"
#include "httprunner/test_server.h"
#include "process.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using base::Json;

// status stays 0 when the transfer itself failed.
struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Body callback for the transfer. Returning the full size tells libcurl that every byte was taken.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called once for each header line, including the status line and the blank line at the end, which
// carry no colon and are skipped. For example, "Content-Type: text/html\r\n" is stored as
// "content-type" → "text/html". A repeated name keeps its last value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// Sends one request with any method, bypassing proxies for every host, and gives up after 30 s.
Reply Http(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
           const std::string& body = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // A POST always gets a body, even an empty one, and any other method gets one only when `body`
  // is not empty.
  if (method == "POST" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty "Expect:" stops libcurl from adding its own Expect header, so the body is sent at
  // once.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // The status is read only after a complete transfer. Otherwise it stays 0.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// Sends exact bytes on a new loopback connection and reads until the server
// closes it (or 10 s pass): for requests curl would not send as written.
std::string RawExchange(int port, std::string_view request) {
  // Any failure to connect leaves the result empty.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The 10 s receive timeout ends the read loop when the server keeps the connection open.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Each test gets a new temporary folder, top_, with the service root under it and user data in
// top_/user through the environment. The loopback TestServer is shared by the suite.
class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loopback_ = new httprunner::testing::TestServer(); }
  static void TearDownTestSuite() {
    delete loopback_;
    loopback_ = nullptr;
  }
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-serve-XXXXXX";
    top_ = ::mkdtemp(tmpl);
    root_ = top_ + "/root";
    fs::create_directories(root_);
  }
  // A running service is stopped with SIGINT and must exit with code 0.
  void TearDown() override {
    if (process_) {
      process_->Signal(SIGINT);
      auto end = process_->Finish();
      EXPECT_EQ(end.exit_code, 0) << end.err;
    }
    fs::remove_all(top_);
  }
  // The default token value "\x01unset" removes CORVANE_SERVER_TOKEN from the child's environment,
  // and proxy variables are removed the same way.
  std::map<std::string, std::string> Env(const std::string& token = "\x01unset") {
    return {{"CORVANE_SERVER_TOKEN", token}, {"CORVANE_USER_DATA", top_ + "/user"}, {"http_proxy", "\x01unset"},
            {"HTTP_PROXY", "\x01unset"}};
  }
  // Starts the service and reads its start-up line.
  Json Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"serve", "--root", root_, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<testing::Process>(CORVANE_EXECUTABLE_PATH, args, Env());
    std::string line = process_->ReadLine();
    auto started = base::ReadJson(line);
    EXPECT_TRUE(started) << "start-up line: " << line;
    if (!started) return Json();
    url_ = started->Get("url").AsString();
    std::ifstream in(started->Get("tokenFile").AsString());
    std::getline(in, token_);
    return *started;
  }
  // Every RPC carries the service token as a bearer credential.
  Reply Rpc(const Json& body, std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + token_);
    return Http("POST", url_ + "/rpc", headers, base::WriteJson(body));
  }
  // Expects HTTP 200 and returns the parsed body, which holds either result or error.
  Json Call(const std::string& method, const Json& params = Json::Object()) {
    Reply r = Rpc(Json::Object({{"method", method}, {"params", params}}));
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = base::ReadJson(r.body);
    return v ? *v : Json();
  }

  static httprunner::testing::TestServer* loopback_;
  std::string top_, root_, url_, token_;
  std::unique_ptr<testing::Process> process_;
};

httprunner::testing::TestServer* ServeTest::loopback_ = nullptr;

TEST_F(ServeTest, StartUpRefusals) {
  // The token folder is made in advance so that a link can be placed in it after the refusal
  // cases.
  fs::create_directories(top_ + "/user/web-service");
  struct Case {
    std::vector<std::string> args;
    std::string token;
    std::string message;
  };
  const Case cases[] = {
      {{"--host", "0.0.0.0"}, "", "외부 수신에는 CORVANE_SERVER_TOKEN에 32자 이상의 명시적 토큰이 필요합니다"},
      {{}, std::string(20, 't'), "서비스 토큰은 32~4096자로 지정하세요"},
      {{"--host", "example.com"}, "", "수신 IP와 포트를 확인하세요"},
      {{"--port", "70000"}, "", "수신 IP와 포트를 확인하세요"},
      {{"stray"}, "", "알 수 없는 서비스 매개변수입니다"},
      {{"--root", top_ + "/missing"}, "", "기존 작업 폴더를 선택하세요"},
      {{"--origin", "https://corvane.example/app"}, "", "허용 출처는 https://corvane.example.com 형식이어야 합니다"},
      {{"--workspace", "../elsewhere"}, "", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
  };
  // Each case must exit with code 1 and write exactly one JSON object, {"error": message}, on
  // standard error.
  for (const auto& c : cases) {
    std::vector<std::string> args{"serve", "--root", root_, "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = testing::RunProcess(CORVANE_EXECUTABLE_PATH, args, Env(c.token.empty() ? "\x01unset" : c.token));
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(base::ReadJson(r.err).value_or(Json()), Json::Object({{"error", c.message}})) << r.err;
  }
  // The token file's path is a link to a file that does not exist. Start-up must refuse it and
  // must not create the link's target.
  fs::create_symlink(top_ + "/elsewhere", top_ + "/user/web-service/server-token.txt");
  auto linked = testing::RunProcess(CORVANE_EXECUTABLE_PATH, {"serve", "--root", root_, "--port", "0"}, Env());
  EXPECT_EQ(base::ReadJson(linked.err).value_or(Json()),
            Json::Object({{"error", "서비스 토큰 파일은 연결된 파일에 저장할 수 없습니다"}}));
  EXPECT_FALSE(fs::exists(top_ + "/elsewhere"));
}

TEST_F(ServeTest, GeneratedTokenOnLoopbackAndTheStartUpLine) {
  // localhost is given, but the reported URL uses 127.0.0.1.
  Json started = Start({"--host", "localhost"});
  EXPECT_TRUE(url_.starts_with("http://127.0.0.1:")) << url_;
  EXPECT_EQ(started.Get("root").AsString(), fs::canonical(root_).string());
  EXPECT_EQ(started.Get("version").AsString(), base::kProgramVersion);
  // A generated token is 64 lower-case hex characters.
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(started.Get("tokenFile").AsString().c_str(), &st), 0);
  // Only the owner may read or write the token file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Call("state_revision"), Json::Object({{"result", Json::Object({{"generation", 0}})}}));
}

TEST_F(ServeTest, ListensOnIpv6Loopback) {
  Start({"--host", "::1"});
  EXPECT_TRUE(url_.starts_with("http://[::1]:")) << url_;
  EXPECT_EQ(Call("state_revision").Get("result").Get("generation").AsNumber(), 0);
}

// Each case gets past the checks before its own and fails exactly one, so together they pin down
// the order: token, then method, origin, method name, and request body.
TEST_F(ServeTest, ApiChecksInTheirOrder) {
  Start();
  const std::string auth = "Authorization: Bearer " + token_;
  std::string host = url_.substr(std::string("http://").size());
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string text;
  };
  const Case cases[] = {
      {"POST", "/rpc", {}, R"({"method":"get_state"})", 401, "Unauthorized"},
      {"POST", "/rpc", {"Authorization: Bearer wrong"}, R"({"method":"get_state"})", 401, "Unauthorized"},
      {"POST", "/rpc", {"Authorization: Bearer " + token_ + "x"}, R"({"method":"get_state"})", 401, "Unauthorized"},
      {"GET", "/rpc", {auth}, "", 405, "Method not allowed"},
      {"POST", "/rpc", {auth, "Origin: http://evil.example"}, R"({"method":"get_state"})", 403, "Origin not allowed"},
      {"POST", "/rpc", {auth}, R"({"method":"discard_changes","params":{"confirmed":true}})", 403, "Method not available"},
      {"POST", "/rpc", {auth}, R"({"method":"get_state"} {})", 400, "Invalid request"},
      {"POST", "/rpc", {auth}, R"([1])", 400, "Invalid request"},
      {"POST", "/rpc", {auth}, R"({"method":5})", 400, "Invalid request"},
      {"PUT", "/anything", {auth}, "x", 405, "Method not allowed"},
  };
  for (const auto& c : cases) {
    Reply r = Http(c.method, url_ + c.path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    // Only the first line of the body is compared.
    EXPECT_EQ(r.body.substr(0, r.body.find('\n')), c.text) << c.body;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(r.headers["x-frame-options"], "DENY");
    EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
  }
  // An Origin that matches the service's own host is accepted.
  Reply same_origin = Http("POST", url_ + "/rpc", {auth, "Origin: http://" + host}, R"({"method":"state_revision"})");
  EXPECT_EQ(same_origin.status, 200);
  EXPECT_EQ(same_origin.headers["cache-control"], "no-store");
  EXPECT_EQ(same_origin.headers["content-type"], "application/json");
  // A name the core's table lacks is not available either.
  Reply unknown = Rpc(Json::Object({{"method", "no_such_method"}}));
  EXPECT_EQ(unknown.status, 403);
  EXPECT_EQ(unknown.body, "Method not available");
  // The page is served without a token, on every client-side route.
  Reply page = Http("GET", url_ + "/requests/123");
  EXPECT_EQ(page.status, 200);
  // The web page, or the short notice of a build without it: both carry the title.
  EXPECT_NE(page.body.find("<title>Corvane</title>"), std::string::npos);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  // MCP: a notification is accepted without an answer.
  Reply note = Http("POST", url_ + "/mcp", {auth}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
}

TEST_F(ServeTest, HostileRequestsAreRefusedOnTheirHead) {
  Start();
  // The port follows the last ':' of the URL.
  int port = std::stoi(url_.substr(url_.rfind(':') + 1));
  std::string host = "127.0.0.1:" + std::to_string(port);
  // Every request built here ends with Connection: close, so RawExchange stops reading when the
  // server closes.
  auto post = [&](std::string path, std::string fields, std::string body) {
    return "POST " + path + " HTTP/1.1\r\n" + fields + "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
  const std::string state = R"({"method":"state_revision"})";
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;  // its start
    std::string body;         // a part of the answer's body
  };
  // The ""s literal keeps the NUL byte inside the body string instead of ending it there.
  const Case cases[] = {
      {"no token, waiting to send 40 MiB",
       "POST /rpc HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 41943040\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 401", "Unauthorized"},
      {"two Authorization fields", post("/rpc", "Host: " + host + "\r\n" + auth + auth, state), "HTTP/1.1 400",
       "Invalid request"},
      {"two Origin fields",
       post("/rpc", "Host: " + host + "\r\n" + auth + "Origin: http://" + host + "\r\nOrigin: http://x\r\n", state),
       "HTTP/1.1 400", "Invalid request"},
      {"two Host fields", post("/rpc", "Host: " + host + "\r\nHost: evil.example\r\n" + auth, state), "HTTP/1.1 400",
       "Bad Request"},
      {"a foreign name for the loopback (DNS rebinding)",
       post("/rpc", "Host: evil.example:" + std::to_string(port) + "\r\n" + auth + "Origin: http://evil.example:" +
                        std::to_string(port) + "\r\n", state),
       "HTTP/1.1 421", "Misdirected Request"},
      {"a foreign name for the page", "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 421", "Misdirected Request"},
      {"localhost is the loopback",
       post("/rpc", "Host: localhost:" + std::to_string(port) + "\r\n" + auth + "Origin: http://localhost:" +
                        std::to_string(port) + "\r\n", state),
       "HTTP/1.1 200", "generation"},
      {"bytes after a NUL after the body", post("/rpc", "Host: " + host + "\r\n" + auth, state + "\0{}"s),
       "HTTP/1.1 400", "Invalid request"},
      {"an MCP id of another type",
       post("/mcp", "Host: " + host + "\r\n" + auth, R"({"jsonrpc":"2.0","id":true,"method":"ping"})"), "HTTP/1.1 400",
       R"("code":-32600)"},
      {"a malformed head", "GARBAGE\r\n\r\n", "HTTP/1.1 400", "Bad Request"},
      {"a head over its bound", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Fill: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431", ""},
  };
  for (const auto& c : cases) {
    // The first case announces 40 MiB but sends none of it, so its answer has to come from the
    // request head alone.
    std::string answer = RawExchange(port, c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.body), std::string::npos) << c.name << ": " << answer;
    // The server's own answers carry the security fields too.
    for (std::string_view field : {"X-Content-Type-Options: nosniff\r\n", "X-Frame-Options: DENY\r\n",
                                   "Referrer-Policy: no-referrer\r\n"}) {
      // Refusals the server writes itself must carry the same security fields as the handled
      // answers.
      EXPECT_NE(answer.find(field), std::string::npos) << c.name << ": " << answer.substr(0, 400);
    }
  }
}

// A second service on the same user data folder must refuse to start, even with a different root.
TEST_F(ServeTest, ASecondServiceOnTheSameDataFolderIsRefused) {
  Start();
  std::string token_file = top_ + "/user/web-service/server-token.txt";
  fs::create_directories(top_ + "/other-root");
  auto second = testing::RunProcess(CORVANE_EXECUTABLE_PATH, {"serve", "--root", top_ + "/other-root", "--port", "0"},
                                    Env());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(base::ReadJson(second.err).value_or(Json()),
            Json::Object({{"error", "다른 웹 서비스가 이 데이터 폴더를 사용 중입니다. --data-dir로 다른 폴더를 지정하세요"}}));
  // The first service keeps its token file and its clients.
  std::ifstream in(token_file);
  std::string kept;
  std::getline(in, kept);
  // The refused start must leave the first service's token file unchanged.
  EXPECT_EQ(kept, token_);
  EXPECT_TRUE(Call("state_revision").Has("result"));
}

TEST_F(ServeTest, WorkspaceRoundTripAndARunOverHttp) {
  Start();
  Json state = Call("get_state").Get("result");
  std::string request_id = state.Get("workspace").Get("requests").Items()[0].Get("id").AsString();
  // The first request is pointed at the loopback /json route with a status check, under the
  // revision just read.
  Json patch = Json::Object({{"url", loopback_->Url("/json")},
                             {"tests", Json::Array({Json::Object({{"type", "status"}, {"expected", 200}})})}});
  Json edited = Call("dispatch", Json::Object({{"expectedRevision", state.Get("revision")},
                                               {"command", Json::Object({{"type", "update_request"},
                                                                         {"args", Json::Object({{"id", request_id}, {"patch", patch}})}})}}));
  ASSERT_TRUE(edited.Has("result")) << base::WriteJson(edited);
  Json saved = Call("save_workspace", Json::Object({{"directory", "shared/api"}}));
  ASSERT_TRUE(saved.Has("result")) << base::WriteJson(saved);
  // A relative directory is resolved under the canonical service root.
  EXPECT_EQ(saved.Get("result").Get("directory").AsString(), fs::canonical(root_).string() + "/shared/api");
  Json reopened = Call("open_workspace", Json::Object({{"directory", "shared/api"}}));
  ASSERT_TRUE(reopened.Has("result")) << base::WriteJson(reopened);
  // Reopening the saved folder gives back the edited workspace unchanged.
  EXPECT_EQ(reopened.Get("result").Get("workspace"), edited.Get("result").Get("workspace"));

  std::string job = Call("start_request", Json::Object({{"requestId", request_id}})).Get("result").Get("id").AsString();
  Json view;
  // The job is polled every 50 ms, up to 100 times, about 5 s in all, until it stops running.
  for (int i = 0; i < 100; ++i) {
    view = Call("get_job", Json::Object({{"id", job}})).Get("result");
    if (view.Get("status").AsString() != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(view.Get("status").AsString(), "done");
  ASSERT_EQ(view.Get("results").size(), 1u);
  EXPECT_TRUE(view.Get("results").Items()[0].Get("tests").Items()[0].Get("passed").AsBool());
}

// Each case tries to save outside the root: by a relative climb, by an absolute path, by a climb
// through a real folder, or through a link, whether at the link itself or deeper under it.
TEST_F(ServeTest, PathsStayInsideTheRoot) {
  fs::create_directories(top_ + "/outside");
  fs::create_directories(root_ + "/real");
  fs::create_symlink(top_ + "/outside", root_ + "/link");
  Start();
  struct Case {
    std::string directory;
    std::string message;
  };
  const Case cases[] = {
      {"../outside", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {top_ + "/outside", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {"real/../../outside", "서비스 작업 폴더 밖에는 접근할 수 없습니다"},
      {"link", "연결된 경로에는 접근할 수 없습니다"},
      {"link/deeper/ws", "연결된 경로에는 접근할 수 없습니다"},
  };
  for (const auto& c : cases) {
    Json r = Call("save_workspace", Json::Object({{"directory", c.directory}}));
    EXPECT_EQ(r, Json::Object({{"error", c.message}})) << c.directory;
  }
  // None of the refused saves may write anything outside the root.
  EXPECT_TRUE(fs::is_empty(top_ + "/outside"));
  // As a control, a new folder under a real subfolder of the root is accepted.
  EXPECT_TRUE(Call("save_workspace", Json::Object({{"directory", "real/ws"}})).Has("result"));
}

}  // namespace
}  // namespace corvane
