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

#include <memory>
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

// A worker started ahead of need and fed later, so that a caller that starts
// it before it has the script (for instance while a request is on the wire)
// does not wait for its start-up. It is a child forked by the executable's
// script zygote (zygote.h), ready at once with chai loaded; when no zygote can
// serve, a `--script-worker` process that loads its libraries while it waits.
// Either way each worker serves exactly one script, and one that is never
// used is killed and reaped when this object goes. Not thread-safe: one owner
// at a time.
class StartedWorker {
 public:
  // Asks the zygote of `executable` for a child, or starts
  // `<executable> --script-worker`. A child that could not be started is not
  // an error here: RunIsolated reports it as it would its own start.
  static StartedWorker Start(std::string_view executable);

  StartedWorker();
  StartedWorker(StartedWorker&&) noexcept;
  StartedWorker& operator=(StartedWorker&&) noexcept;
  ~StartedWorker();

  // Whether this holds a worker for `executable` (running or failed to start).
  bool For(std::string_view executable) const;

 private:
  friend Result RunIsolated(const base::Context&, std::string_view, const Context&, StartedWorker);
  struct State;
  std::unique_ptr<State> state_;
};

// RunIsolated on a worker started ahead; the executable is the worker's own.
// Checks, limits, deadline and every message are those of RunIsolated; the
// deadline runs from this call. When the zygote failed to fork the worker
// (nothing ran), the script runs in a worker process started now.
Result RunIsolated(const base::Context& context, std::string_view code, const Context& input, StartedWorker worker);

// The child's side: reads the input document from `in_fd`, runs it and writes
// the output document to `out_fd`. Returns the failure, if any. The caller
// confines the process first (see confine.h).
base::Status ServeWorker(int in_fd, int out_fd);

// The whole `--script-worker` mode: confinement, chai loaded, ServeWorker's
// work on standard input and output. Ends the process itself with exit code 0,
// or 2 on failure.
int WorkerMain();

// The whole `--script-zygote` mode (zygote_protocol.h): loads the engine and
// chai, then forks one confined worker child per request of its parent until
// its control channel ends. Returns 2 when it cannot prepare itself.
int ZygoteMain();

}  // namespace corvane::scripting
