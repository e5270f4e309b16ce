#include "app/persist.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <cstdlib>

#include "app/folder.h"
#include "app/safety.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "model/model.h"

namespace corvane::app {

namespace {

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

std::string DefaultPrivateRoot() {
  if (const char* env = std::getenv("CORVANE_USER_DATA"); env && env[0] != '\0') return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/Corvane";
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::string(home) + "/.config/Corvane";
  return {};
}

base::Result<std::string> ResolveRoot(const std::string& given) {
  std::string root = given.empty() ? DefaultPrivateRoot() : given;
  if (root.empty()) return base::Fail("개인 데이터 폴더를 정할 수 없습니다");
  root = Absolute(root);
  TRY(base::MakeFolders(root, 0700));
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) return base::Fail("개인 데이터 폴더를 확인할 수 없습니다: " + root);
  return std::string(resolved);
}

void Persist(Core& core) {
  std::lock_guard persisting(core.persist_mu);
  PersistedState state;
  std::vector<Json> history;
  std::string root;
  {
    std::lock_guard lock(core.mu);
    state = PersistedState{core.doc, core.directory, core.dirty};
    history = core.history;
    root = core.root;
  }
  if (root.empty()) return;
  // Documents are immutable and shared: the same node is the same content,
  // so an unchanged recovery.json is not rewritten after every request.
  if (!core.persisted || !core.persisted->Same(state)) {
    Json recovery = Json::Object({{"workspace", state.doc}, {"directory", state.directory}, {"dirty", state.dirty}});
    auto written = base::WriteFileAtomic(root + "/recovery.json", base::WriteJson(recovery));
    NoteFailure(core, written);
    core.persisted = written ? std::optional<PersistedState>(state) : std::nullopt;
  }
  bool same_history = history.size() == core.persisted_history.size() &&
                      std::equal(history.begin(), history.end(), core.persisted_history.begin(),
                                 [](const Json& a, const Json& b) { return a.SameNode(b); });
  if (same_history && core.history_written) return;
  std::vector<Json> previews;
  previews.reserve(history.size());
  for (const auto& entry : history) previews.push_back(PreviewResult(kHistoryFileBody, entry));
  auto written = base::WriteFileAtomic(root + "/history.json", base::WriteJson(Json::Array(std::move(previews))));
  NoteFailure(core, written);
  core.history_written = static_cast<bool>(written);
  core.persisted_history = std::move(history);
}

namespace {

// A state file that exists but cannot be used is moved aside, never
// overwritten by the next persist, and reported through recoveryError.
void SetAside(Core& core, const std::string& name, const std::string& why) {
  std::string from = core.root + "/" + name;
  std::string kept = from + ".unreadable-" + model::ID().substr(0, 8);
  std::string note = ::rename(from.c_str(), kept.c_str()) == 0 ? "원본은 " + kept + "에 보관했습니다" : "원본을 옮기지 못했습니다";
  std::string message = "이전 실행의 " + name + " 파일을 읽지 못했습니다 (" + why + "). " + note + ".";
  core.recovery_error = core.recovery_error.empty() ? message : core.recovery_error + " " + message;
}

// The file's text; nullopt when it is absent (silently) or unusable (set aside).
std::optional<Json> ReadStateFile(Core& core, const std::string& name, std::size_t limit) {
  auto text = base::ReadLimitedFile(core.root + "/" + name, limit);
  if (!text) {
    if (text.error().code != "ENOENT") SetAside(core, name, text.error().message);
    return std::nullopt;
  }
  auto value = base::ReadJson(*text);
  if (!value) {
    SetAside(core, name, value.error().message);
    return std::nullopt;
  }
  return *value;
}

}  // namespace

void Recover(Core& core) {
  if (core.root.empty()) return;
  if (auto record = ReadStateFile(core, "recovery.json", kRecoveryFileLimit)) {
    bool shaped = record->IsObject() && record->Get("workspace").IsObject() &&
                  (!record->Has("directory") || record->Get("directory").IsString()) &&
                  (!record->Has("dirty") || record->Get("dirty").IsBool());
    base::Status valid = shaped ? model::Validate(record->Get("workspace")) : base::Fail("복구 기록 형식이 다릅니다");
    if (valid) {
      core.doc = record->Get("workspace");
      core.dirty = record->Get("dirty").AsBool();
      RecoverFolder(core, record->Get("directory").AsString());
    } else {
      SetAside(core, "recovery.json", valid.error().message);
    }
  }
  if (auto list = ReadStateFile(core, "history.json", kHistoryFileLimit)) {
    std::vector<Json> entries;
    for (const auto& entry : list->Items()) {
      if (entry.IsObject()) entries.push_back(entry);
    }
    core.history = TrimHistory(entries);
  }
}

}  // namespace corvane::app
