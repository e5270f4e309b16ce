// Finding the desktop application's executable for the commands that start it
// on demand (`rpc`, MCP tool calls), and making sure it runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::bridge {

// The path, made absolute, when it names an existing regular file (links
// followed) that is not a command-line-only build ("corvane-cli", "corvane
// cli", with or without ".exe", in any case). A leading byte-order mark and
// surrounding white space are removed first.
std::optional<std::string> GuiCandidate(std::string_view path);

// The first candidate GuiCandidate accepts, in this order: CORVANE_EXECUTABLE;
// the content of application-path.txt in `data_folder` (at most 32,768
// bytes, this user's and writable by nobody else); "corvane" beside
// `own_executable`, then in that folder's parent; the `registered` paths.
// Empty when none is found.
std::string LocateGui(std::string_view data_folder, std::string_view own_executable,
                      std::span<const std::string> registered = {});

// LocateGui with this program's own executable.
std::string EditorExecutable(std::string_view data_folder);

// The running application's status object, starting the application found
// by EditorExecutable and waiting for it when none answers (Ensure).
base::Result<base::Json> EnsureEditor(const base::Context& context, std::string_view data_folder);

}  // namespace corvane::bridge
