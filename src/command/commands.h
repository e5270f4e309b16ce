// The handlers of the commands the application module answers, one source file
// each (<name>_command.cpp). Each takes the arguments after the command's name
// and the streams to write to, and returns the process's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"

namespace corvane::command {

using CommandArgs = std::vector<std::string>;

int DocsCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int MockCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int RpcCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int MaintenanceCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);
int McpCommand(const base::Context& context, const CommandArgs& args, std::FILE* out, std::FILE* err);

}  // namespace corvane::command
