/*
 * Collects one stream's events into a caller-owned Result, under mu_, so several threads may
 * report into it. Emit is the main path: it enforces a total event cap and per-direction message
 * and byte caps, scrubs text through Privacy, stamps the time, appends the event and hands it to
 * the optional callback. CanSend lets a sender check the sent caps before sending. The Set*
 * methods store status, headers and body scrubbed the same way. Every refusal sets
 * result_.limited.
 */
#include "protocols/event_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "protocols/clock.h"

namespace corvane::protocols {

namespace {

// kNone maps to an empty string, so events without a direction carry an empty direction text.
std::string_view DirectionText(Direction direction) {
  switch (direction) {
    case Direction::kSent:
      return "sent";
    case Direction::kReceived:
      return "received";
    case Direction::kNone:
      break;
  }
  return {};
}

// NowRfc3339 without formatting the date and time of day for every event:
// they change once a second, so each thread keeps the text of its last
// second and writes only the fraction.
std::string Stamp() {
  struct Second {
    std::chrono::system_clock::time_point at{};
    std::string prefix;  // "YYYY-MM-DDTHH:MM:SS"
  };
  thread_local Second last;
  const auto now = std::chrono::system_clock::now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  // The empty check makes the first call on a thread format the prefix even if the clock reads the
  // epoch, which equals the default at.
  if (second != last.at || last.prefix.empty()) {
    last.prefix = Rfc3339(second);
    // Rfc3339 of a whole second has no fraction, so its last character is the 'Z'.
    last.prefix.pop_back();  // its "Z"
    last.at = second;
  }
  auto nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - second).count());
  std::string text;
  text.reserve(last.prefix.size() + 11);
  text = last.prefix;
  if (nanos != 0) {
    char fraction[10];
    fraction[0] = '.';
    // Digits are written from the right; nanos is below 1e9, so nine digits hold it. Example:
    // 500000000 gives ".500000000", trimmed to ".5".
    for (std::size_t i = 9; i >= 1; --i) {
      fraction[i] = static_cast<char>('0' + nanos % 10);
      nanos /= 10;
    }
    std::size_t length = 10;
    while (fraction[length - 1] == '0') --length;
    text.append(fraction, length);
  }
  text += 'Z';
  return text;
}

}  // namespace

EventSink::EventSink(Result& result, const Privacy& privacy, std::size_t max_messages, EventCallback callback)
    : result_(result), privacy_(privacy), max_messages_(max_messages), callback_(std::move(callback)) {
  // Room for every event the limits allow, taken once: the lists never move
  // their events while a stream runs. Untouched room costs no memory.
  result_.events.reserve(2 * max_messages_ + 20);
  result_.messages.reserve(2 * max_messages_);
}

bool EventSink::Emit(const EventFields& fields) {
  std::lock_guard lock(mu_);
  // The total cap equals the reserved room, so push_back never reallocates, and the reference
  // passed to the callback stays valid.
  if (result_.events.size() >= 2 * max_messages_ + 20) {
    result_.limited = true;
    return false;
  }
  // payload_size, when set, is what counts against the byte caps instead of data's length.
  const std::size_t size = fields.payload_size.value_or(fields.data.size());
  if (fields.direction == Direction::kReceived) {
    // Received and sent messages are capped separately. kNone events pass both checks and are
    // bounded only by the total cap.
    if (received_ >= max_messages_ || bytes_ + size > kMaxPayloadBytes) {
      result_.limited = true;
      return false;
    }
    received_++;
    bytes_ += size;
    // result_.bytes reports received bytes only.
    result_.bytes = static_cast<std::int64_t>(bytes_);
  } else if (fields.direction == Direction::kSent) {
    if (sent_ >= max_messages_ || sent_bytes_ + size > kMaxPayloadBytes) {
      result_.limited = true;
      return false;
    }
    sent_++;
    sent_bytes_ += size;
  }
  Event event;
  event.kind = std::string(fields.kind);
  event.direction = std::string(DirectionText(fields.direction));
  // A stream repeats its types ("text", "message"): each distinct one is
  // scrubbed once while it repeats.
  if (fields.type != last_type_ || !last_type_known_) {
    last_type_.assign(fields.type);
    last_scrubbed_type_ = privacy_.Text(fields.type);
    last_type_known_ = true;
  }
  event.type = last_scrubbed_type_;
  event.data = fields.data.empty() ? std::string() : privacy_.Body(fields.data);
  event.encoding = std::string(fields.encoding);
  if (!fields.id.empty()) event.id = privacy_.Text(fields.id);
  event.retry = fields.retry;
  event.at = Stamp();
  // One copy for the message list; the event itself moves into place.
  if (fields.direction != Direction::kNone) result_.messages.push_back(event);
  result_.events.push_back(std::move(event));
  // The callback runs while mu_ is held.
  if (callback_) callback_(result_.events.back());
  // The event that brings received_ to max_messages_ is stored, yet false is returned. Example:
  // with a cap of 3, the third received message is kept, and limited is set so the caller stops.
  if (received_ < max_messages_) return true;
  result_.limited = true;
  return false;
}

bool EventSink::CanSend(std::size_t size) {
  std::lock_guard lock(mu_);
  // Checking does not count the send; only Emit with kSent does. Once limited is set for any
  // reason, no further send is allowed.
  if (!result_.limited && sent_ < max_messages_ && sent_bytes_ + size <= kMaxPayloadBytes) return true;
  result_.limited = true;
  return false;
}

void EventSink::SetStatus(int code, std::string_view text) {
  std::lock_guard lock(mu_);
  result_.status = code;
  result_.status_text = privacy_.Text(text);
}

void EventSink::SetHeaders(std::vector<httprunner::Header> headers, HeaderPart part) {
  // The stable sort keeps repeated keys in their arrival order. Sorting and scrubbing happen
  // before taking the lock, so the lock is held only for the store.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const httprunner::Header& a, const httprunner::Header& b) { return a.key < b.key; });
  for (auto& header : headers) {
    header.value = privacy_.HeaderPrivate(header.key) ? std::string(httprunner::kRedactedMarker)
                                                      : privacy_.Text(header.value);
  }
  std::lock_guard lock(mu_);
  (part == HeaderPart::kTrailers ? result_.trailers : result_.headers) = std::move(headers);
}

void EventSink::SetBody(std::string_view body) {
  // Scrubbed before locking, so a large body does not hold mu_ while it is processed.
  std::string scrubbed = privacy_.Body(body);
  std::lock_guard lock(mu_);
  result_.body = std::move(scrubbed);
}

void EventSink::Complete() {
  std::lock_guard lock(mu_);
  result_.complete = true;
}

void EventSink::Limited() {
  std::lock_guard lock(mu_);
  result_.limited = true;
}

bool EventSink::IsLimited() {
  std::lock_guard lock(mu_);
  return result_.limited;
}

}  // namespace corvane::protocols
