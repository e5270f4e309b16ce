#include "server/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "server/message.h"

namespace corvane::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a closing connection keeps reading what the client still sends, so
// that closing with unread data does not reset the connection before the
// client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// How much a handler-phase read may take in to notice a departed client.
constexpr std::size_t kWatchBytes = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How much a read between requests takes in at once.
constexpr std::size_t kReadBytes = 4096;

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void AppendNumber(std::string& out, std::size_t number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// "name: value" and a line end; the value cannot end the field early.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  AppendFieldValue(out, value);
  out += "\r\n";
}

}  // namespace

std::string EndpointText(const tcp::endpoint& endpoint) { return FormatEndpoint(endpoint); }

Connection::Connection(Server::Shared& shared, tcp::socket socket)
    : shared_(shared), socket_(std::move(socket)), timer_(socket_.get_executor()), executor_(socket_.get_executor()) {
  error_code ec;
  auto remote = socket_.remote_endpoint(ec);
  if (!ec) remote_ = FormatEndpoint(remote);
  socket_.set_option(tcp::no_delay(true), ec);
}

void Connection::Start() { StartHead(); }

bool Connection::AwaitingRequest(Clock::time_point* since) const {
  if (!awaiting_.load()) return false;
  *since = Clock::time_point(Clock::duration(awaiting_since_.load()));
  return true;
}

void Connection::SetAwaiting(bool awaiting) {
  if (awaiting && !awaiting_.load()) awaiting_since_.store(Clock::now().time_since_epoch().count());
  awaiting_.store(awaiting);
}

void Connection::Evict() {
  if (phase_ == Phase::kIdle || phase_ == Phase::kHead) Close();
}

void Connection::OnStopping() {
  stopping_ = true;
  bool waiting = phase_ == Phase::kIdle ||
                 (phase_ == Phase::kHead && buffer_.size() == 0 && !(parser_ && parser_->got_some()));
  if (waiting) Close();
}

void Connection::Close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  awaiting_.store(false);
  body_lease_.Release();
  request_context_.Cancel();
  timer_.cancel();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  bool resume = false;
  {
    std::lock_guard lock(shared_.mu);
    shared_.connections.erase(this);
    resume = shared_.accept_paused && !shared_.stopping;
  }
  shared_.cv.notify_all();
  if (resume) ResumeAccepting(&shared_);
}

void Connection::ArmTimer(Clock::time_point deadline) {
  deadline_ = deadline;
  // A wait that ends no later than the new deadline is left alone: when it
  // ends early it waits again for the deadline then in force. So the usual
  // run of a kept-alive connection, whose deadlines move later, costs no
  // cancelled wait per request.
  if (timer_waiting_ && timer_.expiry() <= deadline) return;
  unsigned generation = ++timer_generation_;
  timer_waiting_ = true;
  timer_.expires_at(deadline);  // a pending wait completes as superseded
  timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
    if (generation != self->timer_generation_) return;
    self->timer_waiting_ = false;
    if (ec || self->phase_ == Phase::kClosed) return;
    if (Clock::now() < self->deadline_) return self->ArmTimer(self->deadline_);
    self->OnTimeout();
  });
}

void Connection::OnTimeout() {
  switch (phase_) {
    case Phase::kHead:
    case Phase::kBody:
      // The pending read completes with an error and answers 408 (or just
      // closes when nothing of a request came).
      timed_out_ = true;
      socket_.cancel();
      break;
    case Phase::kIdle:
    case Phase::kHandler:
    case Phase::kWrite:
    case Phase::kLinger:
      Close();
      break;
    case Phase::kClosed:
      break;
  }
}

void Connection::WaitForRequest() {
  phase_ = Phase::kIdle;
  SetAwaiting(true);
  ArmTimer(Clock::now() + shared_.options.idle_timeout);
  // The first bytes of the next request are read here, so that a request
  // that arrives whole is parsed at once from the buffer.
  socket_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (self->phase_ != Phase::kIdle) return;
    if (ec || n == 0) return self->Close();
    self->buffer_.commit(n);
    self->StartHead();
  });
}

void Connection::StartHead() {
  phase_ = Phase::kHead;
  SetAwaiting(true);
  timed_out_ = false;
  over_budget_ = false;
  body_lease_ = BodyLease(&shared_.body_budget);
  head_request_ = false;
  version_ = 11;
  request_ = Request{};
  parser_.emplace();
  const auto& options = shared_.options;
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
  parser_->body_limit(static_cast<std::uint64_t>(options.max_body_bytes));
  auto start = Clock::now();
  read_deadline_ = start + options.read_timeout;
  ArmTimer(std::min(start + options.header_timeout, read_deadline_));
  if (buffer_.size() > 0) {
    // Bytes already received (the start of a kept-alive connection's next
    // request, or a pipelined one) may hold the whole head.
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec != http::error::need_more && (ec || parser_->is_header_done())) return OnHead(ec);
  }
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->OnHead(ec); });
}

bool Connection::IsProtocolError(error_code ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more &&
         ec != http::error::need_buffer && ec != http::error::buffer_overflow;
}

