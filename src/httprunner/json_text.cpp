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


}  // namespace

std::string WriteJsonIndented(const Json& value) {
  std::string out;
  AppendIndented(out, value, 0);
  return out;
}

std::string WriteJsonShortestNumbers(const Json& value) { return base::WriteJson(value, base::NumberForm::kShortest); }

}  // namespace corvane::httprunner
