// The maintenance handshake: an installer, updater or uninstaller runs the
// `maintenance` command to make the running application end cleanly (after
// the user has saved) before it replaces or removes files.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace corvane::bridge {

// Exit codes of the handshake.
inline constexpr int kMaintenanceDone = 0;      // no application runs, or it ended
inline constexpr int kMaintenanceFailed = 1;    // `message` says why
inline constexpr int kMaintenanceDeclined = 2;  // the user cancelled the quit

struct MaintenanceOutcome {
  int exit_code = kMaintenanceDone;
  std::string message;  // set with kMaintenanceFailed
};

// Asks the application of `data_folder` to quit through its quit flow and
// waits up to 30 seconds for its process to end. An application that holds
// the folder's single-instance lock but does not answer fails; the calling
// process never counts as the application.
MaintenanceOutcome RunMaintenance(const base::Context& context, std::string_view data_folder);

}  // namespace corvane::bridge
