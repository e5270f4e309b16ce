// The application module: everything beyond what the executable answers
// itself, in one shared object that the executable opens when a command
// needs it, so that light modes never pay for loading it.
#include <string>
#include <vector>

#include "command/command.h"

extern "C" __attribute__((visibility("default"))) int corvane_module_run(int argc, const char* const* argv,
                                                                          int* handled) {
  std::vector<std::string> arguments(argv, argv + argc);
  corvane::command::Outcome outcome = corvane::command::Run(arguments);
  *handled = outcome.handled ? 1 : 0;
  return outcome.exit_code;
}
