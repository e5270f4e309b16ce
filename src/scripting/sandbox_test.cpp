// The sandbox with the real engine, chai and prelude.
#include "scripting/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace corvane::scripting {
namespace {

using base::Json;

// The single message for both caller cancellation and the script's time limit; the tests compare
// whole error strings against it, so the two causes cannot be told apart in a Result.
constexpr std::string_view kDeadline = "스크립트 실행을 취소했거나 제한 시간을 초과했습니다";

// A minimal pre-request input, a GET to a loopback URL with an empty headers array, that each test
// copies and then changes.
Context Pre() {
  Context input;
  input.phase = "pre";
  input.request = Json::Object({{"method", "GET"}, {"url", "http://127.0.0.1/x"}, {"headers", Json::Array()}});
  return input;
}

// The background context never cancels, so only the script's own time limit can stop these runs.
// The default argument is evaluated per call, so every run gets a fresh Pre().
Result RunScript(std::string_view code, Context input = Pre()) {
  return scripting::Run(base::Context::Background(), code, input);
}

TEST(SandboxTest, LimitsOfTheInput) {
  struct Case {
    std::string name;
    std::string code;
    std::int64_t timeout_ms;
    std::size_t secrets;
    std::string error;
  };
  // Exactly kMaxScriptBytes bytes, all one line comment, so the engine has nothing to run; adding
  // one byte is the first size the check must refuse.
  std::string biggest = "//" + std::string(kMaxScriptBytes - 2, 'x');
  // The cases pin the accepted ranges: a time limit of 0 picks the default, 10 and 5000 are
  // accepted and 9 and 5001 are not; 2000 private values pass and 2001 fail.
  const Case cases[] = {
      {"largest script", biggest, 0, 0, ""},
      {"script one byte over", biggest + "x", 0, 0, "스크립트는 최대 256KiB입니다"},
      {"time limit 0 means the default", "1", 0, 0, ""},
      {"time limit 10", "1", 10, 0, ""},
      {"time limit 9", "1", 9, 0, "스크립트 제한 시간은 10~5000ms입니다"},
      {"time limit 5001", "1", 5001, 0, "스크립트 제한 시간은 10~5000ms입니다"},
      // The longest limit: registering 2000 values takes part of the script's
      // time, and far longer in a sanitizer build.
      {"2000 private values", "1", 5000, 2000, ""},
      {"2001 private values", "1", 0, 2001, "개인 비밀값은 최대 2000개입니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context input = Pre();
    input.timeout_ms = c.timeout_ms;
    // Names s0, s1, … with distinct values, so every entry counts as a separate private value.
    for (std::size_t i = 0; i < c.secrets; ++i) input.secrets["s" + std::to_string(i)] = "value-" + std::to_string(i);
    Result result = RunScript(c.code, input);
    EXPECT_EQ(result.error, c.error);
  }
  Context big = Pre();
  // A single value of exactly kMaxSecretBytes bytes is already refused, so the check is on the
  // total size and not on the number of values.
  big.secrets["big"] = std::string(kMaxSecretBytes, 'x');
  EXPECT_EQ(RunScript("1", big).error, "개인 비밀값의 합계는 최대 1MiB입니다");
}

TEST(SandboxTest, EndlessLoopsEndAtTheDeadlineEvenWhenCaught) {
  // Three ways to resist a stop: a bare loop, a catch that would swallow a thrown interruption,
  // and an async loop that only ever yields to the microtask queue. Each must still end with
  // kDeadline.
  for (std::string code : {"while (true) {}", "for (;;) { try { while (true) {} } catch (e) {} }",
                           "(async () => { for (;;) { try { await null; } catch (e) {} } })()"}) {
    SCOPED_TRACE(code);
    Context input = Pre();
    input.timeout_ms = 10;
    auto started = std::chrono::steady_clock::now();
    Result result = RunScript(code, input);
    EXPECT_EQ(result.error, kDeadline);
    // The limit is 10 ms, and 500 ms leaves room for engine teardown on a slow machine; a stop
    // that waited for the loop to give up would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  }
}

TEST(SandboxTest, CancellingTheCallerEndsTheScript) {
  // The cancel comes 50 ms in, well inside the 5000 ms limit, so only the cancellation can end the
  // loop; the result carries the same message as a timeout.
  base::Context context = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context.Cancel();
  });
  Context input = Pre();
  input.timeout_ms = 5000;
  Result result = scripting::Run(context, "while (true) {}", input);
  canceller.join();
  EXPECT_EQ(result.error, kDeadline);
}

TEST(SandboxTest, ScriptErrorsCarryTheMessageAndThePositionInTheScript) {
  struct Case {
    std::string code;
    std::vector<std::string> contains;
  };
  const Case cases[] = {
      {"function f() { return f(); }\nf();", {"스크립트 오류: ", "stack overflow"}},
      {"var a = 1;\nnull.x;", {"스크립트 오류: TypeError", "workspace-script.js:2"}},
      {"throw 'plain';", {"스크립트 오류: plain"}},
      {"var = ;", {"스크립트 오류: SyntaxError", "workspace-script.js:1"}},
      {"new Promise(() => {})",
       {"스크립트 오류: CompatibilityError: 완료되지 않은 비동기 스크립트는 지원하지 않습니다"}},
      {"Promise.reject(new Error('lost'));", {"스크립트 오류: 처리하지 않은 Promise 오류: Error: lost"}},
      {"(async () => { throw new Error('late'); })()", {"처리하지 않은 Promise 오류: Error: late"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Result result = RunScript(c.code);
    for (const std::string& part : c.contains) EXPECT_NE(result.error.find(part), std::string::npos) << result.error;
    // Frames from the bundled assertion library must not leak into the message; only positions in
    // the user's script may appear.
    EXPECT_EQ(result.error.find("chai-4.5.0.js"), std::string::npos) << "only the user's frame is shown";
  }
}

TEST(SandboxTest, SettledPromisesAndHandledRejectionsComplete) {
  // A rejection with a catch attached is not an error, and code after an await still runs before
  // the result is collected, so the test inside the async function is recorded and passes.
  Result result = RunScript(
      "Promise.reject(new Error('x')).catch(() => {});\n"
      "(async () => { await Promise.resolve(1); pm.test('after await', () => {}); })()");
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.tests.size(), 1u);
  EXPECT_EQ(result.tests[0].name, "after await");
  EXPECT_TRUE(result.tests[0].passed);
}

TEST(SandboxTest, ConsoleAndTestBudgets) {
  Result logs = RunScript("for (let i = 0; i < 205; i++) console.log('line', i);");
  EXPECT_EQ(logs.error, "");
  ASSERT_EQ(logs.logs.size(), 200u);
  EXPECT_EQ(logs.logs[199].message, "line 199");
  EXPECT_EQ(logs.logs[0].level, "log");

  // The 201st pm.test fails the run, but the 200 recorded before it stay in the result.
  Result tests = RunScript("for (let i = 0; i < 201; i++) pm.test('t' + i, () => {});");
  EXPECT_NE(tests.error.find("스크립트 검사는 최대 200개입니다"), std::string::npos) << tests.error;
  EXPECT_EQ(tests.tests.size(), 200u) << "tests recorded before the failure are kept";

  // The 9000-byte line is cut to 8192 bytes plus "…". The twenty 8192-byte lines would add 163840
  // bytes, so a total budget has to stop them. The bound below allows 65536 bytes plus 3 per line,
  // the UTF-8 size of the ellipsis.
  Result big = RunScript("console.log('a'.repeat(9000)); for (let i = 0; i < 20; i++) console.log('b'.repeat(8192));");
  ASSERT_FALSE(big.logs.empty());
  EXPECT_EQ(big.logs[0].message, std::string(8192, 'a') + "…");
  std::size_t total = 0;
  for (const Log& line : big.logs) total += line.message.size();
  EXPECT_LE(total, 65'536u + 3 * big.logs.size());
}

TEST(SandboxTest, PrivateValuesLeaveLogsTestsErrorsAndChanges) {
  Context input = Pre();
  input.secrets["__kiv_private_0"] = "vault-secret-1234";
  input.request = input.request.With("url", "http://user:pw@127.0.0.1/x?access_token=abc&q=vault-secret-1234&z=1");
  Result result = RunScript(
      "console.log('early', 'late-secret-5678');\n"
      "console.log({key: 'Authorization', value: 'Bearer xyz'});\n"
      "console.log('vault:', pm.request.url.toString());\n"
      "pm.test('shows vault-secret-1234', () => { pm.expect('late-secret-5678').to.equal('x'); });\n"
      "pm.environment.set('sessionToken', 'late-secret-5678');\n"
      "throw new Error('failed with vault-secret-1234');",
      input);
  EXPECT_EQ(result.error, "스크립트 오류: Error: failed with [REDACTED] (workspace-script.js:6)");
  ASSERT_EQ(result.logs.size(), 3u);
  // This line was logged before its value became private, yet it is redacted, so logs are scrubbed
  // again with the final set.
  EXPECT_EQ(result.logs[0].message, "early [REDACTED]") << "registered after it was logged";
  // The object is a key/value pair whose key is a private name, so its value is hidden and the
  // pair is logged as compact JSON.
  EXPECT_EQ(result.logs[1].message, R"({"key":"Authorization","value":"[REDACTED]"})");
  EXPECT_EQ(result.logs[2].message.find("vault-secret-1234"), std::string::npos);
  ASSERT_EQ(result.tests.size(), 1u);
  EXPECT_EQ(result.tests[0].name, "shows [REDACTED]");
  EXPECT_EQ(result.tests[0].error.find("late-secret-5678"), std::string::npos) << result.tests[0].error;

  // A clean run, so changes can be compared with the preview.
  Result ok = RunScript("pm.environment.set('sessionToken', 'late-secret-5678'); pm.environment.set('plain', 'p');",
                        input);
  ASSERT_EQ(ok.error, "");
  // The caller gets the raw value to store; only the display copy, preview, is redacted.
  EXPECT_EQ(ok.changes.environment.Get("sessionToken").AsString(), "late-secret-5678") << "unscrubbed for the caller";
  EXPECT_EQ(ok.preview.environment.Get("sessionToken").AsString(), "[REDACTED]");
  EXPECT_EQ(ok.preview.environment.Get("plain").AsString(), "p");
  // In the preview URL, access_token is hidden by its name and q by its value, with the brackets
  // query-escaped; the user:pw part is absent altogether.
  EXPECT_EQ(ok.preview.request.Get("url").AsString(),
            "http://127.0.0.1/x?access_token=%5BREDACTED%5D&q=%5BREDACTED%5D&z=1");
}

TEST(SandboxTest, ALateSecretCrossingTheCutLeavesNoPrefix) {
  // The value starts before the 8192-byte cut of the line and ends after it;
  // it becomes private only later in the script.
  std::string secret = "straddling-secret-" + std::string(40, 'q');
  // The 58-byte secret starts at byte 8180, so the 8192-byte cut keeps only its first 12 bytes,
  // "straddling-s". The secret becomes private on the next line, so only TextOfPrefix at the end
  // can hide that tail.
  Result result = RunScript("console.log('p'.repeat(8180) + '" + secret + "');\n"
                            "pm.environment.set('apiToken', '" + secret + "');");
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].message.find("straddling"), std::string::npos);
  EXPECT_EQ(result.logs[0].message.find("strad"), std::string::npos);
}

TEST(SandboxTest, SendRequestThroughTheHook) {
  // With no hook supplied, pm.sendRequest fails the run with an error naming it.
  Result without = RunScript("pm.sendRequest('http://127.0.0.1/a', () => {});");
  EXPECT_NE(without.error.find("pm.sendRequest (호출자가 네트워크 훅을 제공하지 않았습니다)"), std::string::npos)
      << without.error;

  std::atomic<int> calls{0};
  Context input = Pre();
  // Counts calls and fails any URL ending in /fail; the script must see a generic message, not
  // "hook detail".
  input.send_request = [&](const base::Context&, const Json& request) -> base::Result<Json> {
    ++calls;
    if (request.Get("url").AsString().ends_with("/fail")) return base::Fail("hook detail");
    return Json::Object({{"code", 201}, {"status", "Created"}, {"responseTime", 1.5},
                         {"body", "{\"ok\":true}"}, {"headers", Json::Array()}});
  };
  Result result = RunScript(
      "pm.sendRequest('http://127.0.0.1/a', (err, res) => { console.log(res.code, res.json().ok); });\n"
      "pm.sendRequest('http://127.0.0.1/fail', (err, res) => { console.log(err.message); });\n"
      "for (let i = 0; i < 8; i++) pm.sendRequest('http://127.0.0.1/a', () => {});\n"
      "pm.sendRequest('http://127.0.0.1/a', () => {});",
      input);
  // The script makes 2 + 8 + 1 = 11 calls; the hook ran 10 times, so the 11th was refused before
  // reaching it and raised the run's "at most 10" error.
  EXPECT_EQ(calls.load(), 10);
  ASSERT_GE(result.logs.size(), 2u);
  // res.json() parses the hook's body string, so the log reads "201 true".
  EXPECT_EQ(result.logs[0].message, "201 true");
  EXPECT_EQ(result.logs[1].message, "추가 요청을 완료하지 못했습니다.");
  EXPECT_NE(result.error.find("pm.sendRequest (최대 10회)"), std::string::npos) << result.error;

  Context slow = Pre();
  slow.timeout_ms = 100;
  // A hook that takes far longer than the 100 ms limit; the callback must still run once and
  // receive the timeout message, not the hook's "late".
  slow.send_request = [](const base::Context& context, const Json&) -> base::Result<Json> {
    context.WaitFor(std::chrono::seconds(5));
    return base::Fail("late");
  };
  Result timed = RunScript("pm.sendRequest('http://127.0.0.1/a', (err) => { console.log(err.message); });", slow);
  ASSERT_EQ(timed.logs.size(), 1u);
  EXPECT_EQ(timed.logs[0].message, "추가 요청 제한 시간을 초과했습니다.");
}

TEST(SandboxTest, ChangesAndNextRequestComeBack) {
  Context input = Pre();
  input.environment = Json::Object({{"host", "127.0.0.1"}});
  // Covers every change path: a set on the environment merged with its input value, a collection
  // variable, unsetting an absent global, an added header, a method change, and the next request.
  Result result = RunScript(
      "pm.environment.set('n', 2); pm.collectionVariables.set('c', 'v'); pm.globals.unset('g');\n"
      "pm.request.headers.add({key: 'X-Added', value: '1'}); pm.request.method = 'post';\n"
      "postman.setNextRequest('next one');",
      input);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.changes.environment, Json::Object({{"host", "127.0.0.1"}, {"n", 2}}));
  EXPECT_EQ(result.changes.collection_variables, Json::Object({{"c", "v"}}));
  EXPECT_TRUE(result.next_request_set);
  EXPECT_EQ(result.next_request.value_or(""), "next one");
  ASSERT_EQ(result.changes.request.Get("headers").size(), 1u);
  EXPECT_EQ(result.changes.request.Get("headers").Items()[0].Get("key").AsString(), "X-Added");
  // duration_ms must be above 0 even for this short script.
  EXPECT_GT(result.duration_ms, 0);
}

