// The `mock` command: its refusals in process, and a real process that
// serves until an interrupt and then exits 0.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/test_support.h"
#include "base/json_reader.h"
#include "command/command.h"
#include "command/serve.h"
#include "model/model.h"
#include "testing/temp_dir.h"
#include "workspace/workspace.h"

// This process's environment, which is copied into the child's environment after the marker
// variable.
extern char** environ;

namespace corvane::command {
namespace {

using namespace std::chrono_literals;
using base::Json;

// When set, this test program runs `mock` on the workspace folder it names
// as its whole work, with the process's own streams and signal handling, and
// exits with the command's code: the process under test of the interrupt
// test, started from the same program.
constexpr const char* kChildVariable = "CORVANE_MOCK_COMMAND_CHILD";

// A gtest global environment, whose SetUp runs before any test. In the child process it runs the
// mock command and exits at once, so no test of this program runs there.
class MockCommandChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* folder = std::getenv(kChildVariable);
    if (!folder) return;
    // Port 0 lets the server choose a free port; the port it actually uses appears in the url of
    // the start-up line.
    Outcome outcome = Run({"mock", "--workspace", folder, "--port", "0"});
    // _Exit skips stdio flushing, so this flush is what lets buffered output reach the parent's
    // pipe.
    std::fflush(stdout);
    // Ends without static destructors or exit handlers, and returns the command's code as the exit
    // status that the parent checks.
    std::_Exit(outcome.exit_code);
  }
};
// Registered during static initialization so that it is in place before the tests run; gtest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kChild = ::testing::AddGlobalTestEnvironment(new MockCommandChild);

// A workspace folder whose one request serves GET /health with "up".
std::string SaveWorkspace(const testing::TempDir& dir) {
  // The one request has a single 200 example with the body "up". This gives one route, which the
  // tests read back as a stats.routes value of 1.
  Json request = model::Request()
                     .With("url", "{{baseUrl}}/health")
                     .With("examples", Json::Array({Json::Object({{"status", "200"}, {"body", "up"}})}));
  Json document = model::New("mock").With("requests", Json::Array({request}));
  std::string folder = dir.Path("ws");
  workspace::Files files;
  auto saved = files.Save(base::Context::Background(), folder, document);
  // The error message is read only when the save failed.
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
  return folder;
}

struct Streams {
  // Both streams are anonymous temporary files that the destructor closes, so each case gets
  // fresh, empty out and err files.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  // Rewinds first because the command left the position at the end, then reads the whole file in
  // 4096-byte chunks.
  static std::string Read(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
  }
};

TEST(MockCommandTest, RefusesWhatItCannotServe) {
  testing::TempDir dir("corvane-mock-command");
  std::string folder = SaveWorkspace(dir);
  // A port already taken by a listener of this test.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The value-initialized address leaves sin_port at zero, so bind picks a free loopback port,
  // which getsockname reads back below.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  // ntohs converts the port to host order. Binding the mock to this held port must fail with the
  // port error.
  std::string port = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> args;
    std::string error;  // a prefix of the message
  };
  // Each error is a prefix of the message. The empty prefix accepts any message, and the check
  // below still requires that message to be non-empty.
  const Case cases[] = {
      {{"mock"}, "--workspace 폴더를 지정하세요"},
      {{"mock", "--workspace", folder, "extra"}, "--workspace 폴더를 지정하세요"},
      {{"mock", "--workspace", dir.Path("missing")}, ""},  // the load's own message
      {{"mock", "--workspace", folder, "--port", port}, "모의 서버 포트를 열지 못했습니다: "},
      {{"mock", "--workspace", folder, "--port", "70000"}, "포트는 0~65535 사이여야 합니다"},
  };
  for (const Case& c : cases) {
    // The trace uses the last argument, which differs in every case.
    SCOPED_TRACE(c.args.back());
    Streams streams;
    auto context = base::Context::WithCancel(base::Context::Background());
    // Every refusal must be handled, exit with 1, leave out empty and write one JSON object with
    // an "error" string to err.
    Outcome outcome = RunWith(context, c.args, streams.out, streams.err);
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(Streams::Read(streams.out), "");
    auto error = base::ReadJson(Streams::Read(streams.err));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Get("error").AsString().starts_with(c.error)) << error->Get("error").AsString();
    EXPECT_FALSE(error->Get("error").AsString().empty());
  }
  ::close(taken);
}

// A libcurl write callback: it appends size*count bytes to the string passed as WRITEDATA and
// returns that same count, since any other count makes libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

