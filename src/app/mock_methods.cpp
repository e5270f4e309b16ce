// The local mock server: start_mock and stop_mock. The core keeps at most one
// running server; closing the core (or dropping it) stops it.
#include <cmath>

#include "app/methods.h"
#include "mockserver/mockserver.h"

namespace corvane::app {

namespace {

mockserver::Server* Running(const Core& core) { return static_cast<mockserver::Server*>(core.mock_server.get()); }

Json Started(const mockserver::Server& server) {
  return Json::Object({{"url", server.url()}, {"stats", server.GetStats().ToJson()}});
}

// The integer part of a JSON number; anything else is 0. Values beyond the
// range of ports stay beyond it, so that the server refuses them.
long long PortParam(const Json& params) {
  const Json& port = params.Get("port");
  if (!port.IsNumber()) return 0;
  double whole = std::trunc(port.AsNumber());
  if (whole < -1) return -1;
  if (whole > 65536) return 65536;
  return static_cast<long long>(whole);
}

base::Result<Json> StartMock(Core& core, const base::Context&, const Json& params) {
  Json document;
  {
    std::lock_guard lock(core.mu);
    if (auto* running = Running(core)) return Started(*running);
    document = core.doc;
  }
  // Started outside `mu`: the server validates and compiles the whole
  // workspace. The actions lock keeps a second start out meanwhile.
  TRY_ASSIGN(std::unique_ptr<mockserver::Server> server, mockserver::Server::Start(document, PortParam(params)));
  Json answer = Started(*server);
  std::lock_guard lock(core.mu);
  core.mock_server = std::shared_ptr<mockserver::Server>(std::move(server));
  core.generation++;
  return answer;
}

base::Result<Json> StopMock(Core& core, const base::Context& context, const Json&) {
  std::shared_ptr<void> server;
  {
    std::lock_guard lock(core.mu);
    server = std::move(core.mock_server);
    core.mock_server.reset();
    core.generation++;
  }
  if (server) TRY(static_cast<mockserver::Server*>(server.get())->Close(context));
  std::lock_guard lock(core.mu);
  return core.SnapshotLocked();
}

constexpr Method kMockMethods[] = {
    {"start_mock", Lock::kActions, StartMock},
    {"stop_mock", Lock::kActions, StopMock},
};

}  // namespace

std::span<const Method> MockMethods() { return kMockMethods; }

void StopMockServer(std::shared_ptr<void> server, const base::Context& context) {
  if (server) (void)static_cast<mockserver::Server*>(server.get())->Close(context);
}

Json MockStatsLocked(const Core& core) {
  auto* running = Running(core);
  return running ? running->GetStats().ToJson() : Json();
}

}  // namespace corvane::app