void Connection::OnHead(error_code ec) {
  if (phase_ != Phase::kHead) return;
  if (timed_out_) {
    bool got_some = buffer_.size() > 0 || parser_->got_some();
    return got_some ? Refuse(408, "Request Timeout") : Close();
  }
  bool too_large = ec == http::error::body_limit;
  if (ec && !too_large) {
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (IsProtocolError(ec)) return Refuse(400, "Bad Request");
    return Close();
  }
  SetAwaiting(false);
  const auto& message = parser_->get();
  version_ = message.version();  // the parser takes only 1.0 and 1.1
  auto target = ParseTarget(message.target());
  if (!target) return Refuse(400, "Bad Request");
  // HTTP/1.1 names its authority in exactly one Host field; a second one
  // could make this server and a check in front of it see different hosts.
  auto hosts = message.count(http::field::host);
  if (hosts > 1 || (version_ == 11 && hosts == 0)) return Refuse(400, "Bad Request");

  write_deadline_ = Clock::now() + shared_.options.write_timeout;
  keep_alive_ = message.keep_alive();
  request_.method = std::string(message.method_string());
  head_request_ = request_.method == "HEAD";
  request_.target = std::string(message.target());
  request_.path = std::move(target->path);
  request_.query = std::move(target->query);
  request_.version = version_;
  request_.remote_address = remote_;
  for (const auto& field : message) {
    request_.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  if (shared_.options.head_check) {
    std::optional<Response> refusal;
    try {
      refusal = shared_.options.head_check(request_);
    } catch (...) {
      refusal = Response::Text(500, "Internal Server Error");
    }
    if (refusal) return RefuseWith(std::move(*refusal));
  }
  if (too_large || parser_->is_done()) {
    if (too_large) request_.body_status = BodyStatus::kTooLarge;
    return RunHandler();
  }

  if (!ReserveBody()) return RefuseBusy();
  phase_ = Phase::kBody;
  ArmTimer(std::min(read_deadline_, write_deadline_));
  if (version_ == 11 && HasToken(request_.headers.Get("Expect"), "100-continue")) {
    asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](error_code write_error, std::size_t) {
      if (self->phase_ != Phase::kBody) return;
      if (write_error || self->timed_out_) return self->OnBody(write_error);
      self->ReadBody();
    });
    return;
  }
  ReadBody();
}

bool Connection::ReserveBody() {
  if (auto length = parser_->content_length()) return body_lease_.Grow(static_cast<std::size_t>(*length));
  on_chunk_ = [this](std::uint64_t size, std::string_view, error_code& ec) {
    if (body_lease_.Grow(static_cast<std::size_t>(size))) return;
    over_budget_ = true;
    ec = asio::error::no_buffer_space;
  };
  parser_->on_chunk_header(on_chunk_);
  return true;
}

void Connection::ReadBody() {
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->OnBody(ec); });
}

void Connection::OnBody(error_code ec) {
  if (phase_ != Phase::kBody) return;
  if (over_budget_) return RefuseBusy();
  if (timed_out_) {
    // The response time is over as well: nothing is left to answer with.
    if (Clock::now() >= write_deadline_) return Close();
    request_.body_status = BodyStatus::kUnreadable;
  } else if (ec == http::error::body_limit) {
    request_.body_status = BodyStatus::kTooLarge;
  } else if (IsProtocolError(ec)) {
    request_.body_status = BodyStatus::kUnreadable;
  } else if (ec) {
    return Close();  // the client went away or the connection failed
  } else {
    request_.body = std::move(parser_->get().body());
  }
  RunHandler();
}

namespace {

Response CallHandler(const Handler& handler, const base::Context& context, const Request& request) {
  try {
    return handler(context, request);
  } catch (...) {
    Response response = Response::Text(500, "Internal Server Error");
    response.headers.Set("Connection", "close");
    return response;
  }
}

}  // namespace

void Connection::RunHandler() {
  phase_ = Phase::kHandler;
  parser_.reset();
  ArmTimer(write_deadline_);
  body_complete_ = request_.body_status == BodyStatus::kComplete;
  if (shared_.options.dispatch == Dispatch::kIoThread) return RunHandlerHere();
  std::size_t max_handlers = std::max<std::size_t>(shared_.options.max_handlers, 1);
  if (shared_.handlers_running.fetch_add(1) >= max_handlers) {
    shared_.handlers_running.fetch_sub(1);
    request_ = Request{};
    return RefuseBusy();
  }
  request_context_ = base::Context::WithCancel(shared_.context);
  // The body's budget bytes go back once the handler is done with the body.
  auto lease = std::make_shared<BodyLease>(std::move(body_lease_));
  bool started = shared_.pool.Run([self = shared_from_this(), request = std::move(request_), lease,
                                   context = request_context_]() mutable {
    Response response = CallHandler(self->shared_.handler, context, request);
    bool large = request.body.size() >= kLargeBodyBytes || lease->bytes() >= kLargeBodyBytes;
    request = Request{};
    lease->Release();
    // The slot is free before the answer goes out, so that the client's
    // next request, which may come as soon as it has the answer, finds it.
    self->shared_.handlers_running.fetch_sub(1);
    if (large) ReturnFreedMemory();
    asio::post(self->executor_, [self, response = std::move(response)]() mutable { self->OnHandled(std::move(response)); });
  });
  request_ = Request{};
  if (!started) {
    shared_.handlers_running.fetch_sub(1);
    return RefuseBusy();
  }
  WatchClient();
}

