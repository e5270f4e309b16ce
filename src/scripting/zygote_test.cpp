// Workers forked by the zygote, against the real zygote of the test worker
// executable: each is a fresh, confined copy; hostile scripts, cancels and
// deadlines end it with the worker's messages; the zygote's death or absence
// costs no script; nothing outlives its owner.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "base/json.h"
#include "scripting/worker.h"
#include "scripting/worker_test_util.h"
#include "scripting/zygote.h"
#include "testing/temp_dir.h"

namespace corvane::scripting {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kWorker = CORVANE_TEST_WORKER_PATH;
constexpr std::string_view kDeadline = "스크립트 실행을 취소했거나 제한 시간을 초과했습니다";
constexpr std::string_view kWorkerDeadline = "스크립트 작업자를 취소했거나 제한 시간을 초과했습니다";
constexpr std::string_view kWorkerEnded = "스크립트 작업자가 종료됐습니다. 메모리 제한 또는 실행 오류를 확인하세요";

Context Pre(std::int64_t timeout_ms = 0) {
  Context input;
  input.phase = "pre";
  input.request = Json::Object({{"method", "GET"}, {"url", "http://127.0.0.1/"}, {"headers", Json::Array()}});
  input.timeout_ms = timeout_ms;
  return input;
}

Result Step(std::string_view code, const Context& input = Pre(), const base::Context& context = {}) {
  return RunIsolated(context, code, input, StartedWorker::Start(kWorker));
}

// Waits until `check` holds or `limit` passes; returns whether it held.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds limit = 3000ms) {
  auto until = Clock::now() + limit;
  while (!check()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string StatusOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ZygoteTest, EachStepGetsAFreshCopy) {
  // A global left by one script, or the engine's random sequence, must not
  // reach the next: every child is a copy of the zygote's unused engine.
  std::set<std::string> randoms;
  pid_t zygote = 0;
  for (int i = 0; i < 3; ++i) {
    Result result = Step(
        "pm.environment.set('seen', typeof leaked); leaked = 1;"
        "pm.environment.set('r', String(Math.random()));"
        "pm.test('chai is loaded', () => pm.expect([1, 2]).to.deep.equal([1, 2]));");
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.changes.environment.Get("seen").AsString(), "undefined");
    randoms.insert(result.changes.environment.Get("r").AsString());
    ASSERT_EQ(result.tests.size(), 1u);
    EXPECT_TRUE(result.tests[0].passed);
    if (i == 0) zygote = ZygotePid(kWorker);
    EXPECT_NE(zygote, 0) << "served by the zygote";
    EXPECT_EQ(ZygotePid(kWorker), zygote) << "by the same one";
  }
  EXPECT_EQ(randoms.size(), 3u);
  EXPECT_TRUE(NoWorkersLeft(kWorker));
}

TEST(ZygoteTest, ForkedChildIsConfinedAndLeadsItsOwnGroup) {
  std::unique_ptr<ZygoteChild> first = ZygoteChild::Fork(kWorker);
  std::unique_ptr<ZygoteChild> second = ZygoteChild::Fork(kWorker);
  ASSERT_TRUE(first && second);
  for (ZygoteChild* child : {first.get(), second.get()}) {
    pid_t pid = child->AwaitPid(5000ms);
    ASSERT_GT(pid, 0);
    char state = 0;
    pid_t parent = 0;
    ASSERT_TRUE(ReadStat(pid, state, parent));
    EXPECT_EQ(parent, ZygotePid(kWorker));
    EXPECT_TRUE(Eventually([&] { return ::getpgid(pid) == pid; }));
    // Neither the zygote's control channel nor the other child's channel:
    // only its own standard streams.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) == std::set<std::string>{"0", "1", "2"}; }))
        << OpenDescriptors(pid).size() << " descriptors";
    EXPECT_TRUE(Eventually([&] { return StatusOf(pid).find("Seccomp:\t2") != std::string::npos; }));
    EXPECT_NE(StatusOf(pid).find("NoNewPrivs:\t1"), std::string::npos);
  }
  first.reset();
  second.reset();
  EXPECT_TRUE(NoWorkersLeft(kWorker));
}

