#include "server/server.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <future>

#include "server/connection.h"

namespace corvane::server {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Pause before accepting again after a failed accept (such as running out of
// file descriptors), so that the failure does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// At the connection cap, a connection must have waited this long without a
// request in progress before it is closed to make room, so that a client
// that has just connected gets the time to send its request.
constexpr auto kEvictableAfter = std::chrono::milliseconds(200);

base::Result<std::pair<std::string, int>> BadAddress(std::string_view address) {
  return base::Fail(fmt::format("수신 주소를 확인하세요: {}", address));
}

std::size_t ConnectionCap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::max<std::size_t>(wanted, 1);
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 1, std::max<std::size_t>(wanted, 1));
}

// The connection that has waited longest without a request in progress,
// since `before` at the latest; nullptr when there is none. Call under
// shared.mu.
std::shared_ptr<Connection> OldestAwaitingLocked(Server::Shared& shared, std::chrono::steady_clock::time_point before) {
  std::shared_ptr<Connection> oldest;
  auto oldest_since = before + std::chrono::nanoseconds(1);
  for (auto& [raw, weak] : shared.connections) {
    std::chrono::steady_clock::time_point since;
    if (!raw->AwaitingRequest(&since) || since >= oldest_since) continue;
    if (auto connection = weak.lock()) {
      oldest = std::move(connection);
      oldest_since = since;
    }
  }
  return oldest;
}

void Accept(Server::Shared* shared) {
  // Connections go to the event loops in turn.
  auto& io = *shared->ios[shared->next_io++ % shared->ios.size()];
  shared->acceptor->async_accept(io, [shared](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      shared->accept_retry->expires_after(kAcceptRetry);
      shared->accept_retry->async_wait([shared](error_code wait_ec) {
        if (!wait_ec) AcceptNext(shared);
      });
      return;
    }
    std::unique_lock lock(shared->mu);
    if (shared->stopping) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    auto connection = std::make_shared<Connection>(*shared, std::move(socket));
    shared->connections.emplace(connection.get(), connection);
    lock.unlock();
    asio::dispatch(connection->executor(), [connection] { connection->Start(); });
    AcceptNext(shared);
  });
}

// Runs `action` on the strand of every connection still open.
template <typename Action>
void ForEachConnection(Server::Shared& shared, Action action) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(shared.mu);
    for (auto& [raw, weak] : shared.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (auto& connection : open) {
    asio::post(connection->executor(), [connection, action] { action(*connection); });
  }
}

}  // namespace

Server::Shared::Shared(Options options_in, Handler handler_in)
    : options(std::move(options_in)),
      handler(std::move(handler_in)),
      max_connections(ConnectionCap(options.max_connections)),
      // A pool thread's task goes on briefly after its handler returned and
      // gave back its slot (handing the answer over, giving memory back), so
      // the pool has room for more tasks than there are slots.
      pool(2 * std::max<std::size_t>(options.max_handlers, 1)),
      body_budget(options.max_body_bytes_held) {}

Server::Shared::~Shared() {
  // What runs on a loop goes before the loop; the first loop goes first,
  // since an accept still pending there holds a socket of another loop.
  acceptor.reset();
  accept_retry.reset();
  work.clear();
  for (auto& io : ios) io.reset();
}

void AcceptNext(Server::Shared* shared) {
  {
    std::lock_guard lock(shared->mu);
    if (shared->stopping) return;
    if (shared->connections.size() >= shared->max_connections) {
      auto oldest = OldestAwaitingLocked(*shared, std::chrono::steady_clock::now() - kEvictableAfter);
      if (!oldest) {
        // Every connection is busy (or has only just come): newcomers wait
        // in the system's listen queue until one closes or can be closed.
        shared->accept_paused = true;
        shared->accept_retry->expires_after(kEvictableAfter);
        shared->accept_retry->async_wait([shared](error_code ec) {
          if (!ec) ResumeAccepting(shared);
        });
        return;
      }
      // Make room; the connection counts until it is gone, so each arrival
      // closes at most one more.
      oldest->ClaimForEviction();
      // Posted, never run here: closing takes the lock this holds.
      asio::post(oldest->executor(), [oldest] { oldest->Evict(); });
    }
  }
  Accept(shared);
}