TEST(SandboxTest, AWarmEngineRunsLikeAColdOneAndOnlyOnce) {
  // Chai loaded before the input is known, as the worker does.
  constexpr std::string_view kCode =
      "pm.test('chai', () => pm.expect([1, 2]).to.deep.equal([1, 2])); pm.environment.set('n', 1);";
  // The libraries are loaded before any input exists; the run then takes the warm engine through
  // RunOptions.
  WarmEngine warm(OutOfMemory::kScriptError);
  warm.LoadLibraries();
  Result hot = scripting::Run(base::Context(), kCode, Pre(), RunOptions{.warm = &warm});
  Result cold = RunScript(kCode);
  // The warm and cold runs must give the same test outcome and environment changes.
  for (const Result* result : {&hot, &cold}) {
    EXPECT_EQ(result->error, "");
    ASSERT_EQ(result->tests.size(), 1u);
    EXPECT_TRUE(result->tests[0].passed);
    EXPECT_EQ(result->changes.environment, Json::Object({{"n", 1}}));
  }
  // Each engine serves one run: its globals are the last script's.
  Result again = scripting::Run(base::Context(), kCode, Pre(), RunOptions{.warm = &warm});
  // A second run on the same warm engine is refused with the prepare-failure message and records
  // no tests.
  EXPECT_EQ(again.error, "스크립트 실행기를 준비하지 못했습니다");
  EXPECT_TRUE(again.tests.empty());
}

TEST(SandboxTest, RunsInParallel) {
  // Four cold runs at once, each with its own engine; all four must pass, so runs share no engine
  // state.
  std::vector<std::thread> threads;
  std::atomic<int> passed{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Result r = RunScript("pm.test('t', () => pm.expect([1, {a: 2}]).to.deep.equal([1, {a: 2}]));");
      if (r.error.empty() && r.tests.size() == 1 && r.tests[0].passed) ++passed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 4);
}

}  // namespace
}  // namespace corvane::scripting
