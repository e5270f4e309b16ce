// The private data folder: choosing it, writing the core's state files after
// every change, and recovering them at start-up.
#pragma once

#include <string>

#include "app/core.h"

namespace corvane::app {

inline constexpr std::size_t kRecoveryFileLimit = 35'651'584;
inline constexpr std::size_t kHistoryFileLimit = 33'554'432;

// The private data folder: `given`, else CORVANE_USER_DATA, else the user's
// configuration folder joined with "Corvane". Made absolute, created (0700)
// and resolved through symbolic links.
base::Result<std::string> ResolveRoot(const std::string& given);

// Writes recovery.json and history.json. Never fails its caller: a failure's
// message becomes the snapshot's recoveryError. Takes persist_mu, then mu.
void Persist(Core& core);

// Restores the unsaved document and the run history of the previous run into
// a freshly built core. Silent about everything it cannot use.
void Recover(Core& core);

}  // namespace corvane::app
