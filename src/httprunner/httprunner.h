// HTTP request execution: a saved request with its scopes and the run's
// private values is resolved, prepared, sent through the process's shared
// transport, its response captured within bounds, decoded, checked, mined for
// extracted values and scrubbed of every private value before it is returned.
//
// Other modules include this header (and privacy.h for the private set and
// for scrubbing their own records); the rest of the folder is internal.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httprunner/types.h"

namespace corvane::httprunner {

// Executes one HTTP or GraphQL request.
//
// Returns an error only when nothing was sent: a preparation or variable
// failure, or a refused check or extraction list; its message is the
// user-facing text. Once sending started every
// failure (cancel, timeout, body over 10 MiB, too many redirects, network) is
// reported in Result::error and the call succeeds; checks and extraction then
// do not run.
//
// `context` bounds the whole exchange together with the request's own
// timeout; cancelling it ends the transfer promptly. Blocks the calling
// thread; any number of threads may execute at once.
base::Result<Result> Execute(const base::Context& context, const ExecuteInput& input);

// Every variable in scope with its resolved value, for runners that need the
// whole table (streams). Private values and run values are taken literally.
base::Result<std::map<std::string, std::string>> ResolveVariables(
    const Workspace& workspace, std::string_view environment_id, const std::vector<Pair>* request_variables,
    const std::map<std::string, std::string>& secrets, const std::map<std::string, std::string>& run_values);

}  // namespace corvane::httprunner
