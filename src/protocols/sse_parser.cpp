/*
 * Splits fed bytes into lines ending at LF, CR or CR LF, holding an unfinished line in line_
 * across Feed calls. EndLine counts each complete line against the stream limit, strips a BOM from
 * the first line, repairs invalid UTF-8 and passes the line to Interpret. Interpret collects data,
 * event, id and retry fields and hands an event to the callback at each empty line. id_ and retry_
 * persist across events, while data and name reset.
 */
#include "protocols/sse_parser.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace corvane::protocols {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A decimal number below 2^31, digits only.
bool ParseRetry(std::string_view text, std::int64_t& out) {
  // More than 10 digits is rejected before the loop, so value stays below 10^10 and cannot
  // overflow. "2147483648" has 10 digits but equals 2^31, so it fails the check below.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value >= (std::int64_t{1} << 31)) return false;
  out = value;
  return true;
}

}  // namespace

base::Status SseParser::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && !stopped_) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes[i] == '\n') {  // the LF of a CR LF split between chunks or not
        ++i;
        Count(1);
        continue;
      }
    }
    const char* start = bytes.data() + i;
    const std::size_t left = bytes.size() - i;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', left));
    // The CR search stops at the LF, so end is whichever line end comes first.
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', lf ? static_cast<std::size_t>(lf - start) : left));
    const char* end = cr ? cr : lf;
    const std::size_t length = end ? static_cast<std::size_t>(end - start) : left;
    // The limit counts line content only, not its line end.
    if (line_.size() + length > kMaxLineBytes) return base::Fail("SSE 한 줄은 최대 1MB입니다");
    line_.append(start, length);
    if (!end) return base::Ok();
    // A CR sets after_cr_ so that a following LF, in this chunk or the next, is skipped as part of
    // the same line end.
    after_cr_ = *end == '\r';
    i += length + 1;
    // The +1 counts the CR or LF just passed against the stream limit.
    TRY(EndLine(line_.size() + 1, false));
  }
  return base::Ok();
}

base::Status SseParser::Finish() {
  if (stopped_ || line_.empty()) return base::Ok();
  return EndLine(line_.size(), true);
}

void SseParser::Count(std::size_t consumed) {
  total_ += consumed;
  if (total_ > kMaxStreamBytes) {
    limited_ = true;
    stopped_ = true;
  }
}

base::Status SseParser::EndLine(std::size_t consumed, bool at_end) {
  Count(consumed);
  // A line that crosses the stream limit is dropped uninterpreted.
  if (stopped_) return base::Ok();
  std::string line = std::move(line_);
  line_.clear();
  std::string_view view = line;
  if (first_line_) {
    first_line_ = false;
    if (view.starts_with(kBom)) view.remove_prefix(kBom.size());
  }
  if (!base::IsValidUtf8(view)) {
    std::string repaired = base::RepairUtf8(view);
    return Interpret(repaired, at_end);
  }
  return Interpret(view, at_end);
}

base::Status SseParser::Interpret(std::string_view line, bool at_end) {
  if (line.empty()) {
    // An empty line at Finish, possible when the held line was only a BOM, dispatches nothing.
    if (at_end) return base::Ok();
    if (!data_.empty()) {
      SseEvent event;
      event.type = name_.empty() ? "message" : name_;
      for (std::size_t k = 0; k < data_.size(); ++k) {
        if (k) event.data += '\n';
        event.data += data_[k];
      }
      event.id = id_;
      event.retry = retry_;
      // A false return stops the parser, and Feed's loop then quits.
      if (!on_event_(event)) stopped_ = true;
    }
    data_.clear();
    data_bytes_ = 0;
    name_.clear();
    return base::Ok();
  }
  if (line.front() == ':') return base::Ok();
  std::string_view field = line;
  std::string_view value;
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = std::string(value);
  } else if (field == "data") {
    // Only data values count toward kMaxEventBytes, not the line feeds that later join them.
    data_bytes_ += value.size();
    if (data_bytes_ > kMaxEventBytes) return base::Fail("SSE 이벤트는 최대 1MB입니다");
    data_.emplace_back(value);
  } else if (field == "event") {
    name_ = std::string(value);
  } else if (field == "retry") {
    (void)ParseRetry(value, retry_);
  }
  return base::Ok();
}

}  // namespace corvane::protocols
