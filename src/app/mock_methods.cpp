// The local mock server: start_mock and stop_mock.
#include "app/methods.h"

namespace corvane::app {

std::span<const Method> MockMethods() { return {}; }

}  // namespace corvane::app
