/*
 * Parses request targets, checks and cleans header fields, formats the Date field, and implements
 * Headers and Response. ParseTarget strips an absolute-form scheme and authority, splits off the
 * query and percent-decodes only the path. Headers keeps fields in arrival order in one vector and
 * matches names with the ASCII-only EqualsIgnoreCase. CurrentHttpDate caches HttpDate's text per
 * thread.
 */
#include "server/message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "server/server.h"

namespace corvane::server {

namespace {

// -1 marks a non-hex digit, which PercentDecode treats as malformed.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two characters after '%': in "/%4" (size 3) the '%' is at 1 and 1 + 2 >= 3,
    // so the whole target is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]);
    int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // A decoded %2F becomes '/', so "/c%2Fd" reads as "/c/d".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::optional<Target> ParseTarget(std::string_view target) {
  if (target == "*") return Target{"*", ""};
  std::string_view rest = target;
  if (rest.empty()) return std::nullopt;
  if (rest.front() != '/') {
    // Absolute form: scheme "://" authority, then the path.
    auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    rest.remove_prefix(scheme_end + 3);
    auto path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  std::string_view raw_path = rest;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    raw_path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  auto path = PercentDecode(raw_path);
  if (!path) return std::nullopt;
  if (path->empty()) path->push_back('/');
  return Target{std::move(*path), std::string(query)};
}

bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenSymbols.find(c) != std::string_view::npos;
  });
}

void AppendFieldValue(std::string& out, std::string_view value) {
  std::size_t start = out.size();
  out += value;
  for (std::size_t i = start; i < out.size(); ++i) {
    // Only the appended part is rewritten; text already in `out` is left as it is.
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
  }
}

std::string CleanFieldValue(std::string_view value) {
  std::string out;
  AppendFieldValue(out, value);
  return out;
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // Converts to UTC into a caller-owned tm.
  gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  // A four-digit year gives 29 characters, within the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const std::string& CurrentHttpDate() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  auto now = std::chrono::system_clock::now();
  std::time_t current = std::chrono::system_clock::to_time_t(now);
  // Reformatted only when the whole second changes; the returned reference is this thread's cache,
  // so its text changes on the thread's next call in a later second.
  if (current != second) {
    text = HttpDate(now);
    second = current;
  }
  return text;
}

// Headers

const std::string* Headers::Find(std::string_view name) const {
  // Linear scan returning the first match, so with repeated names Get sees only the earliest.
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

std::string_view Headers::Get(std::string_view name) const {
  const std::string* value = Find(name);
  return value ? std::string_view(*value) : std::string_view();
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string_view name, std::string value) {
  // Every field of that name goes, whatever its case, and the new one is appended last, losing its
  // former position.
  Remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

Response Response::Text(int status, std::string text) {
  return WithBody(status, "text/plain; charset=utf-8", std::move(text));
}

Response Response::WithBody(int status, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.Add("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace corvane::server
