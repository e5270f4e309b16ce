// The parts of one operation: parameters, request body, responses, security.
#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "apidocs/generator.h"
#include "base/json_reader.h"

namespace corvane::apidocs {

namespace {

// InferSchema returns an empty schema once its depth passes this limit, so even a very deeply
// nested example yields a bounded schema.
constexpr int kMaxSchemaDepth = 20;
// Responses counts every listed example, including those it skips for a bad status, and stops with
// a single issue at the 201st.
constexpr std::size_t kMaxResponseExamples = 200;

// Each byte goes through unsigned char before std::tolower, so bytes above 127 stay in the range
// tolower accepts.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A pair whose "enabled" is missing or is not a bool counts as enabled; only an explicit false
// turns it off.
bool Enabled(const Json& pair) {
  const Json& enabled = pair.Get("enabled");
  return !enabled.IsBool() || enabled.AsBool();
}

// JSON from the workspace, its numbers written back as they were typed.
base::Result<Json> ReadExample(std::string_view text) {
  // A parse failure comes back as an error result, which each caller turns into its own issue and
  // fallback.
  return base::ReadJson(text, {.keep_number_text = true, .too_deep_placeholder = std::string(kOmitted)});
}

// The last enabled Content-Type header's value, or "text/plain".
std::string TextMediaType(const Json& request) {
  // Later matching headers overwrite earlier ones, and empty values are skipped: with
  // "Content-Type: a" followed by "content-type:" with an empty value, the result is "a".
  std::string media = "text/plain";
  for (const Json& header : request.Get("headers").Items()) {
    if (Enabled(header) && Lower(header.Get("key").AsString()) == "content-type" &&
        !header.Get("value").AsString().empty()) {
      media = header.Get("value").AsString();
    }
  }
  return media;
}

}  // namespace

// Parameters are unique by their (in, name) pair: the first wins, and later duplicates are dropped
// with an issue, found by a linear search of seen_. A private key name gets a write-only string
// schema and a fixed description, and its value is never used. Any other name gets an example only
// when its value is non-empty and its expansion is not kRedacted.
void Parameters::Add(std::string_view in, std::string_view name, std::string_view value, Required required) {
  auto key = std::make_pair(std::string(in), std::string(name));
  if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) {
    builder_.Issue("parameters", "이름과 위치가 같은 파라미터는 하나만 내보냈습니다");
    return;
  }
  seen_.push_back(std::move(key));
  std::vector<Json::Member> members = {{"name", Json(builder_.Safe(name))},
                                       {"in", Json(in)},
                                       {"required", Json(required == Required::kYes)}};
  if (IsPrivateKey(name)) {
    members.emplace_back("description", Json("개인 인증값을 입력하세요"));
    members.emplace_back("schema", Json::Object({{"type", "string"}, {"writeOnly", true}}));
  } else {
    members.emplace_back("schema", Json::Object({{"type", "string"}}));
    if (!value.empty()) {
      std::string example = builder_.Expand(value);
      if (example != kRedacted) members.emplace_back("example", Json(std::move(example)));
    }
  }
  items_.push_back(Json::Object(std::move(members)));
}

// Returns a null Json when there is no body or the mode is unsupported. Every other path sanitizes
// the example before InferSchema, so the schema describes the published value, and required is
// always false.
Json RequestBody(Builder& builder, const Json& request) {
  const Json& body = request.Get("body");
  const std::string& mode = body.Get("mode").AsString();
  std::string media = "application/json";
  Json example;
  if (mode.empty() || mode == "none") {
    return Json();
  } else if (mode == "json") {
    auto parsed = ReadExample(body.Get("text").AsString());
    // A malformed JSON body still appears under application/json, with an empty schema and no
    // example, instead of being dropped.
    if (!parsed) {
      builder.Issue("body", "JSON 문법이 올바르지 않아 본문 예시를 생략했습니다");
      return Json::Object(
          {{"required", false}, {"content", Json::Object({{media, Json::Object({{"schema", Json::Object()}})}})}});
    }
    example = *parsed;
  } else if (mode == "text") {
    // Text bodies take their media type from the request's own Content-Type header.
    media = TextMediaType(request);
    example = body.Get("text").AsString();
  } else if (mode == "graphql") {
    Json variables = Json::Object();
    const std::string& text = body.Get("variables").AsString();
    // A blank variables text is the empty object, as when running the query.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = ReadExample(text);
      if (parsed && parsed->IsObject()) {
        variables = *parsed;
      } else {
        builder.Issue("body/variables", "GraphQL 변수 문법이 올바르지 않아 빈 객체로 내보냈습니다");
      }
    }
    // This note is issued for every GraphQL body, valid or not.
    builder.Issue("body", "GraphQL 실행 본문을 HTTP JSON 예시로 내보냈으며 GraphQL 스키마는 포함하지 않았습니다");
    example = Json::Object({{"query", body.Get("query").AsString()}, {"variables", variables}});
  } else if (mode == "urlencoded") {
    media = "application/x-www-form-urlencoded";
    std::vector<Json::Member> fields;
    // Disabled fields and fields with an empty key are left out of the form example.
    for (const Json& field : body.Get("fields").Items()) {
      const std::string& key = field.Get("key").AsString();
      if (Enabled(field) && !key.empty()) fields.emplace_back(key, Json(field.Get("value").AsString()));
    }
    example = Json::Object(std::move(fields));  // a later equal key wins
  } else {
    builder.Issue("body", "지원하지 않는 본문 형식은 문서에서 생략했습니다");
    return Json();
  }
  // The query, variables and form values are sanitized here as a whole, after each mode has built
  // its example.
  Json safe = builder.Sanitize(example);
  Json content = Json::Object({{media, Json::Object({{"schema", InferSchema(safe)}, {"example", safe}})}});
  return Json::Object({{"required", false}, {"content", content}});
}

