// The `--script-worker` and `--script-zygote` modes alone, for the scripting
// module's own tests: the same child side the corvane executable runs, without
// the rest of the program, so the module's tests need no other module built.
// `--hold-worker` plays a parent for the tests: it has its zygote fork one
// worker, prints "<zygote pid> <worker pid>" and waits to be killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "scripting/worker.h"
#include "scripting/zygote.h"
#include "scripting/zygote_protocol.h"

int main(int argc, char** argv) {
  using namespace corvane::scripting;
  std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "--script-worker") return WorkerMain();
  if (mode == kZygoteArgument) return ZygoteMain();
  if (mode == "--hold-worker") {
    std::unique_ptr<ZygoteChild> child = ZygoteChild::Fork(argv[0]);
    pid_t worker = child ? child->AwaitPid(std::chrono::seconds(5)) : 0;
    std::printf("%d %d\n", static_cast<int>(ZygotePid(argv[0])), static_cast<int>(worker));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 2;
}
