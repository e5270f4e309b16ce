// The web service: the application core in this process, offered over HTTP
// behind a bearer token and a server root. POST /rpc answers the core's
// method table, POST /mcp speaks MCP, and every other GET serves the web
// user interface's files.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "command/mcp.h"
#include "command/rpc_body.h"
#include "server/server.h"

namespace corvane::command {

// The embedded front-end files by name ("index.html", "assets/app.js").
using Assets = std::map<std::string, std::string, std::less<>>;

// Hands the embedded front-end files to the web service; none until called.
void SetAssets(Assets files);


struct WebOptions {
  std::string token;
  std::string origin;  // the configured HTTPS proxy origin; may be empty
  std::string root;    // canonical server root
};

// Starts the web service on `address` ("127.0.0.1:5311", "[::1]:0"). Each
// request's head is checked before its body is read: on a loopback address
// a Host naming anything but a loopback address, "localhost" or the
// configured origin's host is refused 421; on /rpc and /mcp a repeated
// Authorization or Origin field is refused 400, then the token (401), the
// origin (403) and the method (405) are checked. Methods the core's table
// withholds from the web answer 403. Calls that take the core's actions lock
// wait in a queue that drops them once their client has gone.
base::Result<std::unique_ptr<server::Server>> StartWeb(std::string_view address, WebOptions options,
                                                       mcp::CoreCaller call);

// The `serve` command: exit code 0 after an interrupt, 1 on a start-up
// failure, 2 when the options cannot be parsed.
int ServeCommand(const base::Context& context, const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace corvane::command
