/*
 * Produces the two extra JSON text forms the runner needs. The indented writer walks arrays and
 * objects recursively, adding one newline and two spaces per nesting level before each element,
 * and hands every scalar to the base compact writer, so numbers keep the text they were read with.
 * The shortest-number writer first rebuilds the whole tree with each number's literal replaced by
 * its shortest form, then writes it compactly with the base writer.
 */
#include "httprunner/json_text.h"

#include <charconv>
#include <cmath>

namespace corvane::httprunner {

namespace {

using base::Json;

// Appends the indented text of value, where indent is the nesting level of value itself. For
// example [1,[2]] becomes "[", "  1,", "  [", "    2", "  ]", "]" on six lines.
void AppendIndented(std::string& out, const Json& value, int indent) {
  // Starts a new line indented by two spaces per level.
  auto newline = [&out](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.kind()) {
    case Json::Kind::kArray: {
      // Empty containers stay on one line as [] or {}, with no inner newline.
      if (value.size() == 0) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.Items()) {
        // The comma goes before the newline, so it ends the previous line rather than starting the
        // next one.
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        AppendIndented(out, item, indent + 1);
      }
      newline(indent);
      out.push_back(']');
      return;
    }
    case Json::Kind::kObject: {
      if (value.size() == 0) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.Members()) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        base::AppendJsonString(out, key);
        out.append(": ");
        AppendIndented(out, member, indent + 1);
      }
      newline(indent);
      out.push_back('}');
      return;
    }
    // Strings, numbers, booleans and null take the base compact form, which keeps the number text
    // read from the body.
    default:
      base::AppendJson(out, value);
  }
}

// Every number of the tree with its shortest literal.
Json WithShortestLiterals(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::kNumber:
      // Rebuilds the number with its shortest text, so a value read as 1.50 is written as 1.5.
      return Json::NumberWithText(value.AsNumber(), ShortestNumberText(value.AsNumber()));
    case Json::Kind::kArray: {
      std::vector<Json> items;
      items.reserve(value.size());
      for (const Json& item : value.Items()) items.push_back(WithShortestLiterals(item));
      return Json::Array(std::move(items));
    }
    case Json::Kind::kObject: {
      std::vector<Json::Member> members;
      members.reserve(value.size());
      for (const auto& [name, member] : value.Members()) members.emplace_back(name, WithShortestLiterals(member));
      return Json::Object(std::move(members));
    }
    default:
      return value;
  }
}

}  // namespace

// The shortest form comes from the base number writer; this wraps it into a string.
std::string ShortestNumberText(double value) {
  std::string out;
  base::AppendJsonNumber(out, value);
  return out;
}

std::string WriteJsonIndented(const Json& value) {
  std::string out;
  AppendIndented(out, value, 0);
  return out;
}

std::string WriteJsonShortestNumbers(const Json& value) { return base::WriteJson(WithShortestLiterals(value)); }

}  // namespace corvane::httprunner
