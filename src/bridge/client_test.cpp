// The client's checks of the connection record, the maintenance marker, and
// starting the application on demand (with the test host as the application).
#include "bridge/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "bridge/bridge.h"
#include "bridge/instance.h"
#include "bridge/private_files.h"
#include "bridge/test_host_support.h"
#include "testing/temp_dir.h"

namespace corvane::bridge {
namespace {

using base::Json;
using namespace std::chrono_literals;

// The pid is spliced in unquoted, so cases can pass "0" or a reaped child's pid as a number.
std::string RecordWith(std::string_view url, std::string_view token, std::string_view pid) {
  return "{\"url\":\"" + std::string(url) + "\",\"token\":\"" + std::string(token) + "\",\"pid\":" + std::string(pid) +
         ",\"version\":\"1.2.2\"}";
}

class ClientTest : public ::testing::Test {
 protected:
  // The data folder must exist and be owner-only before each test, since Request refuses a folder
  // that others can write.
  void SetUp() override { ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0); }

  // The mode is set after writing, so the file's permissions do not depend on the umask. The
  // default 0600 gives a file that passes the client's permission check.
  std::string Write(std::string_view name, std::string_view bytes, unsigned mode = 0600) {
    std::string path = JoinPath(root_, name);
    corvane::testing::WriteFile(path, bytes);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Each test here that uses Call expects a failure, so the method name only has to be plausible.
  base::Result<Json> Call() { return Request(base::Context::Background(), root_, "get_state"); }

  corvane::testing::TempDir dir_{"corvane-client"};
  std::string root_ = dir_.Path("data");
  // 64 hex digits: a well-formed token, so each refusal case below differs from a good record in
  // one field only.
  const std::string token_ = std::string(64, 'a');
  // This test process is alive and this user's, so the liveness and owner checks pass and only the
  // field under test can fail.
  const std::string pid_ = std::to_string(::getpid());
};

TEST_F(ClientTest, RefusesRecordsThatNameAnythingButOurLoopbackServer) {
  struct Case {
    const char* name;
    std::string record;
    std::string_view message;
  };
  // The last case is 16,385 bytes, one over the limit, and fails on size with the shape message
  // before any parsing.
  const Case cases[] = {
      {"localhost", RecordWith("http://localhost:9", token_, pid_), kRecordMessage},
      {"63 digits", RecordWith("http://127.0.0.1:9", token_.substr(1), pid_), kRecordMessage},
      {"not hex", RecordWith("http://127.0.0.1:9", std::string(64, 'g'), pid_), kRecordMessage},
      {"https", RecordWith("https://127.0.0.1:9", token_, pid_), kRecordMessage},
      {"user info", RecordWith("http://u@127.0.0.1:9", token_, pid_), kRecordMessage},
      {"a path", RecordWith("http://127.0.0.1:9/x", token_, pid_), kRecordMessage},
      {"a query", RecordWith("http://127.0.0.1:9/?a", token_, pid_), kRecordMessage},
      {"port 0", RecordWith("http://127.0.0.1:0", token_, pid_), kRecordMessage},
      {"port 65536", RecordWith("http://127.0.0.1:65536", token_, pid_), kRecordMessage},
      {"pid 0", RecordWith("http://127.0.0.1:9", token_, "0"), kRecordMessage},
      {"too large", std::string(16385, ' '), kRecordShapeMessage},
  };
  for (const Case& c : cases) {
    Write(kInfoFile, c.record);
    auto answer = Call();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
    // A malformed record is not an absent application; Ensure starts something only when
    // Unavailable is true.
    EXPECT_FALSE(Unavailable(answer.error())) << c.name;
  }
}

TEST_F(ClientTest, NoRecordADeadProcessOrARefusedConnectionMeanNoApplication) {
  auto missing = Call();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Unavailable(missing.error())) << missing.error().message;

  // A record left behind by a process that has ended: its port may belong to
  // anyone by now, so the token is never sent.
  pid_t child = ::fork();
  // The child exits at once, and waitpid reaps it, so the recorded pid names no live process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  Write(kInfoFile, RecordWith("http://127.0.0.1:9", token_, std::to_string(child)));
  auto stale = Call();
  ASSERT_FALSE(stale);
  EXPECT_TRUE(Unavailable(stale.error()));
  EXPECT_EQ(stale.error().message, kNotRunningMessage);

  // Our own live pid with nothing listening on the port (9, discard).
  Write(kInfoFile, RecordWith("http://127.0.0.1:9/", token_, pid_));
  // A URL ending in a bare slash is accepted, unlike "/x" above, so this case fails only at the
  // connection.
  auto refused = Call();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Unavailable(refused.error())) << refused.error().message;
}

