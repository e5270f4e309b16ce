// The runner against a fake `git` (a shell script written by the test): only a
// fake can show exactly which environment and arguments Git received, output
// at the 16 MiB edge, a grandchild holding the pipes past the deadline, and
// that credentials never reach the command line.
#include "gitsync/runner.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::gitsync {
namespace {

using ::corvane::testing::TempDir;

// The last argument picks what the fake does; it records its argv and
// environment in the working folder first.
constexpr std::string_view kFakeGit = R"(#!/bin/sh
if [ "$1" = "--version" ]; then echo "git version ${FAKE_VERSION:-2.39.5}"; exit 0; fi
for a in "$@"; do printf '%s\n' "$a"; done > argv.txt
env > env.txt
for last in "$@"; do :; done
case "$last" in
  bytes=*) head -c "${last#bytes=}" /dev/zero ;;
  errbytes=*) head -c "${last#errbytes=}" /dev/zero >&2 ;;
  hang) sleep 30 & sleep 30 ;;
  echo-header) printf 'fatal: %s\n' "$GIT_CONFIG_VALUE_0" >&2; exit 128 ;;
  quiet-fail) exit 128 ;;
  fail) echo "  fatal: no  " >&2; exit 1 ;;
esac
exit 0
)";

// Each test gets a fresh temporary folder holding the fake git as bin/git, made executable in
// SetUp.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git_ = dir_.Write("bin/git", kFakeGit);
    ::chmod(git_.c_str(), 0755);
  }
  // Each runner points at the fake and at a private root inside the temp folder, with a 1.5 s
  // limit so the hang tests end quickly.
  Runner MakeRunner(CredentialsCallback credentials = nullptr) {
    Config config;
    config.git_executable = git_;
    config.private_root = dir_.Path("private");
    config.credentials = std::move(credentials);
    config.time_limit = std::chrono::milliseconds(1500);
    return Runner(std::move(config));
  }
  // Runs "status" followed by the mode word, so the fake acts on the last argument and "status" is
  // second to last in argv.txt. The fake writes its files into dir_ because the request runs
  // there.
  RunRequest Request(std::string last, std::string url = {}) {
    RunRequest request;
    request.folder = dir_.path();
    request.arguments = {"status", std::move(last)};
    request.remote_url = std::move(url);
    return request;
  }
  // Splits a file written by the fake into its newline-ended lines, without the newlines.
  std::vector<std::string> Lines(std::string_view name) {
    std::vector<std::string> lines;
    std::string text = dir_.Read(name);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // A callback that returns the same credential for any key and URL.
  static CredentialsCallback Saved(std::string user, std::string password) {
    return [=](const base::Context&, std::string_view, std::string_view) -> base::Result<Credential> {
      return Credential{user, password};
    };
  }
  TempDir dir_;
  std::string git_;
};

// The variables are set before the first Run because the environment is captured during
// preparation, which Run triggers; the mixed-case git_trace and Gcm_Interactive show that the
// filter ignores case.
TEST_F(RunnerTest, SealedEnvironmentAndFixedOverrides) {
  ::setenv("GIT_DIR", "/elsewhere", 1);
  ::setenv("git_trace", "1", 1);
  ::setenv("Gcm_Interactive", "always", 1);
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  Runner runner = MakeRunner();
  auto ran = runner.Run(base::Context(), Request("noop"));
  ::unsetenv("GIT_DIR");
  ::unsetenv("git_trace");
  ::unsetenv("Gcm_Interactive");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(ran) << ran.error().message;

  const std::vector<std::string> env = Lines("env.txt");
  const auto has = [&](std::string_view entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_FALSE(has("GIT_DIR=/elsewhere"));
  EXPECT_FALSE(has("git_trace=1"));
  EXPECT_FALSE(has("Gcm_Interactive=always"));
  EXPECT_TRUE(has("http_proxy=http://127.0.0.1:9"));  // names keep their case
  for (const char* entry : {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "SSH_ASKPASS=",
                            "GIT_MERGE_AUTOEDIT=no", "LC_ALL=C", "GIT_ALLOW_PROTOCOL=file:http:https:ssh",
                            "GIT_LITERAL_PATHSPECS=1",
                            "GIT_SSH_COMMAND=ssh -oBatchMode=yes -oPermitLocalCommand=no"}) {
    EXPECT_TRUE(has(entry)) << entry;
  }
  // GIT_CONFIG_GLOBAL points at the runner's own empty file under the private root.
  EXPECT_TRUE(has("GIT_CONFIG_GLOBAL=" + dir_.Path("private/empty.gitconfig")));
  EXPECT_TRUE(std::is_sorted(runner.environment().begin(), runner.environment().end()));

  // The fixed overrides open the command line in this order, before the request's arguments.
  const std::vector<std::string> argv = Lines("argv.txt");
  const std::vector<std::string> expected_head = {
      "-c", "core.hooksPath=" + dir_.Path("private/empty-hooks"), "-c", "credential.helper=", "-c",
      "core.fsmonitor=false", "-c", "core.attributesFile=" + dir_.Path("private/empty.attributes")};
  ASSERT_GE(argv.size(), expected_head.size());
  EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), argv.begin()));
  EXPECT_EQ(argv[argv.size() - 2], "status");
  for (const std::string& arg : argv) EXPECT_EQ(arg.find("schannel"), std::string::npos) << arg;
  EXPECT_EQ(dir_.Read("private/empty.gitconfig"), "");
}

