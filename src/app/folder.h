// The folder check shared by every method that takes a workspace folder, and
// the start-up step that reopens the previous run's folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core.h"
#include "platform/os.h"
#include "workspace/workspace.h"

namespace corvane::app {

// The canonical form of a user-supplied workspace folder, refused when empty,
// outside the server root (web-service mode), or inside or around the private
// data folder.
base::Result<std::string> CheckedDir(const Core& core, std::string_view path);

// CheckedDir, then the folder opened once as a handle that the load or save
// then works through, so that the folder used is the folder checked: beneath
// a handle on the server root when one is set (nothing outside it can be
// reached, whatever is renamed or swapped for a link meanwhile), otherwise
// from the top, in both cases without following any link. With
// Create::kYes, missing folders are created (never through a link).
base::Result<platform::Dir> OpenCheckedDir(const Core& core, std::string_view path,
                                           platform::Create create = platform::Create::kNo);

// Where this core records the saves it starts (`transactions` in the private
// data folder), so that only those are ever settled by a later load.
workspace::Journal JournalOf(const Core& core);

// open_workspace (`params`: directory, discardChanges) with a document the
// caller has just loaded itself from that folder, so that the folder is read
// once: the `run` command loads it first to pick its requests, then hands
// the result on. The checks and their messages come in the same order as for
// open_workspace; a `loaded` whose folder is not the checked folder (or
// none) is not used, and the folder is loaded as open_workspace does. Load
// with Journal{<private data folder>/transactions} (JournalOf) so that an
// interrupted save of this core is still settled. The caller holds
// `actions`, as the dispatcher does for open_workspace.
base::Result<Json> OpenWorkspaceWith(Core& core, const Json& params, std::optional<workspace::Loaded> loaded);

// Start-up: binds the restored document to its folder again when the folder
// still loads. A document whose folder cannot be opened stays unsaved, with a
// recoveryError naming the folder. The caller holds no lock (construction).
void RecoverFolder(Core& core, const std::string& directory);

}  // namespace corvane::app
