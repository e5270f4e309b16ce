// Git operations: the git_* methods and read_conflict.
#include "app/methods.h"

namespace corvane::app {

std::span<const Method> GitMethods() { return {}; }

}  // namespace corvane::app
