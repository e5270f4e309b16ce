// Confinement of the script worker process on Linux, applied as the child's
// first act, before it reads any input: the code it runs arrives in a shared
// workspace, so it gets nothing beyond reading its input, writing its output,
// memory, time and exit.
//
// After ConfineProcess the process has only descriptors 0, 1 and 2, an empty
// environment but LANG=C.UTF-8, no way to gain privileges, dies with its
// parent, writes no core or file, has at most kWorkerMemoryBytes of data and a
// CPU-time backstop, and a seccomp allow-list: read on descriptor 0, write on
// 1 and 2, memory and clock calls, signals to itself and exit. Every other
// system call (open, socket, execve, clone, ...) fails with EPERM. It cannot
// be undone and the process must not start threads afterwards.
#pragma once

#include <sys/types.h>

#include "base/error.h"

namespace corvane::scripting {

// `parent_at_start` is getppid() as read first thing in main: when it differs
// now, the parent is already gone and the process exits.
base::Status ConfineProcess(pid_t parent_at_start);

}  // namespace corvane::scripting
