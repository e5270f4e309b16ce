// The desktop module: the window shell in a shared object of its own, which
// the executable opens only in desktop mode, so that commands and the script
// worker never load the GUI libraries.
#include "desktop/desktop.h"

extern "C" __attribute__((visibility("default"))) int corvane_desktop_run() { return corvane::desktop::RunDesktop(); }