void ResumeAccepting(Server::Shared* shared) {
  asio::post(shared->acceptor->get_executor(), [shared] {
    {
      std::lock_guard lock(shared->mu);
      if (!shared->accept_paused) return;
      shared->accept_paused = false;
    }
    AcceptNext(shared);
  });
}

base::Result<std::pair<std::string, int>> ParseListenAddress(std::string_view address) {
  std::string_view host;
  std::string_view port_text;
  bool bracketed = address.starts_with('[');
  if (bracketed) {
    auto close = address.find(']');
    if (close == std::string_view::npos || address.substr(close + 1, 1) != ":") return BadAddress(address);
    host = address.substr(1, close - 1);
    port_text = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return BadAddress(address);
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
  }
  int port = -1;
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return BadAddress(address);
  }
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port > 65535) return BadAddress(address);
  error_code ec;
  if (bracketed) {
    asio::ip::make_address_v6(host, ec);
  } else {
    asio::ip::make_address_v4(host, ec);
  }
  if (ec) return BadAddress(address);
  return std::pair<std::string, int>(std::string(host), port);
}

base::Result<std::unique_ptr<Server>> Server::Start(std::string_view address, Options options, Handler handler) {
  TRY_ASSIGN(auto host_port, ParseListenAddress(address));
  auto shared = std::make_shared<Shared>(std::move(options), std::move(handler));
  int threads = std::max(1, shared->options.io_threads);
  for (int i = 0; i < threads; ++i) {
    // Each loop is run by one thread, which lets Asio skip waking others.
    shared->ios.push_back(std::make_unique<asio::io_context>(1));
  }
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(host_port.first, ec), static_cast<unsigned short>(host_port.second));
  auto& acceptor = shared->acceptor.emplace(*shared->ios.front());
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(fmt::format("{}에서 수신하지 못했습니다: {}", address, ec.message()));
  auto local = acceptor.local_endpoint(ec);
  if (ec) return base::Fail(fmt::format("{}에서 수신하지 못했습니다: {}", address, ec.message()));

  std::unique_ptr<Server> server(new Server());
  server->address_ = EndpointText(local);
  server->port_ = local.port();
  shared->accept_retry.emplace(acceptor.get_executor());
  for (auto& io : shared->ios) shared->work.push_back(asio::make_work_guard(*io));
  Accept(shared.get());
  for (auto& io : shared->ios) {
    shared->io_threads.emplace_back([io = io.get()] { io->run(); });
  }
  server->shared_ = std::move(shared);
  return server;
}

Server::~Server() { Shutdown(); }

void Server::Shutdown(std::chrono::milliseconds grace) {
  Shared& shared = *shared_;
  std::lock_guard once(shared.shutdown_mu);
  {
    std::lock_guard lock(shared.mu);
    if (shared.stopped) return;
    shared.stopping = true;
  }
  // Closed before going on, so that no client is taken (or left waiting in
  // the listen queue) from here on, whatever becomes of the loops later.
  std::promise<void> acceptor_closed;
  asio::post(shared.acceptor->get_executor(), [&shared, &acceptor_closed] {
    error_code ignored;
    shared.acceptor->close(ignored);
    shared.accept_retry->cancel();
    acceptor_closed.set_value();
  });
  acceptor_closed.get_future().wait();
  // Connections between requests close now; the others after their answer.
  ForEachConnection(shared, [](Connection& connection) { connection.OnStopping(); });
  {
    std::unique_lock lock(shared.mu);
    shared.cv.wait_for(lock, grace, [&shared] { return shared.connections.empty(); });
  }
  // The grace period is over: close what is left, which ends the requests'
  // contexts (and so their handlers); late answers are not sent.
  ForEachConnection(shared, [](Connection& connection) { connection.Close(); });
  {
    std::unique_lock lock(shared.mu);
    shared.cv.wait(lock, [&shared] { return shared.connections.empty(); });
  }
  shared.context.Cancel();
  shared.pool.WaitIdle();
  shared.work.clear();
  for (auto& io : shared.ios) io->stop();
  for (auto& thread : shared.io_threads) thread.join();
  shared.io_threads.clear();
  // Completions still queued (of closed sockets and cancelled timers) run
  // now and let go of their connections, while every loop is still there.
  for (auto& io : shared.ios) {
    io->restart();
    io->poll();
  }
  std::lock_guard lock(shared.mu);
  shared.stopped = true;
}

}  // namespace corvane::server
