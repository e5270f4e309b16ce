// Test helper: runs tests/grpc/server.js (Node, @grpc/grpc-js) on loopback
// for the length of a test. Fails clearly when the pinned packages were not
// installed (npm ci in tests/grpc).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::protocols::grpc::testing {

enum class Reflection { kOff, kOn };

class GrpcTestServer {
 public:
  // `extra` are further options of the server script (such as "--tls").
  explicit GrpcTestServer(Reflection reflection, std::vector<std::string> extra = {});
  // Closes the server's input, which ends it, and reaps it.
  ~GrpcTestServer();
  GrpcTestServer(const GrpcTestServer&) = delete;
  GrpcTestServer& operator=(const GrpcTestServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// The folder of the test protos (corvane/test/echo.proto).
std::string TestProtosFolder();

}  // namespace corvane::protocols::grpc::testing
