// Documentation export and the local mock server.
#include "app/methods.h"

namespace corvane::app {

std::span<const Method> DocsMethods() { return {}; }

}  // namespace corvane::app
