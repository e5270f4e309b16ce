// WebSocket requests on Boost.Beast. One io_context per run, driven by the
// run's own thread, owns the connection: the reader and the writer are
// coroutines on it, a sending thread feeds user texts from the Outgoing queue
// into it, and the run's end posts a close into it (the cancel callback only
// posts: it never takes a lock of ours or does I/O itself).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <charconv>
#include <deque>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/crypto.h"
#include "httprunner/proxy.h"
#include "httprunner/text.h"
#include "protocols/event_sink.h"
#include "protocols/websocket_dial.h"
#include "protocols/websocket_frames.h"

namespace corvane::protocols {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Everything of a run lives on its one io_context: its executor type is named
// directly, so posts and completions skip the type-erased executor.
using Executor = asio::io_context::executor_type;
template <class T>
using awaitable = asio::awaitable<T, Executor>;
using TcpStream = beast::basic_stream<tcp, Executor, beast::unlimited_rate_policy>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;
using Resolver = asio::ip::basic_resolver<tcp, Executor>;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable_t<Executor>{});

constexpr std::string_view kReservedHeaderMessage = "WebSocket 연결용 자동 헤더는 직접 지정하지 마세요";
constexpr std::string_view kMessageTooLarge = "보낼 메시지는 최대 1MB입니다";
constexpr std::string_view kClosedText = "연결이 종료됐습니다";
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(5);

constexpr std::string_view kReservedHeaders[] = {"connection", "upgrade", "sec-websocket-key", "sec-websocket-version",
                                                 "sec-websocket-extensions"};

std::string Failure(std::string_view what, const beast::error_code& ec) {
  return fmt::format("{}: {}", what, ec.message());
}

// The byte stream under Beast's WebSocket reader: everything passes through
// to `Next`, and every byte read is shown to the run's FrameScan.
template <class Next>
class Scanned {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit Scanned(FrameScan& scan, Args&&... args) : next_(std::forward<Args>(args)...), scan_(&scan) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          using Handler = std::decay_t<decltype(handler)>;
          next_.async_read_some(into, Observed<Handler, Buffers>(std::move(handler), *scan_, into, get_executor()));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Beast reads synchronously only a message FrameScan saw buffered whole,
  // which needs no I/O. Should it ever need the socket, it fails at once
  // instead of blocking the run's thread, which the writer shares.
  template <class Buffers>
  std::size_t read_some(const Buffers&, beast::error_code& ec) {
    ec = asio::error::would_block;
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers&, beast::error_code& ec) {
    ec = asio::error::would_block;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    read_some(buffers, ec);
    throw boost::system::system_error(ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    write_some(buffers, ec);
    throw boost::system::system_error(ec);
  }

 private:
  // The read's completion: feeds what arrived to the scan, then hands over.
  // Keeps the wrapped handler's executor, allocator and cancellation slot.
  template <class Handler, class Buffers>
  struct Observed {
    Handler handler;
    FrameScan* scan;
    Buffers buffers;
    typename Next::executor_type fallback;

    Observed(Handler h, FrameScan& s, const Buffers& b, typename Next::executor_type ex)
        : handler(std::move(h)), scan(&s), buffers(b), fallback(std::move(ex)) {}

    using executor_type = asio::associated_executor_t<Handler, typename Next::executor_type>;
    executor_type get_executor() const noexcept { return asio::get_associated_executor(handler, fallback); }
    using allocator_type = asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }
    using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
      return asio::get_associated_cancellation_slot(handler);
    }

    void operator()(beast::error_code ec, std::size_t n) {
      std::size_t left = n;
      for (auto it = asio::buffer_sequence_begin(buffers); left > 0 && it != asio::buffer_sequence_end(buffers);
           ++it) {
        const asio::mutable_buffer piece(*it);
        const std::size_t take = std::min(left, piece.size());
        scan->Feed(std::string_view(static_cast<const char*>(piece.data()), take));
        left -= take;
      }
      std::move(handler)(ec, n);
    }
  };

  Next next_;
  FrameScan* scan_;
};

// Found by Beast through the stream type. A synchronous teardown happens
// only when a synchronous read failed: the socket is closed without waiting
// for the peer.
template <class Next>
void teardown(beast::role_type, Scanned<Next>& stream, beast::error_code& ec) {
  beast::get_lowest_layer(stream).socket().close(ec);
}

