// Files of the private data folder: folders 0700 and files 0600, created
// without following links, replaced atomically and durably.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace corvane::vault {

// Creates folder and its missing parents with mode 0700; existing folders are
// left as they are.
base::Status MakePrivateFolder(const std::filesystem::path& folder);

// Replaces path with bytes: writes them to a new temporary file beside it
// (path + "." + a new id + ".tmp", mode 0600, never through a link), flushes
// it, renames it over path and flushes the folder. On any failure the
// temporary file is removed and path is left as it was (unless the failure is
// the final folder flush, after which path already holds the new bytes).
base::Status WritePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::vault
