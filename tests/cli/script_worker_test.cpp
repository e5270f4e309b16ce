// The script worker as a sandbox, each case against the real executable: the
// parent side (RunIsolated) spawning `corvane --script-worker`, and the
// child's confinement.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "platform/process.h"
#include "process.h"
#include "scripting/worker.h"

namespace corvane {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scripting::Context;
using scripting::Result;

// The message for a script stopped inside the child at its own deadline.
constexpr std::string_view kDeadline = "스크립트 실행을 취소했거나 제한 시간을 초과했습니다";
// The message for a worker that the parent stopped at its deadline.
constexpr std::string_view kWorkerDeadline = "스크립트 작업자를 취소했거나 제한 시간을 초과했습니다";
// The message for a worker that ended by itself, as with the memory bomb.
constexpr std::string_view kWorkerEnded = "스크립트 작업자가 종료됐습니다. 메모리 제한 또는 실행 오류를 확인하세요";

// A minimal pre-request context for a GET to loopback. timeout_ms is left at 0 unless given.
Context Pre(std::int64_t timeout_ms = 0) {
  Context input;
  input.phase = "pre";
  input.request = Json::Object({{"method", "GET"}, {"url", "http://127.0.0.1/"}, {"headers", Json::Array()}});
  input.timeout_ms = timeout_ms;
  return input;
}

Result Isolated(std::string_view code, const Context& input = Pre()) {
  return scripting::RunIsolated(base::Context::Background(), CORVANE_EXECUTABLE_PATH, code, input);
}

// Runs the worker on a raw input document; returns its exit code.
int RawWorker(const std::string& input, std::string* out = nullptr) {
  platform::ProcessOptions options;
  options.program = CORVANE_EXECUTABLE_PATH;
  options.arguments = {"--script-worker"};
  options.input = input;
  options.stderr_mode = platform::StreamMode::kDiscard;
  auto run = platform::RunProcess(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20)),
                                  options);
  if (!run) return -100;
  if (out) *out = run->out;
  return run->Exited() ? run->exit_code : -run->term_signal;
}

// A secret value is passed under a private key. The log and the preview must redact it, while the
// changes handed back to the parent keep the new value as set.
TEST(ScriptWorkerTest, ResultsComeBackFromTheChild) {
  Context input = Pre();
  input.environment = Json::Object({{"base", "http://127.0.0.1"}});
  input.secrets["__kiv_private_0"] = "private-value-42";
  Result result = Isolated(
      "console.log('value private-value-42');\n"
      "pm.test('passes', () => pm.expect(1).to.equal(1));\n"
      "pm.test('fails', () => pm.expect(1).to.equal(2));\n"
      "pm.environment.set('authToken', 'tok-123456');",
      input);
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.tests.size(), 2u);
  EXPECT_TRUE(result.tests[0].passed);
  EXPECT_FALSE(result.tests[1].passed);
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].message, "value [REDACTED]");
  EXPECT_EQ(result.changes.environment.Get("authToken").AsString(), "tok-123456") << "private changes unscrubbed";
  EXPECT_EQ(result.preview.environment.Get("authToken").AsString(), "[REDACTED]");

  Result failed = Isolated("console.log('before');\nthrow new Error('bad private-value-42');", input);
  EXPECT_EQ(failed.error, "스크립트 오류: Error: bad [REDACTED] (workspace-script.js:2)");
  ASSERT_EQ(failed.logs.size(), 1u) << "what was recorded before the failure comes back";
}

// Each of these is refused by the parent before any child is started: a sendRequest hook, one byte
// over kMaxScriptBytes, a timeout of 5001 ms, and a missing executable.
TEST(ScriptWorkerTest, ParentChecksBeforeStarting) {
  Context hook = Pre();
  hook.send_request = [](const base::Context&, const Json&) -> base::Result<Json> { return Json(); };
  EXPECT_EQ(Isolated("1", hook).error, "CompatibilityError: 분리된 스크립트 작업자는 pm.sendRequest 훅을 지원하지 않습니다");
  EXPECT_EQ(Isolated(std::string(scripting::kMaxScriptBytes + 1, ' ')).error, "스크립트는 최대 256KiB입니다");
  EXPECT_EQ(Isolated("1", Pre(5001)).error, "스크립트 제한 시간은 10~5000ms입니다");
  Result missing = scripting::RunIsolated(base::Context::Background(), "/nonexistent/corvane", "1", Pre());
  EXPECT_EQ(missing.error, "스크립트 작업자를 시작하지 못했습니다");
}

