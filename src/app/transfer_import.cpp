// Imports into the core: a whole workspace or a set of environments, each
// with its private values and the private copy of the imported material.
//
// Both imports check everything first (the document, every private value,
// the size of the material), then keep the material, then store the private
// values, and install the document last: a failing import stores nothing
// over an existing workspace's values.
#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/methods.h"
#include "app/persist.h"
#include "app/transfer.h"
#include "model/model.h"
#include "platform/credential_store.h"
#include "vault/vault.h"

namespace corvane::app {

namespace {

constexpr std::size_t kMaxSourceBytes = 33'554'432;
constexpr std::size_t kMaxImportedEnvironments = 2000;
constexpr std::size_t kMaxImportedSecrets = 2000;
constexpr std::string_view kPrivateImportsFolder = "private-imports";

constexpr std::string_view kEnvironmentListMessage = "가져올 환경 목록을 확인하세요";
constexpr std::string_view kEnvironmentIdMessage = "가져올 환경 ID를 확인하세요";
constexpr std::string_view kDuplicateEnvironmentMessage = "가져올 환경의 ID가 중복됩니다";
constexpr std::string_view kSecretListMessage = "가져올 개인 비밀값 목록을 확인하세요";
constexpr std::string_view kSecretEntryMessage = "가져올 개인 비밀값의 환경·이름·값을 확인하세요";

struct Secret {
  std::string scope;
  std::string key;
  std::string value;
};

// A value the credential store would refuse: checked before anything is
// stored, with the message the store's refusal would give.
base::Status CheckStorable(const Secret& secret) {
  if (secret.value.size() <= platform::kMaxCredentialValueBytes) return base::Ok();
  return base::Fail(fmt::format("운영체제 비밀값 저장소에 저장하지 못했습니다: {}",
                                platform::kCredentialValueTooLongMessage));
}

bool WithinVaultLimits(const Secret& secret) {
  return !secret.key.empty() && secret.key.size() <= vault::kMaxKeyBytes &&
         secret.value.size() <= vault::kMaxValueBytes;
}

Secret SecretOf(const Json& entry) {
  return Secret{TextParam(entry, "scope"), TextParam(entry, "key"), TextParam(entry, "value")};
}

// The private values of import_workspace, all checked: read leniently (an
// entry that is not an object has an empty name and is refused by the
// vault's limits), at most 2000 of them.
base::Result<std::vector<Secret>> WorkspaceSecrets(const Json& params) {
  const Json& list = params.Get("secrets");
  std::vector<Secret> secrets;
  if (!list.IsArray()) return secrets;
  if (list.size() > kMaxImportedSecrets) return base::Fail(std::string(kSecretListMessage));
  for (const Json& entry : list.Items()) {
    Secret secret = SecretOf(entry);
    if (!WithinVaultLimits(secret)) return base::Fail(std::string(vault::kLimitsMessage));
    TRY(CheckStorable(secret));
    secrets.push_back(std::move(secret));
  }
  return secrets;
}

// The private values of import_environments, all checked, their scopes
// mapped to the environments' new ids.
base::Result<std::vector<Secret>> EnvironmentSecrets(const Json& params,
                                                     const std::map<std::string, std::string>& id_map) {
  const Json* list = params.Find("secrets");
  std::vector<Secret> secrets;
  if (list == nullptr) return secrets;
  if (!list->IsArray() || list->size() > kMaxImportedSecrets) return base::Fail(std::string(kSecretListMessage));
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& entry : list->Items()) {
    const Json& scope = entry.Get("scope");
    const Json& key = entry.Get("key");
    const Json& value = entry.Get("value");
    if (!entry.IsObject() || !scope.IsString() || !key.IsString() || !value.IsString()) {
      return base::Fail(std::string(kSecretEntryMessage));
    }
    auto mapped = id_map.find(scope.AsString());
    Secret secret{mapped == id_map.end() ? std::string() : mapped->second, key.AsString(), value.AsString()};
    if (mapped == id_map.end() || !WithinVaultLimits(secret) || !seen.emplace(secret.scope, secret.key).second) {
      return base::Fail(std::string(kSecretEntryMessage));
    }
    TRY(CheckStorable(secret));
    secrets.push_back(std::move(secret));
  }
  return secrets;
}

base::Status StoreSecrets(Core& core, const base::Context& context, const std::string& workspace_id,
                          const std::vector<Secret>& secrets) {
  for (const Secret& secret : secrets) {
    TRY(core.vault->Set(context, workspace_id, secret.scope, secret.key, secret.value));
  }
  return base::Ok();
}

// Every id the document uses, and every environment id that still has
// private values stored for this workspace.
std::set<std::string> IdsInUse(const Json& document, const std::vector<vault::Entry>& names) {
  std::set<std::string> used{document.Get("id").AsString()};
  for (std::string_view list : {"requests", "folders", "environments"}) {
    for (const Json& item : document.Get(list).Items()) used.insert(item.Get("id").AsString());
  }
  for (const vault::Entry& name : names) {
    if (!name.scope.empty()) used.insert(name.scope);
  }
  return used;
}

}  // namespace