TEST_F(ClientTest, RefusesARecordOthersCouldHaveWritten) {
  // The content is valid; only the 0666 mode makes it refused.
  Write(kInfoFile, RecordWith("http://127.0.0.1:9", token_, pid_), 0666);
  auto file = Call();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, kFileTrustMessage);

  Write(kInfoFile, RecordWith("http://127.0.0.1:9", token_, pid_));
  // The file is good again, but the folder is opened to everyone. Ensure reports the same message
  // because CheckMaintenance passes a folder trust failure through unchanged.
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  auto folder = Call();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, kFolderTrustMessage);
  auto ensured = Ensure(base::Context::Background(), root_, "");
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message, kFolderTrustMessage);
}

TEST_F(ClientTest, MaintenanceMarker) {
  // Epoch milliseconds, the unit CheckMaintenance compares `expires` against.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  struct Case {
    const char* name;
    std::string marker;
    std::string_view message;  // empty: passes
  };
  // Only an expired marker passes. Zero, a non-number, bad JSON and an oversized file all read as
  // unreadable rather than as absent.
  const Case cases[] = {
      {"a minute ahead", "{\"expires\":" + std::to_string(now + 60000) + "}", kMaintenanceActive},
      {"expired", "{\"expires\":" + std::to_string(now - 60000) + "}", ""},
      {"zero", "{\"expires\":0}", kMaintenanceUnreadable},
      {"not a number", "{\"expires\":\"soon\"}", kMaintenanceUnreadable},
      {"not json", "{", kMaintenanceUnreadable},
      {"too large", "{\"expires\":1}" + std::string(16385, ' '), kMaintenanceUnreadable},
  };
  // A missing marker is not maintenance, so the check passes.
  EXPECT_TRUE(CheckMaintenance(root_));  // no marker
  for (const Case& c : cases) {
    Write(kMaintenanceFile, c.marker);
    auto checked = CheckMaintenance(root_);
    // An empty expected message stands for success, so both outcomes fit one comparison.
    EXPECT_EQ(checked ? "" : checked.error().message, c.message) << c.name;
  }
}

TEST_F(ClientTest, EnsureHoldsOffDuringMaintenanceAndStartsNothing) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Write(kMaintenanceFile, "{\"expires\":" + std::to_string(now + 60000) + "}");
  auto ensured = Ensure(base::Context::Background(), root_, CORVANE_BRIDGE_TEST_HOST);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message, kMaintenanceActive);
  // This gives a host time to create its lock file if one had been started; none may exist.
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(::access(JoinPath(root_, kInstanceLockFile).c_str(), F_OK), 0) << "an application was started";

  // Nothing answers in an unused folder, and with no executable Ensure cannot start anything.
  auto none = Ensure(base::Context::Background(), dir_.Path("other"), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoExecutableMessage);
}

TEST_F(ClientTest, EnsureStartsTheApplicationOnTheFolderItPolls) {
  // The host is started with no arguments, so it can only know the folder
  // from CORVANE_USER_DATA, which Ensure sets to the folder it polls.
  auto status = Ensure(base::Context::Background(), root_, CORVANE_BRIDGE_TEST_HOST);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->Get("product").AsString(), "corvane");
  const pid_t pid = static_cast<pid_t>(status->Get("pid").AsNumber());
  // The lock holder is the pid the status reports, so the started host serves the very folder
  // Ensure polled.
  EXPECT_EQ(LockHolderPid(root_), pid);
  // Running already: answered at once, nothing more started.
  auto again = Ensure(base::Context::Background(), root_, "/nonexistent");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Get("pid"), status->Get("pid"));
  // The host is stopped and awaited for up to 30 s so it does not outlive the test's temporary
  // folder.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
}

TEST_F(ClientTest, EnsureStopsWaitingWhenTheApplicationExits) {
  // The script exits with status 3 without ever answering. The reaper marks it exited, so Ensure
  // gives up well before start_wait's 35 s.
  const std::string script = Write("exits.sh", "#!/bin/sh\nexit 3\n", 0700);
  const auto started = std::chrono::steady_clock::now();
  auto status = Ensure(base::Context::Background(), root_, script);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, kExitedMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // posix_spawn fails for a missing file, and the error text names the path.
  auto missing = Ensure(base::Context::Background(), root_, dir_.Path("no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no-such-program"), std::string::npos) << missing.error().message;
}

}  // namespace
}  // namespace corvane::bridge
