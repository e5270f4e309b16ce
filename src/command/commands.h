// The handlers of the commands the application module answers, one source file
// each (<name>_command.cpp). Each takes the arguments after the command's name
// and the streams to write to, and returns the process's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "command/options.h"

namespace corvane::command {

using CommandArgs = std::vector<std::string>;

// The option set that run, docs and mock share (each reads the options it
// needs), so that an option means the same to all three.
OptionSet WorkspaceCommandOptions(const std::string& name);

// Parses a command's arguments; on a mistake prints it with the usage text
// to `err` and returns false (the command then exits 2).
bool ParseOrShowUsage(OptionSet& options, const CommandArgs& args, std::FILE* err);

int DocsCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int MockCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int RpcCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int MaintenanceCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int McpCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);

}  // namespace corvane::command
