// MCP on standard streams: newline-delimited JSON-RPC 2.0 read from one file
// descriptor and answered on another, with up to four tool calls running
// beside the reader, each cancellable by `notifications/cancelled`. The
// messages, the tool table and argument validation are the shared MCP layer's
// (mcp.h); this transport adds the call slots, duplicate ids, cancellation and
// the line framing.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "command/mcp.h"

namespace corvane::command::mcp {

// Makes sure whatever answers the tool calls is there (the `mcp` command
// starts the desktop application); runs once per tool call, before it.
using Launcher = std::function<base::Status(const base::Context&)>;

struct StdioOptions {
  int input_fd = 0;
  int output_fd = 1;
  CoreCaller connection;  // performs one tool's core method
  Launcher launch;        // may be empty
  // The longest line, its line feed included.
  std::size_t max_line_bytes = kMaxMessageBytes;
  int max_active_calls = 4;
};

// Serves until the input ends (exit code 0), `context` ends (0), or a line
// is too long or the input cannot be read (answers -32700 "Input limit or
// read failure" with id null; exit code 1). Before returning, cancels every
// running tool call and waits until each has written its answer. The input
// is watched with poll together with an eventfd that the context's end
// signals, so an interrupt ends a read that is waiting. Answers are whole
// lines, written one at a time, possibly in another order than the requests.
int ServeStdio(const base::Context& context, const StdioOptions& options);

}  // namespace corvane::command::mcp
