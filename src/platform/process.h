// Running a child program to completion: the one way Corvane starts other
// processes (the script worker, Git). A run owns its child from start to reap:
// the child gets its own session (so its process group can be killed as a
// whole), a standard input of /dev/null or of a given text, no descriptor of
// ours beyond 0-2, exactly the environment the caller lists, and bounded
// capture of its output. When the caller's context ends, or the output passes
// its cap under OverflowAction::kKill, the whole group is killed. RunProcess
// returns only after the child has been reaped and every descriptor it opened
// is closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform {

// Error codes of RunProcess when the child could not be run at all. The
// messages are generic; callers word their own user-facing failure per code.
inline constexpr std::string_view kProcessInputPipe = "PROCESS_INPUT_PIPE";    // stdin pipe not made
inline constexpr std::string_view kProcessOutputPipe = "PROCESS_OUTPUT_PIPE";  // stdout/stderr pipe not made
inline constexpr std::string_view kProcessStart = "PROCESS_START";  // posix_spawn failed (no program, bad folder...)
inline constexpr std::string_view kProcessLimit = "PROCESS_LIMIT";  // the memory limit could not be applied
inline constexpr std::string_view kProcessWait = "PROCESS_WAIT";    // waiting for the child failed

// What becomes of an output stream of the child.
enum class StreamMode {
  kCapture,  // read into the result, up to ProcessOptions::output_limit bytes
  kDiscard,  // connected to /dev/null
};

// What happens when a captured stream carries more than output_limit bytes.
// Either way the result keeps exactly the first output_limit bytes and marks
// the stream exceeded.
enum class OverflowAction {
  kKill,     // kill the whole group at once (the run ends StopReason::kOutputLimit)
  kDiscard,  // keep reading and dropping the rest, so the child never blocks
             // on a full pipe nor sees a broken one; the context still bounds it
};

struct ProcessOptions {
  // Path of the program; no PATH search is done. argv[0] is this path.
  std::string program;
  std::vector<std::string> arguments;
  // The child's complete environment, each entry "NAME=value". Nothing of the
  // parent's environment is passed unless listed here (see InheritEnvironment).
  std::vector<std::string> environment;
  // Working folder of the child; empty keeps the parent's.
  std::string directory;
  // Written to the child's standard input, which is then closed; absent means
  // the child reads /dev/null. A child that exits or closes its input before
  // reading all of it is not an error (ProcessResult::input_complete says so).
  std::optional<std::string> input;
  StreamMode stdout_mode = StreamMode::kCapture;
  StreamMode stderr_mode = StreamMode::kCapture;
  // Bytes kept of each captured stream.
  std::size_t output_limit = 16 * 1024 * 1024;
  OverflowAction on_overflow = OverflowAction::kKill;
  // How the group is stopped when the context ends: zero sends SIGKILL at once;
  // otherwise SIGTERM first and SIGKILL once the grace has passed (lets a
  // program such as Git remove its lock files).
  std::chrono::milliseconds terminate_grace{0};
  // After the child itself has exited, how long to keep reading while a
  // descendant still holds the output pipes open. When it passes, what was
  // read is kept and the rest of the group is killed.
  std::chrono::milliseconds drain_after_exit{2000};
  // A cap on the child's virtual address space (RLIMIT_AS), applied right
  // after the start and before any input is written: it binds a child that
  // begins its work on its input. Allocation past it fails inside the child.
  std::optional<std::uint64_t> memory_limit_bytes;
};

// Why RunProcess stopped the child itself, if it did.
enum class StopReason {
  kNone,         // the child ended on its own
  kContext,      // the context ended (cancelled or deadline) before the child did
  kOutputLimit,  // a captured stream passed its cap under OverflowAction::kKill
};

struct ProcessResult {
  pid_t pid = 0;            // for diagnostics; already reaped, 0 when never started
  int exit_code = -1;       // the exit status, -1 when the child did not exit normally
  int term_signal = 0;      // the signal that ended the child, 0 when it exited
  StopReason stopped_by = StopReason::kNone;
  std::string out;          // at most output_limit bytes
  std::string err;          // at most output_limit bytes
  bool out_exceeded = false;  // stdout carried more than output_limit bytes
  bool err_exceeded = false;  // stderr carried more than output_limit bytes
  bool input_complete = true;  // every byte of ProcessOptions::input was written
  bool pipes_left_open = false;  // a descendant still held the output open at drain_after_exit

  bool Exited() const { return term_signal == 0 && exit_code >= 0; }
};

// Runs the child to its end on the calling thread. Fails only when the child
// could not be started (codes above); every ending of a started child,
// including a kill, is a ProcessResult. When `context` has already ended
// nothing is started and the result says StopReason::kContext.
//
// Thread-safe: runs in parallel need nothing shared. The process's SIGPIPE
// disposition is set to ignored on first use (writes to a gone child must fail
// with EPIPE, not end Corvane); children start with every signal at its default
// and an empty signal mask.
base::Result<ProcessResult> RunProcess(const base::Context& context, const ProcessOptions& options);

// A child started now and fed later: for a program that prepares itself
// before it reads its input (the script worker loads its libraries), so that
// preparation overlaps the caller's own work. Start spawns the child with a
// piped standard input and applies every option except `input`; Finish hands
// it the input, closes it and runs the child to its end exactly as RunProcess
// would (the same output capture, overflow, context and reaping rules; the
// context only bounds the run from Finish on). A child that is never finished
// is killed with its group and reaped when the object is destroyed or
// assigned over, so none outlives its owner.
//
// Not thread-safe: one owner at a time; it may be moved between threads.
class StartedProcess {
 public:
  static base::Result<StartedProcess> Start(ProcessOptions options);

  StartedProcess();  // owns no child; Finish fails with kProcessStart
  StartedProcess(StartedProcess&&) noexcept;
  StartedProcess& operator=(StartedProcess&&) noexcept;
  ~StartedProcess();

  // Once only: afterwards the object owns no child. When `context` has
  // already ended the child is killed unfed (StopReason::kContext).
  base::Result<ProcessResult> Finish(const base::Context& context, std::string input);

  bool started() const { return state_ != nullptr; }
  pid_t pid() const;  // 0 when no child is owned

 private:
  struct State;
  void Abandon();
  std::unique_ptr<State> state_;
};

// The "NAME=value" entries of the current environment whose names are listed,
// in the order listed; names that are not set are skipped.
std::vector<std::string> InheritEnvironment(std::initializer_list<std::string_view> names);

// Ignores SIGPIPE for the whole process. Idempotent; RunProcess calls it.
void IgnoreSigpipe();

}  // namespace corvane::platform
