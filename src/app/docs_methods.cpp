// Documentation export: export_docs and export_openapi.
#include "app/methods.h"

namespace corvane::app {

std::span<const Method> DocsMethods() { return {}; }

}  // namespace corvane::app
