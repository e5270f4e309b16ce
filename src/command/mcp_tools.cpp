/*
 * Holds the fixed table of MCP tools, turns each row into a Tool with a JSON input schema and hint
 * annotations, and checks call arguments against such a schema. Rows() gives the static rows, and
 * Tools() builds them once, in table order, into the vector that FindTool searches and
 * ToolListResult lists. ToolListResult caches the tools/list reply, which leaves out each tool's
 * core method. ValidateArguments reads only the "required", "properties" and per-property "type"
 * keys that Build writes, so it works on any schema of that shape.
 */
#include "command/mcp_tools.h"

#include <fmt/format.h>

namespace corvane::command::mcp {

using base::Json;

namespace {

// One declared argument: its name and one of the four type names that HasType knows. required
// defaults to false, so optional entries list only a name and a type.
struct Property {
  std::string_view name;
  std::string_view type;
  bool required = false;
};

// One table row. The properties keep their listed order, and the schema's required array follows
// that same order.
struct ToolRow {
  std::string_view name;
  std::string_view description;
  std::string_view method;
  std::vector<Property> properties;
  // read_only becomes readOnlyHint, which is written for every tool; open_world becomes
  // openWorldHint, which is written only when true.
  bool read_only;
  bool open_world;
};

// The tool table. Argument names are the core method's parameter names, so
// validated arguments go to the core unchanged.
const std::vector<ToolRow>& Rows() {
  // This is a function-local static, so it is built on the first call and kept for the program's
  // life; the string_views in each row point at string literals.
  static const std::vector<ToolRow> rows = {
      {"api_get_state", "Read the active API workspace and app state.", "get_state", {}, true, false},
      {"api_dispatch",
       "Edit the workspace with a validated command; read state first for revision.",
       "dispatch",
       {{"command", "object", true}, {"expectedRevision", "number"}},
       false,
       false},
      {"api_send_request",
       "Start a request; inspect its returned job ID with api_get_job.",
       "start_request",
       {{"requestId", "string", true}, {"environmentId", "string"}, {"iterations", "number"}},
       false,
       true},
      {"api_run_collection",
       "Start a collection run using local secrets and run-local extracted variables.",
       "start_collection",
       {{"environmentId", "string"}, {"iterations", "number"}, {"stopOnFailure", "boolean"}},
       false,
       true},
      {"api_get_job", "Read progress, results and test failures for a job.", "get_job", {{"id", "string", true}}, true,
       false},
      {"api_cancel_job", "Cancel a running request or collection job.", "cancel_job", {{"id", "string", true}}, false,
       false},
      {"api_git_status",
       "Read the workspace data repository status, separate from app distribution Git.",
       "git_status",
       {},
       true,
       false},
      {"api_git_sync",
       "Synchronize the configured workspace data repository; conflicts are preserved.",
       "git_sync",
       {{"message", "string"}},
       false,
       true},
      {"api_open_workspace",
       "Open a local workspace folder. Save dirty work before switching.",
       "open_workspace",
       {{"directory", "string", true}, {"discardChanges", "boolean"}},
       false,
       false},
      {"api_save_workspace",
       "Save editable portable workspace files to the current or selected folder.",
       "save_workspace",
       {{"directory", "string"}},
       false,
       false},
      {"api_export_docs",
       "Export a new static Swagger UI documentation folder.",
       "export_docs",
       {{"directory", "string", true}},
       false,
       false},
      {"api_start_mock", "Start immutable saved-response examples on loopback.", "start_mock", {{"port", "number"}},
       false, false},
      {"api_stop_mock", "Stop the running mock server.", "stop_mock", {}, false, false},
  };
  return rows;
}

// Turns a row into a Tool. For api_dispatch this gives properties {command:{type:object},
// expectedRevision:{type:number}}, additionalProperties false, required ["command"] and
// annotations {readOnlyHint:false}.
Tool Build(const ToolRow& row) {
  std::vector<Json::Member> properties;
  std::vector<Json> required;
  for (const auto& p : row.properties) {
    properties.emplace_back(std::string(p.name), Json::Object({{"type", Json(p.type)}}));
    // Only properties marked required enter the list, so a row with none contributes no names.
    if (p.required) required.emplace_back(p.name);
  }
  std::vector<Json::Member> schema = {
      {"type", "object"},
      {"properties", Json::Object(std::move(properties))},
      {"additionalProperties", false},
  };
  // An empty required array is left out of the schema entirely; as the api_get_state cases show,
  // ValidateArguments then finds no required names to check.
  if (!required.empty()) schema.emplace_back("required", Json::Array(std::move(required)));
  std::vector<Json::Member> annotations = {{"readOnlyHint", row.read_only}};
  // When present, openWorldHint is always true; the table sets it only for api_send_request,
  // api_run_collection and api_git_sync.
  if (row.open_world) annotations.emplace_back("openWorldHint", true);
  return Tool{std::string(row.name), std::string(row.description), Json::Object(std::move(schema)),
              Json::Object(std::move(annotations)), std::string(row.method)};
}

// Maps a schema type name to a Json kind check. Any other name, such as "array", matches nothing,
// and a JSON null matches none of the four.
bool HasType(const Json& value, std::string_view type) {
  if (type == "string") return value.IsString();
  if (type == "number") return value.IsNumber();
  if (type == "boolean") return value.IsBool();
  if (type == "object") return value.IsObject();
  return false;
}

}  // namespace

// The immediately invoked lambda fills the static once, on first use, and C++ runs that
// initialization once even with concurrent callers; later calls return the same unchanged vector,
// so pointers into it stay valid.
const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = [] {
    std::vector<Tool> built;
    for (const auto& row : Rows()) built.push_back(Build(row));
    return built;
  }();
  return tools;
}

// A linear, case-sensitive exact match over the thirteen entries; the pointer it returns refers to
// the stored element inside Tools().
const Tool* FindTool(std::string_view name) {
  for (const auto& tool : Tools()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// The cached reply for tools/list, built once from Tools(). Each entry copies name, description,
// inputSchema and annotations, and leaves out method.
const Json& ToolListResult() {
  static const Json result = [] {
    std::vector<Json> list;
    for (const auto& tool : Tools()) {
      list.push_back(Json::Object({{"name", Json(tool.name)},
                                   {"description", Json(tool.description)},
                                   {"inputSchema", tool.input_schema},
                                   {"annotations", tool.annotations}}));
    }
    return Json::Object({{"tools", Json::Array(std::move(list))}});
  }();
  return result;
}

// Checks the required names first, then each argument in the order Members() yields them. So
// {"x":1} against api_get_job reports the missing id, not the unknown x.
base::Status ValidateArguments(const Json& schema, const Json& arguments) {
  for (const Json& name : schema.Get("required").Items()) {
    if (!arguments.Has(name.AsString())) return base::Fail(fmt::format("Missing argument: {}", name.AsString()));
  }
  const Json& properties = schema.Get("properties");
  for (const auto& [name, value] : arguments.Members()) {
    const Json* property = properties.Find(name);
    // Any name outside properties fails here, which matches the additionalProperties false that
    // Build puts in every schema.
    if (property == nullptr) return base::Fail(fmt::format("Unknown argument: {}", name));
    // A declared property with an unknown type name fails here even when the value is well formed,
    // because HasType returns false for it.
    if (!HasType(value, property->Get("type").AsString())) return base::Fail(fmt::format("Invalid argument: {}", name));
  }
  return base::Ok();
}

}  // namespace corvane::command::mcp
