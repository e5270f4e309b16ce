// The local mock server: answers HTTP calls on 127.0.0.1 from a snapshot of a
// workspace's saved response examples, so that a client under development can
// be pointed at it. Each HTTP or GraphQL request of the workspace is one route
// with one canned answer; later edits of the workspace do not reach a running
// server. Cross-origin calls are answered for any origin, and what was served
// is counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::mockserver {

// The counters of a running server.
struct Stats {
  std::uint64_t requests = 0;   // every call answered by the mock
  std::uint64_t matched = 0;    // answered from a route
  std::uint64_t not_found = 0;  // no route's path matched
  std::uint64_t rejected = 0;   // wrong method, body too large or unreadable
  std::size_t routes = 0;
  std::string started_at;  // RFC 3339, UTC

  // {"matched", "notFound", "rejected", "requests", "routes", "startedAt"}
  base::Json ToJson() const;
};

class Server {
 public:
  // Validates `document`, builds its routes and serves them on 127.0.0.1 at
  // `port` (0: a free port the system chooses) until Close or destruction.
  static base::Result<std::unique_ptr<Server>> Start(const base::Json& document, long long port);

  // Shuts down allowing 1 second for calls in flight.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>", with the port actually bound.
  const std::string& url() const;
  // Read without locking; each counter is exact, the set is not a snapshot
  // taken at one instant.
  Stats GetStats() const;

  // Stops accepting calls and waits for those in flight until `context`
  // ends (at most as long as a call may take, 10 seconds); then closes what
  // is left; the port is free when it returns. Safe to call more than once.
  base::Status Close(const base::Context& context);

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::mockserver
