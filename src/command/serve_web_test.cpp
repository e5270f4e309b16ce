// The web service's request handling in this process: front-end files with
// the client-route fallback, and path confinement.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/git_test_support.h"
#include "base/json_reader.h"
#include "command/serve.h"
#include "localpath/localpath.h"
#include "testing/temp_dir.h"

namespace corvane::command {
namespace {

namespace fs = std::filesystem;

// The status stays 0 when the transfer fails, so a refused connection shows as status 0 rather
// than as an error; type and csp stay empty in that case too.
struct Reply {
  long status = 0;
  std::string body;
  std::string type;
  std::string csp;  // the Content-Security-Policy field, empty when absent
};

// Curl calls this once per header line, CRLF included. The first 25 characters are compared to the
// name in lowercase, the line ends are stripped, and the value is stored, so a later matching line
// overwrites an earlier one. Returning size * n tells curl every byte was taken; any other count
// aborts the transfer.
std::size_t CollectPolicy(char* data, std::size_t size, std::size_t n, void* out) {
  std::string_view line(data, size * n);
  constexpr std::string_view kName = "content-security-policy: ";
  // The line must be longer than the name, which keeps substr in range and never stores a field
  // with nothing after the colon and space.
  if (line.size() > kName.size()) {
    std::string lower(line.substr(0, kName.size()));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
      *static_cast<std::string*>(out) = std::string(value);
    }
  }
  return size * n;
}

// The body arrives in chunks of any size; each is appended and fully accepted.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Sends one GET with at most one extra header line. NOPROXY "*" keeps any proxy from the
// environment away from the loopback address. Status and type are read only when the transfer
// succeeded.
Reply Get(const std::string& url, const std::string& header = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // With no extra header the list is null, which leaves curl's default headers; the list must live
  // until curl_easy_perform returns, so it is freed only afterwards.
  curl_slist* list = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectPolicy);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.csp);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The pointer curl returns belongs to the handle, so it is copied into the reply before
    // curl_easy_cleanup.
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.type = type;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// Cases: "/" cleans to an empty name and serves index.html; "/requests/123" and the folder name
// "/assets" are not keys of the map, so they fall back to index.html; "/assets/../assets/app.js"
// cleans to "assets/app.js".
TEST(ServeWeb, FrontEndFilesWithTheClientRouteFallback) {
  SetAssets({{"index.html", "<!doctype html><title>앱</title>"}, {"assets/app.js", "console.log(1)"}});
  // A 64-character token clears StartWeb's 32-character minimum; port 0 lets the system choose a
  // free port, which Url() reports.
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
    // The page and its files run no inline script and reach nothing elsewhere.
    for (std::string_view directive : {"default-src 'self'", "script-src 'self';", "connect-src 'self'",
                                       "object-src 'none'", "frame-src 'none'", "base-uri 'none'"}) {
      EXPECT_NE(r.csp.find(directive), std::string::npos) << c.path << ": " << directive;
    }
    EXPECT_EQ(r.csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(r.csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  }
  // An empty map keeps assets_set true, so StaticFile serves the notice page, still with the page
  // policy, instead of the embedded files.
  SetAssets({});
  Reply notice = Get(url + "/");
  EXPECT_NE(notice.body.find("Corvane 서비스가 실행 중입니다"), std::string::npos);
  EXPECT_NE(notice.csp.find("default-src 'self'"), std::string::npos);
  // An empty caller is enough here because the token length is checked before anything else in
  // StartWeb.
  EXPECT_EQ(StartWeb("127.0.0.1:0", WebOptions{"short", "", "/tmp"}, {}).error().message, "서비스 토큰이 너무 짧습니다");
}

// "a/new/deeper" does not exist yet and is still accepted. The sibling folder begins with the
// root's own text, so it shows that a plain string prefix is not enough. The symlink points inside
// the root and is still refused.
TEST(ServeWeb, InsideRoot) {
  // The root and its look-alike sibling, side by side in one temporary folder.
  testing::TempDir top("corvane-inside");
  std::string root = top.Path("root");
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
    auto r = localpath::InsideRoot(root, c.path);
    // An accepted path and an error message are compared in one column, as the table's want holds
    // either.
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.path;
  }
}

