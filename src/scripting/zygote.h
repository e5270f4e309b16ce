// The parent's side of the script zygote (see zygote_protocol.h): a helper
// process of the executable that loads the engine and chai once and forks one
// fresh, confined child per script step, so that a step costs a fork of a
// warm process instead of a program start, dynamic linking and chai's load.
// One zygote runs per executable, started on first use and again after it
// died; it ends when this process does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "platform/process.h"

namespace corvane::scripting {

class Zygote;
struct ZygoteNote;

// A child forked by the zygote of an executable for one script step: started
// now, fed later, used once. Its destruction kills an unfinished child and
// waits (briefly) until the zygote has reaped it. Not thread-safe: one owner
// at a time; it may move between threads.
class ZygoteChild {
 public:
  // Asks the zygote of `executable` for a child, starting the zygote on first
  // use and again after it died. Null when no zygote can serve (it could not
  // start, or kept failing): the caller starts a worker process instead.
  static std::unique_ptr<ZygoteChild> Fork(std::string_view executable);

  ~ZygoteChild();
  ZygoteChild(const ZygoteChild&) = delete;
  ZygoteChild& operator=(const ZygoteChild&) = delete;

  // Feeds `input`, reads at most `output_limit` bytes of output and waits for
  // the child's end, like platform::RunProcess: the context ending or the
  // output passing its limit kills the child's group (StopReason says which).
  // Nullopt when the zygote never forked this child (it died, refused or did
  // not answer): no script ran, so the caller may run it elsewhere. Once only.
  std::optional<platform::ProcessResult> Run(const base::Context& context, const std::string& input,
                                             std::size_t output_limit);

  // The child's pid once the zygote answered the request; 0 before.
  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the zygote's answer; the pid, or 0.
  pid_t AwaitPid(std::chrono::milliseconds timeout);

 private:
  struct Channels;
  ZygoteChild(std::shared_ptr<Zygote> zygote, std::uint64_t generation, std::unique_ptr<Channels> channels);
  enum class Answer { kForked, kRefused, kNoAnswer };
  Answer AwaitFork(std::chrono::steady_clock::time_point until);
  bool ReadNote(ZygoteNote& note);
  void Kill();

  std::shared_ptr<Zygote> zygote_;
  std::uint64_t generation_;  // which start of the zygote forked it
  std::unique_ptr<Channels> channels_;
  pid_t pid_ = 0;
  bool reaped_ = false;
  bool kill_sent_ = false;
};

// The pid of the running zygote of `executable`, 0 when none runs. For tests
// and benchmarks, which look at its children.
pid_t ZygotePid(std::string_view executable);

}  // namespace corvane::scripting