template <class Next, class TeardownHandler>
void async_teardown(beast::role_type role, Scanned<Next>& stream, TeardownHandler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

// One connection of one run. Lives on the run's thread; only Post-ed
// functions and the sending thread's posts reach it from elsewhere.
template <class Ws>
class Session {
 public:
  Session(asio::io_context& io, Ws ws, FrameScan& scan, const Options& options, EventSink& sink,
          const Prepared& request, const base::Context& run, const DialTarget& target)
      : io_(io), ws_(std::move(ws)), scan_(scan), options_(options), sink_(sink), request_(request), run_(run),
        target_(target), wake_(io.get_executor()), write_watch_(io.get_executor()) {}

  // Runs the whole exchange; returns the handler's error.
  base::Status Run(asio::ssl::context* tls) {
    base::Status status = base::Ok();
    asio::co_spawn(io_.get_executor(), Main(tls, status), asio::detached);
    // The end of the run closes the connection; everything waiting on it
    // then finishes with an error and the coroutines return.
    auto registration = send_context_.OnDone([this] { asio::post(io_, [this] { Close(); }); });
    io_.run();
    send_context_.Cancel();
    if (sender_.joinable()) sender_.join();
    return status;
  }

 private:
  awaitable<void> Main(asio::ssl::context* tls, base::Status& status) {
    status = co_await Exchange(tls);
    Close();
    wake_.cancel();
  }

  awaitable<base::Status> Exchange(asio::ssl::context* tls) {
    auto& lowest = beast::get_lowest_layer(ws_);
    auto left = std::chrono::steady_clock::duration(kHandshakeTimeout);
    if (auto deadline = run_.Deadline()) left = std::min(left, *deadline - std::chrono::steady_clock::now());
    lowest.expires_after(left);
    if (auto dialled = co_await Connect(lowest); !dialled) co_return dialled;
    if constexpr (!std::is_same_v<typename Ws::next_layer_type, Scanned<TcpStream>>) {
      auto& ssl = ws_.next_layer().next_layer();
      // SNI for names only; what SSL_set_tlsext_host_name expands to, without its C cast.
      if (!target_.address_host) {
        SSL_ctrl(ssl.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(target_.hostname.c_str()));
      }
      ssl.set_verify_mode(asio::ssl::verify_peer);
      ssl.set_verify_callback(asio::ssl::host_name_verification(target_.hostname));
      auto [ec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, kNoThrow);
      if (ec) co_return base::Fail(Failure("WebSocket TLS 연결에 실패했습니다", ec));
    }
    (void)tls;
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      for (const auto& [name, value] : request_.headers) req.insert(name, value);
    }));
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, target_.host_header, target_.path, kNoThrow);
    if (response.result_int() != 0) {
      sink_.SetStatus(static_cast<int>(response.result_int()),
                      fmt::format("{} {}", response.result_int(), std::string(response.reason())));
      std::vector<httprunner::Header> headers;
      for (const auto& field : response) {
        headers.push_back({std::string(field.name_string()), std::string(field.value())});
      }
      sink_.SetHeaders(std::move(headers), EventSink::HeaderPart::kHeaders);
    }
    if (ec) {
      if (response.result_int() != 0 && !response.body().empty()) {
        sink_.SetBody(std::string_view(response.body()).substr(0, kMaxPayloadBytes));
      }
      co_return base::Fail(Failure("WebSocket 연결에 실패했습니다", ec));
    }
    lowest.expires_never();
    ws_.read_message_max(kMaxMessageBytes);
    const std::string subprotocol(response[http::field::sec_websocket_protocol]);
    if (!sink_.Emit({.kind = "open", .type = subprotocol})) co_return base::Ok();

    if (!request_.body.empty()) {
      if (request_.body.size() > kMaxMessageBytes) co_return base::Fail(std::string(kMessageTooLarge));
      if (auto sent = co_await Send(request_.body); !sent) co_return sent;
      if (stopped_) co_return base::Ok();
    }
    if (options_.outgoing) {
      asio::co_spawn(io_.get_executor(), Writer(), asio::detached);
      sender_ = std::thread([this] { Feed(); });
    }
    co_return co_await Reader();
  }

  awaitable<base::Status> Connect(TcpStream& lowest) {
    // An address needs no lookup: the resolver would start a thread of its
    // own for it on every run.
    beast::error_code address_ec;
    const asio::ip::address address = asio::ip::make_address(target_.connect_host, address_ec);
    unsigned short port = 0;
    const std::string_view port_text = target_.connect_port;
    const std::from_chars_result parsed =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (!address_ec && parsed.ec == std::errc() && parsed.ptr == port_text.data() + port_text.size()) {
      auto [cec] = co_await lowest.async_connect(tcp::endpoint(address, port), kNoThrow);
      if (cec) co_return base::Fail(Failure("WebSocket 연결에 실패했습니다", cec));
    } else {
      Resolver resolver(io_.get_executor());
      auto [rec, endpoints] = co_await resolver.async_resolve(target_.connect_host, target_.connect_port, kNoThrow);
      if (rec) co_return base::Fail(Failure("WebSocket 주소를 찾지 못했습니다", rec));
      auto [cec, endpoint] = co_await lowest.async_connect(endpoints, kNoThrow);
      if (cec) co_return base::Fail(Failure("WebSocket 연결에 실패했습니다", cec));
    }
    if (!target_.proxied) co_return base::Ok();
    // Our own CONNECT: the tunnel carries the WebSocket (and TLS) end to end.
    http::request<http::empty_body> connect(http::verb::connect, target_.authority, 11);
    connect.set(http::field::host, target_.authority);
    if (!target_.proxy_authorization.empty()) connect.set(http::field::proxy_authorization, target_.proxy_authorization);
    auto [wec, written] = co_await http::async_write(lowest, connect, kNoThrow);
    if (wec) co_return base::Fail(Failure("프록시 연결에 실패했습니다", wec));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body
    auto [pec, read] = co_await http::async_read_header(lowest, buffer, parser, kNoThrow);
    if (pec) co_return base::Fail(Failure("프록시 연결에 실패했습니다", pec));
    if (parser.get().result_int() / 100 != 2) {
      co_return base::Fail(fmt::format("프록시 연결에 실패했습니다: {}", parser.get().result_int()));
    }
    if (buffer.size() != 0) co_return base::Fail("프록시 연결에 실패했습니다");
    co_return base::Ok();
  }

  // Writes one text as one frame within kWriteTimeout and records it as sent.
  awaitable<base::Status> Send(const std::string& text) {
    if (!sink_.CanSend(text.size())) {
      Stop();
      co_return base::Ok();
    }
    ws_.text(true);
    write_watch_.expires_after(kWriteTimeout);
    write_watch_.async_wait([this](beast::error_code ec) {
      if (!ec) Close();
    });
    writing_ = true;
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kNoThrow);
    writing_ = false;
    write_watch_.cancel();
    if (ec) co_return base::Fail(Failure("WebSocket 메시지를 보내지 못했습니다", ec));
    if (!sink_.Emit({.kind = "message", .direction = Direction::kSent, .type = "text", .data = text})) Stop();
    co_return base::Ok();
  }

  // Sends what the sending thread hands over, one at a time.
  awaitable<void> Writer() {
    while (!closed_) {
      if (pending_.empty()) {
        wake_.expires_at(Timer::time_point::max());
        co_await wake_.async_wait(kNoThrow);
        continue;
      }
      std::string text = std::move(pending_.front());
      pending_.pop_front();
      // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
      std::optional<std::string> failure;
      if (text.size() > kMaxMessageBytes) {
        failure = std::string(kMessageTooLarge);
      } else {
        base::Status sent = co_await Send(text);
        if (!sent) failure = sent.error().message;
      }
      if (failure && !send_error_) {
        send_error_ = std::move(failure);
        Close();
      }
    }
  }

  // The sending thread: blocks on the queue, hands each text to the writer.
  void Feed() {
    std::string text;
    while (options_.outgoing->Take(send_context_, text)) {
      asio::post(io_, [this, text = std::move(text)]() mutable {
        pending_.push_back(std::move(text));
        wake_.cancel();
      });
    }
  }

  awaitable<base::Status> Reader() {
    beast::flat_buffer buffer;
    while (true) {
      buffer.clear();
      beast::error_code ec;
      // A message already buffered whole is taken without waiting, so the
      // burst that woke the reader is drained in one turn. Not while a write
      // is under way: Beast's reader may answer frames, and writes one at a time.
      if (scan_.NextWhole() && !writing_ && !closed_) {
        ws_.read(buffer, ec);
      } else {
        auto [read_ec, n] = co_await ws_.async_read(buffer, kNoThrow);
        ec = read_ec;
      }
      if (ec) co_return ReadEnded(ec);
      scan_.Consumed();
      // A flat buffer holds the message in one piece: read it in place.
      const auto bytes = buffer.data();
      const std::string_view payload(static_cast<const char*>(bytes.data()), bytes.size());
      bool go_on;
      if (ws_.got_binary()) {
        const std::string data = base::Base64Encode(request_.privacy.Text(payload));
        go_on = sink_.Emit({.kind = "message", .direction = Direction::kReceived, .type = "binary", .data = data,
                            .encoding = "base64", .payload_size = payload.size()});
      } else {
        go_on = sink_.Emit({.kind = "message", .direction = Direction::kReceived, .type = "text", .data = payload});
      }
      if (!go_on || stopped_) {
        Stop();
        co_return base::Ok();
      }
    }
  }

  base::Status ReadEnded(const beast::error_code& ec) {
    if (send_error_) return base::Fail(*send_error_);
    if (run_.Done() || stopped_ || sink_.IsLimited()) return base::Ok();
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      if (reason.code == websocket::close_code::normal || reason.code == websocket::close_code::going_away) {
        sink_.Complete();
        (void)sink_.Emit({.kind = "close", .data = kClosedText});
        return base::Ok();
      }
      return base::Fail(fmt::format("WebSocket 연결이 비정상 종료됐습니다 (코드 {}{}{})", static_cast<int>(reason.code),
                                    reason.reason.empty() ? "" : ": ", std::string(reason.reason.data(), reason.reason.size())));
    }
    return base::Fail(Failure("WebSocket 연결이 끊겼습니다", ec));
  }

  // A limit stopped the run: end quietly.
  void Stop() {
    stopped_ = true;
    Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    write_watch_.cancel();
    wake_.cancel();
  }

  asio::io_context& io_;
  Ws ws_;
  FrameScan& scan_;
  const Options& options_;
  EventSink& sink_;
  const Prepared& request_;
  const base::Context& run_;
  const DialTarget& target_;
  // Ends with the run, or when the exchange is over: stops the sending thread.
  base::Context send_context_ = base::Context::WithCancel(run_);
  Timer wake_;
  Timer write_watch_;
  std::deque<std::string> pending_;
  std::optional<std::string> send_error_;
  bool stopped_ = false;
  bool closed_ = false;
  bool writing_ = false;
  std::thread sender_;
};

}  // namespace

