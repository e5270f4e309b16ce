// The incremental parser of an event stream: bytes arrive in chunks of any
// size, and a line end or a byte-order mark split between two chunks is read
// as if it had arrived whole. Bounded: one line, one event's data and the
// whole stream each have a byte limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::protocols {

struct SseEvent {
  std::string type;  // the event field, or "message"
  std::string data;  // data lines joined by line feeds
  std::string id;    // the last id seen, kept across events
  std::int64_t retry = 0;  // the last valid retry, kept across events
};

class SseParser {
 public:
  static constexpr std::size_t kMaxLineBytes = 1'048'576;
  static constexpr std::size_t kMaxEventBytes = 1'048'576;
  static constexpr std::size_t kMaxStreamBytes = 4'194'304;

  // Told of each dispatched event; returns false to stop the stream.
  using OnEvent = std::function<bool(const SseEvent& event)>;
  explicit SseParser(OnEvent on_event) : on_event_(std::move(on_event)) {}

  // Parses the next chunk. Fails on an oversized line or event; once
  // stopped (by the callback or the stream limit) further bytes are ignored.
  base::Status Feed(std::string_view bytes);
  // The stream ended: a last line without a line end is interpreted; an
  // event not followed by an empty line is dropped.
  base::Status Finish();

  bool stopped() const { return stopped_; }
  // The stream byte limit stopped the parser.
  bool limited() const { return limited_; }

 private:
  // Counts bytes against the stream limit; past it the parser stops.
  void Count(std::size_t consumed);
  // The held line is complete: `consumed` bytes with its line end.
  base::Status EndLine(std::size_t consumed, bool at_end);
  base::Status Interpret(std::string_view line, bool at_end);

  OnEvent on_event_;
  std::string line_;
  bool after_cr_ = false;  // the last byte was a CR: a following LF belongs to it
  bool first_line_ = true;
  bool stopped_ = false;
  bool limited_ = false;
  std::size_t total_ = 0;
  std::vector<std::string> data_;
  std::size_t data_bytes_ = 0;
  std::string name_;
  std::string id_;
  std::int64_t retry_ = 0;
};

}  // namespace corvane::protocols
