#include "httprunner/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "httprunner/prepare.h"

namespace corvane::httprunner {

namespace {

constexpr long kChunkBytes = 32 * 1024;
constexpr std::int64_t kMaxDiscarded = 1 << 20;
// All header lines of one exchange together (interim responses included).
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr long kMaxIdleConnections = 100;

std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 200 OK", "HTTP/2 200": the three-digit code, or -1.
int ParseStatusLine(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace

struct Exchange::Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;  // libcurl reads it in place

  std::atomic<bool> abort{false};
  std::atomic<bool> discard{false};

  // Head being parsed; touched only by the transport thread.
  int parsing_status = -1;
  std::vector<Header> parsing_headers;
  bool head_published = false;
  bool dirty = false;  // waiters have news; told once per transport round
  std::int64_t discarded = 0;
  std::size_t header_bytes = 0;

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool head_done = false;
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  std::int64_t bytes = 0;
  Outcome outcome = Outcome::kRunning;
  bool released = false;  // the transport thread no longer touches this transfer

  void PublishHead() {
    if (head_published) return;
    head_published = true;
    dirty = true;
    std::lock_guard lock(mu);
    if (parsing_status >= 200 || parsing_status == 101) {
      head_done = true;
      status = parsing_status;
      headers = std::move(parsing_headers);
    }
  }

  // The transfer is over and this is the last touch by the transport thread:
  // the owner may go away now. One notification for both, so a waiting owner
  // wakes once per exchange end. It happens under the lock: once the owner
  // sees `released` it destroys this object, condition variable included.
  void FinishAndRelease(Outcome how) {
    std::lock_guard lock(mu);
    if (outcome == Outcome::kRunning) outcome = how;
    if (outcome != Outcome::kComplete) body.clear();
    released = true;
    cv.notify_all();
  }
};

namespace {

size_t OnHeader(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Exchange::Transfer*>(user);
  if (t->head_published) return n;  // trailers
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) return 0;  // ends the exchange as failed
  std::string_view line = StripLineEnd(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    t->parsing_status = ParseStatusLine(line);
    t->parsing_headers.clear();
  } else if (line.empty()) {
    if (t->parsing_status >= 200 || t->parsing_status == 101) {
      t->PublishHead();
    } else {
      t->parsing_status = -1;  // an interim 1xx response
      t->parsing_headers.clear();
    }
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!t->parsing_headers.empty()) {
      std::string& value = t->parsing_headers.back().value;
      if (!value.empty()) value.push_back(' ');
      value.append(Trim(line));
    }
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->parsing_headers.push_back(
        Header{CanonicalHeaderName(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return n;
}

size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Exchange::Transfer*>(user);
  t->PublishHead();
  if (t->discard.load(std::memory_order_relaxed)) {
    t->discarded += static_cast<std::int64_t>(n);
    return t->discarded > kMaxDiscarded ? 0 : n;
  }
  bool too_large = false;
  {
    std::lock_guard lock(t->mu);
    t->bytes += static_cast<std::int64_t>(n);
    if (t->bytes > kMaxResponseBody) {
      too_large = true;
      t->outcome = Exchange::Outcome::kTooLarge;
      t->body.clear();
      t->body.shrink_to_fit();
    } else {
      t->body.append(data, n);
    }
  }
  t->dirty = true;
  return too_large ? 0 : n;
}

// Serialises libcurl's access to the shared TLS session cache.
std::mutex share_locks[CURL_LOCK_DATA_LAST];
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { share_locks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); }

// Who drives the multi handle: whoever holds `drive_mu_`. An owner waiting
// for its exchange drives it on its own thread, so a sequential run costs no
// thread hand-off per request (two context switches each, and on a busy
// machine a wait for the scheduler). The background thread drives only the
// transfers nobody waits for (a body the owner is not reading right now, an
// abandoned abort), after no owner has waited for a short grace period, and
// gives the handle back as soon as an owner starts waiting.
class Transport {
 public:
  // Created on first use and never destroyed, so no exit-time destructor can
  // race the transport thread.
  static Transport& Get() {
    static Transport* transport = new Transport();
    return *transport;
  }