base::Result<DialTarget> MakeDialTarget(const Prepared& request, const std::string& proxy) {
  DialTarget target;
  const httprunner::Url& url = request.url;
  const bool tls = url.scheme == "wss";
  target.tls = tls;
  target.hostname = url.Hostname();
  std::string port = url.Port();
  if (port.empty()) port = tls ? "443" : "80";
  target.host_header = url.host;
  target.path = url.path.empty() ? "/" : httprunner::EscapeUrlPath(url.path);
  if (url.query) target.path += "?" + *url.query;
  boost::system::error_code ec;
  asio::ip::make_address(target.hostname, ec);
  target.address_host = !ec;
  target.authority = (target.hostname.find(':') != std::string::npos ? "[" + target.hostname + "]" : target.hostname) +
                     ":" + port;
  if (proxy.empty()) {
    target.connect_host = target.hostname;
    target.connect_port = port;
    return target;
  }
  auto parsed = httprunner::ParseUrl(proxy);
  if (!parsed || parsed->scheme != "http" || parsed->Hostname().empty()) {
    return base::Fail("프록시 설정을 확인하세요");
  }
  target.proxied = true;
  target.connect_host = parsed->Hostname();
  target.connect_port = parsed->Port().empty() ? "80" : parsed->Port();
  return target;
}

