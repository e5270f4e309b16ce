/*
 * Gives tests a plain TCP client for speaking raw HTTP to the server. The constructor connects to
 * an IP literal, choosing IPv6 when the host contains a colon, and sets fd_ only if connect
 * succeeds. Read collects bytes into received through Fill until a blank line ends the head,
 * parses the status and fields, then takes exactly Content-Length bytes of body; anything beyond
 * stays in received for the next Read, which is how pipelined answers are read one by one. Fill
 * and WaitClosed share one deadline per call and the eof_ flag, which once set stops further
 * reads.
 */
#include "server/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane::server::testing {

RawClient::RawClient(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (host.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return;
    length = sizeof(sockaddr_in);
  }
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawClient::CloseWrite() { shutdown(fd_, SHUT_WR); }

bool RawClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout or poll error returns false without setting eof_, so a later call may still read.
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  // Zero means the peer closed; an error is treated the same way.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  received.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> RawClient::Read(std::chrono::milliseconds timeout, bool head_only) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  RawResponse response;
  response.head = received.substr(0, end);
  received.erase(0, end + 4);
  std::size_t line_end = response.head.find("\r\n");
  std::string status_line = response.head.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters, the shortest status line that holds a code; the code starts
  // at offset 9, after "HTTP/1.1 ".
  if (status_line.size() < 12) return std::nullopt;
  response.status = std::atoi(status_line.c_str() + 9);
  std::size_t at = line_end;
  while (at != std::string::npos && at < response.head.size()) {
    std::size_t start = at + 2;
    std::size_t next = response.head.find("\r\n", start);
    std::string line = response.head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.Add(line.substr(0, colon), value);
    }
    at = next;
  }
  // Interim answers such as 100 carry no body, so they return as soon as their head is parsed.
  if (head_only || response.status < 200) return response;
  // A missing Content-Length reads as 0, giving an empty body.
  std::size_t length = static_cast<std::size_t>(std::atoll(std::string(response.headers.Get("Content-Length")).c_str()));
  while (received.size() < length) {
    if (!Fill(deadline)) return std::nullopt;
  }
  response.body = received.substr(0, length);
  received.erase(0, length);
  return response;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Discards whatever arrives until the peer closes or the deadline passes.
  while (Fill(deadline)) {
  }
  return eof_;
}

std::optional<RawResponse> Exchange(const std::string& host, int port, std::string_view request) {
  RawClient client(host, port);
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.Read();
}

}  // namespace corvane::server::testing
