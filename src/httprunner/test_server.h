// Test helper: runs tests/servers/http_server.py on loopback for the length
// of a test suite. Part of corvane_testing, shared by the tests of every module.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::httprunner::testing {

class TestServer {
 public:
  // Starts the server with extra arguments (such as "--tls") and waits for its ports.
  explicit TestServer(std::vector<std::string> args = {});
  // Closes the server's input, which ends it, and reaps it.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  int port2() const { return port2_; }
  // "http://127.0.0.1:<port><path>" and the same on 127.0.0.2.
  std::string Url(const std::string& path) const;
  std::string Url2(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  int port2_ = 0;
};

}  // namespace corvane::httprunner::testing
