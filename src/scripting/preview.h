// The changes of a script as they may be shown: private names' values and
// private texts replaced, the request URL without user information and with
// private query values replaced.
#pragma once

#include "scripting/sandbox.h"
#include "scripting/scrubber.h"

namespace corvane::scripting {

Changes Preview(const Scrubber& scrubber, const Changes& changes);

}  // namespace corvane::scripting