// Groups examples by status and then by media type. std::map sorts both keys, so statuses come out
// in order such as "200", "404", "default". Each group's schema comes from the last example put in
// it, while all of its examples are kept.
Json Responses(Builder& builder, const Json& request) {
  // The pattern allows three-digit codes from 100 to 599; "default" is accepted separately.
  static const RE2 status_pattern("^[1-5][0-9]{2}$");
  struct Media {
    Json schema;
    std::vector<Json::Member> examples;
  };
  std::map<std::string, std::map<std::string, Media>> responses;
  std::size_t n = 0;
  for (const Json& example : request.Get("examples").Items()) {
    // n grows before the status check, so example names keep list positions: if the second example
    // has a bad status, the names are example_1 and example_3.
    if (++n > kMaxResponseExamples) {
      builder.Issue("examples", "응답 예시는 200개까지만 내보냈습니다");
      break;
    }
    const std::string& status = example.Get("status").AsString();
    if (status != "default" && !RE2::FullMatch(status, status_pattern)) {
      builder.Issue("examples/status", "HTTP 상태 코드가 올바르지 않은 응답 예시를 생략했습니다");
      continue;
    }
    std::string media = example.Get("contentType").AsString();
    if (media.empty()) media = "text/plain";
    const std::string& text = example.Get("body").AsString();
    Json value = text;
    // Any media type containing "json" in any case is parsed, such as "application/problem+json".
    // When parsing fails, the raw text stays as a string example.
    if (Lower(media).find("json") != std::string::npos) {
      if (auto parsed = ReadExample(text)) {
        value = *parsed;
      } else {
        builder.Issue("examples/body", "JSON 응답 예시의 문법을 확인하세요. 문자열 예시로 내보냈습니다");
      }
    }
    Json safe = builder.Sanitize(value);
    Media& entry = responses[status][media];
    entry.schema = InferSchema(safe);
    entry.examples.emplace_back(
        "example_" + std::to_string(n),
        Json::Object({{"summary", builder.Safe(example.Get("name").AsString())}, {"value", safe}}));
  }
  // With no usable example, a single default response is returned, so the object is never empty.
  if (responses.empty()) {
    return Json::Object({{"default", Json::Object({{"description", "저장된 응답 예시가 없습니다"}})}});
  }
  std::vector<Json::Member> out;
  for (auto& [status, medias] : responses) {
    std::vector<Json::Member> content;
    for (auto& [media, entry] : medias) {
      content.emplace_back(media, Json::Object({{"schema", entry.schema},
                                                {"examples", Json::Object(std::move(entry.examples))}}));
    }
    out.emplace_back(status, Json::Object({{"description", "저장된 응답 예시"}, {"content", Json::Object(std::move(content))}}));
  }
  return Json::Object(std::move(out));
}

// Returns an empty name and value for no auth or an unsupported helper. An API key scheme is named
// after the request id, so requests with different key names never share one scheme entry.
std::pair<std::string, Json> SecurityScheme(Builder& builder, const Json& request) {
  const Json& auth = request.Get("auth");
  const std::string& type = auth.Get("type").AsString();
  if (type.empty() || type == "none") return {};
  if (type == "basic") return {"basicAuth", Json::Object({{"type", "http"}, {"scheme", "basic"}})};
  if (type == "bearer") return {"bearerAuth", Json::Object({{"type", "http"}, {"scheme", "bearer"}})};
  // The three spellings the workspace accepts for one helper.
  if (type == "apiKey" || type == "apikey" || type == "api-key") {
    // Any "in" value other than "query" is published as a header.
    std::string in = auth.Get("in").AsString() == "query" ? "query" : "header";
    return {"apiKey_" + request.Get("id").AsString(),
            Json::Object({{"type", "apiKey"}, {"in", in}, {"name", builder.Safe(auth.Get("key").AsString())}})};
  }
  builder.Issue("auth", "지원하지 않는 인증 헬퍼를 문서에서 생략했습니다");
  return {};
}

// An array's item schema is inferred from its first element only, and an empty array gets an empty
// item schema. Kinds without their own case, such as strings, fall to "string".
Json InferSchema(const Json& value, int depth) {
  if (depth > kMaxSchemaDepth) return Json::Object();
  switch (value.kind()) {
    case Json::Kind::kNull:
      // OpenAPI 3.0 gives `nullable` meaning only beside a `type`; a lone
      // null says nothing more, so it reads as the fallback type.
      return Json::Object({{"nullable", true}, {"type", "string"}});
    case Json::Kind::kBool:
      return Json::Object({{"type", "boolean"}});
    case Json::Kind::kNumber:
      return Json::Object({{"type", "number"}});
    case Json::Kind::kObject: {
      std::vector<Json::Member> properties;
      for (const auto& [name, member] : value.Members()) properties.emplace_back(name, InferSchema(member, depth + 1));
      return Json::Object({{"type", "object"}, {"properties", Json::Object(std::move(properties))}});
    }
    case Json::Kind::kArray:
      return Json::Object({{"type", "array"},
                           {"items", value.size() == 0 ? Json::Object() : InferSchema(value.Items()[0], depth + 1)}});
    default:
      return Json::Object({{"type", "string"}});
  }
}

}  // namespace corvane::apidocs
