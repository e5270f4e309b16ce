// The bridge client: the connection record, one POST over libcurl's multi
// interface (so that the caller's context can wake and end a call at once),
// and the answer's envelope.
#include "bridge/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include "base/json_reader.h"
#include "bridge/bridge.h"
#include "bridge/private_files.h"
#include "bridge/process_watch.h"

namespace corvane::bridge {

namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr std::size_t kRecordLimit = 16385;                    // the record must be smaller
constexpr std::size_t kResponseLimit = std::size_t{96} << 20;  // 96 MiB
// Every call is bounded by kCallLimit. __kiv_prepare_maintenance gets 900 s because it may wait
// for the user to answer a save prompt.
constexpr auto kCallLimit = 90s;
constexpr auto kMaintenanceCallLimit = 900s;

// Marks the error with kUnavailableCode, so Unavailable() can tell that no application answered,
// as distinct from a call that failed.
base::Error AsUnavailable(base::Error error) {
  error.code = std::string(kUnavailableCode);
  return error;
}

bool IsHex(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// http://127.0.0.1:<port> with an optional final "/": nothing else (no user
// information, other host, path, query or fragment).
bool ValidUrl(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return false;
  std::string_view port = url.substr(kPrefix.size());
  if (port.ends_with('/')) port.remove_suffix(1);
  // The five-digit cap keeps value within int before the range check. 99999 passes this length
  // test and is then refused by the 65535 bound, and 0 is refused by the lower bound.
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

struct Record {
  std::string url;
  std::string token;
};

// A missing file becomes Unavailable, and other read failures keep their own error. Each field is
// checked before anything is sent.
base::Result<Record> ReadRecord(std::string_view root) {
  auto read = ReadTrusted(std::string(root), kInfoFile, kRecordLimit);
  if (!read) {
    if (read.error().code == kMissingCode) return base::Fail(AsUnavailable(read.error()));
    return base::Fail(read.error());
  }
  if (read->shape != Shape::kOk) return base::Fail(std::string(kRecordShapeMessage));
  TRY_ASSIGN(Json info, base::ReadJson(read->bytes));
  const Json& url = info.Get("url");
  const Json& token = info.Get("token");
  const Json& pid = info.Get("pid");
  if (!url.IsString() || !ValidUrl(url.AsString()) || !token.IsString() || token.AsString().size() != 64 ||
      !IsHex(token.AsString()) || !pid.IsNumber() || pid.AsNumber() < 1 || pid.AsNumber() > 0x3fffffff ||
      pid.AsNumber() != static_cast<double>(static_cast<long>(pid.AsNumber()))) {
    return base::Fail(std::string(kRecordMessage));
  }
  // A record left by an application that crashed, or whose pid now belongs to
  // someone else, names no server of ours: whatever listens on its port now
  // must not receive the token.
  if (ExamineProcess(static_cast<long>(pid.AsNumber())) != ProcessState::kOurs) {
    return base::Fail(base::Error{std::string(kNotRunningMessage), std::string(kUnavailableCode)});
  }
  std::string base_url = url.AsString();
  // The trailing slash is dropped so that Post can append /rpc without doubling it.
  if (base_url.ends_with('/')) base_url.pop_back();
  return Record{std::move(base_url), token.AsString()};
}

// curl_global_init is not thread-safe, so call_once runs it once for all threads that reach Post.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string bytes;
  bool too_large = false;
};

// Returning fewer bytes than given makes libcurl abort the transfer with a write error; too_large
// lets Post report the size limit instead. With 10 bytes short of the limit already held, a
// 16-byte chunk is refused.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  if (body->bytes.size() + n > kResponseLimit) {
    body->too_large = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Answer {
  long status = 0;
  std::string body;
};

base::Result<Answer> Post(const base::Context& context, const Record& record, const std::string& payload) {
  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return base::Fail("앱 연결을 준비하지 못했습니다");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  add("Authorization: Bearer " + record.token);
  add("Content-Type: application/json");
  // An empty Expect header stops libcurl from sending Expect: 100-continue and pausing before the
  // body.
  add("Expect:");
  const std::string url = record.url + "/rpc";
  char error_text[CURL_ERROR_SIZE] = {};
  Body body;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // An empty proxy and NOPROXY "*" keep proxy environment variables from routing the loopback
  // call, which carries the token, to another host.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Without NOSIGNAL, libcurl may use signals for timeouts, which does not work from multiple
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  // POSTFIELDS does not copy the data, so payload must outlive the transfer; here it is the
  // caller's string, held for the whole call.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_multi_add_handle(multi.get(), e);
  {
    CURLM* m = multi.get();
    // OnDone wakes curl_multi_poll as soon as the context ends, instead of at the next 1-second
    // poll timeout.
    auto wake = context.OnDone([m] { curl_multi_wakeup(m); });
    int running = 1;
    // Even without a wakeup, the poll returns within 1000 ms, so the loop rechecks Done at least
    // once a second.
    while (running > 0 && !context.Done()) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running > 0) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  // Drains the message queue. The DONE message carries the transfer's result; code stays CURLE_OK
  // if none arrived.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), e);
  // The order matters. An ended context wins over any transport error it caused, then the size
  // limit wins over the write error its abort produced, then curl's own error.
  if (context.Done()) return base::Fail(std::string(context.EndMessage()));
  if (body.too_large) return base::Fail(std::string(kResponseTooLargeMessage));
  if (code != CURLE_OK) {
    base::Error error{error_text[0] ? error_text : curl_easy_strerror(code), {}};
    // Only a refused connection is marked Unavailable; timeouts and other failures keep an empty
    // code.
    if (code == CURLE_COULDNT_CONNECT) return base::Fail(AsUnavailable(std::move(error)));
    return base::Fail(std::move(error));
  }
  Answer answer;
  // Any HTTP status is returned from here; Request decides that only 200 is a success.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(body.bytes);
  return answer;
}

}  // namespace

bool Unavailable(const base::Error& error) { return error.code == kUnavailableCode; }

base::Result<Json> Request(const base::Context& context, std::string_view root, std::string_view method,
                           const Json& params) {
  TRY_ASSIGN(Record record, ReadRecord(root));
  const auto limit = method == "__kiv_prepare_maintenance" ? kMaintenanceCallLimit : kCallLimit;
  base::Context bounded = base::Context::WithTimeout(context, limit);
  // Params that are not an object go out as JSON null, so a list such as [1] is replaced rather
  // than being refused by the server.
  Json envelope = Json::Object({{"method", method}, {"params", params.IsObject() ? params : Json()}});
  TRY_ASSIGN(Answer answer, Post(bounded, record, base::WriteJson(envelope)));
  // A 401 for a bad token or a 400 for a malformed envelope ends up here as a message carrying the
  // status number.
  if (answer.status != 200) return base::Fail(fmt::format("앱 연결 실패 ({})", answer.status));
  TRY_ASSIGN(Json reply, base::ReadJson(answer.body));
  const Json& error = reply.Get("error");
  // An empty error string counts as no error, and the result is returned instead.
  if (error.IsString() && !error.AsString().empty()) return base::Fail(error.AsString());
  return reply.Get("result");
}

}  // namespace corvane::bridge
