// The process-wide HTTP transport: one libcurl multi handle, driven by the
// thread that waits for an exchange (or by a background thread when nobody
// waits), so every request of the process shares its connection
// cache (keep-alive, HTTP/2 multiplexing where the server offers it over TLS),
// DNS cache and TLS sessions. An Exchange is one request and its response,
// without redirects: following them is the caller's decision, hop by hop.
//
// Compressed bodies (gzip, deflate, br, zstd) are decoded, also when the
// request names its own Accept-Encoding. TLS peers are always verified against the system's trust store; only http
// and https are spoken; libcurl never follows redirects and never picks a
// proxy by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httprunner/types.h"

namespace corvane::httprunner {

// The most body bytes an exchange keeps; one more ends it as too large.
inline constexpr std::int64_t kMaxResponseBody = 10 << 20;

struct HopRequest {
  std::string method;
  std::string url;                   // absolute, without fragment
  std::vector<std::string> headers;  // "Name: value" lines, sent as given
  std::optional<std::string> body;
  std::string proxy;                 // empty: connect directly
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0: none
};

class Exchange {
 public:
  enum class Outcome { kRunning, kComplete, kTooLarge, kAborted, kTimedOut, kFailed };

  // Starts sending on the shared transport. Failures show as the outcome.
  static std::unique_ptr<Exchange> Start(HopRequest request);
  // Aborts a running exchange and waits until the transport has let go of it.
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Blocks until the head of the final (non-1xx) response arrived or the
  // exchange ended. True when a head is there.
  bool WaitHead();
  // Valid after WaitHead returned true. Names in canonical form, in arrival order.
  int status() const;
  const std::vector<Header>& headers() const;

  // Blocks until the body has more than `seen` bytes or the exchange ended;
  // returns the byte count so far.
  std::int64_t WaitBody(std::int64_t seen);
  Outcome outcome() const;
  // The body once the outcome is kComplete.
  std::string TakeBody();

  // From now on body bytes are dropped (a redirect being followed); a large
  // discarded body ends the exchange instead of being read through.
  void DiscardBody();
  // Ends the exchange soon. Callable from any thread; only signals, takes no
  // lock, so it is safe inside a context's OnDone callback.
  void Abort();

  struct Transfer;

 private:
  explicit Exchange(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> t_;
};

}  // namespace corvane::httprunner