TEST(ScriptWorkerTest, HostileScriptsEndWithTheirMessages) {
  struct Case {
    std::string name;
    std::string code;
    std::int64_t timeout_ms;
    std::string_view error;
    std::chrono::milliseconds at_least, at_most;
  };
  // Each case gives its expected error and a window for the elapsed time. For the backtracking
  // case, the 10 ms limit plus the parent's 2 s grace gives at least 2000 ms.
  const Case cases[] = {
      {"endless loop, interrupted inside the child", "while (true) {}", 10, kDeadline, {0ms}, {1500ms}},
      // The engine's regular expressions cannot be interrupted: the parent
      // kills the child at the limit plus 2 s.
      {"catastrophic backtracking", "/(a+)+$/.test('a'.repeat(40) + 'b');", 10, kWorkerDeadline, {2000ms}, {4000ms}},
      {"memory bomb", "const a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length);", 5000, kWorkerEnded, {0ms},
       {6000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Clock::now();
    Result result = Isolated(c.code, Pre(c.timeout_ms));
    auto took = Clock::now() - started;
    EXPECT_EQ(result.error, c.error);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
  }
}

// The worker itself exits with 137. A kill by signal would show here as a negative value instead.
TEST(ScriptWorkerTest, MemoryBombExitsWith137) {
  std::string input = R"({"version":1,"code":"const a = []; for (;;) a.push('y'.repeat(1 << 20) + a.length);",)"
                      R"("context":{"phase":"pre"},"secrets":{},"timeoutMS":5000})";
  EXPECT_EQ(RawWorker(input), 137);
}

// Input is parsed strictly: an unknown member at either level, another version, a trailing second
// document, broken JSON or no input at all each end the worker with code 2 and nothing on standard
// output.
TEST(ScriptWorkerTest, MalformedInputEndsTheChildWithExit2) {
  const std::pair<std::string, std::string> cases[] = {
      {"unknown member", R"({"version":1,"code":"1","context":{},"secrets":{},"timeoutMS":0,"extra":1})"},
      {"unknown context member", R"({"version":1,"code":"1","context":{"phase":"pre","x":1},"secrets":{},"timeoutMS":0})"},
      {"version 2", R"({"version":2,"code":"1","context":{},"secrets":{},"timeoutMS":0})"},
      {"two documents", R"({"version":1,"code":"1","context":{},"secrets":{},"timeoutMS":0} {})"},
      {"not JSON", "{"},
      {"empty", ""},
  };
  for (const auto& [name, input] : cases) {
    std::string out;
    EXPECT_EQ(RawWorker(input, &out), 2) << name;
    EXPECT_EQ(out, "") << name;
  }
  std::string out;
  // As a control, the same shape without the faults exits 0 and writes a result that contains
  // privateChanges.
  EXPECT_EQ(RawWorker(R"({"version":1,"code":"1","context":{"phase":"pre"},"secrets":{},"timeoutMS":0})", &out), 0);
  EXPECT_NE(out.find("\"privateChanges\""), std::string::npos);
}

// Spawns the worker with one descriptor of ours left inheritable and a
// script that runs for a while; returns its pid and the pipe ends.
struct Spawned {
  // The child's pid, the write end of its standard input, and the read end of its standard output.
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};
// The pipes are made without close-on-exec, so the child starts out holding all four pipe ends
// besides 0 and 1, along with any other inheritable descriptor. It also gets an empty environment.
// With `via_shell`, the command runs under /bin/sh -c, and the executable's path is passed as $0.
Spawned SpawnWorker(const char* via_shell = nullptr) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string exe = CORVANE_EXECUTABLE_PATH;
  std::vector<std::string> args = via_shell ? std::vector<std::string>{"/bin/sh", "-c", via_shell, exe}
                                            : std::vector<std::string>{exe, "--script-worker"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  char* envp[] = {nullptr};
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps only the ends that feed the child and read from it.
  return Spawned{pid, in[1], out[0]};
}

// Lists the descriptor numbers under /proc/<pid>/fd, leaving out "." and "..". The result is empty
// when the process is gone.
std::set<std::string> OpenDescriptors(pid_t pid) {
  std::set<std::string> names;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

// The state letter sits two characters after the last ')' in /proc/<pid>/stat, because the command
// name may itself contain ')'. A missing file, or the state Z (zombie), counts as not alive.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(ScriptWorkerTest, ChildHoldsOnlyTheStandardDescriptors) {
  // The descriptor is inheritable, so the child receives it unless the worker closes it.
  int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  Spawned child = SpawnWorker();
  // The script runs for about 800 ms, so the sample taken 300 ms in finds the worker still
  // running.
  std::string input = R"({"version":1,"code":"const end = Date.now() + 800; while (Date.now() < end) {}",)"
                      R"("context":{"phase":"pre"},"secrets":{},"timeoutMS":3000})";
  ASSERT_EQ(::write(child.in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(child.in);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Only 0, 1 and 2 may remain, although the child started with the extra descriptor and the pipe
  // ends.
  EXPECT_EQ(OpenDescriptors(child.pid), (std::set<std::string>{"0", "1", "2"}));
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(child.out);
  ::close(leaked);
}

TEST(ScriptWorkerTest, ChildDiesWithItsParent) {
  // A shell starts the worker (reading our pipe, so it waits) and prints its
  // pid; killing the shell must take the worker with it.
  // (An asynchronous command's input is /dev/null unless redirected from
  // another descriptor.)
  Spawned shell = SpawnWorker("exec 3<&0; \"$0\" --script-worker <&3 & echo $!; wait");
  std::string line;
  char c;
  while (::read(shell.out, &c, 1) == 1 && c != '\n') line += c;
  // The shell prints the background worker's pid as its first line.
  pid_t worker = static_cast<pid_t>(std::stoi(line));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(Alive(worker));
  ::kill(shell.pid, SIGKILL);
  ::waitpid(shell.pid, nullptr, 0);
  // The worker has up to 3 s to go away after its parent is killed.
  auto until = Clock::now() + std::chrono::seconds(3);
  while (Alive(worker) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Alive(worker));
  ::close(shell.in);
  ::close(shell.out);
}

// Counts the processes whose parent pid, the second field after the last ')' in /proc/<pid>/stat,
// is ours. A child that exited but was never reaped stays a zombie with our pid as its parent, so
// it is counted too.
std::size_t ChildrenOfThisProcess() {
  std::size_t count = 0;
  std::string self = std::to_string(::getpid());
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == self) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Four threads run 50 scripts each, 200 in all. Every tenth run (i % 10 == 9) is an endless loop
// with a 10 ms limit, which must end with kDeadline. The other runs must succeed.
TEST(ScriptWorkerTest, NoChildIsLeftAfterManyRuns) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Result r = Isolated(i % 10 == 9 ? "while (true) {}" : "pm.test('t', () => {});", Pre(i % 10 == 9 ? 10 : 0));
        if (r.error.empty() || r.error == kDeadline) ++ok;
      }
      (void)t;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 200);
  // Once every run has returned, no child, running or unreaped, may be left.
  EXPECT_EQ(ChildrenOfThisProcess(), 0u);
}

TEST(ScriptWorkerTest, ConfinedChildCannotOpenFilesSocketsOrPrograms) {
  // The probe program's output must match the expected text exactly, and it must exit 0.
  auto run = testing::RunProcess(CONFINE_PROBE_PATH, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string expected =
      "open 1\nopenat 1\nsocket 1\nunix-socket 1\nfork 1\nexecve 1\nread-stdout 1\nenvironment 0\n";
  EXPECT_EQ(run.out, expected);
}

}  // namespace
}  // namespace corvane
