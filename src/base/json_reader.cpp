#include "base/json_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace corvane::base {

namespace {

// Builds Json values from RapidJSON's SAX events with an explicit stack of
// open containers, so depth costs heap, not call stack.
class Builder {
 public:
  explicit Builder(const JsonReadOptions& options) : options_(options) {}

  bool Null() { return Add(Json()); }
  bool Bool(bool b) { return Add(Json(b)); }
  bool Int(int) { return false; }  // numbers arrive as text (RawNumber)
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    if (skipped_ > 0) return true;
    std::string_view text(str, length);
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range && options_.keep_number_text && ptr == text.data() + text.size()) {
      value = std::strtod(std::string(text).c_str(), nullptr);  // an infinity or zero, as C reads it
      ec = std::errc();
    }
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      number_error_ = true;
      return false;
    }
    return Add(options_.keep_number_text ? Json::NumberWithText(value, std::string(text)) : Json(value));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (skipped_ > 0) return true;
    return Add(Json(Text(std::string_view(str, length))));
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (skipped_ == 0) stack_.back().key = Text(std::string_view(str, length));
    return true;
  }
  bool StartObject() { return Open(true); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(false); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return too_deep_; }
  bool number_error() const { return number_error_; }
  Json Take() { return std::move(root_); }

 private:
  struct Frame {
    bool is_object = false;
    std::string key;
    std::vector<Json> items;
    std::vector<Json::Member> members;
  };

  static std::string Text(std::string_view raw) {
    return IsValidUtf8(raw) ? std::string(raw) : RepairUtf8(raw);
  }

  bool Open(bool is_object) {
    if (skipped_ > 0 || stack_.size() >= options_.max_depth) {
      if (!options_.too_deep_placeholder) {
        too_deep_ = true;
        return false;
      }
      ++skipped_;
      return true;
    }
    stack_.push_back(Frame{});
    stack_.back().is_object = is_object;
    return true;
  }

  bool Close() {
    if (skipped_ > 0) {
      if (--skipped_ == 0) return Add(Json(*options_.too_deep_placeholder));
      return true;
    }
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return Add(frame.is_object ? Json::Object(std::move(frame.members)) : Json::Array(std::move(frame.items)));
  }

  bool Add(Json value) {
    if (skipped_ > 0) return true;
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (stack_.back().is_object) {
      stack_.back().members.emplace_back(std::move(stack_.back().key), std::move(value));
    } else {
      stack_.back().items.push_back(std::move(value));
    }
    return true;
  }

  const JsonReadOptions& options_;
  std::vector<Frame> stack_;
  Json root_;
  std::size_t skipped_ = 0;  // open containers below max_depth being skipped
  bool too_deep_ = false;
  bool number_error_ = false;
};

bool IsHex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

unsigned Hex4(std::string_view text, std::size_t at) {
  return static_cast<unsigned>(std::stoul(std::string(text.substr(at, 4)), nullptr, 16));
}

// The text with every \u escape of an unpaired surrogate written as \uFFFD.
// Escapes only occur inside strings, and a backslash always starts one, so a
// scan that steps over each escape as a whole sees every one exactly once.
std::string ReplaceLoneSurrogateEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] != 'u' || !IsHex4(text, i + 2)) {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    unsigned unit = Hex4(text, i + 2);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    bool paired = high && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u" && IsHex4(text, i + 8) &&
                  Hex4(text, i + 8) >= 0xDC00 && Hex4(text, i + 8) <= 0xDFFF;
    if (paired) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (high || low) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

// Counts values without building them; stops once past `limit`.
class ValueCounter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueCounter> {
 public:
  explicit ValueCounter(std::size_t limit) : limit_(limit) {}
  bool Default() { return ++count_ <= limit_; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Default(); }
  bool String(const char*, rapidjson::SizeType, bool) { return Default(); }
  bool Key(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartObject() { return Default(); }
  bool EndObject(rapidjson::SizeType) { return true; }
  bool StartArray() { return Default(); }
  bool EndArray(rapidjson::SizeType) { return true; }
  bool over() const { return count_ > limit_; }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses one value and then requires the rest to be JSON white space.
// RapidJSON's own end check stops at a NUL byte, which would let anything
// after one pass unseen.
template <typename Handler>
rapidjson::ParseResult Parse(std::string_view text, Handler& handler) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (result.IsError()) return result;
  for (std::size_t at = stream.Tell(); at < text.size(); ++at) {
    if (!IsJsonSpace(text[at])) return rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, at);
  }
  return result;
}

}  // namespace

// RapidJSON refuses a lone high surrogate escape and turns a lone low one into
// bytes that are not UTF-8; both should read as U+FFFD. Texts that may hold
// one are rewritten first.
bool MayHoldSurrogateEscape(std::string_view text) {
  return text.find("\\ud") != std::string_view::npos || text.find("\\uD") != std::string_view::npos;
}

bool IsJsonSyntax(std::string_view text) {
  std::string repaired;
  if (MayHoldSurrogateEscape(text)) text = repaired = ReplaceLoneSurrogateEscapes(text);
  rapidjson::BaseReaderHandler<> handler;
  return !Parse(text, handler).IsError();
}

std::size_t UntrustedValueBound(std::size_t text_bytes) { return 1024 + text_bytes / 8; }

Result<Json> ReadJson(std::string_view text, const JsonReadOptions& options) {
  std::string repaired;
  if (MayHoldSurrogateEscape(text)) text = repaired = ReplaceLoneSurrogateEscapes(text);
  if (options.max_values > 0) {
    ValueCounter counter(options.max_values);
    rapidjson::ParseResult counted = Parse(text, counter);
    if (counter.over()) return Fail(std::string(kJsonValuesMessage), std::to_string(counted.Offset()));
  }
  Builder builder(options);
  rapidjson::ParseResult ok = Parse(text, builder);
  if (!ok) {
    std::string offset = std::to_string(ok.Offset());
    if (builder.too_deep()) return Fail(std::string(kJsonDepthMessage), offset);
    return Fail(std::string(kJsonSyntaxMessage), offset);
  }
  return builder.Take();
}

}  // namespace corvane::base
