// The `rpc` command against a separate process serving the bridge with a
// real core (the bridge's test host), and the application locator it uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/json_reader.h"
#include "bridge/bridge.h"
#include "bridge/locator.h"
#include "bridge/test_host_support.h"
#include "command/commands.h"
#include "testing/temp_dir.h"

namespace corvane::command {
namespace {

using base::Json;

// Holds one run of the command: its exit code and everything it wrote to out and err.
struct Ran {
  int code;
  std::string out;
  std::string err;
};

// Flushes and rewinds the file so everything written to it can be read back from the start. It
// then closes the file, so each file can be drained only once.
std::string Drain(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Runs the command with a background context, capturing out and err in temporary files that Drain
// reads and closes.
Ran Rpc(const CommandArgs& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = RpcCommand(base::Context::Background(), args, out, err);
  return {code, Drain(out), Drain(err)};
}

// Failure output is expected to be JSON with an "error" field. When err does not parse, the raw
// text is returned so the assertions still show it.
std::string ErrorOf(const Ran& ran) {
  auto parsed = base::ReadJson(ran.err);
  return parsed ? parsed->Get("error").AsString() : ran.err;
}

// The test host serves the bridge for root, so these calls need no start-up, and --no-start makes
// sure none is attempted.
TEST(RpcCommandTest, ForwardsOneCallToTheRunningApplication) {
  corvane::testing::TempDir dir("corvane-rpc");
  const std::string root = dir.Path("data");
  bridge::testing::Host host(root);
  ASSERT_TRUE(host.ready());

  Ran state = Rpc({"--data-dir", root, "--method", "get_state", "--no-start"});
  ASSERT_EQ(state.code, 0) << state.err;
  auto parsed = base::ReadJson(state.out);
  ASSERT_TRUE(parsed) << state.out;
  EXPECT_TRUE(parsed->Get("workspace").IsObject());
  // The result is printed as one JSON object followed by a line feed.
  EXPECT_TRUE(state.out.ends_with("}\n"));

  // The application's own error, as the command's error.
  Ran failed = Rpc({"--data-dir", root, "--method", "get_job", "--params", R"({"id":"nope"})"});
  // The application's error from get_job for an unknown id becomes exit code 1 with a non-empty
  // error message.
  EXPECT_EQ(failed.code, 1);
  EXPECT_FALSE(ErrorOf(failed).empty());

  // Covers an array, JSON null and unparseable text. Each must be refused before any call reaches
  // the application.
  for (const char* params : {"[1]", "null", "{"}) {
    Ran bad = Rpc({"--data-dir", root, "--method", "get_state", "--params", params});
    EXPECT_EQ(bad.code, 1) << params;
    EXPECT_EQ(ErrorOf(bad), "params는 JSON 객체여야 합니다") << params;
  }
}

// The executable variable points at a real host. Even so, --no-start must fail without launching
// it, so the data folder it would create must not exist.
TEST(RpcCommandTest, NoStartWithNoApplicationStartsNothing) {
  corvane::testing::TempDir dir("corvane-rpc");
  ::setenv("CORVANE_EXECUTABLE", CORVANE_BRIDGE_TEST_HOST, 1);
  Ran ran = Rpc({"--data-dir", dir.Path("data"), "--method", "get_state", "--no-start"});
  ::unsetenv("CORVANE_EXECUTABLE");
  EXPECT_EQ(ran.code, 1);
  // The error names "native-bridge.json", the file the bridge looks for in the data folder.
  EXPECT_NE(ErrorOf(ran).find("native-bridge.json"), std::string::npos) << ran.err;
  struct stat st{};
  // A stat that succeeds on the data folder would mean a host process was launched and created it.
  EXPECT_NE(::stat(dir.Path("data").c_str(), &st), 0) << "something was started";
}

// Without --no-start, the command launches the host named by CORVANE_EXECUTABLE and then makes the
// "__kiv_status" call on it.
TEST(RpcCommandTest, StartsTheApplicationWhenNoneRuns) {
  corvane::testing::TempDir dir("corvane-rpc");
  const std::string root = dir.Path("data");
  ::setenv("CORVANE_EXECUTABLE", CORVANE_BRIDGE_TEST_HOST, 1);
  Ran ran = Rpc({"--data-dir", root, "--method", "__kiv_status"});
  ::unsetenv("CORVANE_EXECUTABLE");
  ASSERT_EQ(ran.code, 0) << ran.err;
  auto status = base::ReadJson(ran.out);
  ASSERT_TRUE(status);
  // The reported pid must be a separate, positive process, which shows that the command really
  // launched one.
  const pid_t pid = static_cast<pid_t>(status->Get("pid").AsNumber());
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, ::getpid());
  ::kill(pid, SIGTERM);
  // Polls every 20 ms with a signal-0 kill until the process is gone or 30 seconds have passed, so
  // the launched host does not outlive the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Each step changes one input, such as an argument, the path file, its mode or the environment
// variable, and checks which candidate LocateGui picks.
TEST(LocatorTest, FindsTheApplicationInItsOrderOfPlaces) {
  corvane::testing::TempDir dir("corvane-locate");
  const std::string data = dir.Path("data");
  // The files are empty; LocateGui only needs them to exist at these paths.
  const std::string app = dir.Write("install/bin/corvane", "");
  const std::string cli = dir.Write("install/bin/corvane-cli", "");
  const std::string other = dir.Write("elsewhere/corvane", "");
  // The data folder is given mode 0700 and a file so the application-path.txt cases below can be
  // set up in it.
  dir.Write("data/.keep", "");
  ::chmod(data.c_str(), 0700);
  ::unsetenv("CORVANE_EXECUTABLE");

  // Beside the own executable, then in the parent folder of that.
  EXPECT_EQ(bridge::LocateGui(data, cli), app);
  // The search goes one folder up from the executable's own folder, so "install/bin/sub" finds the
  // application in "install/bin".
  EXPECT_EQ(bridge::LocateGui(data, dir.Path("install/bin/sub/corvane-cli")), app);
  // With no executable path and no other source, nothing is found.
  EXPECT_EQ(bridge::LocateGui(data, ""), "");
  // A registered path whose file does not exist is skipped, and the next one that does is
  // returned.
  std::vector<std::string> registered = {dir.Path("missing/corvane"), other};
  EXPECT_EQ(bridge::LocateGui(data, "", registered), other);

  // application-path.txt with a byte-order mark and a line feed wins over
  // the executable's folder; one naming a folder, or writable by others, is
  // passed over.
  const std::string path_file = dir.Write("data/application-path.txt", "\xEF\xBB\xBF" + other + "\n");
  ::chmod(path_file.c_str(), 0600);
  // The byte-order mark and trailing line feed are stripped, and a 0600 file naming "other"
  // overrides the executable's folder.
  EXPECT_EQ(bridge::LocateGui(data, cli), other);
  ::chmod(path_file.c_str(), 0622);
  // Mode 0622 adds group and other write, so the file is ignored and the search falls back to
  // "install/bin".
  EXPECT_EQ(bridge::LocateGui(data, cli), app);
  // The file now names a folder instead of a file, so it is passed over.
  dir.Write("data/application-path.txt", dir.Path("elsewhere"));
  ::chmod(path_file.c_str(), 0600);
  EXPECT_EQ(bridge::LocateGui(data, cli), app);

  // CORVANE_EXECUTABLE comes first, unless it names a command-line-only build.
  ::setenv("CORVANE_EXECUTABLE", other.c_str(), 1);
  // The environment variable beats both the path file and the executable's folder.
  EXPECT_EQ(bridge::LocateGui(data, cli), other);
  ::setenv("CORVANE_EXECUTABLE", cli.c_str(), 1);
  // Naming the command-line build itself is rejected, and the normal search applies.
  EXPECT_EQ(bridge::LocateGui(data, cli), app);
  ::unsetenv("CORVANE_EXECUTABLE");

  // Each of these names, in any case and with a space, hyphen or ".exe", counts as a command-line
  // build and not as an application.
  for (const char* name : {"corvane-cli", "Corvane CLI.exe", "CORVANE-CLI.EXE", "corvane cli"}) {
    const std::string path = dir.Write(std::string("names/") + name, "");
    EXPECT_FALSE(bridge::GuiCandidate(path)) << name;
  }
  // Surrounding spaces and a CR LF are trimmed before the path is checked.
  EXPECT_EQ(bridge::GuiCandidate("  " + app + "\r\n"), app);
  // A value that is only white space is no candidate.
  EXPECT_FALSE(bridge::GuiCandidate(" \n"));
}

}  // namespace
}  // namespace corvane::command
