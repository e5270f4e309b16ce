// Imports, exports and save_response.
#include "app/methods.h"

namespace corvane::app {

std::span<const Method> TransferMethods() { return {}; }

}  // namespace corvane::app
