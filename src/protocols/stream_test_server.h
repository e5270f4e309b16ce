// Test helper: runs tests/streams/server.js (WebSocket, server-sent events and
// a CONNECT proxy on 127.0.0.1) for the length of a test suite.
#pragma once

#include <sys/types.h>

#include <string>

namespace corvane::protocols::testing {

class StreamServer {
 public:
  // Starts the server and waits for its port. Throws when Node or the
  // pinned packages of tests/streams are missing.
  StreamServer();
  // Closes the server's input, which ends it, and reaps it.
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>"
  std::string Url(const std::string& scheme, const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Hexadecimal of bytes, for the SSE route's chunk parameters.
std::string Hex(std::string_view bytes);

}  // namespace corvane::protocols::testing
