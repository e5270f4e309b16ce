// Test helper: a raw TCP client on loopback that writes exact bytes and reads
// answers byte for byte, so that tests control timing, framing and closing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/server.h"

namespace corvane::server::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and fields, as received
  Headers headers;
  std::string body;
};

class RawClient {
 public:
  // Connects to host ("127.0.0.1", "::1") and port; check connected().
  RawClient(const std::string& host, int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Stops sending; the server sees the end of input.
  void CloseWrite();
  // One answer: the head, then a Content-Length body unless `head_only`.
  // nullopt when the connection ends or the time runs out first.
  std::optional<RawResponse> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5), bool head_only = false);
  // True when the server closes the connection within `timeout`; bytes that
  // arrive meanwhile are kept in `received`.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::string received;  // unread bytes

 private:
  // Reads more into `received`; false on end of input, error or timeout.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool eof_ = false;
};

// One request on a new connection; the answer or nullopt.
std::optional<RawResponse> Exchange(const std::string& host, int port, std::string_view request);

}  // namespace corvane::server::testing
