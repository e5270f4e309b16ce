// The state of one sandbox run shared between the run's flow and the natives
// it hands the engine. Internal to the sandbox.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "scripting/sandbox.h"
#include "scripting/scrubber.h"

extern "C" {
#include "quickjs.h"
}

namespace corvane::scripting {

// Texts are kept this long before the final scrub, so a value registered as
// private after the text was recorded is still caught whole where it crosses
// the shown length.
inline constexpr std::size_t kKeptTextBytes = 16'384;

// A text recorded for display: scrubbed with the set known at the time, kept
// up to kKeptTextBytes, and scrubbed and cut again at the end.
struct PendingText {
  std::string kept;
  bool truncated = false;

  static PendingText Of(std::string text);
  // The final scrub with the complete set, then the cut: max_bytes, then "…"
  // when `ellipsis`, else only a repaired cut.
  std::string Finish(const Scrubber& scrubber, std::size_t max_bytes, bool ellipsis) const;
};

struct PendingLog {
  std::string level;
  PendingText message;
  std::size_t share = 0;  // bytes of the console budget this line may use
};

struct PendingTest {
  Test test;  // name and error are filled in at the end
  PendingText name;
  PendingText error;
};

struct Rejection {
  JSValue promise;
  JSValue reason;
};

struct RunState {
  const base::Context* caller = nullptr;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> interrupted{false};
  Scrubber scrubber;
  std::string input_json;
  std::vector<PendingLog> logs;
  std::size_t log_bytes = 0;
  std::vector<PendingTest> tests;
  int send_calls = 0;
  const SendRequestFunc* send_request = nullptr;
  std::optional<base::Context> send_context;  // made on the first send
  std::vector<Rejection> rejections;
  std::uint64_t random_state = 1;  // Math.random's generator, seeded per run

  // The caller's context ended or the time limit passed.
  bool DeadlineReached() const;
};

// Sets __kivInput and the four native functions on the global object, and
// gives Math.random a seed of this run.
void InstallNatives(JSContext* ctx, RunState& state);

}  // namespace corvane::scripting
