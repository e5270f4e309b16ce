// The steps of OpenAPI generation for one request: its address, parameters,
// request body, responses and security. Internal to the apidocs module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apidocs/builder.h"
#include "base/error.h"
#include "httprunner/url.h"

namespace corvane::apidocs {

// A request URL resolved for the document: the server ("/" without a host),
// the path template ("{name}" placeholders) and the URL's query values.
struct Address {
  std::string server;
  std::string path;
  httprunner::QueryValues query;
};

// Resolves a request URL with the public values of the builder's table.
// Issues explain what was dropped; the failure texts are for tests only.
base::Result<Address> ResolveAddress(Builder& builder, std::string_view url);

// The names of the "{…}" placeholders of a path template, in path order.
std::vector<std::string> Placeholders(std::string_view path);
// The path with every placeholder written "{_}": equal for templates that
// differ only in placeholder names.
std::string NormalizedPath(std::string_view path);

// The parameters of an operation, added in order; a repeated place and name
// is dropped with an issue.
class Parameters {
 public:
  explicit Parameters(Builder& builder) : builder_(builder) {}
  enum class Required { kNo, kYes };
  void Add(std::string_view in, std::string_view name, std::string_view value, Required required);
  Json ToJson() const { return Json::Array(items_); }
  bool empty() const { return items_.empty(); }

 private:
  Builder& builder_;
  std::vector<std::pair<std::string, std::string>> seen_;
  std::vector<Json> items_;
};

// The requestBody object of a request, or null for none.
Json RequestBody(Builder& builder, const Json& request);
// The responses object from the request's saved examples.
Json Responses(Builder& builder, const Json& request);
// The security scheme of a request's auth helper: its name and object, or an
// empty name for none.
std::pair<std::string, Json> SecurityScheme(Builder& builder, const Json& request);
// The number of operations of an OpenAPI document: methods summed over paths.
long long CountOperations(const Json& document);
// A schema describing `value`, at most 20 levels deep.
Json InferSchema(const Json& value, int depth = 0);

}  // namespace corvane::apidocs