TEST(ZygoteTest, HostileScriptsAndCancelsEndForkedWorkers) {
  struct Case {
    std::string name;
    std::string code;
    std::int64_t timeout_ms;
    std::chrono::milliseconds cancel_after;  // 0: never cancelled
    std::string_view error;
    std::chrono::milliseconds at_least, at_most;
  };
  const Case cases[] = {
      {"endless loop, interrupted inside the child", "while (true) {}", 10, 0ms, kDeadline, 0ms, 1500ms},
      // The engine cannot interrupt its regular expressions: the parent has
      // the child killed at the limit plus 2 s.
      {"catastrophic backtracking", "/(a+)+$/.test('a'.repeat(40) + 'b');", 10, 0ms, kWorkerDeadline, 2000ms,
       4000ms},
      {"memory bomb", "const a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length);", 5000, 0ms, kWorkerEnded, 0ms,
       6000ms},
      {"cancelled by the caller", "const a = /(a+)+$/.test('a'.repeat(40) + 'b');", 5000, 300ms, kWorkerDeadline,
       300ms, 1500ms},
  };
  // The zygote is warm before the clocks run.
  ASSERT_EQ(Step("1").error, "");
  pid_t zygote = ZygotePid(kWorker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context context = base::Context::WithCancel({});
    std::thread canceller;
    if (c.cancel_after.count() > 0) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(c.cancel_after);
        context.Cancel();
      });
    }
    auto started = Clock::now();
    Result result = Step(c.code, Pre(c.timeout_ms), context);
    auto took = Clock::now() - started;
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(result.error, c.error);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    EXPECT_TRUE(NoWorkersLeft(kWorker));
  }
  EXPECT_EQ(ZygotePid(kWorker), zygote) << "no hostile script costs the zygote";
  EXPECT_EQ(Step("pm.test('after', () => {})").error, "");
}

TEST(ZygoteTest, ADeadZygoteTakesItsChildrenAndIsReplaced) {
  std::unique_ptr<ZygoteChild> child = ZygoteChild::Fork(kWorker);
  ASSERT_TRUE(child);
  pid_t pid = child->AwaitPid(5000ms);
  pid_t zygote = ZygotePid(kWorker);
  ASSERT_GT(pid, 0);
  ASSERT_GT(zygote, 0);
  ASSERT_EQ(::kill(zygote, SIGKILL), 0);
  auto run = child->Run(base::Context::WithTimeout({}, 5s), R"({"version":1,"code":"1","timeoutMS":0})", 1 << 20);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->Exited() && run->exit_code == 0) << "the child died with the zygote";
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }));
  child.reset();

  // The next step starts another zygote.
  Result result = Step("pm.test('t', () => {})");
  EXPECT_EQ(result.error, "");
  EXPECT_NE(ZygotePid(kWorker), zygote);
  EXPECT_NE(ZygotePid(kWorker), 0);
  EXPECT_TRUE(NoWorkersLeft(kWorker));
}

TEST(ZygoteTest, AnExecutableThatCannotBeAZygoteStillRunsEveryStep) {
  // Knows --script-worker only, like a program without the zygote mode.
  testing::TempDir dir("corvane-zygote");
  std::string wrapper = dir.Write("worker-only", "#!/bin/sh\n[ \"$1\" = --script-worker ] && exec '" +
                                                     std::string(kWorker) + "' --script-worker\nexit 3\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Result result = RunIsolated({}, "pm.test('t', () => pm.expect(1).to.equal(1))", Pre(), StartedWorker::Start(wrapper));
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.tests.size(), 1u);
    EXPECT_TRUE(result.tests[0].passed);
  }
  EXPECT_EQ(ZygotePid(wrapper), 0) << "given up on";
  // What may be left is the zygote of the other tests' executable, idle.
  EXPECT_TRUE(NoWorkersLeft(kWorker));
}

TEST(ZygoteTest, ZygoteAndWorkersEndWithTheirParent) {
  // The test worker in its holding mode: starts its own zygote and one worker,
  // prints both pids and waits. Killing it must take both with it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program(kWorker);
  char hold[] = "--hold-worker";
  char* argv[] = {program.data(), hold, nullptr};
  char* envp[] = {nullptr};
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawn(&holder, program.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  pid_t zygote = 0, worker = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &zygote, &worker), 2) << line;
  ASSERT_TRUE(Alive(zygote));
  ASSERT_TRUE(Alive(worker));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(Eventually([&] { return !Alive(zygote) && !Alive(worker); }));
}

TEST(ZygoteTest, ManyParallelStepsLeaveNoWorker) {
  // Four jobs at once, each starting its next worker ahead as the pipeline
  // does; every tenth step runs into its time limit.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      StartedWorker next = StartedWorker::Start(kWorker);
      for (int i = 0; i < 25; ++i) {
        StartedWorker worker = std::move(next);
        next = i + 1 < 25 ? StartedWorker::Start(kWorker) : StartedWorker();
        bool endless = i % 10 == 9;
        Result r = RunIsolated({}, endless ? "while (true) {}" : "pm.test('t', () => pm.expect(1).to.equal(1))",
                               Pre(endless ? 10 : 0), std::move(worker));
        if (endless ? r.error == kDeadline : (r.error.empty() && r.tests.size() == 1)) ++ok;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 100);
  EXPECT_TRUE(NoWorkersLeft(kWorker));
}

}  // namespace
}  // namespace corvane::scripting
