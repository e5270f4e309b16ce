// Decoding one JSON-RPC message text, keeping the id exactly as it was sent.
#include <optional>

#include "base/json_reader.h"
#include "command/mcp.h"

namespace corvane::command::mcp {

using base::Json;

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// Just past the closing quote of the string starting at `at`.
std::size_t StringEnd(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return kNone;
}

// Just past the bracket that closes the one at `at`, counting without
// recursion; kNone when the text ends first. Does not check the syntax.
std::size_t BracketEnd(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"') {
      at = StringEnd(text, at);
      if (at == kNone) return kNone;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return at + 1;
    }
    ++at;
  }
  return kNone;
}

std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  if (text[at] == '"') return StringEnd(text, at);
  if (text[at] == '{' || text[at] == '[') return BracketEnd(text, at);
  while (at < text.size() && !IsSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

bool KeyEquals(std::string_view quoted, std::string_view key) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  auto decoded = base::ReadJson(quoted);
  return decoded && decoded->AsString() == key;
}

// The text of the last top-level member named `key` of the valid JSON object
// starting at `at`.
std::optional<std::string_view> MemberText(std::string_view text, std::size_t at, std::string_view key) {
  std::optional<std::string_view> found;
  at = SkipSpace(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    std::size_t key_end = StringEnd(text, at);
    if (key_end == kNone) break;
    std::string_view quoted = text.substr(at, key_end - at);
    at = SkipSpace(text, SkipSpace(text, key_end) + 1);  // past the colon
    std::size_t value_end = ValueEnd(text, at);
    if (value_end == kNone) break;
    if (KeyEquals(quoted, key)) found = text.substr(at, value_end - at);
    at = SkipSpace(text, value_end);
    if (at >= text.size() || text[at] != ',') break;
    at = SkipSpace(text, at + 1);
  }
  return found;
}

}  // namespace

Decoded Decode(std::string_view text) {
  Decoded out;
  std::size_t start = SkipSpace(text, 0);
  std::size_t end = start < text.size() && text[start] == '{' ? BracketEnd(text, start) : kNone;
  auto parsed = end == kNone ? base::Result<Json>(base::Fail(""))
                             : base::ReadJson(text.substr(0, end), {.max_values = base::UntrustedValueBound(end)});
  if (!parsed || !parsed->IsObject()) {
    out.problem = DecodeProblem::kNotAnObject;
    return out;
  }
  Message& message = out.message;
  if (const Json* id = parsed->Find("id")) {
    message.has_id = true;
    message.id = *id;
    // Numbers are echoed with the literal the client sent (1.0 stays 1.0,
    // large integers keep every digit).
    if (id->IsNumber()) {
      if (auto literal = MemberText(text, start, "id")) {
        if (auto exact = base::ReadJson(*literal, {.keep_number_text = true})) message.id = *exact;
      }
    }
  }
  const Json& method = parsed->Get("method");
  message.method = method.AsString();
  message.params = parsed->Get("params");
  // A cancellation names its request by id, compared by exact text too.
  if (message.method == "notifications/cancelled" && message.params.Get("requestId").IsNumber()) {
    if (auto params = MemberText(text, start, "params")) {
      if (auto literal = MemberText(*params, 0, "requestId")) {
        if (auto exact = base::ReadJson(*literal, {.keep_number_text = true})) {
          message.params = message.params.With("requestId", *exact);
        }
      }
    }
  }
  if (SkipSpace(text, end) != text.size()) {
    out.problem = DecodeProblem::kTrailingData;
  } else if (message.has_id && !IsValidId(message.id)) {
    out.problem = DecodeProblem::kInvalidId;
    message.id = Json();
  } else if (!parsed->Get("jsonrpc").IsString() || parsed->Get("jsonrpc").AsString() != "2.0" ||
             !method.IsString() || message.method.empty()) {
    out.problem = DecodeProblem::kNotJsonRpc;
  }
  return out;
}

std::string IdKey(const Json& id) { return base::WriteJson(id); }

bool IsValidId(const Json& id) { return id.IsString() || id.IsNumber() || id.IsNull(); }

}  // namespace corvane::command::mcp
