// The command line: `run` a workspace headlessly, and the conventions every
// command shares (one JSON value per line on standard output, errors as
// {"error": ...} on standard error, exit codes 0, 1 and 2).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::command {

// The commands, one row each. The executable reads this table to answer the
// light commands itself, print the usage text and decide which arguments
// open the application module; the module reads it to run the rest. A first
// argument that is in no row starts the desktop window.
enum class CommandId { kHelp, kVersion, kRun, kDocs, kMock, kServe, kRpc, kMaintenance, kMcp };
enum class AnsweredBy {
  kExecutable,  // needs nothing beyond the executable itself
  kModule,      // needs the application module
};
struct CommandRow {
  std::string_view name;  // the first argument, matched exactly
  CommandId id;
  AnsweredBy answered_by;
  std::string_view usage;  // its line in the usage text; empty for aliases and the help commands
};
inline constexpr CommandRow kCommands[] = {
    {"help", CommandId::kHelp, AnsweredBy::kExecutable, ""},
    {"--help", CommandId::kHelp, AnsweredBy::kExecutable, ""},
    {"--version", CommandId::kVersion, AnsweredBy::kExecutable, ""},
    {"run", CommandId::kRun, AnsweredBy::kModule,
     "run --workspace <folder> [--request <id/name>] [--environment <id/name>] [--iterations 1] [--stop-on-failure]"},
    {"docs", CommandId::kDocs, AnsweredBy::kModule, "docs --workspace <folder> --output <new-folder>"},
    {"mock", CommandId::kMock, AnsweredBy::kModule, "mock --workspace <folder> [--port 0]"},
    {"serve", CommandId::kServe, AnsweredBy::kModule, "serve --root <folder> [--host 127.0.0.1] [--port 5311]"},
    {"rpc", CommandId::kRpc, AnsweredBy::kModule, "rpc --method get_state [--params '{}'] [--no-start]"},
    {"maintenance", CommandId::kMaintenance, AnsweredBy::kModule, "maintenance [--data-dir <desktop-user-data>]"},
    {"mcp", CommandId::kMcp, AnsweredBy::kModule, "mcp [--data-dir <desktop-user-data>]"},
    {"--mcp", CommandId::kMcp, AnsweredBy::kModule, ""},
};

// The row named by `name`; nullptr when it names no command.
constexpr const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The usage text that `help` prints, every line ended by a line feed.
inline std::string UsageText() {
  std::string text = "Corvane native commands\n";
  for (const CommandRow& row : kCommands) {
    if (!row.usage.empty()) text.append("  ").append(row.usage).append("\n");
  }
  text +=
      "All commands accept --data-dir. Scripts follow the saved workspace opt-in setting.\n"
      "run/docs print JSON. mock/serve print startup JSON and stay running until stopped.\n"
      "MCP uses newline-delimited JSON-RPC on stdin/stdout, with no discovery-time app launch.\n";
  return text;
}

struct Outcome {
  bool handled = false;  // false: the caller starts the desktop window
  int exit_code = 0;
};

// Runs the command named by the first argument with the process's streams;
// an interrupt or termination signal cancels the command's context.
Outcome Run(const std::vector<std::string>& arguments);

// The same with explicit streams and context.
Outcome RunWith(const base::Context& context, const std::vector<std::string>& arguments, std::FILE* out,
                std::FILE* err);

// The private data folder of the desktop application: CORVANE_USER_DATA when
// set, else "Corvane" in the user's configuration folder; empty when unknown.
std::string PrivateRoot();

// The id of the item of document[list_key] whose id equals value, else of the
// one item whose name equals it.
base::Result<std::string> SelectId(const base::Json& document, std::string_view list_key, std::string_view value);

// 0 when the job is done without error and every result passed (those the
// view still holds and, through `failed`, those it dropped); else 1.
int ExecutionExit(const base::Json& job_view);

// One JSON value on one line on `out`.
void Output(std::FILE* out, const base::Json& value);
// {"error": message} on `err`; returns exit code 1.
int Failure(std::FILE* err, std::string_view message);

}  // namespace corvane::command
