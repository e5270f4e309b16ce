// Server-sent-event requests on a libcurl multi handle of their own: one easy
// transfer, driven by the run's thread, its bytes parsed as they arrive. The
// run's end wakes the poll (curl_multi_wakeup only signals) and the loop
// drops the transfer.
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "httprunner/prepare.h"
#include "httprunner/proxy.h"
#include "httprunner/status_text.h"
#include "httprunner/text.h"
#include "protocols/event_sink.h"
#include "protocols/sse_parser.h"

namespace corvane::protocols {

namespace {

// kNotOk covers a non-200 answer and a transfer that ended before any final head. kNotEventStream
// covers a 200 answer of another media type.
constexpr std::string_view kNotOk = "SSE 서버가 성공 응답을 반환하지 않았습니다";
constexpr std::string_view kNotEventStream = "SSE 응답은 text/event-stream 형식이어야 합니다";
constexpr std::string_view kEnded = "이벤트 스트림이 종료됐습니다";

// CURL and CURLM are both void: one deleter each.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the transfer's callbacks share with the loop; all on the run's thread.
struct Transfer {
  EventSink& sink;
  SseParser parser;
  enum class Phase { kHead, kStream, kRefused, kWrongType } phase = Phase::kHead;
  int status = 0;
  std::string reason;
  std::vector<httprunner::Header> headers;
  std::vector<httprunner::Header> trailers;
  bool head_done = false;
  std::string refused_body;
  std::size_t received = 0;
  std::optional<std::string> failure;  // a parser error ends the transfer

  Transfer(EventSink& s)
      : sink(s), parser([this](const SseEvent& e) {
          return sink.Emit({.kind = "event", .direction = Direction::kReceived, .type = e.type, .data = e.data,
                            .id = e.id, .retry = e.retry});
        }) {}

