// Private values and Git credentials: the methods that store them in the
// vault. Store calls can wait on the operating system, so they run with the
// actions lock only, never under `mu`.
#include "app/methods.h"

namespace corvane::app {

namespace {

base::Result<Json> SetSecret(Core& core, const base::Context& context, const Json& params) {
  std::string workspace_id;
  {
    std::lock_guard lock(core.mu);
    workspace_id = core.doc.Get("id").AsString();
  }
  TRY(core.vault->Set(context, workspace_id, TextParam(params, "scope"), TextParam(params, "key"),
                      TextParam(params, "value")));
  std::lock_guard lock(core.mu);
  // The list of names in the snapshot changed: let polling clients know.
  core.generation++;
  return core.SnapshotLocked();
}

base::Result<Json> SetGitCredentials(Core& core, const base::Context& context, const Json& params) {
  TRY(core.vault->SetGit(context, TextParam(params, "url"), TextParam(params, "username"),
                         TextParam(params, "password")));
  std::lock_guard lock(core.mu);
  core.generation++;
  return Json::Object({{"saved", true}});
}

constexpr Method kSecretMethods[] = {
    {"set_secret", Lock::kActions, SetSecret},
    {"set_git_credentials", Lock::kActions, SetGitCredentials},
};

}  // namespace

std::span<const Method> SecretMethods() { return kSecretMethods; }

}  // namespace corvane::app
