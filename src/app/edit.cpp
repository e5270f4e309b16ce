// Changing the document: dispatch of edit commands with undo, redo and the
// revision check, and new_workspace.
#include "app/methods.h"
#include "app/persist.h"
#include "model/model.h"

namespace corvane::app {

namespace {

constexpr std::string_view kStaleRevision = "다른 편집이 먼저 반영됐습니다. 다시 읽으세요";

}  // namespace

base::Status RequireClean(Core& core, const Json& params) {
  std::lock_guard lock(core.mu);
  if (core.dirty && !FlagParam(params, "discardChanges")) {
    return base::Fail("저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요");
  }
  return base::Ok();
}

Json PersistAndSnapshot(Core& core) {
  Persist(core);
  std::lock_guard lock(core.mu);
  return core.SnapshotLocked();
}

namespace {

// Records a change of content: both counters grow and the document is unsaved.
void Changed(Core& core) {
  core.revision++;
  core.generation++;
  core.dirty = true;
}

// Moves the current document onto `onto` and installs the last of `from`.
void Step(Core& core, std::vector<Json>& from, std::vector<Json>& onto) {
  onto.push_back(std::move(core.doc));
  core.doc = std::move(from.back());
  from.pop_back();
  Changed(core);
}

base::Result<Json> Dispatch(Core& core, const base::Context&, const Json& params) {
  const Json& command = model::Obj(params.Get("command"));
  const std::string& type = command.Get("type").AsString();
  Json base_doc;
  {
    std::lock_guard lock(core.mu);
    if (core.git_state.Get("mergeInProgress").AsBool()) return base::Fail("Git 충돌을 먼저 해결하세요");
    if (const Json* expected = params.Find("expectedRevision")) {
      if (!expected->IsNumber() || expected->AsNumber() != static_cast<double>(core.revision)) {
        return base::Fail(std::string(kStaleRevision));
      }
    }
    if (type == "undo" || type == "redo") {
      auto& from = type == "undo" ? core.past : core.future;
      auto& onto = type == "undo" ? core.future : core.past;
      if (from.empty()) return core.SnapshotLocked();
      Step(core, from, onto);
    } else {
      base_doc = core.doc;
    }
  }
  if (type == "undo" || type == "redo") return PersistAndSnapshot(core);
  // The actions lock keeps every other writer of the document out, so the
  // edit itself runs without blocking readers of the snapshot.
  TRY_ASSIGN(Json next, model::Apply(base_doc, command));
  {
    std::lock_guard lock(core.mu);
    core.past.push_back(std::move(core.doc));
    if (core.past.size() > kUndoLimit) core.past.erase(core.past.begin());
    core.future.clear();
    core.doc = std::move(next);
    Changed(core);
  }
  return PersistAndSnapshot(core);
}

base::Result<Json> NewWorkspace(Core& core, const base::Context&, const Json& params) {
  TRY(RequireClean(core, params));
  Json fresh = model::New(TextParam(params, "name"));
  {
    std::lock_guard lock(core.mu);
    core.doc = std::move(fresh);
    Changed(core);
    core.directory.clear();
    core.files = workspace::Files{};
    core.past.clear();
    core.future.clear();
    core.git_state = BlankGitState();
  }
  // A new document shares nothing with the old one: write it whole.
  Persist(core, Fold::kNow);
  std::lock_guard lock(core.mu);
  return core.SnapshotLocked();
}

constexpr Method kEditMethods[] = {
    {"dispatch", Lock::kActions, Dispatch},
    {"new_workspace", Lock::kActions, NewWorkspace},
};

}  // namespace

std::span<const Method> EditMethods() { return kEditMethods; }

}  // namespace corvane::app
