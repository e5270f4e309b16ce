// One accepted connection and the state the server shares with all of its
// connections. Internal to the server module.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "server/limits.h"
#include "server/server.h"
#include "server/task_pool.h"

namespace corvane::server {

class Connection;

struct Server::Shared {
  Shared(Options options_in, Handler handler_in);

  const Options options;
  const Handler handler;
  // Options::max_connections, held under half the process's file limit.
  const std::size_t max_connections;
  // Ends when the grace period of a shutdown is over; every request's
  // context is its child.
  base::Context context = base::Context::WithCancel(base::Context::Background());
  TaskPool pool;
  ByteBudget body_budget;

  std::mutex mu;
  std::condition_variable cv;
  // Connections not yet closed; Close removes them.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  // No new requests are started. Set under `mu`; read without it by
  // Stopping, which every answer asks.
  std::atomic<bool> stopping{false};
  bool stopped = false;   // Shutdown has finished
  bool accept_paused = false;  // at the cap with no connection to close; resumed by Close

  // Requests whose handlers run on threads of their own and have not yet
  // returned; at most Options::max_handlers.
  std::atomic<std::size_t> handlers_running{0};

  // Declared after everything the connections use, so that pending
  // operations (and the connections they keep alive) go first. One event
  // loop per I/O thread, each with its own share of the connections, so
  // that a connection's work never needs a lock against another thread's.
  // The acceptor and its timer live on the first.
  std::vector<std::unique_ptr<boost::asio::io_context>> ios;
  std::size_t next_io = 0;  // the loop of the next accepted connection; acceptor's thread only
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> accept_retry;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  std::mutex shutdown_mu;  // one Shutdown at a time

  ~Shared();

  bool Stopping() const { return stopping.load(); }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Shared& shared, boost::asio::ip::tcp::socket socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts reading the first request. Call once, on the connection's strand.
  void Start();
  // A shutdown began: a connection between requests closes now, others after
  // their answer. Call on the connection's strand.
  void OnStopping();
  // Closes at once, ending the running request's context.
  void Close();
  // Whether the connection waits for a request or for the rest of a request
  // head, and since when; such a connection may be closed to make room.
  // Safe from any thread.
  bool AwaitingRequest(std::chrono::steady_clock::time_point* since) const;
  // Chosen to make room: no longer offered as awaiting, so that the next
  // arrival picks another. Safe from any thread.
  void ClaimForEviction() { awaiting_.store(false); }
  // Closes the connection unless a request has got under way. Call on its
  // strand.
  void Evict();

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  enum class Phase { kIdle, kHead, kBody, kHandler, kWrite, kLinger, kClosed };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void WaitForRequest();
  void StartHead();
  void OnHead(boost::system::error_code ec);
  void ReadBody();
  void OnBody(boost::system::error_code ec);
  void RunHandler();
  // Runs the handler here, on the I/O thread (Dispatch::kIoThread).
  void RunHandlerHere();
  void WatchClient();
  void OnHandled(Response response);
  void Answer(Response response);
  void Refuse(int status, std::string_view text);
  void RefuseWith(Response response);
  // 503 for a request the server has no room for (body budget, handlers).
  void RefuseBusy();
  // Takes the body's declared length from the budget, or arranges to take
  // each chunk as it is announced; false when a declared length does not fit.
  bool ReserveBody();
  void SetAwaiting(bool awaiting);
  void Write(Response response, bool close);
  void OnWritten(boost::system::error_code ec);
  void Linger();
  void Drain();
  // Makes `deadline` the one in force, replacing any earlier one.
  void ArmTimer(std::chrono::steady_clock::time_point deadline);
  void OnTimeout();
  // True for the parser's own errors (a malformed request), false for the
  // ends of input and for the bounds, which are answered on their own.
  static bool IsProtocolError(boost::system::error_code ec);

  Server::Shared& shared_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const boost::asio::any_io_executor executor_;  // the connection's strand
  std::string remote_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Request request_;  // being read
  Phase phase_ = Phase::kIdle;
  bool timed_out_ = false;       // the timer cancelled the pending read
  bool stopping_ = false;        // close after the current answer
  bool watching_ = false;        // a read that notices a departed client is pending
  bool keep_alive_ = false;      // what the request asked for
  bool body_complete_ = true;  // false: the rest of the body is unread, so close
  bool head_request_ = false;
  bool close_after_ = false;
  int version_ = 11;
  // One timer per connection, for whatever deadline is in force.
  unsigned timer_generation_ = 0;  // the wait whose completion counts
  bool timer_waiting_ = false;     // that wait is pending
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point read_deadline_;
  std::chrono::steady_clock::time_point write_deadline_;
  base::Context request_context_;
  BodyLease body_lease_;    // budget bytes of the request being read
  bool over_budget_ = false;  // a chunk did not fit in the body budget
  std::function<void(std::uint64_t, std::string_view, boost::system::error_code&)> on_chunk_;
  std::atomic<bool> awaiting_{false};
  std::atomic<std::chrono::steady_clock::rep> awaiting_since_{0};
  std::optional<Response> pending_;  // the handler's answer, waiting for the watch to stop
  std::string head_;                 // status line and header fields being written
  std::string body_;
  std::array<char, 4096> discard_{};
};

// Accepts the next connection, or pauses accepting at the cap when no
// connection can be closed to make room.
// Call on the acceptor's strand.
void AcceptNext(Server::Shared* shared);
// Accepts again after a pause, when accepting is paused. Safe from any
// thread.
void ResumeAccepting(Server::Shared* shared);

// "127.0.0.1:80", "[::1]:80"; IPv4-mapped IPv6 addresses in IPv4 form.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace corvane::server