TEST_F(RunnerTest, CredentialsTravelOnlyInConfigurationVariables) {
  // With an empty username, the header must carry the Base64 of git:s3cret.
  Runner runner = MakeRunner(Saved("", "s3cret"));
  auto ran = runner.Run(base::Context(), Request("noop", "https://example.test/team/data.git"));
  ASSERT_TRUE(ran) << ran.error().message;
  const std::string header = "Authorization: Basic " + std::string("Z2l0OnMzY3JldA==");  // git:s3cret
  const std::vector<std::string> env = Lines("env.txt");
  const auto has = [&](std::string_view entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("GIT_CONFIG_KEY_0=http.https://example.test/team/data.git.extraHeader"));
  EXPECT_TRUE(has("GIT_CONFIG_VALUE_0=" + header));
  EXPECT_TRUE(has("GIT_CONFIG_KEY_1=http.https://example.test/team/data.git.followRedirects"));
  EXPECT_TRUE(has("GIT_CONFIG_VALUE_1=false"));
  // Neither the password nor its Base64 form may appear among the arguments.
  EXPECT_EQ(dir_.Read("argv.txt").find("s3cret"), std::string::npos);
  EXPECT_EQ(dir_.Read("argv.txt").find("Z2l0OnMzY3JldA"), std::string::npos);

  // Git echoing the header: redacted in the message and in details.
  auto echoed = runner.Run(base::Context(), Request("echo-header", "https://example.test/team/data.git"));
  // The fake prints GIT_CONFIG_VALUE_0, the full header, to stderr and exits 128, so the whole
  // header must already be replaced when the message and details are built.
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error().code, kGitCommand);
  EXPECT_EQ(echoed.error().message, "fatal: [REDACTED]");
  EXPECT_EQ(echoed.error().details.Get("stderr").AsString(), "fatal: [REDACTED]\n");
  EXPECT_EQ(echoed.error().details.Get("exitCode").AsNumber(), 128);
}

TEST_F(RunnerTest, CredentialCases) {
  struct Case {
    const char* name;
    std::string url;
    CredentialsCallback callback;
    std::string_view code;  // empty: success
    bool header;            // credentials were added
  };
  // The counting callback is used only by the ssh and local-path cases, so calls staying at 0
  // shows that no lookup happens for them.
  int calls = 0;
  const CredentialsCallback counting = [&](const base::Context&, std::string_view, std::string_view)
      -> base::Result<Credential> {
    ++calls;
    return Credential{"u", "p"};
  };
  const std::vector<Case> cases = {
      {"ssh never asks", "ssh://git@example.test/a.git", counting, "", false},
      {"local path never asks", "/srv/a.git", counting, "", false},
      {"empty password adds nothing", "https://example.test/a.git", Saved("u", ""), "", false},
      {"callback error", "https://example.test/a.git",
       [](const base::Context&, std::string_view, std::string_view) -> base::Result<Credential> {
         return base::Fail("locked");
       },
       kGitAuth, false},
      {"line feed in password", "https://example.test/a.git", Saved("u", "a\nb"), kInvalidCredential, false},
      {"NUL in user", "https://example.test/a.git", Saved(std::string("u\0x", 3), "p"), kInvalidCredential, false},
      {"plain http elsewhere", "http://example.test/a.git", Saved("u", "p"), kInsecureRemote, false},
      {"plain http on loopback", "HTTP://127.0.0.1:8080/a.git", Saved("u", "p"), "", true},
      {"https in capitals", "HTTPS://example.test/a.git", Saved("u", "p"), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that a case failing before Git runs cannot be judged by the previous case's file.
    std::remove(dir_.Path("env.txt").c_str());
    // A fresh Runner for each case, since the callback is fixed at construction.
    Runner runner = MakeRunner(c.callback);
    auto ran = runner.Run(base::Context(), Request("noop", c.url));
    if (c.code.empty()) {
      ASSERT_TRUE(ran) << ran.error().message;
      // GIT_CONFIG_COUNT appears only when a header was added.
      EXPECT_EQ(dir_.Read("env.txt").find("GIT_CONFIG_COUNT") != std::string::npos, c.header);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().code, c.code);
    }
  }
  EXPECT_EQ(calls, 0);
}

