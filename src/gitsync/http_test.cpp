// Git over HTTP: `git http-backend` behind a small loopback server with Basic
// authentication (tests/git/http_backend_server.py). Shows that the saved
// credential authenticates, that it is never written anywhere Git keeps, and
// that a redirect to another loopback host never receives it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "gitsync/gitsync.h"
#include "gitsync/test_git.h"

namespace corvane::gitsync {
namespace {

using testhelp::GitTest;
using testhelp::Sh;
using testhelp::ShOut;
namespace fs = std::filesystem;

// Runs the Python loopback Git server in the background and stops it on destruction. The server
// reports its port, and the shell reports the background PID, through files in the test folder.
class GitServer {
 public:
  GitServer(const std::string& folder, const std::string& name, const std::string& extra) {
    port_file_ = folder + "/" + name + ".port";
    pid_file_ = folder + "/" + name + ".pid";
    // `extra` is appended unquoted, so callers quote values that contain spaces themselves, as
    // with 'pa ss' below. The trailing `&` lets system return at once, and `$!` is the server's
    // PID.
    const std::string command = "python3 '" CORVANE_GIT_HTTP_SERVER "' --root '" + folder + "/srv' --port-file '" +
                                port_file_ + "' --log '" + folder + "/auth.log' " + extra +
                                " >/dev/null 2>&1 & echo $! > '" + pid_file_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Waits up to 200 × 50 ms = 10 s for the port file. If the file never appears, port_ stays 0,
    // which each test asserts against.
    for (int i = 0; i < 200 && !fs::exists(port_file_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(port_file_) >> port_;
  }
  ~GitServer() {
    int pid = 0;
    std::ifstream(pid_file_) >> pid;
    // Only a positive PID is signalled. A missing pid file leaves pid at 0, and nothing is killed.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  int port() const { return port_; }

 private:
  std::string port_file_, pid_file_;
  int port_ = 0;
};

class HttpTest : public GitTest {
 protected:
  // Builds the bare repository srv/data.git from a committed seed workspace; the server serves it
  // from its --root.
  void SetUp() override {
    GitTest::SetUp();
    fs::create_directories(dir_.Path("srv"));
    const std::string seed = MakeWorkspace("seed");
    ASSERT_EQ(Sh(seed, "git init -q && git add -A && git commit -qm first && git clone -q --bare . '" +
                           dir_.Path("srv/data.git") + "'"),
              0);
  }
  Service MakeService(std::string password) {
    Config config = MakeConfig();
    // Each service built here answers every credential request with user "team" and the given
    // password, and it records the URL asked for so the tests can see that the hook was used.
    config.credentials = [password, this](const base::Context&, std::string_view, std::string_view url)
        -> base::Result<Credential> {
      asked_urls_.emplace_back(url);
      return Credential{"team", password};
    };
    return Service(config);
  }
  std::string AuthLog() { return fs::exists(dir_.Path("auth.log")) ? dir_.Read("auth.log") : ""; }
  std::vector<std::string> asked_urls_;
};

TEST_F(HttpTest, BasicCredentialsCloneAndSyncWithoutLeaving) {
  GitServer server(dir_.path(), "main", "--host 127.0.0.1 --user team --password 'pa ss'");
  ASSERT_GT(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/data.git";
  Service service = MakeService("pa ss");
  Outcome cloned = service.Clone(base::Context(), CloneParams{url, dir_.Path("clone"), ""});
  ASSERT_TRUE(cloned.ok()) << cloned.error->message;
  EXPECT_TRUE(fs::exists(dir_.Path("clone/requests/a.yaml")));
  dir_.Write("clone/requests/b.yaml", "b\n");
  Outcome synced = service.Sync(base::Context(), SyncParams{dir_.Path("clone"), "", {}});
  ASSERT_TRUE(synced.ok()) << synced.error->message;
  EXPECT_TRUE(synced.status.synced);
  EXPECT_EQ(ShOut(dir_.Path("srv/data.git"), "git show main:requests/b.yaml"), "b");
  EXPECT_FALSE(asked_urls_.empty());
  // Nothing Git keeps holds the secret.
  EXPECT_EQ(Sh(dir_.Path("clone"), "grep -rqs 'pa ss\\|dGVhbTpwYSBzcw' .git"), 1);

  // A wrong password must fail with kGitCommand, keep the password out of the message and leave no
  // clone folder behind.
  Service wrong = MakeService("nope");
  Outcome refused = wrong.Clone(base::Context(), CloneParams{url, dir_.Path("clone2"), ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, kGitCommand);
  EXPECT_EQ(refused.error->message.find("nope"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.Path("clone2")));
}

TEST_F(HttpTest, RedirectToAnotherHostNeverReceivesCredentials) {
  // The other server runs without authentication on a second loopback address. The first server is
  // pointed at it through --redirect-host and --redirect-port.
  GitServer other(dir_.path(), "other", "--host 127.0.0.2");
  ASSERT_GT(other.port(), 0);
  GitServer first(dir_.path(), "first",
                  "--host 127.0.0.1 --user team --password pw --redirect-host 127.0.0.2 --redirect-port " +
                      std::to_string(other.port()));
  const std::string url = "http://127.0.0.1:" + std::to_string(first.port()) + "/redirect/data.git";
  Service service = MakeService("pw");
  Outcome cloned = service.Clone(base::Context(), CloneParams{url, dir_.Path("clone"), ""});
  // The clone must fail, and the shared auth log must hold no entry for the other host.
  EXPECT_FALSE(cloned.ok());
  EXPECT_EQ(AuthLog().find("127.0.0.2 "), std::string::npos) << AuthLog();
}

TEST_F(HttpTest, PlainHttpToAnotherHostIsRefusedBeforeGitRuns) {
  Service service = MakeService("pw");
  // A plain http URL to a non-loopback host is refused with kInsecureRemote. The .invalid name
  // never resolves, so a network attempt would end in a different error.
  Outcome refused = service.Clone(base::Context(), CloneParams{"http://example.invalid/data.git", dir_.Path("c"), ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, kInsecureRemote);
}

}  // namespace
}  // namespace corvane::gitsync
