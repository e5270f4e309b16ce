// The `--script-worker` mode alone, for the scripting module's own tests: the
// same child side the corvane executable runs, without the rest of the
// program, so the module's tests need no other module built.
#include <string_view>

#include "scripting/worker.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "--script-worker") return 2;
  return corvane::scripting::WorkerMain();
}