  CURLSH* share() const { return share_; }

  void Submit(Exchange::Transfer* t) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(t);
      // Whoever drives may sit in a poll: wake it so the transfer starts now.
      // Nobody drives between the requests of a sequential run, so those pay
      // no wake-up: their owner drives as soon as it waits.
      wake = background_driving_ || waiting_ > 0;
    }
    if (wake) Wake();
  }

  void Wake() { curl_multi_wakeup(multi_); }

  // Blocks until done() holds; done() reads the transfer's state under t->mu,
  // which is held when it is called. Drives the handle meanwhile when no one
  // else does.
  template <typename Done>
  void WaitFor(Exchange::Transfer* t, Done done) {
    {
      std::unique_lock lock(t->mu);
      if (done()) return;
    }
    bool wake;
    {
      std::lock_guard lock(mu_);
      ++waiting_;
      wake = background_driving_;
    }
    if (wake) Wake();  // the background thread leaves its poll and parks
    for (;;) {
      {
        std::unique_lock lock(t->mu);
        if (done()) break;
      }
      if (drive_mu_.try_lock()) {
        std::unique_lock lock(drive_mu_, std::adopt_lock);
        Round(kOwnerPoll);
        continue;
      }
      // Another owner drives: it wakes this one when the transfer has news;
      // the timeout takes over the driving when that owner is done.
      std::unique_lock lock(t->mu);
      t->cv.wait_for(lock, kHandOver, done);
    }
    // The background thread is not told: it looks again on its own within
    // the grace period, which keeps a wake-up off every request.
    std::lock_guard lock(mu_);
    --waiting_;
    last_wait_ = std::chrono::steady_clock::now();
  }

 private:
  static constexpr std::chrono::milliseconds kOwnerPoll{100};
  static constexpr std::chrono::milliseconds kBackgroundPoll{1000};
  static constexpr std::chrono::milliseconds kHandOver{1};
  // How long the background thread leaves the handle to owners after the
  // last one stopped waiting: longer than the gap between the requests of a
  // run, short enough that an unread body keeps flowing.
  static constexpr std::chrono::milliseconds kGrace{20};

  Transport() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    if (multi_ == nullptr || share_ == nullptr) std::abort();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::thread([this] { Background(); }).detach();
  }

  // Cleans the handle up before telling the owner: handing the end over in
  // one step costs the owner one wake-up instead of two.
  void End(Exchange::Transfer* t, Exchange::Outcome how) {
    curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    t->PublishHead();
    t->FinishAndRelease(how);
  }

