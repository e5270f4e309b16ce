// The method table: one row per RPC method with its lock kind, handler and
// whether the web service offers it.
// Each subsystem contributes its rows from its own source file; adding a
// method is adding a row.
#pragma once

#include <span>
#include <string_view>

#include "app/core.h"
#include "base/context.h"

namespace corvane::app {

enum class Lock {
  kOpen,     // runs without the actions lock and still answers while closing
  kActions,  // holds the actions lock for the whole call; refused once closing
};

// Whether the web service offers a method over HTTP. The desktop window and
// the local bridge offer every method.
enum class Web {
  kOffered,
  kWithheld,  // only where the desktop user confirms it in person (discard_changes)
};

using Handler = base::Result<Json> (*)(Core& core, const base::Context& context, const Json& params);

struct Method {
  std::string_view name;
  Lock lock;
  Handler handler;
  Web web = Web::kOffered;
};

// The rows of each subsystem.
std::span<const Method> StateMethods();
std::span<const Method> EditMethods();
std::span<const Method> SecretMethods();
std::span<const Method> JobMethods();
std::span<const Method> FolderMethods();
std::span<const Method> GitMethods();       // git_* and read_conflict
std::span<const Method> TransferMethods();  // imports, exports and save_response
std::span<const Method> DocsMethods();      // export_docs and export_openapi
std::span<const Method> MockMethods();      // start_mock and stop_mock

// The whole table, looked up by name; nullptr for an unknown name.
const Method* FindMethod(std::string_view name);

// Fails with the unsaved-changes message when the document is dirty and
// `discardChanges` is not the JSON true.
base::Status RequireClean(Core& core, const Json& params);

// Persists the state files, then returns the snapshot. Call without `mu`.
Json PersistAndSnapshot(Core& core);

// Lenient parameter readers: a value of another kind counts as empty.
inline const std::string& TextParam(const Json& params, std::string_view key) { return params.Get(key).AsString(); }
inline bool FlagParam(const Json& params, std::string_view key) {
  const Json& v = params.Get(key);
  return v.IsBool() && v.AsBool();
}

}  // namespace corvane::app
