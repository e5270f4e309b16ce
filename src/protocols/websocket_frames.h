// Follows the bytes a WebSocket client connection hands to its frame reader:
// first the handshake answer's header, then frame after frame. The reader
// asks it whether the next message already lies buffered whole, in one frame
// the frame reader accepts without writing anything back (a final text or
// binary frame: unmasked, no reserved bits, minimal length encoding, within
// the message limit, text valid UTF-8). Such a message can be taken without
// waiting on the socket, so a burst of small messages costs one wake-up
// instead of one each. Internal to the WebSocket runner; header-only so that
// its tests reach it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace corvane::protocols {

class FrameScan {
 public:
  explicit FrameScan(std::size_t max_message) : max_message_(max_message) {}

  // Bytes as they reach the frame reader, in order.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (in_header_) {
        i = SkipHandshake(bytes, i);
      } else if (header_size_ < header_need_) {
        i = TakeHeader(bytes, i);
      } else {
        i = TakePayload(bytes, i);
      }
    }
  }

  // The frame the reader parses next is whole here and is a message by itself.
  bool NextWhole() const { return head_ < frames_.size() && frames_[head_].whole_message; }

  // The reader finished one message: every frame up to the message's final
  // one was taken (control frames on the way included).
  void Consumed() {
    while (head_ < frames_.size()) {
      const Frame frame = frames_[head_++];
      if (frame.ends_message) break;
    }
    // Taken frames are dropped in bulk: the list stays as short as what
    // is buffered.
    if (head_ > 64 && 2 * head_ > frames_.size()) {
      frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  struct Frame {
    bool ends_message = false;   // final frame of a data message (complete or not)
    bool whole_message = false;  // complete, and readable without any reply
  };

  std::size_t SkipHandshake(std::string_view bytes, std::size_t i) {
    static constexpr std::string_view kEnd = "\r\n\r\n";
    for (; i < bytes.size(); ++i) {
      matched_ = bytes[i] == kEnd[matched_] ? matched_ + 1 : (bytes[i] == '\r' ? 1 : 0);
      if (matched_ == kEnd.size()) {
        in_header_ = false;
        StartFrame();
        return i + 1;
      }
    }
    return i;
  }

  void StartFrame() {
    header_size_ = 0;
    header_need_ = 2;
  }

  std::size_t TakeHeader(std::string_view bytes, std::size_t i) {
    while (i < bytes.size() && header_size_ < header_need_) {
      header_[header_size_++] = static_cast<unsigned char>(bytes[i++]);
      if (header_size_ == 2) {
        const unsigned length = header_[1] & 0x7Fu;
        header_need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((header_[1] & 0x80u) ? 4 : 0);
      }
    }
    if (header_size_ == header_need_) OpenFrame();
    return i;
  }

  void OpenFrame() {
    const unsigned first = header_[0];
    const unsigned short_length = header_[1] & 0x7Fu;
    const bool masked = (header_[1] & 0x80u) != 0;
    std::uint64_t length = short_length;
    bool minimal = true;
    if (short_length == 126) {
      length = (std::uint64_t{header_[2]} << 8) | header_[3];
      minimal = length >= 126;
    } else if (short_length == 127) {
      length = 0;
      for (int k = 0; k < 8; ++k) length = (length << 8) | header_[2 + k];
      minimal = length > 0xFFFF && (length >> 63) == 0;
    }
    const unsigned opcode = first & 0x0Fu;
    const bool final = (first & 0x80u) != 0;
    const bool data = opcode == 0x0 || opcode == 0x1 || opcode == 0x2;
    text_ = opcode == 0x1;
    candidate_ = final && (opcode == 0x1 || opcode == 0x2) && (first & 0x70u) == 0 && !masked && minimal &&
                 length <= max_message_;
    payload_left_ = length;
    if (text_ && candidate_) payload_.clear();
    frames_.push_back({.ends_message = data && final, .whole_message = false});
    if (payload_left_ == 0) CloseFrame();
  }

  std::size_t TakePayload(std::string_view bytes, std::size_t i) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, static_cast<std::uint64_t>(bytes.size() - i)));
    if (text_ && candidate_) payload_.append(bytes.substr(i, take));
    payload_left_ -= take;
    if (payload_left_ == 0) CloseFrame();
    return i + take;
  }

  void CloseFrame() {
    frames_.back().whole_message = candidate_ && (!text_ || base::IsValidUtf8(payload_));
    StartFrame();
  }

  std::size_t max_message_;
  bool in_header_ = true;
  std::size_t matched_ = 0;
  unsigned char header_[14] = {};
  std::size_t header_size_ = 0;
  std::size_t header_need_ = 2;
  bool text_ = false;
  bool candidate_ = false;
  std::uint64_t payload_left_ = 0;
  std::string payload_;  // a text candidate's payload, for the UTF-8 check
  std::vector<Frame> frames_;
  std::size_t head_ = 0;
};

}  // namespace corvane::protocols