  void Background() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        for (;;) {
          if (waiting_ > 0) {
            park_.wait_for(lock, kGrace);
            continue;
          }
          auto idle = std::chrono::steady_clock::now() - last_wait_;
          if (idle >= kGrace) break;
          park_.wait_for(lock, kGrace - idle);
        }
        background_driving_ = true;
      }
      {
        std::lock_guard drive(drive_mu_);
        Round(kBackgroundPoll);
      }
      std::lock_guard lock(mu_);
      background_driving_ = false;
    }
  }

  // One turn of the handle: takes new transfers, ends aborted ones, moves
  // data, tells owners, ends finished ones, then waits for activity (a
  // wake-up ends the wait early). Called with drive_mu_ held.
  void Round(std::chrono::milliseconds poll) {
    std::vector<Exchange::Transfer*> added;
    {
      std::lock_guard lock(mu_);
      added.swap(incoming_);
    }
    for (auto* t : added) {
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
        t->PublishHead();
        t->FinishAndRelease(Exchange::Outcome::kFailed);
        continue;
      }
      active_.push_back(t);
    }
    std::erase_if(active_, [this](Exchange::Transfer* t) {
      if (!t->abort.load()) return false;
      End(t, Exchange::Outcome::kAborted);
      return true;
    });

    int running = 0;
    curl_multi_perform(multi_, &running);
    // One wake-up per transfer and round, however many callbacks it had.
    for (auto* t : active_) {
      if (!t->dirty) continue;
      t->dirty = false;
      t->cv.notify_all();
    }
    int queued = 0;
    bool ended = false;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Exchange::Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode code = msg->data.result;
      std::erase(active_, t);
      End(t, code == CURLE_OK                         ? Exchange::Outcome::kComplete
             : code == CURLE_OPERATION_TIMEDOUT ? Exchange::Outcome::kTimedOut
                                                : Exchange::Outcome::kFailed);
      ended = true;
    }
    // An owner whose exchange just ended returns without waiting.
    if (ended) return;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll.count()), nullptr);
  }

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::mutex drive_mu_;
  std::vector<Exchange::Transfer*> active_;  // guarded by drive_mu_

  std::mutex mu_;
  std::condition_variable park_;  // the background thread waits here, on timeouts only
  // Guarded by mu_.
  std::vector<Exchange::Transfer*> incoming_;
  int waiting_ = 0;
  bool background_driving_ = false;
  std::chrono::steady_clock::time_point last_wait_{};
};

void SetMethodAndBody(CURL* easy, Exchange::Transfer& t, const HopRequest& r) {
  bool sends_body = r.body.has_value() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  if (sends_body) {
    // POST, PUT and PATCH always carry a length, zero when there is no body.
    t.request_body = r.body.value_or("");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.data());
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    return;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (r.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

}  // namespace

Exchange::Exchange(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}

std::unique_ptr<Exchange> Exchange::Start(HopRequest r) {
  Transport& transport = Transport::Get();
  auto t = std::make_unique<Transfer>();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    t->FinishAndRelease(Outcome::kFailed);
    return std::unique_ptr<Exchange>(new Exchange(std::move(t)));
  }
  t->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // An empty proxy also stops libcurl from reading proxy variables itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // the exceptions were applied already
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kChunkBytes);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (r.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  for (const std::string& line : r.headers) t->header_list = curl_slist_append(t->header_list, line.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
  SetMethodAndBody(easy, *t, r);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_SHARE, transport.share());

  Transfer* raw = t.get();
  auto exchange = std::unique_ptr<Exchange>(new Exchange(std::move(t)));
  transport.Submit(raw);
  return exchange;
}

Exchange::~Exchange() {
  {
    std::unique_lock lock(t_->mu);
    // A finished exchange needs no abort, and waking the transport thread for
    // nothing costs a round of its loop per request.
    if (!t_->released) {
      lock.unlock();
      Abort();
      Transport::Get().WaitFor(t_.get(), [this] { return t_->released; });
    }
  }
  curl_slist_free_all(t_->header_list);
}

bool Exchange::WaitHead() {
  Transport::Get().WaitFor(t_.get(), [this] { return t_->head_done || t_->outcome != Outcome::kRunning; });
  std::lock_guard lock(t_->mu);
  return t_->head_done;
}

int Exchange::status() const { return t_->status; }
const std::vector<Header>& Exchange::headers() const { return t_->headers; }

std::int64_t Exchange::WaitBody(std::int64_t seen) {
  Transport::Get().WaitFor(t_.get(), [&] { return t_->bytes > seen || t_->outcome != Outcome::kRunning; });
  std::lock_guard lock(t_->mu);
  return t_->bytes;
}

Exchange::Outcome Exchange::outcome() const {
  std::lock_guard lock(t_->mu);
  return t_->outcome;
}

std::string Exchange::TakeBody() {
  std::lock_guard lock(t_->mu);
  return std::move(t_->body);
}

void Exchange::DiscardBody() { t_->discard.store(true); }

void Exchange::Abort() {
  t_->abort.store(true);
  Transport::Get().Wake();
}

}  // namespace corvane::httprunner
