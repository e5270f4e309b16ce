// The MCP tool table that both MCP transports offer: each tool's name, the
// text shown to agents, its input schema and hints, and the core method it
// calls; and the argument check every call passes first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace corvane::command::mcp {

struct Tool {
  std::string name;
  std::string description;
  base::Json input_schema;  // {"type":"object","properties":{...},"additionalProperties":false[,"required":[...]]}
  base::Json annotations;   // {"readOnlyHint": bool[, "openWorldHint": true]}
  std::string method;       // the core method the tool calls; never shown to agents
};

// The thirteen tools in their published order. Built once, never changed.
const std::vector<Tool>& Tools();
// The tool with exactly this name, or nullptr.
const Tool* FindTool(std::string_view name);
// The `tools/list` result: {"tools": [{name, description, inputSchema, annotations}...]}.
const base::Json& ToolListResult();

// Checks `arguments` (an object) against a tool's input schema: every
// required name present, every name declared, every value of its declared
// type ("string", "number", "boolean", "object"; null matches none). Required
// names are checked first, in order, then the arguments in key order; the
// first failure is the error: "Missing argument: <name>", "Unknown argument:
// <name>" or "Invalid argument: <name>".
base::Status ValidateArguments(const base::Json& schema, const base::Json& arguments);

}  // namespace corvane::command::mcp
