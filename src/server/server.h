// The HTTP/1.1 server that the web service, the local bridge and the mock
// server share: one exact listen address, bounded headers and bodies, time
// limits for every phase of a connection, one task per request with a
// context that ends when the client goes away, and a graceful shutdown.
// The server answers on its own, in plain text, closing the connection: 400
// for a malformed request head (an HTTP/1.1 request without exactly one Host
// field included), 408 when the header time runs out, 431 for a header over
// its bound, 503 when the body budget or the handler slots are used up, and
// 500 when a handler throws. A user's head check (Options::head_check) may
// refuse a request before its body is read. Everything else is the handler's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvane::server {

// Header fields in arrival order. Names compare without regard to case;
// repeated fields are kept as separate entries.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value under `name`, or nullptr.
  const std::string* Find(std::string_view name) const;
  // The first value under `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  void Add(std::string name, std::string value);
  // Replaces every field under `name` by one.
  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// What became of a request's body. Once a request's header is in, the
// handler answers it whatever became of the body, so that each user words its
// own refusal (a status and text of its protocol); the connection closes after
// the answer unless the body was read whole.
enum class BodyStatus {
  kComplete,    // `body` holds all of it
  kTooLarge,    // over Options::max_body_bytes (declared or as it arrived); `body` is empty
  kUnreadable,  // broken chunked framing or the read time ran out; `body` is empty
};

struct Request {
  std::string method;  // as sent, case kept ("GET", "POST")
  std::string target;  // the request target as sent
  std::string path;    // the target's path, percent-decoded; "*" for "OPTIONS *"
  std::string query;   // the raw query after "?", not decoded
  int version = 11;    // 10 or 11
  Headers headers;
  std::string body;
  BodyStatus body_status = BodyStatus::kComplete;
  std::string remote_address;  // "127.0.0.1:50412", "[::1]:50412"
};

struct Response {
  int status = 200;
  // Content-Length, Transfer-Encoding and Connection are the server's own:
  // handler values for them are dropped, except that "Connection: close"
  // closes the connection after the answer. Values are sent with any line
  // breaks turned into spaces; fields with invalid names are dropped.
  Headers headers;
  // Not sent for HEAD requests (Content-Length still gives its size), nor
  // with 204 and 304.
  std::string body;

  // A plain text answer with "Content-Type: text/plain; charset=utf-8".
  static Response Text(int status, std::string text);
  // An answer with the given content type.
  static Response WithBody(int status, std::string content_type, std::string body);
};

// Answers one request, concurrently with other requests: on a thread of its
// own, or on the I/O thread that read the request (Options::dispatch). The
// context ends when the client disconnects, when the response time limit
// passes, and when a shutdown's grace period is over; the handler must return
// soon after it ends, because shutdown waits for every handler. (A handler
// run on an I/O thread sees only the shutdown's end: nothing else can happen
// while it runs.) An exception thrown by the handler is answered 500 and
// closes the connection.
using Handler = std::function<Response(const base::Context&, const Request&)>;

// Decides on a request from its head alone, before any of its body is read
// and before "100 Continue" is sent: nullopt lets it go on; a response refuses
// it, and the server sends that answer and closes the connection without
// reading the body, so that a client without credentials cannot make the
// server hold its upload. Runs on an I/O thread, so it must be quick and must
// not block. `head.body` is empty and `head.body_status` is kComplete.
using HeadCheck = std::function<std::optional<Response>(const Request& head)>;

// Where handlers run.
enum class Dispatch {
  // Each request's handler on a thread of its own, at most
  // Options::max_handlers at once: for handlers that may block (on the core,
  // on files, on the network), which must not hold up other connections.
  kOwnThread,
  // On the I/O thread that read the request, with no hand-over between
  // threads: only for handlers that answer at once from memory and never
  // block, since a handler running there holds up every connection served by
  // that thread. Options::max_handlers does not apply.
  kIoThread,
};

