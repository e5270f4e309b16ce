/*
 * Tests that run real /bin/sh scripts through RunProcess and StartedProcess, then check what each
 * child saw and what the result reports: output, exit codes, signals, kills of whole groups,
 * reaping, and descriptor counts. Sh builds the options and MustRun turns a failed start into a
 * test failure. OpenDescriptors, Ended and Reaped inspect the test process and its children
 * afterwards, through /proc and waitpid. Several checks depend on Linux /proc and on wall-clock
 * bounds of a few seconds.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The environment list is the child's whole environment, so PATH is given here; without it the
// scripts could not find cat, sleep, tr and the rest.
ProcessOptions Sh(std::string script) {
  ProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  options.environment = {"PATH=/usr/bin:/bin"};
  return options;
}

// On a start failure it records a non-fatal failure and returns a default result (pid 0, exit_code
// -1), so the caller's own expectations fail instead of dereferencing an empty result.
ProcessResult MustRun(const ProcessOptions& options, const base::Context& context = base::Context()) {
  auto result = RunProcess(context, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? *result : ProcessResult{};
}

// The count includes ".", ".." and the descriptor of the directory being read. Tests only compare
// two counts, so those constant extras cancel out.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// True once `pid` has ended: gone, or a zombie left to whoever adopted it.
bool Ended(pid_t pid) {
  // Polls every 10 ms for at most 2 s, because a killed process takes a moment to disappear.
  for (auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // An unreadable stat file means the process no longer exists.
    if (!std::getline(stat, text)) return true;
    // The state letter follows ") " after the command name; rfind is used because the name itself
    // may contain ')'. Example: "123 (sh) Z 1 ..." has ')' at 7 and 'Z' at 9.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
  }
  return false;
}

// waitpid with WNOHANG returns 0 for a running child and reaps a zombie one. Only a pid that is no
// longer our unreaped child gives -1 with ECHILD, so true means RunProcess already reaped it.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

struct SimpleCase {
  const char* name;
  ProcessOptions options;
  std::string out;
  std::string err;
  int exit_code;
};

TEST(ProcessTest, RunsChildrenWithExactInputsAndOutputs) {
  ProcessOptions env_only;
  env_only.program = "/usr/bin/env";
  env_only.environment = {"ONLY=1", "B=two words"};
  ProcessOptions piped = Sh("cat; echo done");
  piped.input = "line\n";
  ProcessOptions in_folder = Sh("pwd");
  in_folder.directory = "/usr";
  ProcessOptions no_stderr = Sh("echo visible; echo hidden >&2");
  no_stderr.stderr_mode = StreamMode::kDiscard;
  // In the /dev/null case cat sees end of file at once, so only "end" is printed. env prints
  // exactly the two listed entries, in order. Fields 5 and 6 of /proc/PID/stat are the process
  // group and the session.
  const SimpleCase cases[] = {
      {"exit code and separate streams", Sh("echo out; echo err >&2; exit 3"), "out\n", "err\n", 3},
      {"only the listed environment", env_only, "ONLY=1\nB=two words\n", "", 0},
      {"standard input is /dev/null", Sh("cat; echo end"), "end\n", "", 0},
      {"input text then end of file", piped, "line\ndone\n", "", 0},
      {"working folder", in_folder, "/usr\n", "", 0},
      {"discarded stderr", no_stderr, "visible\n", "", 0},
      {"own session and group", Sh("cut -d' ' -f5,6 /proc/$$/stat; echo $$"), "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = MustRun(c.options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.stopped_by, StopReason::kNone);
    EXPECT_TRUE(r.input_complete);
    // With sh as the program, $$ is the child's own pid. Equal pgid, sid and pid therefore prove
    // the child leads its own session and group. Its out and err are not compared.
    if (std::string_view(c.name) == "own session and group") {
      std::istringstream words(r.out);
      std::string pgid, sid, pid;
      words >> pgid >> sid >> pid;
      EXPECT_EQ(sid, pid);
      EXPECT_EQ(pgid, pid);
      EXPECT_EQ(pid, std::to_string(r.pid));
      continue;
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ProcessTest, LargeInputAndOutputFlowBothWaysWithoutDeadlock) {
  // 4 MiB is far larger than a pipe's buffer. A runner that wrote all the input before reading any
  // output would block forever here.
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ProcessOptions cat = Sh("cat");
  cat.input = big;
  ProcessResult r = MustRun(cat);
  EXPECT_EQ(r.exit_code, 0);
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints only the size and not 4 MiB of text.
  EXPECT_TRUE(r.out == big) << r.out.size();
  EXPECT_TRUE(r.input_complete);

  // A child that never reads its input is no error: the write stops at EPIPE.
  ProcessOptions ignores = Sh("exit 0");
  // The shell exits without reading, so the writes hit EPIPE: input_complete turns false while the
  // exit code stays 0.
  ignores.input = big;
  r = MustRun(ignores);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.input_complete);
}

TEST(ProcessTest, OutputCapKeepsTheFirstBytesAndActsPastIt) {
  struct Case {
    const char* script;
    OverflowAction action;
    bool exceeded;
    StopReason stopped_by;
  } cases[] = {
      {"head -c 1000 /dev/zero", OverflowAction::kKill, false, StopReason::kNone},
      {"head -c 1000 /dev/zero >&2", OverflowAction::kKill, false, StopReason::kNone},
      {"head -c 3000000 /dev/zero; echo finished >&2", OverflowAction::kDiscard, true, StopReason::kNone},
      {"cat /dev/zero", OverflowAction::kKill, true, StopReason::kOutputLimit},
      {"cat /dev/zero >&2", OverflowAction::kKill, true, StopReason::kOutputLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessOptions options = Sh(c.script);
    // The cap is "more than" 1000 bytes: exactly 1000 bytes is not exceeded. 3000000 bytes under
    // kDiscard is exceeded but finishes normally, and the endless cat of /dev/zero is killed.
    options.output_limit = 1000;
    options.on_overflow = c.action;
    auto start = Clock::now();
    ProcessResult r = MustRun(options);
    // Bounds the endless cases: a run that kept reading /dev/zero would pass this limit.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(r.out_exceeded || r.err_exceeded, c.exceeded);
    EXPECT_EQ(r.stopped_by, c.stopped_by);
    // One stream holds the capped 1000 bytes and the other is empty or holds "finished\n", so the
    // larger of the two must be exactly the cap.
    EXPECT_EQ(std::max(r.out.size(), r.err.size()), 1000u);
    if (c.stopped_by == StopReason::kOutputLimit) {
      EXPECT_EQ(r.term_signal, SIGKILL);
      EXPECT_EQ(r.exit_code, -1);
    } else {
      EXPECT_EQ(r.exit_code, 0);  // discarding lets the child finish normally
    }
  }
}

TEST(ProcessTest, DeadlineAndCancelKillTheWholeGroup) {
  // Deadline: the shell and its background grandchild both end.
  auto start = Clock::now();
  // $! is the background sleep's pid, printed before wait holds the shell. After the 300 ms
  // deadline both must be gone, which shows the signal reached the group and not only the shell.
  ProcessResult r = MustRun(Sh("sleep 30 & echo $!; wait"), base::Context::WithTimeout({}, 300ms));
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r.stopped_by, StopReason::kContext);
  EXPECT_EQ(r.term_signal, SIGKILL);
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(Ended(std::stoi(r.out)));
  EXPECT_TRUE(Reaped(r.pid));

  // Cancel from another thread.
  base::Context context = base::Context::WithCancel({});
  // The lambda cancels a copy of context; the run below must still stop, as the expectations rely
  // on.
  std::thread canceller([context] {
    std::this_thread::sleep_for(200ms);
    context.Cancel();
  });
  start = Clock::now();
  r = MustRun(Sh("sleep 30"), context);
  canceller.join();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r.stopped_by, StopReason::kContext);
  EXPECT_EQ(r.term_signal, SIGKILL);

  // An already ended context starts nothing.
  r = MustRun(Sh("echo never"), context);
  EXPECT_EQ(r.pid, 0);
  EXPECT_EQ(r.stopped_by, StopReason::kContext);
  EXPECT_EQ(r.out, "");
}

TEST(ProcessTest, TerminateGraceSendsTermThenKill) {
  // Honours SIGTERM: ends by it, long before the grace runs out.
  ProcessOptions polite = Sh("exec sleep 30");
  polite.terminate_grace = 5000ms;
  auto start = Clock::now();
  ProcessResult r = MustRun(polite, base::Context::WithTimeout({}, 200ms));
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r.term_signal, SIGTERM);

  // Ignores SIGTERM (and so do its children, which inherit the ignoring):
  // SIGKILL follows once the grace has passed.
  ProcessOptions stubborn = Sh("trap '' TERM; while :; do sleep 0.05; done");
  // The 200 ms deadline plus the 400 ms grace gives about 600 ms before SIGKILL. The lower bound
  // of 550 ms leaves 50 ms of slack.
  stubborn.terminate_grace = 400ms;
  start = Clock::now();
  r = MustRun(stubborn, base::Context::WithTimeout({}, 200ms));
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 550ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.stopped_by, StopReason::kContext);
}

TEST(ProcessTest, GrandchildHoldingThePipeIsWaitedForBrieflyThenKilled) {
  // The background sleep inherits stdout and keeps it open after the shell exits. The run drains
  // for 300 ms, then kills the group, keeps exit_code 0 and reports pipes_left_open.
  ProcessOptions options = Sh("sleep 30 & echo $!");
  options.drain_after_exit = 300ms;
  auto start = Clock::now();
  ProcessResult r = MustRun(options);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stopped_by, StopReason::kNone);
  EXPECT_TRUE(r.pipes_left_open);
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(Ended(std::stoi(r.out)));

  // Output a grandchild writes within the drain time is kept.
  options = Sh("(sleep 0.1; echo late) & echo early");
  r = MustRun(options);
  EXPECT_EQ(r.out, "early\nlate\n");
  EXPECT_FALSE(r.pipes_left_open);
}

TEST(ProcessTest, ChildGetsNoStrayDescriptorsNorIgnoredSignalsAndNothingLeaks) {
  // Without O_CLOEXEC this descriptor would survive exec unless the runner closes it. The probe
  // lists every descriptor from 0 to stray+8.
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 3);
  // The parent now ignores SIGPIPE for certain, so an empty SigIgn in the child shows the runner
  // resets dispositions.
  IgnoreSigpipe();
  int before = OpenDescriptors();
  ProcessOptions probe = Sh("for n in $(seq 0 " + std::to_string(stray + 8) +
                            "); do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; echo;"
                            " exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
  // With input given, stdin is a pipe instead of /dev/null; still only 0, 1 and 2 may be open.
  probe.input = "x";
  ProcessResult r = MustRun(probe);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0 1 2 ");
  EXPECT_NE(r.out.find("SigBlk:\t0000000000000000"), std::string::npos) << r.out;
  // Of the standard signals none is ignored (glibc keeps its two internal
  // real-time signals, 32 and 33, to itself).
  auto ignored = r.out.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << r.out;
  // "SigIgn:\t" is 8 characters, followed by 16 hex digits in which bit n-1 stands for signal n.
  // The mask 0x7fffffff therefore covers signals 1 to 31.
  EXPECT_EQ(std::stoull(r.out.substr(ignored + 8, 16), nullptr, 16) & 0x7fffffffull, 0u) << r.out;
  // Twenty reaped runs followed by an unchanged count show that no pipe descriptor leaks per run.
  for (int i = 0; i < 20; ++i) {
    r = MustRun(Sh("echo $$"), base::Context::WithTimeout({}, 5s));
    EXPECT_TRUE(Reaped(r.pid));
  }
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(stray);
}

TEST(ProcessTest, StartFailuresAreErrorsWithCodes) {
  ProcessOptions missing;
  missing.program = "/nonexistent/program";
  ProcessOptions bad_folder = Sh("true");
  bad_folder.directory = "/nonexistent/folder";
  // Both failures happen at spawn, so they are errors coded kProcessStart rather than results with
  // exit codes.
  for (const ProcessOptions* options : {&missing, &bad_folder}) {
    auto r = RunProcess(base::Context(), *options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, kProcessStart);
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(ProcessTest, MemoryLimitBindsBeforeTheInputArrives) {
  ProcessOptions options = Sh("read x; ulimit -v");
  options.input = "go\n";
  options.memory_limit_bytes = 128ull << 20;
  ProcessResult r = MustRun(options);
  // ulimit -v reports KiB: 128 << 20 bytes / 1024 = 131072. It runs only after the input was read,
  // so it sees the limit already in place.
  EXPECT_EQ(r.out, "131072\n");
}

TEST(ProcessTest, ParallelRunsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  // Four threads with ten runs each. Every run echoes its own number through cat, so crossed pipes
  // between runs would show as a mismatch. Each thread writes only its own element of failures.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        ProcessOptions options = Sh("cat");
        options.input = std::to_string(t * 100 + i);
        auto r = RunProcess(base::Context::WithTimeout({}, 10s), options);
        if (!r || r->out != *options.input || r->exit_code != 0) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ProcessTest, InheritEnvironmentCopiesOnlyNamedSetVariables) {
  ::setenv("CORVANE_PROCESS_TEST", "a=b", 1);
  ::unsetenv("CORVANE_PROCESS_UNSET");
  // The unset name is skipped, and the value keeps its own '=' whole.
  EXPECT_EQ(InheritEnvironment({"CORVANE_PROCESS_UNSET", "CORVANE_PROCESS_TEST"}),
            std::vector<std::string>{"CORVANE_PROCESS_TEST=a=b"});
}

// ---- started ahead, fed later ----------------------------------------------

// Waits (bounded) until `path` exists.
bool Appears(const std::string& path) {
  // Polls every 5 ms for at most 10 s.
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (::access(path.c_str(), F_OK) == 0) return true;
  }
  return false;
}

TEST(StartedProcessTest, RunsBeforeItsInputThenFinishesLikeRunProcess) {
  // The pid in the name keeps concurrent test processes from sharing a marker.
  std::string marker = ::testing::TempDir() + "started-" + std::to_string(::getpid());
  ::unlink(marker.c_str());
  // The child does its own work first (the marker), then reads its input.
  ProcessOptions options = Sh("echo ready > '" + marker + "'; tr a-z A-Z; echo done >&2; exit 3");
  options.memory_limit_bytes = 128ull << 20;
  auto started = StartedProcess::Start(options);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  ASSERT_TRUE(started->started());
  // The marker appears before any input is given, so the child ran ahead of Finish.
  ASSERT_TRUE(Appears(marker));
  auto r = started->Finish(base::Context::WithTimeout({}, 20s), "abc");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Its input "abc" has no newline, so tr's output has none either.
  EXPECT_EQ(r->out, "ABC");
  EXPECT_EQ(r->err, "done\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_TRUE(r->input_complete);
  EXPECT_TRUE(Reaped(r->pid));
  EXPECT_FALSE(started->started());
  // Finished once: a second Finish has no child to run.
  auto again = started->Finish(base::Context(), "x");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, kProcessStart);
  ::unlink(marker.c_str());
}

TEST(StartedProcessTest, AnUnfinishedChildAndItsGroupEndWithTheirOwner) {
  int descriptors = OpenDescriptors();
  pid_t leader = 0;
  pid_t grandchild = 0;
  {
    // The shell notes its background grandchild, then waits for input.
    std::string pid_file = ::testing::TempDir() + "grandchild-" + std::to_string(::getpid());
    ::unlink(pid_file.c_str());
    // The pid is written to a ".new" file and then renamed, so Appears never sees a partly written
    // file. cat then blocks on the piped stdin that is never fed.
    auto started = StartedProcess::Start(Sh("sleep 30 & echo $! > '" + pid_file + ".new'; mv '" + pid_file + ".new' '" +
                                             pid_file + "'; cat"));
    ASSERT_TRUE(started.has_value());
    leader = started->pid();
    ASSERT_TRUE(Appears(pid_file));
    std::ifstream in(pid_file);
    in >> grandchild;
    ::unlink(pid_file.c_str());
  }
  // Leaving the block destroyed the unfinished object, which must have killed and reaped its
  // child.
  EXPECT_TRUE(Reaped(leader));
  // Assigning over a started child ends it too.
  auto first = StartedProcess::Start(Sh("cat"));
  auto second = StartedProcess::Start(Sh("cat"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  pid_t replaced = first->pid();
  *first = std::move(*second);
  EXPECT_TRUE(Reaped(replaced));
  EXPECT_FALSE(second->started());
  EXPECT_TRUE(first->started());
  // Assigning an empty object ends the last child. By now the grandchild from the first block must
  // also be gone, and no descriptor of any of these runs may remain.
  first = StartedProcess{};
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(Ended(grandchild));
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(StartedProcessTest, EndedContextKillsItUnfedAndStartFailuresAreErrors) {
  auto started = StartedProcess::Start(Sh("cat"));
  ASSERT_TRUE(started.has_value());
  base::Context cancelled = base::Context::WithCancel({});
  cancelled.Cancel();
  // The context is already cancelled, so the child is killed without being fed: input_complete is
  // false and out is empty.
  auto r = started->Finish(cancelled, "never read");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stopped_by, StopReason::kContext);
  EXPECT_FALSE(r->input_complete);
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(Reaped(r->pid));

  // A deadline that passes while the fed child runs kills it as RunProcess does.
  started = StartedProcess::Start(Sh("cat > /dev/null; sleep 30"));
  ASSERT_TRUE(started.has_value());
  auto begin = Clock::now();
  r = started->Finish(base::Context::WithTimeout({}, 300ms), "x");
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(Clock::now() - begin, 5s);
  EXPECT_EQ(r->stopped_by, StopReason::kContext);

  ProcessOptions missing;
  missing.program = "/nonexistent/program";
  auto failed = StartedProcess::Start(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, kProcessStart);
}

}  // namespace
}  // namespace corvane::platform
