// The confined worker's one run, shared by the `--script-worker` mode and the
// zygote's children. Internal to the scripting module.
#pragma once

#include <sys/types.h>

#include "scripting/sandbox.h"

namespace corvane::scripting {

// Confines the process (ConfineProcess with `parent_at_start`), runs the input
// document read from descriptor 0 on `warm` (chai loaded; null: an engine is
// made and loaded after the confinement) and writes the output document to
// descriptor 1. Ends the process: exit code 0, 2 on failure, 137 when memory
// runs out.
[[noreturn]] void ServeConfined(pid_t parent_at_start, WarmEngine* warm);

}  // namespace corvane::scripting