// Time limits and bounds. Every user sets its own; the defaults are the web
// service's.
struct Options {
  // From the start of a request (the connection's accept for its first one,
  // the first byte for later ones) to the end of its header. A client that
  // sent part of a request gets 408; one that sent nothing is disconnected.
  std::chrono::milliseconds header_timeout{5000};
  // From the same start to the end of the body. When it passes during the
  // header: 408; during the body, the handler sees BodyStatus::kUnreadable.
  std::chrono::milliseconds read_timeout{20000};
  // From the end of the header to the last byte of the response, covering the
  // body, the handler and the write. When it passes the request's context
  // ends and the connection is closed without an answer.
  std::chrono::milliseconds write_timeout{120000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{30000};
  // The request line and header fields, with their line ends; over it: 431.
  std::size_t max_header_bytes = 65536;
  // The body after removing chunked framing; over it the handler sees
  // BodyStatus::kTooLarge.
  std::size_t max_body_bytes = 41943040;
  // Request-body bytes held at once by all connections together. A body
  // counts from the moment it is invited (its declared length, or each chunk
  // as it is announced) until its handler has returned; a request whose body
  // would go past the budget is answered 503 and closed without reading it.
  std::size_t max_body_bytes_held = std::size_t{160} << 20;
  // Open connections. When a new connection arrives at the cap, the one that
  // has waited longest without a request in progress (idle between requests,
  // or not done sending its header) is closed to make room, as a server
  // short of sockets drops its idle keep-alive connections first; when every
  // connection is in the middle of a request, accepting pauses until one
  // closes, and new clients wait in the system's listen queue instead of
  // taking file handles (an accept already pending may still take one past
  // the cap). Also held under half the process's file limit.
  std::size_t max_connections = 1024;
  // Handlers running at once (each on a thread of its own). A request that
  // arrives when all are busy is answered 503 with "Retry-After: 1" instead
  // of waiting in an unbounded queue. A handler's slot is free again as soon
  // as it returns, before its answer is written, so a client that waits for
  // each answer before sending its next request never meets the cap on its
  // own.
  std::size_t max_handlers = 64;
  Dispatch dispatch = Dispatch::kOwnThread;
  // Threads that read and write connections, each with its own event loop
  // and its own share of the connections; handlers run on their own threads
  // unless `dispatch` says otherwise.
  int io_threads = 2;
  // Called on every request head before its body is read; may be empty.
  HeadCheck head_check;
  // Fields added to every answer that does not carry them already, the
  // server's own refusals included (security headers every answer needs).
  Headers answer_headers;
};

class Server {
 public:
  // Listens on `address`: an IP literal and a port, "127.0.0.1:5311" or
  // "[::1]:0" (port 0 lets the system choose), and serves in background
  // threads until Shutdown.
  static base::Result<std::unique_ptr<Server>> Start(std::string_view address, Options options, Handler handler);

  // Shuts down with the default grace period when still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address, port included: "127.0.0.1:43123", "[::1]:43123".
  const std::string& address() const { return address_; }
  // "http://" followed by address().
  std::string Url() const { return "http://" + address_; }
  int port() const { return port_; }

  // Stops accepting (the listening socket is closed before it returns, so
  // new clients are refused) and closes connections waiting for a request. Requests
  // in flight may finish within `grace` (and their connections then close);
  // after it, their connections are closed and their contexts end. Returns
  // once every handler has returned, so it must not be called from a
  // handler. Safe to call more than once.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(1));

  struct Shared;

 private:
  Server() = default;

  std::shared_ptr<Shared> shared_;
  std::string address_;
  int port_ = 0;
};

// Splits "host:port" or "[v6]:port" and checks that the host is an IP
// literal and the port is 0 to 65535.
base::Result<std::pair<std::string, int>> ParseListenAddress(std::string_view address);

}  // namespace corvane::server
