#include "httprunner/json_text.h"

namespace corvane::httprunner {

namespace {

using base::Json;

void AppendIndented(std::string& out, const Json& value, int indent) {
  auto newline = [&out](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.kind()) {
    case Json::Kind::kArray: {
      if (value.size() == 0) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.Items()) {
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
    default:
      base::AppendJson(out, value);
  }
}

void AppendShortest(std::string& out, const Json& value) {
  switch (value.kind()) {
    case Json::Kind::kNumber:
      base::AppendJsonNumber(out, value.AsNumber());
      return;
    case Json::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.Items()) {
        if (!first) out.push_back(',');
        first = false;
        AppendShortest(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.Members()) {
        if (!first) out.push_back(',');
        first = false;
        base::AppendJsonString(out, key);
        out.push_back(':');
        AppendShortest(out, member);
      }
      out.push_back('}');
      return;
    }
    default:
      base::AppendJson(out, value);
  }
}

}  // namespace

std::string WriteJsonIndented(const Json& value) {
  std::string out;
  AppendIndented(out, value, 0);
  return out;
}

std::string WriteJsonShortestNumbers(const Json& value) {
  std::string out;
  AppendShortest(out, value);
  return out;
}

}  // namespace corvane::httprunner