base::Status DialAndRun(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request,
                        const DialTarget& target) {
  asio::io_context io(1);
  FrameScan scan(kMaxMessageBytes);
  if (!target.tls) {
    using Stream = websocket::stream<Scanned<TcpStream>>;
    Session<Stream> session(io, Stream(scan, io.get_executor()), scan, options, sink, request, run, target);
    return session.Run(nullptr);
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  using Stream = websocket::stream<Scanned<beast::ssl_stream<TcpStream>>>;
  Session<Stream> session(io, Stream(scan, io.get_executor(), tls), scan, options, sink, request, run, target);
  return session.Run(&tls);
}

base::Status WebSocketRequest(const base::Context& run, const Options& options, EventSink& sink,
                              const Prepared& request) {
  for (const auto& [name, value] : request.headers) {
    const std::string lower = httprunner::ToLowerAscii(name);
    for (std::string_view reserved : kReservedHeaders) {
      if (lower == reserved) return base::Fail(std::string(kReservedHeaderMessage));
    }
  }
  // The proxy choice of the HTTP runner, for the matching http(s) address.
  httprunner::Url proxy_target = request.url;
  proxy_target.scheme = request.url.scheme == "wss" ? "https" : "http";
  TRY_ASSIGN(DialTarget target, MakeDialTarget(request, httprunner::ProxyFromEnvironment(proxy_target)));
  return DialAndRun(run, options, sink, request, target);
}

}  // namespace corvane::protocols