TEST(MockCommandTest, ServesUntilInterruptedAndExitsZero) {
  testing::TempDir dir("corvane-mock-command");
  std::string folder = SaveWorkspace(dir);

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the dup2 onto stdout. After the parent
  // closes its write end, reads see end of file once the child's stdout closes.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // The marker variable comes first, followed by this process's own environment.
  std::vector<std::string> environment = {std::string(kChildVariable) + "=" + folder};
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  // On Linux, /proc/self/exe runs this same test binary again. The filter names only this test,
  // but the child's global SetUp exits before any test runs.
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=MockCommandTest.ServesUntilInterruptedAndExitsZero";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);

  // The start-up line; the program's own test banner may come first.
  std::FILE* child_out = ::fdopen(pipe_fds[0], "r");
  ASSERT_NE(child_out, nullptr);
  Json started;
  char line[4096];
  // Lines are skipped until the start-up JSON, which is recognized by its leading {"stats" key.
  while (std::fgets(line, sizeof line, child_out)) {
    if (std::string_view(line).starts_with("{\"stats\"")) {
      auto read = base::ReadJson(line);
      ASSERT_TRUE(read) << line;
      started = *read;
      break;
    }
  }
  std::string url = started.Get("url").AsString();
  // If the line never came, started stays empty and url is empty, which this assertion reports.
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << "start-up line missing";
  // Port 0 was requested, so a real port must have been chosen.
  EXPECT_NE(url, "http://127.0.0.1:0");
  EXPECT_EQ(started.Get("stats").Get("routes").AsNumber(), 1);

  CURL* curl = curl_easy_init();
  std::string body;
  std::string target = url + "/health";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // NOPROXY "*" keeps any proxy settings in the environment from handling the loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  EXPECT_EQ(body, "up");

  // The child must stop on SIGINT. Polling waitpid with WNOHANG every 20 ms bounds the wait to 30
  // seconds.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  pid_t ended = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended != 0) break;
    std::this_thread::sleep_for(20ms);
  }
  // If the child never ended, SIGKILL and a blocking waitpid reap it so that it does not outlive
  // the test.
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the mock command did not stop on an interrupt";
  }
  std::fclose(child_out);
  // WIFEXITED rules out death by a signal before the exit code is read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A POST to the web service with its token; the answer's body as JSON.
Json PostJson(const std::string& url, const std::string& token, const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string answer;
  std::string authorization = "Authorization: Bearer " + token;
  // curl_slist_append returns the new list head, which is kept for CURLOPT_HTTPHEADER and freed
  // after the transfer.
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  auto read = base::ReadJson(answer);
  EXPECT_TRUE(read) << answer;
  return read ? *read : Json();
}

TEST(MockCommandTest, OfferedByTheWebServiceAndItsMcpTools) {
  testing::TempDir dir("corvane-mock-web");
  auto core = app::OpenCore(app::TestOptions(dir.Path("data")));
  ASSERT_TRUE(core);
  // A 64-character token that the web service is started with; every request sends it as a bearer
  // token.
  const std::string token(64, 'c');
  // Port 0 again picks a free port, and every call the web service receives is passed straight to
  // core->Call.
  auto web = StartWeb("127.0.0.1:0", WebOptions{token, "", dir.path()},
                      [&](const base::Context& context, std::string_view method, const Json& params) {
                        return core->Call(context, method, params);
                      });
  ASSERT_TRUE(web) << web.error().message;
  std::string base = (*web)->Url();

  // The /rpc route takes a plain method name and params, and its result holds the mock's url and
  // stats.
  Json started = PostJson(base + "/rpc", token, R"({"method":"start_mock","params":{"port":0}})");
  std::string url = started.Get("result").Get("url").AsString();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << base::WriteJson(started);
  EXPECT_EQ(started.Get("result").Get("stats").Get("routes").AsNumber(), 1);

  // The MCP route calls api_stop_mock without arguments; afterwards the mock entry of the core
  // snapshot is null.
  Json stopped = PostJson(base + "/mcp", token,
                          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"api_stop_mock"}})");
  EXPECT_FALSE(stopped.Get("result").Get("isError").AsBool()) << base::WriteJson(stopped);
  EXPECT_TRUE(core->Snapshot().Get("mock").IsNull());

  // Starting the mock again through MCP returns its result as JSON text in content[0].text, which
  // is parsed again to read the url.
  Json again = PostJson(base + "/mcp", token,
                        R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                        R"("params":{"name":"api_start_mock","arguments":{"port":0}}})");
  ASSERT_FALSE(again.Get("result").Get("isError").AsBool()) << base::WriteJson(again);
  auto text = base::ReadJson(again.Get("result").Get("content").Items()[0].Get("text").AsString());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->Get("url").AsString().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(core->Snapshot().Get("mock").IsObject());
  (*web)->Shutdown();
}

}  // namespace
}  // namespace corvane::command