void Connection::RunHandlerHere() {
  // Nothing but a shutdown can end the request while its handler runs here,
  // so the server's context serves as the request's.
  Response response = CallHandler(shared_.handler, shared_.context, request_);
  bool large = request_.body.size() >= kLargeBodyBytes || body_lease_.bytes() >= kLargeBodyBytes;
  request_ = Request{};
  body_lease_.Release();
  if (large) ReturnFreedMemory();
  Answer(std::move(response));
}

void Connection::WatchClient() {
  // Bytes of a pipelined request may arrive meanwhile; they stay in the
  // buffer for the next request, up to what one request head may take.
  if (buffer_.size() >= shared_.options.max_header_bytes) return;
  watching_ = true;
  socket_.async_read_some(buffer_.prepare(kWatchBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->watching_ = false;
    if (self->phase_ != Phase::kHandler) return;
    if (n > 0) self->buffer_.commit(n);
    if (self->pending_) {
      Response response = std::move(*self->pending_);
      self->pending_.reset();
      return self->Answer(std::move(response));
    }
    // End of input or a failed connection: the client went away, so the
    // request's work is no longer wanted. (Received bytes mean the client is
    // alive; the watch then stops, as a closed connection would show only
    // after them.)
    if (ec && ec != asio::error::operation_aborted) self->Close();
  });
}

void Connection::OnHandled(Response response) {
  if (phase_ != Phase::kHandler) return;
  if (watching_) {
    pending_ = std::move(response);
    socket_.cancel();
    return;
  }
  Answer(std::move(response));
}

void Connection::Answer(Response response) {
  bool close = !keep_alive_ || !body_complete_ || stopping_ || shared_.Stopping();
  Write(std::move(response), close);
}

void Connection::Refuse(int status, std::string_view text) {
  head_request_ = false;
  RefuseWith(Response::Text(status, std::string(text)));
}

void Connection::RefuseWith(Response response) {
  write_deadline_ = Clock::now() + shared_.options.write_timeout;
  parser_.reset();
  body_lease_.Release();
  Write(std::move(response), true);
}

void Connection::RefuseBusy() {
  Response response = Response::Text(503, "Service Unavailable");
  response.headers.Set("Retry-After", "1");
  RefuseWith(std::move(response));
}

void Connection::Write(Response response, bool close) {
  if (response.status < 200 || response.status > 999) {
    response = Response::Text(500, "Internal Server Error");
    close = true;
  }
  phase_ = Phase::kWrite;
  ArmTimer(write_deadline_);
  int status = response.status;
  bool bodiless = status == 204 || status == 304;
  bool has_date = false;
  // Built in place in a buffer that keeps its room from one answer to the
  // next.
  head_.clear();
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  head_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(head_, static_cast<std::size_t>(status));
  head_ += ' ';
  head_.append(reason.data(), reason.size());
  head_ += "\r\n";
  auto add = [&](const std::string& name, const std::string& value) {
    if (!IsFieldName(name)) return;
    if (EqualsIgnoreCase(name, "Connection")) {
      if (HasToken(value, "close")) close = true;
      return;
    }
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) return;
    if (EqualsIgnoreCase(name, "Date")) has_date = true;
    AppendField(head_, name, value);
  };
  for (const auto& [name, value] : response.headers.fields()) add(name, value);
  for (const auto& [name, value] : shared_.options.answer_headers.fields()) {
    if (!response.headers.Has(name)) add(name, value);
  }
  if (!has_date) AppendField(head_, "Date", CurrentHttpDate());
  if (!bodiless) {
    head_ += "Content-Length: ";
    AppendNumber(head_, response.body.size());
    head_ += "\r\n";
  }
  if (close) {
    head_ += "Connection: close\r\n";
  } else if (version_ == 10) {
    head_ += "Connection: keep-alive\r\n";
  }
  head_ += "\r\n";
  body_ = head_request_ || bodiless ? std::string() : std::move(response.body);
  close_after_ = close;
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
  asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) { self->OnWritten(ec); });
}

void Connection::OnWritten(error_code ec) {
  if (phase_ != Phase::kWrite) return;
  if (ec) return Close();
  request_context_.Cancel();  // the request is over
  request_context_ = base::Context();
  head_.clear();
  body_.clear();
  if (close_after_ || stopping_) return Linger();
  if (buffer_.size() > 0) return StartHead();
  WaitForRequest();
}

void Connection::Linger() {
  phase_ = Phase::kLinger;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  ArmTimer(Clock::now() + kLingerTime);
  Drain();
}

void Connection::Drain() {
  socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (self->phase_ != Phase::kLinger) return;
    if (ec) return self->Close();
    self->Drain();
  });
}

}  // namespace corvane::server