  // The head of the final answer is complete: decide what the body is.
  void Head() {
    head_done = true;
    // A status line of "HTTP/1.1 404 Not Found" gives "404 Not Found". An empty reason, as with
    // "HTTP/2 200", falls back to StatusText. When that is empty too, only the number is shown.
    std::string status_text = std::to_string(status);
    std::string_view text = reason.empty() ? httprunner::StatusText(status) : std::string_view(reason);
    if (!text.empty()) status_text += " " + std::string(text);
    sink.SetStatus(status, status_text);
    sink.SetHeaders(headers, EventSink::HeaderPart::kHeaders);
    // Any status other than 200, even another 2xx, is refused, and its body is kept for the
    // result.
    if (status != 200) {
      phase = Phase::kRefused;
      return;
    }
    std::string type;
    // The last Content-Type wins. The media type before ';' is trimmed and lower-cased, so
    // "Text/Event-Stream; charset=utf-8" is accepted.
    for (const auto& h : headers) {
      if (httprunner::EqualsIgnoreCase(h.key, "content-type")) type = h.value;
    }
    std::string_view media = httprunner::TrimSpace(std::string_view(type).substr(0, type.find(';')));
    if (httprunner::ToLowerAscii(media) != "text/event-stream") {
      phase = Phase::kWrongType;
      return;
    }
    phase = Phase::kStream;
    // If the sink already refuses the open event, every body byte after it is rejected.
    if (!sink.Emit({.kind = "open"})) parser_stopped_by_sink = true;
  }
  bool parser_stopped_by_sink = false;

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a new answer and clears the headers, so an interim 1xx answer's
    // headers are not kept. The status is the text between the first two spaces, and atoi reads
    // text it cannot parse as 0.
    if (line.starts_with("HTTP/")) {  // a new answer: an interim one is forgotten
      t.headers.clear();
      std::size_t sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
      std::size_t sp2 = rest.find(' ');
      t.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
      t.reason = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
      return size * n;
    }
    // A blank line ends a header block. It is ignored for 1xx blocks, and also once the head is
    // done, so the blank line after trailers does not run Head again.
    if (line.empty()) {
      if (t.status >= 200 && !t.head_done) t.Head();
      return size * n;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    // Lines without a colon are skipped. Names are canonicalised, values trimmed, and a line read
    // after the head counts as a trailer.
    httprunner::Header header{httprunner::CanonicalHeaderName(line.substr(0, colon)),
                              std::string(httprunner::TrimSpace(line.substr(colon + 1)))};
    (t.head_done ? t.trailers : t.headers).push_back(std::move(header));
    return size * n;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * n;
    // Body bytes can come before the head is decided. Deciding here ensures phase is never kHead
    // below.
    if (!t.head_done) t.Head();
    switch (t.phase) {
      case Phase::kRefused:
        // The refused body is kept up to kMaxPayloadBytes. Returning a count other than `length`
        // makes libcurl abort the transfer.
        if (t.refused_body.size() >= kMaxPayloadBytes) return 0;
        t.refused_body.append(data, std::min(length, kMaxPayloadBytes - t.refused_body.size()));
        return length;
      case Phase::kWrongType:
      case Phase::kHead:
        return 0;
      case Phase::kStream:
        break;
    }
    if (t.parser_stopped_by_sink) return 0;
    // Never more than the stream limit plus one byte.
    const std::size_t allowed = std::min(length, SseParser::kMaxStreamBytes + 1 - std::min(t.received, SseParser::kMaxStreamBytes + 1));
    t.received += allowed;
    if (auto fed = t.parser.Feed(std::string_view(data, allowed)); !fed) {
      t.failure = fed.error().message;
      return 0;
    }
    // A parser stop or a clipped chunk aborts the transfer. Otherwise the whole chunk is reported
    // as taken.
    return t.parser.stopped() || allowed < length ? 0 : length;
  }
};

// A method is accepted when it passes the header-name check with an empty value.
bool TokenMethod(std::string_view method) { return httprunner::ValidHeader(method, ""); }

}  // namespace

base::Status SseRequest(const base::Context& run, const Options&, EventSink& sink, const Prepared& request) {
  if (!TokenMethod(request.method)) return base::Fail("요청 메서드를 확인하세요");
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!multi || !easy) return base::Fail("SSE 요청을 준비하지 못했습니다");
  CURL* e = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  bool has_accept = false;
  // The request's headers are sent as prepared, and the event-stream Accept is added only when
  // none is among them.
  for (const auto& [name, value] : request.headers) {
    has_accept = has_accept || httprunner::EqualsIgnoreCase(name, "accept");
    // "Name;" sends a header with an empty value; "Name:" would drop it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (!has_accept) headers.reset(curl_slist_append(headers.release(), "Accept: text/event-stream"));
  // Without this, libcurl would wait for a 100 Continue before a large body.
  if (request.method != "GET") headers.reset(curl_slist_append(headers.release(), "Expect:"));

  const std::string url = request.url.WithoutFragment();
  // The proxy comes from our own reading of the environment. An empty result means a direct
  // connection.
  const std::string proxy = httprunner::ProxyFromEnvironment(request.url);
  Transfer transfer(sink);
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Only http and https are allowed, no redirect is followed, and TLS needs version 1.2 or later
  // with the peer and host verified.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" means none: the environment is read by us
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // NOSIGNAL keeps libcurl's timeouts from using signals on this worker thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // The connection is not kept for reuse after this run.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (request.method != "GET") {
    // The size is set before POSTFIELDS, so the body may contain zero bytes. libcurl reads
    // request.body in place, and it outlives the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_multi_add_handle(multi.get(), e);

  {
    CURLM* m = multi.get();
    // The registration lives only in this block, so it ends with the loop while `multi` is still
    // alive. Each wait lasts at most 1000 ms and is cut short when the run ends.
    auto wake = run.OnDone([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0 && !run.Done()) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running > 0) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  // Only a DONE message carries the transfer's result. Without one, `code` stays CURLE_OK.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  // finished is false when the deadline or a cancel ended the loop. Run turns that into its own
  // outcome.
  const bool finished = !run.Done();
  curl_multi_remove_handle(multi.get(), e);

  // Outcomes are checked in order: parser error, refused answer (its body shown), wrong type,
  // stream limit, a stop or an ended run, transport error, missing head, and last a normal end.
  if (transfer.failure) return base::Fail(*transfer.failure);
  if (transfer.phase == Transfer::Phase::kRefused) {
    sink.SetBody(transfer.refused_body);
    return base::Fail(std::string(kNotOk));
  }
  if (transfer.phase == Transfer::Phase::kWrongType) return base::Fail(std::string(kNotEventStream));
  if (transfer.parser.limited()) {
    sink.Limited();
    return base::Ok();
  }
  // A stop from the parser or the sink, or an ended run, returns Ok. Run decides what the result
  // says.
  if (transfer.parser.stopped() || transfer.parser_stopped_by_sink || !finished) return base::Ok();
  if (code != CURLE_OK) {
    return base::Fail(fmt::format("SSE 스트림을 읽지 못했습니다: {}", error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  // Reached when the transfer finished without a final head being read.
  if (transfer.phase != Transfer::Phase::kStream) {
    return base::Fail(std::string(kNotOk));
  }
  // Finish handles the bytes left at the stream's end and may stop the run; only when it does not
  // stop is the stream marked complete.
  TRY(transfer.parser.Finish());
  if (transfer.parser.stopped()) return base::Ok();
  // The stream is marked complete, then trailers are recorded and the close event follows. Emit's
  // answer is ignored because nothing more is sent.
  sink.Complete();
  sink.SetHeaders(transfer.trailers, EventSink::HeaderPart::kTrailers);
  (void)sink.Emit({.kind = "close", .data = kEnded});
  return base::Ok();
}

}  // namespace corvane::protocols
