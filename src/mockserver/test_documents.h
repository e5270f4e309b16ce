// Test helper: small workspace documents for the mock server's tests, built
// from the model's own constructors so that they pass validation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/model.h"

namespace corvane::mockserver::testing {

using base::Json;

struct Example {
  std::string status;
  std::string body;
  std::string content_type = "";
};

// A request with the given method and URL and saved examples, in order.
inline Json MockRequest(std::string_view method, std::string_view url, std::vector<Example> examples = {},
                        std::string_view protocol = "http") {
  std::vector<Json> saved;
  for (auto& example : examples) {
    Json record = Json::Object({{"name", "e"}, {"status", example.status}, {"body", example.body}});
    if (!example.content_type.empty()) record = record.With("contentType", example.content_type);
    saved.push_back(std::move(record));
  }
  return model::Request()
      .With("method", method)
      .With("url", url)
      .With("protocol", protocol)
      .With("examples", Json::Array(std::move(saved)));
}

// A workspace holding `requests` and the given globals (key, value pairs).
inline Json MockDocument(std::vector<Json> requests, std::vector<std::pair<std::string, std::string>> globals = {}) {
  std::vector<Json> pairs;
  for (auto& [key, value] : globals) pairs.push_back(Json::Object({{"key", key}, {"value", value}}));
  return model::New("mock").With("requests", Json::Array(std::move(requests))).With("globals", Json::Array(std::move(pairs)));
}

}  // namespace corvane::mockserver::testing
