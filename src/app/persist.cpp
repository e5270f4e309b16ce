#include "app/persist.h"

#include <climits>
#include <cstdlib>

#include "app/folder.h"
#include "app/safety.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "model/model.h"

namespace corvane::app {

namespace {

std::string ConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::string(home) + "/.config";
  return {};
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

void NoteFailure(Core& core, const base::Status& status) {
  if (status) return;
  std::lock_guard lock(core.mu);
  core.recovery_error = status.error().message;
}

}  // namespace

base::Result<std::string> ResolveRoot(const std::string& given) {
  std::string root = given;
  if (root.empty()) {
    if (const char* env = std::getenv("CORVANE_USER_DATA"); env && env[0] != '\0') root = env;
  }
  if (root.empty()) {
    std::string config = ConfigFolder();
    if (config.empty()) return base::Fail("개인 데이터 폴더를 정할 수 없습니다");
    root = config + "/Corvane";
  }
  root = Absolute(root);
  TRY(base::MakeFolders(root, 0700));
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) return base::Fail("개인 데이터 폴더를 확인할 수 없습니다: " + root);
  return std::string(resolved);
}

void Persist(Core& core) {
  std::lock_guard persisting(core.persist_mu);
  Json recovery;
  std::vector<Json> history;
  std::string root;
  {
    std::lock_guard lock(core.mu);
    recovery = Json::Object({{"workspace", core.doc}, {"directory", core.directory}, {"dirty", core.dirty}});
    history = core.history;
    root = core.root;
  }
  if (root.empty()) return;
  NoteFailure(core, base::WriteFileAtomic(root + "/recovery.json", base::WriteJson(recovery)));
  std::vector<Json> previews;
  previews.reserve(history.size());
  for (const auto& entry : history) previews.push_back(PreviewResult(kHistoryFileBody, entry));
  NoteFailure(core, base::WriteFileAtomic(root + "/history.json", base::WriteJson(Json::Array(std::move(previews)))));
}

void Recover(Core& core) {
  if (core.root.empty()) return;
  if (auto text = base::ReadLimitedFile(core.root + "/recovery.json", kRecoveryFileLimit)) {
    auto record = base::ReadJson(*text);
    bool shaped = record && record->IsObject() && record->Get("workspace").IsObject() &&
                  (!record->Has("directory") || record->Get("directory").IsString()) &&
                  (!record->Has("dirty") || record->Get("dirty").IsBool());
    if (shaped && model::Validate(record->Get("workspace"))) {
      core.doc = record->Get("workspace");
      core.dirty = record->Get("dirty").AsBool();
      RecoverFolder(core, record->Get("directory").AsString());
    }
  }
  if (auto text = base::ReadLimitedFile(core.root + "/history.json", kHistoryFileLimit)) {
    if (auto list = base::ReadJson(*text); list && list->IsArray()) {
      std::vector<Json> entries;
      for (const auto& entry : list->Items()) {
        if (entry.IsObject()) entries.push_back(entry);
      }
      core.history = TrimHistory(entries);
    }
  }
}

}  // namespace corvane::app