// Exactly kOutputLimit bytes passes; one byte more on either stdout or stderr fails with
// kGitOutputLimit.
TEST_F(RunnerTest, OutputBoundAtItsExactEdge) {
  Runner runner = MakeRunner();
  auto at_limit = runner.Run(base::Context(), Request("bytes=" + std::to_string(kOutputLimit)));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->out.size(), kOutputLimit);
  for (const char* mode : {"bytes=", "errbytes="}) {
    auto over = runner.Run(base::Context(), Request(mode + std::to_string(kOutputLimit + 1)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, kGitOutputLimit);
  }
}

// Exit 1 fails by default and passes once it is listed; stderr is trimmed into the message, and a
// silent failure gets the fixed message with its exit code.
TEST_F(RunnerTest, ExitCodesAndMessages) {
  Runner runner = MakeRunner();
  RunRequest fail = Request("fail");
  auto failed = runner.Run(base::Context(), fail);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "fatal: no");
  fail.accepted_exit_codes = {0, 1};
  EXPECT_TRUE(runner.Run(base::Context(), fail));
  auto quiet = runner.Run(base::Context(), Request("quiet-fail"));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message, "Git 작업이 완료되지 않았습니다 (128).");
}

// The fake puts one sleep in the background and waits on another, so a grandchild keeps the output
// pipes open past the deadline; the run must still end as a timeout within 2.5 s of the 1.5 s
// limit.
TEST_F(RunnerTest, DeadlineWithGrandchildHoldingPipesEndsPromptly) {
  Runner runner = MakeRunner();  // 1.5 s limit
  const auto start = std::chrono::steady_clock::now();
  auto ran = runner.Run(base::Context(), Request("hang"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, kGitTimeout);
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 2500));
}

// Cancelling the parent context after 200 ms is reported with the same kGitTimeout code as a
// deadline.
TEST_F(RunnerTest, CancelEndsTheRunAsTimeout) {
  Runner runner = MakeRunner();
  const base::Context context = base::Context::WithCancel(base::Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    context.Cancel();
  });
  auto ran = runner.Run(context, Request("hang"));
  canceller.join();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, kGitTimeout);
}

// A missing executable fails twice with the same code and message; the second failure comes from
// the remembered preparation.
TEST_F(RunnerTest, PreparationFailuresAreRemembered) {
  Config config;
  config.git_executable = dir_.Path("missing/git");
  config.private_root = dir_.Path("private");
  Runner missing(config);
  for (int i = 0; i < 2; ++i) {
    auto ran = missing.Run(base::Context(), Request("noop"));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, kGitExecution);
    EXPECT_EQ(ran.error().message, kNoGitMessage);
  }
  ::setenv("FAKE_VERSION", "2.20.1", 1);
  // FAKE_VERSION survives the environment filter, so the fake reports 2.20.1, below the 2.31
  // minimum, during preparation.
  Runner old = MakeRunner();
  auto ran = old.Run(base::Context(), Request("noop"));
  ::unsetenv("FAKE_VERSION");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, kGitExecution);
}

// Boundaries: a 160-byte name passes and a 161-byte one fails; a blank name, '<', two '@', a space
// or no '@' each fail; an email of 250 + 5 = 255 bytes exceeds 254.
TEST(AuthorArgsTest, Rules) {
  struct Case {
    std::string name, email;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"  Kim  ", "kim@example.test", true},
      {std::string(160, 'a'), "a@b", true},
      {std::string(161, 'a'), "a@b", false},
      {"   ", "a@b", false},
      {"a<b", "a@b", false},
      {"Kim", "a@b@c", false},
      {"Kim", "a b@c", false},
      {"Kim", "nobody", false},
      {"Kim", std::string(250, 'a') + "@b.cd", false},
  };
  for (const Case& c : cases) {
    auto args = AuthorArgs(c.name, c.email);
    EXPECT_EQ(args.has_value(), c.ok) << c.name << " " << c.email;
  }
  // Indices 1 and 3 are the values after each -c; empty inputs give the defaults, and the name
  // comes back trimmed.
  auto defaults = AuthorArgs("", "");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)[1], "user.name=Corvane");
  EXPECT_EQ((*defaults)[3], "user.email=" + std::string(kPlaceholderEmail));
  EXPECT_EQ((*AuthorArgs("  Kim  ", "k@x"))[1], "user.name=Kim");
}

}  // namespace
}  // namespace corvane::gitsync
