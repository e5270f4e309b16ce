// Other processes as the bridge's clients see them: whether a recorded pid is
// a live process of this user, and waiting for one to end.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/error.h"

namespace corvane::bridge {

enum class ProcessState {
  kGone,     // no such process, or one that has ended and waits to be reaped
  kOurs,     // alive and running as this user
  kForeign,  // alive under another user
};
ProcessState ExamineProcess(long pid);

enum class WaitOutcome { kEnded, kTimedOut };

// Waits until the process `pid` (any process of this user, not only a
// child) has ended, `timeout` has passed or `context` has ended (its end
// message is the error). A process that is already gone counts as ended.
base::Result<WaitOutcome> WaitForExit(const base::Context& context, long pid, std::chrono::milliseconds timeout);

}  // namespace corvane::bridge
