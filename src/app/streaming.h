// The streaming branch of the execution pipeline: a WebSocket, server-sent
// event or gRPC request of a job goes to the streaming runner with the run's
// resolved variables and the job's outgoing queue; each event lands in the
// job as it happens, and the streaming result comes back as a request result
// that the rest of the pipeline treats like any other.
#pragma once

#include <memory>
#include <string>

#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
#include "httprunner/types.h"

namespace corvane::app {

// Runs `request` (the workspace document's record, protocol "websocket",
// "ws", "sse" or "grpc") for `job`. `input` is what the HTTP runner would have
// been given: its request record (changed by the pre-request script) and
// scopes. `folder` is the workspace folder, for gRPC proto files. Fails when
// variables, preparation or the protocol fail (nothing was sent); failures of
// the exchange are in the result's `error`. Blocks for the whole stream;
// takes `mu` only for short bookkeeping (and from inside the runner's event
// lock, to record each event).
base::Result<httprunner::Result> ExecuteStreaming(const base::Context& context, Core& core,
                                                  const std::shared_ptr<Job>& job, const Json& request,
                                                  const httprunner::ExecuteInput& input, const std::string& folder);

}  // namespace corvane::app
