// The folder check shared by every method that takes a workspace folder, and
// the start-up step that reopens the previous run's folder.
#pragma once

#include <string>
#include <string_view>

#include "app/core.h"

namespace corvane::app {

// The canonical form of a user-supplied workspace folder, refused when empty,
// outside the server root (web-service mode), or inside or around the private
// data folder.
base::Result<std::string> CheckedDir(const Core& core, std::string_view path);

// Start-up: binds the restored document to its folder again when the folder
// still loads. A document whose folder cannot be opened stays unsaved, with a
// recoveryError naming the folder. The caller holds no lock (construction).
void RecoverFolder(Core& core, const std::string& directory);

}  // namespace corvane::app
