#include "app/persist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/folder.h"
#include "app/safety.h"
#include "app/transfer_response.h"
#include "platform/os.h"
#include "base/json_reader.h"
#include "model/journal.h"
#include "model/model.h"
#include "model/patch.h"

namespace corvane::app {

namespace {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

platform::Os& FileSystem(const Core& core) {
  return core.options.file_system ? *core.options.file_system : platform::RealOs();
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
  TRY(platform::MakeFolders(root, 0700));
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) return base::Fail("개인 데이터 폴더를 확인할 수 없습니다: " + root);
  return std::string(resolved);
}

void Core::Journal::Close() {
  fd.Reset();
  bytes = 0;
}

namespace {

// Appends one record and flushes it; the change counts as persisted only
// once the flush returned. Any failure closes the journal: a partial record
// may sit at its end, and nothing may be appended after one.
base::Status AppendRecord(Core::Journal& journal, std::string_view record) {
  std::string_view rest = record;
  while (!rest.empty()) {
    ssize_t n = ::write(journal.fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      journal.Close();
      return base::Fail(std::string("편집 기록을 쓰지 못했습니다: ") + std::strerror(error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fdatasync(journal.fd.get()) != 0) {
    int error = errno;
    journal.Close();
    return base::Fail(std::string("편집 기록을 디스크에 쓰지 못했습니다: ") + std::strerror(error));
  }
  journal.bytes += record.size();
  return base::Ok();
}

// Writes the whole state as recovery.json under a new journal id, then
// replaces the journal by one holding only that id. A crash between the two
// leaves the old journal, whose id no longer matches: start-up ignores it,
// and recovery.json already holds everything it had.
base::Status FoldJournal(Core& core, const platform::Dir& dir, const PersistedState& state) {
  platform::Os& os = FileSystem(core);
  Core::Journal& journal = core.journal;
  journal.Close();
  journal.id = model::ID();
  std::string text = base::WriteJson(Json::Object(
      {{"workspace", state.doc}, {"directory", state.directory}, {"dirty", state.dirty}, {"journal", journal.id}}));
  TRY(os.WriteAtomic(dir, kRecoveryFileName, text));
  core.persisted = state;
  journal.base_bytes = text.size();
  TRY(os.WriteAtomic(dir, kJournalFileName, model::EncodeRecord(Json::Object({{"journal", journal.id}}))));
  platform::Fd fd(::openat(dir.fd(), std::string(kJournalFileName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::Fail(platform::SystemError("open", dir.PathOf(kJournalFileName), errno));
  journal.fd = std::move(fd);
  journal.bytes = 0;
  return base::Ok();
}

// The document's part of a persist; the caller holds persist_mu.
base::Status PersistDocument(Core& core, const platform::Dir& dir, const PersistedState& state, Fold fold) {
  Core::Journal& journal = core.journal;
  bool same = core.persisted && core.persisted->Same(state);
  if (same && (fold == Fold::kWhenLarge || journal.bytes == 0)) return base::Ok();
  if (fold == Fold::kNow || !core.persisted || !journal.fd) return FoldJournal(core, dir, state);
  std::string record = model::EncodeRecord(Json::Object({{"ops", model::Diff(core.persisted->doc, state.doc)},
                                                         {"directory", state.directory},
                                                         {"dirty", state.dirty}}));
  if (journal.bytes + record.size() > std::max(journal.base_bytes, kJournalFoldFloor)) {
    return FoldJournal(core, dir, state);
  }
  // A failed append has closed the journal; the fold writes the state whole.
  if (!AppendRecord(journal, record)) return FoldJournal(core, dir, state);
  core.persisted = state;
  return base::Ok();
}

}  // namespace

void Persist(Core& core, Fold fold) {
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
  auto dir = platform::OpenFolder(root);
  if (!dir) {
    core.persisted.reset();
    core.journal.Close();
    return NoteFailure(core, base::Status(base::Fail(dir.error())));
  }
  auto written = PersistDocument(core, *dir, state, fold);
  if (!written) {
    // Nothing on disk is known to hold this state: the next persist folds.
    core.persisted.reset();
    core.journal.Close();
    NoteFailure(core, written);
  }
  bool same_history = history.size() == core.persisted_history.size() &&
                      std::equal(history.begin(), history.end(), core.persisted_history.begin(),
                                 [](const Json& a, const Json& b) { return a.SameNode(b); });
  if (same_history && core.history_written) return;
  std::vector<Json> previews;
  previews.reserve(history.size());
  for (const auto& entry : history) previews.push_back(PreviewResult(kHistoryFileBody, entry));
  auto history_written =
      FileSystem(core).WriteAtomic(*dir, kHistoryFileName, base::WriteJson(Json::Array(std::move(previews))));
  NoteFailure(core, history_written);
  core.history_written = static_cast<bool>(history_written);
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

// The file's JSON; nullopt when it is absent (silently) or unusable (set aside).
std::optional<Json> ReadStateFile(Core& core, const platform::Dir& dir, std::string_view name, std::size_t limit) {
  auto text = platform::ReadBounded(dir, name, limit);
  if (!text) {
    if (text.error().code != platform::kNotFoundCode) SetAside(core, std::string(name), text.error().message);
    return std::nullopt;
  }
  auto value = base::ReadJson(*text);
  if (!value) {
    SetAside(core, std::string(name), value.error().message);
    return std::nullopt;
  }
  return *value;
}

// The recovery record with its journal's intact records replayed over it.
// A journal of another id (left by a crash during a fold) or a record that
// does not fit is where replaying stops; what came before stands.
Json Replayed(const platform::Dir& dir, Json record) {
  const std::string& id = record.Get("journal").AsString();
  if (id.empty()) return record;
  auto bytes = platform::ReadBounded(dir, kJournalFileName, 2 * kRecoveryFileLimit);
  if (!bytes) return record;
  auto journal = model::DecodeRecords(*bytes);
  if (journal.records.empty() || journal.records[0].Get("journal").AsString() != id) return record;
  for (std::size_t i = 1; i < journal.records.size(); ++i) {
    const Json& change = journal.records[i];
    auto patched = model::Patch(record.Get("workspace"), change.Get("ops"));
    if (!patched || !change.Get("directory").IsString() || !change.Get("dirty").IsBool()) break;
    record = record.With("workspace", std::move(*patched))
                 .With("directory", change.Get("directory"))
                 .With("dirty", change.Get("dirty"));
  }
  return record;
}

}  // namespace

void Recover(Core& core) {
  if (core.root.empty()) return;
  auto dir = platform::OpenFolder(core.root);
  if (!dir) return;
  bool document_too = core.options.startup_recovery == StartupRecovery::kDocumentAndHistory;
  if (auto record = document_too ? ReadStateFile(core, *dir, kRecoveryFileName, kRecoveryFileLimit) : std::nullopt) {
    bool shaped = record->IsObject() && record->Get("workspace").IsObject() &&
                  (!record->Has("directory") || record->Get("directory").IsString()) &&
                  (!record->Has("dirty") || record->Get("dirty").IsBool());
    if (shaped) *record = Replayed(*dir, *record);
    base::Status valid = shaped ? model::Validate(record->Get("workspace")) : base::Fail("복구 기록 형식이 다릅니다");
    if (valid) {
      core.doc = record->Get("workspace");
      core.dirty = record->Get("dirty").AsBool();
      RecoverFolder(core, record->Get("directory").AsString());
    } else {
      SetAside(core, std::string(kRecoveryFileName), valid.error().message);
    }
  }
  if (auto list = ReadStateFile(core, *dir, kHistoryFileName, kHistoryFileLimit)) {
    std::vector<Json> entries;
    for (const auto& entry : list->Items()) {
      // The file holds previews: an entry whose body is not the response as
      // received is marked, so that it is never saved as if it were.
      if (entry.IsObject()) entries.push_back(MarkRestoredEntry(entry));
    }
    core.history = TrimHistory(entries);
  }
}

}  // namespace corvane::app
