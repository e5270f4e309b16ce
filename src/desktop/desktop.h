// The desktop mode of the program: the window on the default private data
// folder, one per folder, until the user quits it.
#pragma once

namespace corvane::desktop {

// Runs the desktop until its window closes; returns the exit code.
int RunDesktop();

}  // namespace corvane::desktop