// A raw loopback connection, so that a test can send a request and go away
// without waiting for the answer.
class Socket {
 public:
  // A failed connect closes the descriptor and leaves fd_ at -1, so Send and ReadAll then do
  // nothing.
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~Socket() { Close(); }
  void Send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an ignored error instead of a SIGPIPE
    // that would end the test process.
    if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the server closes or 10 s pass.
  std::string ReadAll() {
    // SO_RCVTIMEO bounds each recv call; the loop ends when the server closes, on an error or on a
    // timeout.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string RpcRequest(const std::string& token, std::string_view method) {
  std::string body = R"({"method":")" + std::string(method) + R"(","params":{}})";
  return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The core stands in here as a caller that can be held, because the real
// core has no call that waits on command.
struct HeldCore {
  // The same condition variable serves callers waiting for release and WaitStarted waiting for
  // starts, hence notify_all.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = true;
  int started = 0;

  mcp::CoreCaller Caller() {
    // Each call counts itself as started, wakes WaitStarted, then holds its handler for up to 20 s
    // until Release.
    return [this](const base::Context&, std::string_view, const base::Json&) -> base::Result<base::Json> {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return !hold; });
      return base::Json::Object();
    };
  }
  // False when fewer than n calls started within 5 s.
  bool WaitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= n; });
  }
  // hold never returns to true, so every later call returns at once.
  void Release() {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

// The test depends on dispatch taking the actions lock, so each call passes through CallQueue and
// the first one holds its turn.
TEST(ServeWeb, StateChangingCallsOfDepartedClientsAreNeverStarted) {
  const std::string token(64, 'a');
  HeldCore core;
  auto web = StartWeb("127.0.0.1:0", WebOptions{token, "", "/tmp"}, core.Caller());
  ASSERT_TRUE(web) << web.error().message;
  int port = (*web)->port();

  Socket first(port);
  first.Send(RpcRequest(token, "dispatch"));
  ASSERT_TRUE(core.WaitStarted(1));
  // Twenty more edits queue behind the first; their clients give up.
  for (int i = 0; i < 20; ++i) {
    // Each socket closes at the end of its iteration, ending that request's context while it
    // waits; the 10 ms pause lets each request arrive before the next.
    Socket gone(port);
    gone.Send(RpcRequest(token, "dispatch"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // 300 ms is several of CallQueue's 50 ms waits, so every departed call sees its ended context
  // before the turn is freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  core.Release();
  EXPECT_NE(first.ReadAll().find("200 OK"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(core.mu);
    // One start means none of the twenty departed calls reached the core.
    EXPECT_EQ(core.started, 1);
  }
  // A client that stays gets its edit applied.
  Socket staying(port);
  staying.Send(RpcRequest(token, "dispatch"));
  EXPECT_NE(staying.ReadAll().find("{\"result\":{}}"), std::string::npos);
}

// Of 40 queued dispatches behind the running one, Enter admits 32 to wait (kMaxQueuedCalls) and
// refuses the other 8 at once with 503. The sockets stay open in the vector so no context ends.
TEST(ServeWeb, AFullCallQueueIs503AndLeavesHandlersForReads) {
  const std::string token(64, 'a');
  HeldCore core;
  auto held = core.Caller();
  auto web = StartWeb("127.0.0.1:0", WebOptions{token, "", "/tmp"},
                      [&](const base::Context& context, std::string_view method, const base::Json& params) {
                        // state_revision answers without holding, so the poll only needs a free
                        // handler.
                        if (method == "state_revision") return base::Result<base::Json>(base::Json::Object());
                        return held(context, method, params);
                      });
  ASSERT_TRUE(web) << web.error().message;
  int port = (*web)->port();
  Socket first(port);
  first.Send(RpcRequest(token, "dispatch"));
  ASSERT_TRUE(core.WaitStarted(1));
  std::vector<std::unique_ptr<Socket>> queued;
  for (int i = 0; i < 40; ++i) {
    queued.push_back(std::make_unique<Socket>(port));
    queued.back()->Send(RpcRequest(token, "dispatch"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A poll still finds a handler while the edits wait.
  Socket poll(port);
  poll.Send(RpcRequest(token, "state_revision"));
  // The running call and 32 waiters occupy 33 handlers; the poll takes another.
  EXPECT_TRUE(poll.ReadAll().starts_with("HTTP/1.1 200"));
  core.Release();
  int ok = 0;
  int busy = 0;
  for (auto& client : queued) {
    std::string answer = client->ReadAll();
    ok += answer.starts_with("HTTP/1.1 200");
    busy += answer.starts_with("HTTP/1.1 503");
  }
  // After Release the 32 waiters take their turns one by one, each returning at once.
  EXPECT_EQ(ok, 32);
  EXPECT_EQ(busy, 8);
}

// The counts assume 64 handler slots: 80 held calls fill 64, and the other 16 are refused by the
// server without reaching the core.
TEST(ServeWeb, HandlersPastTheCapAre503) {
  const std::string token(64, 'a');
  HeldCore core;
  auto web = StartWeb("127.0.0.1:0", WebOptions{token, "", "/tmp"}, core.Caller());
  ASSERT_TRUE(web) << web.error().message;
  int port = (*web)->port();
  // state_revision runs without the queue, so every call holds a handler.
  std::vector<std::unique_ptr<Socket>> clients;
  for (int i = 0; i < 80; ++i) {
    clients.push_back(std::make_unique<Socket>(port));
    clients.back()->Send(RpcRequest(token, "state_revision"));
  }
  ASSERT_TRUE(core.WaitStarted(64));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  core.Release();
  int ok = 0;
  int busy = 0;
  for (auto& client : clients) {
    std::string answer = client->ReadAll();
    if (answer.starts_with("HTTP/1.1 200")) ++ok;
    if (answer.starts_with("HTTP/1.1 503")) {
      ++busy;
      // Refusals past the cap still carry the answer_headers set in StartWeb.
      EXPECT_NE(answer.find("X-Frame-Options: DENY"), std::string::npos);
    }
  }
  EXPECT_EQ(ok, 64);
  EXPECT_EQ(busy, 16);
  std::lock_guard lock(core.mu);
  // 64 starts after Release confirms that no refused request ran later.
  EXPECT_EQ(core.started, 64);
}

// POST /rpc with the token; the answer's JSON body (null when unreadable).
base::Json PostRpc(const std::string& url, const std::string& token, const base::Json& call) {
  std::string body;
  const std::string text = base::WriteJson(call);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, (url + "/rpc").c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // POSTFIELDS makes this a POST and does not copy the text, so text must live until
  // curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_slist* list = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  list = curl_slist_append(list, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const bool sent = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  auto parsed = base::ReadJson(body);
  // A failed transfer or a body that is not JSON both give a null Json.
  return sent && parsed ? *parsed : base::Json();
}

// A subclass gives these tests their own suite name while keeping GitCoreTest's folder and
// conflict helpers.
class ServeWebGit : public app::gittest::GitCoreTest {};

// Conflict resolution names its file relative to the workspace folder, as
// read_conflict does: the web service checks it but passes it on unchanged.
TEST_F(ServeWebGit, AConflictIsResolvedThroughRpcByItsRelativePath) {
  const std::string root = dir_.path();
  app::gittest::Conflict c = MakeConflict(root);
  ASSERT_TRUE(c.mine && c.theirs);
  ASSERT_TRUE(c.state.Get("git").Get("mergeInProgress").AsBool());
  const std::string token(64, 'g');
  app::App& core = *c.mine;
  auto web = StartWeb("127.0.0.1:0", WebOptions{token, "", root},
                      [&core](const base::Context& context, std::string_view method, const base::Json& params) {
                        return core.Call(context, method, params);
                      });
  ASSERT_TRUE(web) << web.error().message;
  const std::string url = (*web)->Url();
  auto call = [&](std::string_view method, base::Json params) {
    return PostRpc(url, token, base::Json::Object({{"method", method}, {"params", std::move(params)}}));
  };

  // read_conflict takes a repository path, so "api-workspace.yaml" is checked against the root but
  // passed on unchanged for the core to resolve.
  base::Json read = call("read_conflict", base::Json::Object({{"path", "api-workspace.yaml"}}));
  EXPECT_NE(read.Get("result").Get("content").AsString().find("<<<<<<<"), std::string::npos) << base::WriteJson(read);
  // Still confined: a path climbing out of the root never reaches the core.
  base::Json escaped = call("git_resolve", base::Json::Object({{"path", "../../etc/passwd"}, {"choice", "ours"}}));
  EXPECT_EQ(escaped.Get("error").AsString(), "서비스 작업 폴더 밖에는 접근할 수 없습니다");

  // Resolving with the relative path empties the conflict list, after which git_sync reports the
  // repository synced.
  base::Json resolved = call("git_resolve", base::Json::Object({{"path", "api-workspace.yaml"}, {"choice", "ours"}}));
  ASSERT_TRUE(resolved.Has("result")) << base::WriteJson(resolved);
  const base::Json& git = resolved.Get("result").Get("git");
  EXPECT_EQ(base::WriteJson(git.Get("conflicts")), "[]");
  EXPECT_EQ(resolved.Get("result").Get("workspace").Get("name").AsString(), "mine");
  base::Json synced = call("git_sync", base::Json::Object());
  EXPECT_TRUE(synced.Get("result").Get("git").Get("synced").AsBool()) << base::WriteJson(synced);
}

}  // namespace
}  // namespace corvane::command