base::Status WritePrivateSource(const Core& core, const Json& params, std::string_view too_large) {
  const Json* source = params.Find("source");
  if (source == nullptr || source->IsNull()) return base::Ok();
  std::string text = base::WriteJson(*source);
  if (text.size() > kMaxSourceBytes) return base::Fail(std::string(too_large));
  platform::Os& os = FileSystemOf(core);
  TRY_ASSIGN(platform::Dir root, platform::OpenFolder(core.root));
  auto info = platform::Examine(root, kPrivateImportsFolder);
  if (info && info->kind != platform::FileInfo::Kind::kFolder) {
    return base::Fail("개인 원본 폴더는 실제 폴더여야 합니다");
  }
  if (!info && info.error().code != platform::kNotFoundCode) return base::Fail(info.error());
  if (!info) TRY(os.MakeFolder(root, kPrivateImportsFolder, 0700));
  TRY_ASSIGN(platform::Dir folder, platform::OpenFolderAt(root, kPrivateImportsFolder));
  return os.WriteAtomic(folder, model::ID() + ".json", text);
}

base::Result<Json> ImportWorkspace(Core& core, const base::Context& context, const Json& params) {
  TRY(RequireClean(core, params));
  const Json& workspace = params.Get("workspace");
  TRY(model::Validate(workspace));
  TRY_ASSIGN(std::vector<Secret> secrets, WorkspaceSecrets(params));
  TRY(WritePrivateSource(core, params, "원본이 너무 큽니다"));
  TRY(StoreSecrets(core, context, workspace.Get("id").AsString(), secrets));
  {
    std::lock_guard lock(core.mu);
    core.doc = model::Copy(workspace);
    core.files = workspace::Files{};
    core.directory.clear();
    core.dirty = true;
    core.revision++;
    core.generation++;
    core.past.clear();
    core.future.clear();
    core.git_state = BlankGitState();
  }
  // A new document shares nothing with the old one: write it whole.
  Persist(core, Fold::kNow);
  std::lock_guard lock(core.mu);
  return core.SnapshotLocked();
}

base::Result<Json> ImportEnvironments(Core& core, const base::Context& context, const Json& params) {
  const Json& environments = params.Get("environments");
  if (!environments.IsArray() || environments.size() == 0 || environments.size() > kMaxImportedEnvironments) {
    return base::Fail(std::string(kEnvironmentListMessage));
  }
  Json document;
  std::vector<vault::Entry> names;
  {
    std::lock_guard lock(core.mu);
    if (core.git_state.Get("mergeInProgress").AsBool()) return base::Fail("Git 충돌을 먼저 해결하세요");
    document = core.doc;
    names = core.vault->Names(document.Get("id").AsString());
  }
  std::set<std::string> used = IdsInUse(document, names);
  std::map<std::string, std::string> id_map;
  std::vector<Json> imported_ids;
  std::vector<Json> all(document.Get("environments").Items().begin(), document.Get("environments").Items().end());
  for (const Json& entry : environments.Items()) {
    const std::string& given = entry.Get("id").AsString();
    if (!model::IsIdentifier(given)) return base::Fail(std::string(kEnvironmentIdMessage));
    if (id_map.contains(given)) return base::Fail(std::string(kDuplicateEnvironmentMessage));
    std::string id = given;
    while (used.contains(id)) id = model::ID();
    used.insert(id);
    id_map.emplace(given, id);
    imported_ids.emplace_back(id);
    all.push_back(entry.With("id", id));
  }
  Json copy = document.With("environments", Json::Array(std::move(all)));
  TRY(model::Validate(copy));
  TRY_ASSIGN(std::vector<Secret> secrets, EnvironmentSecrets(params, id_map));
  TRY(WritePrivateSource(core, params, "개인 원본은 최대 32MB입니다"));
  TRY(StoreSecrets(core, context, document.Get("id").AsString(), secrets));
  {
    std::lock_guard lock(core.mu);
    core.past.push_back(std::move(core.doc));
    if (core.past.size() > kUndoLimit) core.past.erase(core.past.begin());
    core.future.clear();
    core.doc = std::move(copy);
    core.dirty = true;
    core.revision++;
    core.generation++;
  }
  Json snapshot = PersistAndSnapshot(core);
  std::vector<Json::Member> map_members(id_map.begin(), id_map.end());
  return snapshot.With("importedEnvironmentIds", Json::Array(std::move(imported_ids)))
      .With("environmentIdMap", Json::Object(std::move(map_members)));
}

}  // namespace corvane::app
