// The isolated script worker: user scripts never run inside the application's
// own process. RunIsolated starts `<executable> --script-worker`, hands it the
// script and its context as one JSON document on standard input and reads one
// JSON document back; ServeWorker is the child's side. A crash, a runaway loop
// or an exhausted heap costs only the child.
//
// Protocol (both one JSON object):
//   input  {"version": 1, "code", "context": Context, "secrets": {name: text},
//           "timeoutMS"}; unknown members are refused.
//   output {"result": Result, "privateChanges": Changes, "error"?: text}
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "scripting/sandbox.h"

namespace corvane::scripting {

inline constexpr std::size_t kMaxWorkerInputBytes = 34'865'152;
inline constexpr std::size_t kMaxWorkerOutputBytes = 12'582'912;
// The child's cap on its data (heap and private mappings); past it the child
// ends with kWorkerOutOfMemoryExit.
inline constexpr std::size_t kWorkerMemoryBytes = 134'217'728;
inline constexpr int kWorkerOutOfMemoryExit = 137;

// Runs one script in a child process of `executable`. The result's error is
// the failure message: the script's own (scrubbed) error with the result the
// child recorded, or the parent's message with an empty result. Blocks the
// calling thread until the child has been reaped; the child is killed when
// `context` ends or the time limit plus 2 s passes. Thread-safe.
Result RunIsolated(const base::Context& context, std::string_view executable, std::string_view code,
                   const Context& input);

// The child's side: reads the input document from `in_fd`, runs it and writes
// the output document to `out_fd`. Returns the failure, if any; the process
// then exits with 2. Confines the process first (see confine.h).
base::Status ServeWorker(int in_fd, int out_fd);

// The whole `--script-worker` mode: ServeWorker on standard input and output.
// Returns the process exit code (0, or 2 on failure).
int WorkerMain();

}  // namespace corvane::scripting
