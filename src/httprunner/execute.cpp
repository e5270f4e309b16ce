#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/version.h"
#include "httprunner/assertions.h"
#include "httprunner/decode.h"
#include "httprunner/httprunner.h"
#include "httprunner/prepare.h"
#include "httprunner/proxy.h"
#include "httprunner/privacy.h"
#include "httprunner/status_text.h"
#include "httprunner/text.h"
#include "httprunner/transport.h"
#include "httprunner/variables.h"

namespace corvane::httprunner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequestsInChain = 20;
constexpr std::string_view kCancelled = "요청을 취소했습니다.";
constexpr std::string_view kTimedOut = "요청 제한 시간을 초과했습니다.";
constexpr std::string_view kTooLarge = "응답이 최대 크기 10MiB를 초과했습니다.";
constexpr std::string_view kTooManyRedirects = "리디렉션 횟수가 너무 많습니다.";
constexpr std::string_view kFailed = "요청을 완료하지 못했습니다. 주소와 네트워크 연결을 확인하세요.";

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped.
std::string FormatTime(std::chrono::system_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  long long fraction = ns % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction != 0) {
    std::string digits = fmt::format("{:09}", fraction);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

double MillisSince(Clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return static_cast<double>(us) / 1000.0;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* FindHeader(const std::vector<Header>& headers, std::string_view canonical) {
  for (const Header& h : headers) {
    if (h.key == canonical) return &h.value;
  }
  return nullptr;
}

// The declared body length, or -1 when unknown or describing encoded bytes.
std::int64_t DeclaredLength(const std::vector<Header>& headers) {
  const std::string* encoding = FindHeader(headers, "Content-Encoding");
  if (encoding != nullptr && !EqualsIgnoreCase(TrimSpace(*encoding), "identity")) return -1;
  const std::string* length = FindHeader(headers, "Content-Length");
  if (length == nullptr || length->empty()) return -1;
  std::int64_t n = 0;
  for (char c : *length) {
    if (c < '0' || c > '9' || n > (std::int64_t{1} << 50)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A host with an optional port, as a Host header carries it: no user
// information, path, query or fragment.
bool ValidHostHeader(std::string_view value) {
  auto parsed = ParseUrl("//" + std::string(value));
  return parsed && parsed->has_authority && !parsed->has_userinfo && !parsed->Hostname().empty() &&
         parsed->path.empty() && !parsed->query && !parsed->fragment;
}

void SafeProgress(const ProgressFn& progress, std::int64_t received, std::int64_t total) {
  if (!progress) return;
  try {
    progress(received, total);
  } catch (...) {
    // A failing observer must not stop the transfer.
  }
}

// One hop of the chain: what is sent next.
struct Hop {
  std::string method;
  Url url;
  std::map<std::string, std::string> headers;  // canonical names
  std::optional<std::string> body;
  std::string host;  // a Host header given by the user, or empty
};

class Execution {
 public:
  Execution(const base::Context& caller, const ExecuteInput& input, const Prepared& prepared, const Plan& plan,
            const Redactor& redactor, Result& result)
      : caller_(caller),
        deadline_(Clock::now() + prepared.timeout),
        input_(input),
        prepared_(prepared),
        plan_(plan),
        redactor_(redactor),
        result_(result) {}

  void Run(Hop hop, Clock::time_point start);

 private:
  bool DeadlinePassed() const { return Clock::now() >= deadline_; }
  std::string TransportError(Exchange::Outcome outcome) const {
    if (caller_.Done()) return std::string(kCancelled);
    if (outcome == Exchange::Outcome::kTimedOut || DeadlinePassed()) return std::string(kTimedOut);
    if (outcome == Exchange::Outcome::kTooLarge) return std::string(kTooLarge);
    return std::string(kFailed);
  }
  HopRequest Build(const Hop& hop) const;
  // Applies the redirect policy; false (with result_.error set) when the
  // chain must stop with a failure.
  bool NextHop(Hop& hop, int status, const std::string& location);
  void RecordHead(const Exchange& exchange);
  void ReadBody(Exchange& exchange, Clock::time_point start);

  base::Context caller_;
  // The request's own time limit. libcurl enforces it on each hop (the time
  // left), and the caller's context ends the exchange through Abort.
  Clock::time_point deadline_;
  const ExecuteInput& input_;
  const Prepared& prepared_;
  const Plan& plan_;
  const Redactor& redactor_;
  Result& result_;
};

HopRequest Execution::Build(const Hop& hop) const {
  HopRequest r;
  r.method = hop.method;
  r.url = hop.url.WithoutFragment();
  r.body = hop.body;
  r.proxy = ProxyFromEnvironment(hop.url);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  r.timeout = std::max(left, std::chrono::milliseconds(1));
  bool has_user_agent = false, has_content_type = false, has_accept = false;
  for (const auto& [name, value] : hop.headers) {
    // The framing is the transport's: a length of the user's own would make
    // the server wait for bytes that never come, or cut the body short.
    if (name == "Content-Length") continue;
    // libcurl reads "Name:" as "remove this header"; "Name;" sends it empty.
    r.headers.push_back(value.empty() ? name + ";" : name + ": " + value);
    if (name == "User-Agent") has_user_agent = true;
    if (name == "Content-Type") has_content_type = true;
    if (name == "Accept") has_accept = true;
  }
  if (!hop.host.empty()) r.headers.push_back("Host: " + hop.host);
  if (!has_user_agent) r.headers.push_back(fmt::format("User-Agent: {}/{}", base::kProgramName, base::kProgramVersion));
  // Only the prepared headers: no "Accept: */*" of libcurl's, no form content
  // type invented for a body-less POST, no 100-continue wait.
  if (!has_accept) r.headers.push_back("Accept:");
  if (!has_content_type) r.headers.push_back("Content-Type:");
  r.headers.push_back("Expect:");
  return r;
}

bool Execution::NextHop(Hop& hop, int status, const std::string& location) {
  auto reference = ParseUrl(location);
  auto target = CheckedUrl(location, &hop.url);
  if (!reference || !target) {
    result_.error = std::string(kFailed);
    return false;
  }
  if (status == 301 || status == 302 || status == 303) {
    if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    if (hop.body) {
      hop.body.reset();
      hop.headers.erase("Content-Type");
    }
  }
  bool other_origin = target->scheme != hop.url.scheme || target->HostKey() != hop.url.HostKey();
  if (other_origin) {
    // Nothing private travels to another scheme or host: the private header
    // names, this request's private headers, any name that looks private, and
    // any header whose value holds a private text.
    std::erase_if(hop.headers, [this](const auto& entry) {
      const auto& [name, value] = entry;
      std::string lower = ToLowerAscii(name);
      return PrivateName(name, NameRule::kHttpField) || prepared_.private_headers.contains(lower) ||
             redactor_.Text(value) != value;
    });
  }
  // A custom Host survives only a redirect that stays relative to it.
  if (!reference->scheme.empty() || reference->has_authority) hop.host.clear();
  hop.url = *target;
  return true;
}

void Execution::RecordHead(const Exchange& exchange) {
  result_.status = exchange.status();
  result_.status_text = redactor_.Text(StatusText(exchange.status()));
  std::map<std::string, std::vector<std::string>> grouped;
  for (const Header& h : exchange.headers()) grouped[h.key].push_back(h.value);
  result_.headers.clear();
  result_.private_headers.clear();
  for (const auto& [name, values] : grouped) {
    bool private_name = PrivateName(name, NameRule::kHeader) || prepared_.private_headers.contains(ToLowerAscii(name));
    for (const std::string& v : values) {
      result_.private_headers.push_back(Header{name, v});
      bool hide = private_name || redactor_.IsPrivate(v);
      result_.headers.push_back(Header{name, hide ? std::string(kRedactedMarker) : redactor_.Replace(v)});
    }
  }
  const std::string* content_type = FindHeader(exchange.headers(), "Content-Type");
  result_.content_type = content_type != nullptr ? redactor_.Text(*content_type) : "";
}

void Execution::ReadBody(Exchange& exchange, Clock::time_point start) {
  std::int64_t declared = DeclaredLength(exchange.headers());
  std::int64_t seen = 0;
  for (;;) {
    std::int64_t bytes = exchange.WaitBody(seen);
    Exchange::Outcome outcome = exchange.outcome();
    // Bytes may have arrived between the two reads; once the transfer has
    // ended the count no longer moves, so read it again to get the last chunk.
    if (outcome != Exchange::Outcome::kRunning) bytes = exchange.WaitBody(bytes);
    if (bytes != seen) {
      seen = bytes;
      result_.bytes = bytes;
      if (outcome != Exchange::Outcome::kTooLarge) SafeProgress(input_.progress, bytes, declared);
    }
    if (outcome == Exchange::Outcome::kTooLarge) {
      result_.error = std::string(kTooLarge);
      return;
    }
    if ((outcome != Exchange::Outcome::kRunning && outcome != Exchange::Outcome::kComplete) || DeadlinePassed()) {
      result_.error = TransportError(outcome);
      return;
    }
    if (outcome == Exchange::Outcome::kComplete) break;
  }

  std::string raw = exchange.TakeBody();
  const std::string* content_type_header = FindHeader(exchange.headers(), "Content-Type");
  std::string_view content_type = content_type_header != nullptr ? std::string_view(*content_type_header) : "";
  result_.private_body = DecodeBody(raw, content_type);
  result_.duration = MillisSince(start);
  std::optional<base::Json> parsed = ParseBodyJson(result_.private_body);
  const base::Json* json = parsed ? &*parsed : nullptr;
  Evaluate(plan_, result_, json, redactor_);
  Redactor::Body shown = redactor_.Response(raw, result_.private_body, json, content_type);
  result_.body = std::move(shown.text);
  result_.body_base64 = std::move(shown.base64);
  result_.redacted = shown.redacted;
}

void Execution::Run(Hop hop, Clock::time_point start) {
  bool follow = input_.request.settings.follow_redirects.value_or(true);
  for (int requests = 1;; ++requests) {
    std::unique_ptr<Exchange> exchange = Exchange::Start(Build(hop));
    // Dropped before the exchange, so the callback never outlives it.
    base::Context::Registration stop = caller_.OnDone([e = exchange.get()] { e->Abort(); });

    if (!exchange->WaitHead()) {
      result_.error = TransportError(exchange->outcome());
      return;
    }
    // Only the final response is recorded: a failure later in a redirect
    // chain leaves the result without a status, as no usable response came.
    const std::string* location = FindHeader(exchange->headers(), "Location");
    if (follow && IsRedirect(exchange->status()) && location != nullptr) {
      if (requests > kMaxRequestsInChain) {
        result_.error = std::string(kTooManyRedirects);
        return;
      }
      if (!NextHop(hop, exchange->status(), *location)) return;
      // Read the small redirect body through so the connection can be reused.
      exchange->DiscardBody();
      while (exchange->outcome() == Exchange::Outcome::kRunning) exchange->WaitBody(INT64_MAX);
      Exchange::Outcome outcome = exchange->outcome();
      if (caller_.Done() || outcome == Exchange::Outcome::kTimedOut || DeadlinePassed()) {
        result_.error = TransportError(outcome);
        return;
      }
      continue;
    }
    RecordHead(*exchange);
    ReadBody(*exchange, start);
    return;
  }
}

}  // namespace

base::Result<Result> Execute(const base::Context& context, const ExecuteInput& input) {
  TRY_ASSIGN(Prepared prepared, Prepare(input));
  TRY_ASSIGN(Plan plan, PlanChecks(input.request));
  Redactor redactor(prepared.secrets, prepared.private_headers, prepared.private_queries);

  Clock::time_point start = Clock::now();
  Result result;
  result.started_at = FormatTime(std::chrono::system_clock::now());
  result.id = NewId();
  result.request_id = input.request.id;
  result.method = input.request.method;
  result.url = redactor.Url(prepared.url.String());

  Hop hop{input.request.method, prepared.url, prepared.headers, std::nullopt, ""};
  if (prepared.has_body) hop.body = prepared.body;
  if (auto host = hop.headers.find("Host"); host != hop.headers.end()) {
    // A Host header names the virtual host; the connection still goes to the
    // URL's host. An empty one leaves the URL's host in place.
    hop.host = host->second;
    hop.headers.erase(host);
  }
  if (!hop.host.empty() && !ValidHostHeader(hop.host)) {
    // No server can be asked for that host: the exchange fails at sending.
    result.error = std::string(kFailed);
  } else {
    Execution(context, input, prepared, plan, redactor, result).Run(std::move(hop), start);
  }
  result.duration = MillisSince(start);
  return result;
}

}  // namespace corvane::httprunner
