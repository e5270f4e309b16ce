/*
 * Pins the published tool table field by field against an expected copy, and checks that
 * ValidateArguments reports exactly the first failure for a set of argument objects. The first
 * test rebuilds each expected input schema as JSON text from the row's properties and its single
 * required name, parses that text, and compares it both with Tools() and with the tools/list entry
 * at the same index. The second test looks each tool up by name and compares either success or the
 * exact error message, case by case.
 */
#include "command/mcp_tools.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace corvane::command::mcp {
namespace {

using base::Json;

// Parses a JSON literal. A bad literal is recorded as a test failure, but an empty Json is still
// returned so the test can go on.
Json Parse(std::string_view text) {
  auto parsed = base::ReadJson(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

TEST(McpToolsTest, TheTableIsPublishedExactly) {
  // Expected values are kept as text: properties is the JSON of the properties object, and
  // required holds at most one name, which is all the table needs.
  struct Row {
    std::string_view name, description, method, properties, required;
    bool read_only, open_world;
  };
  const Row rows[] = {
      {"api_get_state", "Read the active API workspace and app state.", "get_state", "{}", "", true, false},
      {"api_dispatch", "Edit the workspace with a validated command; read state first for revision.", "dispatch",
       R"({"command":{"type":"object"},"expectedRevision":{"type":"number"}})", "command", false, false},
      {"api_send_request", "Start a request; inspect its returned job ID with api_get_job.", "start_request",
       R"({"requestId":{"type":"string"},"environmentId":{"type":"string"},"iterations":{"type":"number"}})",
       "requestId", false, true},
      {"api_run_collection", "Start a collection run using local secrets and run-local extracted variables.",
       "start_collection",
       R"({"environmentId":{"type":"string"},"iterations":{"type":"number"},"stopOnFailure":{"type":"boolean"}})", "",
       false, true},
      {"api_get_job", "Read progress, results and test failures for a job.", "get_job", R"({"id":{"type":"string"}})",
       "id", true, false},
      {"api_cancel_job", "Cancel a running request or collection job.", "cancel_job", R"({"id":{"type":"string"}})",
       "id", false, false},
      {"api_git_status", "Read the workspace data repository status, separate from app distribution Git.",
       "git_status", "{}", "", true, false},
      {"api_git_sync", "Synchronize the configured workspace data repository; conflicts are preserved.", "git_sync",
       R"({"message":{"type":"string"}})", "", false, true},
      {"api_open_workspace", "Open a local workspace folder. Save dirty work before switching.", "open_workspace",
       R"({"directory":{"type":"string"},"discardChanges":{"type":"boolean"}})", "directory", false, false},
      {"api_save_workspace", "Save editable portable workspace files to the current or selected folder.",
       "save_workspace", R"({"directory":{"type":"string"}})", "", false, false},
      {"api_export_docs", "Export a new static Swagger UI documentation folder.", "export_docs",
       R"({"directory":{"type":"string"}})", "directory", false, false},
      {"api_start_mock", "Start immutable saved-response examples on loopback.", "start_mock",
       R"({"port":{"type":"number"}})", "", false, false},
      {"api_stop_mock", "Stop the running mock server.", "stop_mock", "{}", "", false, false},
  };
  const auto& tools = Tools();
  // ASSERT stops the test on a size mismatch, so the index loop below never reads past either
  // vector.
  ASSERT_EQ(tools.size(), std::size(rows));
  const Json& listed = ToolListResult().Get("tools");
  ASSERT_EQ(listed.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Rebuilds the schema text in Build's key order. For api_get_job this gives
    // {"type":"object","properties":{"id":{"type":"string"}},"additionalProperties":false,"required":["id"]}.
    std::string schema = R"({"type":"object","properties":)" + std::string(row.properties) +
                         R"(,"additionalProperties":false)" +
                         (row.required.empty() ? "" : R"(,"required":[")" + std::string(row.required) + R"("])") + "}";
    // openWorldHint is expected only for open-world rows, because Build omits it otherwise.
    Json annotations = row.open_world ? Json::Object({{"readOnlyHint", row.read_only}, {"openWorldHint", true}})
                                      : Json::Object({{"readOnlyHint", row.read_only}});
    EXPECT_EQ(tools[i].name, row.name);
    EXPECT_EQ(tools[i].description, row.description) << row.name;
    EXPECT_EQ(tools[i].method, row.method) << row.name;
    EXPECT_EQ(tools[i].input_schema, Parse(schema)) << row.name;
    EXPECT_EQ(tools[i].annotations, annotations) << row.name;
    // Comparing pointers shows that FindTool returns the element stored in Tools(), not a copy.
    EXPECT_EQ(FindTool(row.name), &tools[i]);
    // The listing shows exactly these four fields; the core method stays private.
    EXPECT_EQ(listed.Items()[i], Json::Object({{"name", Json(row.name)},
                                               {"description", Json(row.description)},
                                               {"inputSchema", Parse(schema)},
                                               {"annotations", annotations}}))
        << row.name;
  }
  // Lookup is by exact, case-sensitive tool name, so neither upper case nor the core method name
  // finds a tool.
  EXPECT_EQ(FindTool("API_GET_STATE"), nullptr);
  EXPECT_EQ(FindTool("get_state"), nullptr);
}

TEST(McpToolsTest, ValidationReportsTheFirstFailure) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view error;  // empty: valid
  };
  // Each expected error is the whole message. The cases cover a null value, wrong kinds, an array
  // or a string where an object is declared, an unknown name, and a fractional number, which
  // passes as a number.
  const Case cases[] = {
      {"api_get_job", R"({"id":"job-1"})", ""},
      {"api_get_job", R"({})", "Missing argument: id"},
      {"api_get_job", R"({"id":5})", "Invalid argument: id"},
      {"api_get_job", R"({"id":null})", "Invalid argument: id"},
      {"api_get_job", R"({"id":"j","x":1})", "Unknown argument: x"},
      {"api_get_job", R"({"x":1})", "Missing argument: id"},  // required names come first
      {"api_get_state", R"({})", ""},
      {"api_get_state", R"({"verbose":true})", "Unknown argument: verbose"},
      {"api_dispatch", R"({"command":{"type":"undo"},"expectedRevision":3})", ""},
      {"api_dispatch", R"({"command":[]})", "Invalid argument: command"},
      {"api_dispatch", R"({"command":"undo"})", "Invalid argument: command"},
      {"api_dispatch", R"({"command":{},"expectedRevision":"3"})", "Invalid argument: expectedRevision"},
      {"api_run_collection", R"({"iterations":2.5,"stopOnFailure":false,"environmentId":""})", ""},
      {"api_run_collection", R"({"stopOnFailure":"true"})", "Invalid argument: stopOnFailure"},
      {"api_run_collection", R"({"iterations":true})", "Invalid argument: iterations"},
      {"api_open_workspace", R"({"directory":"/w","discardChanges":1})", "Invalid argument: discardChanges"},
  };
  for (const auto& c : cases) {
    const Tool* tool = FindTool(c.tool);
    ASSERT_NE(tool, nullptr);
    auto status = ValidateArguments(tool->input_schema, Parse(c.arguments));
    // An empty error means the call must succeed. gtest streams the message only when the check
    // fails, so status.error() is read only when there is an error.
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << c.tool << " " << c.arguments << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status.has_value()) << c.tool << " " << c.arguments;
      EXPECT_EQ(status.error().message, c.error) << c.tool << " " << c.arguments;
    }
  }
  // A property of a kind the check does not know accepts nothing.
  Json odd = Parse(R"({"type":"object","properties":{"list":{"type":"array"}},"additionalProperties":false})");
  // The value is an array, but the declared type "array" is not one HasType knows, so the argument
  // is still rejected as invalid.
  EXPECT_EQ(ValidateArguments(odd, Parse(R"({"list":[]})")).error().message, "Invalid argument: list");
}

}  // namespace
}  // namespace corvane::command::mcp
