// The worker's parent side against a real child: a worker started ahead of
// its script (forked by the zygote) gives the same results as one started on
// demand, is used once, and never outlives its owner.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "scripting/worker.h"
#include "scripting/worker_test_util.h"

namespace corvane::scripting {
namespace {

using base::Json;

constexpr std::string_view kWorker = CORVANE_TEST_WORKER_PATH;

Context Post() {
  Context input;
  input.phase = "post";
  input.request = Json::Object({{"method", "GET"}, {"url", "http://127.0.0.1/"}, {"headers", Json::Array()}});
  input.response = Json::Object({{"code", 200}, {"status", "OK"}, {"body", "{\"ok\":true}"}});
  input.info = Json::Object({{"requestName", "one"}, {"iteration", 2}});
  input.secrets = {{"token", "s3cret-value"}};
  return input;
}

constexpr std::string_view kScript =
    "pm.test('ok', () => pm.expect(pm.response.json().ok).to.equal(true));"
    "pm.test('iteration', () => pm.expect(pm.info.iteration).to.equal(2));"
    "console.log('value', pm.environment.get('t'), 's3cret-value');"
    "pm.environment.set('t', 'x');";

// Every worker this process started has been reaped: what is left is at most
// the zygote, idle.
bool NoChildren() { return NoWorkersLeft(kWorker); }

TEST(StartedWorkerTest, GivesTheResultOfAWorkerStartedOnDemand) {
  Result on_demand = RunIsolated(base::Context(), kWorker, kScript, Post());
  StartedWorker worker = StartedWorker::Start(kWorker);
  EXPECT_TRUE(worker.For(kWorker));
  EXPECT_FALSE(worker.For("/elsewhere/corvane"));
  Result ahead = RunIsolated(base::Context(), kScript, Post(), std::move(worker));
  for (const Result* result : {&on_demand, &ahead}) {
    EXPECT_EQ(result->error, "");
    ASSERT_EQ(result->tests.size(), 2u);
    EXPECT_TRUE(result->tests[0].passed);
    EXPECT_TRUE(result->tests[1].passed) << result->tests[1].error;
    ASSERT_EQ(result->logs.size(), 1u);
    EXPECT_EQ(result->logs[0].message, "value undefined [REDACTED]");
    EXPECT_EQ(result->changes.environment.Get("t").AsString(), "x");
  }
  EXPECT_TRUE(NoChildren());
}

TEST(StartedWorkerTest, FailuresKeepTheirMessagesAndLeaveNoChild) {
  // The parent's own checks refuse before the worker is fed; the unused
  // worker goes with the call.
  Context hooked = Post();
  hooked.send_request = [](const base::Context&, const Json&) -> base::Result<Json> { return Json(); };
  EXPECT_EQ(RunIsolated(base::Context(), kScript, hooked, StartedWorker::Start(kWorker)).error,
            "CompatibilityError: 분리된 스크립트 작업자는 pm.sendRequest 훅을 지원하지 않습니다");
  Context slow = Post();
  slow.timeout_ms = 5001;
  EXPECT_EQ(RunIsolated(base::Context(), kScript, slow, StartedWorker::Start(kWorker)).error,
            "스크립트 제한 시간은 10~5000ms입니다");

  // A script error comes back from the child with what it recorded.
  Result thrown = RunIsolated(base::Context(), "pm.test('a', () => {}); throw new Error('boom s3cret-value')", Post(),
                              StartedWorker::Start(kWorker));
  EXPECT_NE(thrown.error.find("boom [REDACTED]"), std::string::npos) << thrown.error;
  EXPECT_EQ(thrown.tests.size(), 1u);

  // A program that is not there, and no worker at all.
  EXPECT_EQ(RunIsolated(base::Context(), kScript, Post(), StartedWorker::Start("/nonexistent/corvane")).error,
            "스크립트 작업자를 시작하지 못했습니다");
  EXPECT_EQ(RunIsolated(base::Context(), kScript, Post(), StartedWorker()).error, "스크립트 작업자를 시작하지 못했습니다");

  // A cancel ends a fed worker like one started on demand.
  base::Context cancelled = base::Context::WithCancel({});
  cancelled.Cancel();
  EXPECT_EQ(RunIsolated(cancelled, kScript, Post(), StartedWorker::Start(kWorker)).error,
            "스크립트 작업자를 취소했거나 제한 시간을 초과했습니다");

  // Never used: killed and reaped with its owner.
  { StartedWorker unused = StartedWorker::Start(kWorker); }
  EXPECT_TRUE(NoChildren());
}

TEST(StartedWorkerTest, AStartedWorkerWaitsForItsInputAndServesOnce) {
  StartedWorker worker = StartedWorker::Start(kWorker);
  // The time limit runs from the feeding: a short one still fits a script
  // whose libraries loaded before.
  Context input = Post();
  input.timeout_ms = 10;
  Result result = RunIsolated(base::Context(), "pm.test('quick', () => {})", input, std::move(worker));
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.tests.size(), 1u);
  // The moved-from object holds nothing: it cannot run a second script.
  EXPECT_FALSE(worker.For(kWorker));  // NOLINT(bugprone-use-after-move): checking the moved-from state
  EXPECT_TRUE(NoChildren());
}

}  // namespace
}  // namespace corvane::scripting
