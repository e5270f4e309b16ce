// The core's state record and its locks, shared by the method handlers of
// each subsystem. Internal to the app module.
//
// Locks, always taken in this order: `actions` (serialises every
// state-changing method, job starts and Close, held across file and Git work),
// `persist_mu` (serialises writing the private state files), `mu` (guards every
// field below, held only for short reads and writes, never across file,
// network, Git or script work).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/job.h"
#include "platform/fd.h"
#include "vault/vault.h"
#include "workspace/workspace.h"

namespace corvane::gitsync {
class Service;
}  // namespace corvane::gitsync

namespace corvane::app {

// What the state files last held; guarded by `persist_mu`.
struct PersistedState {
  Json doc;
  std::string directory;
  bool dirty = false;
  bool Same(const PersistedState& other) const {
    return doc.SameNode(other.doc) && directory == other.directory && dirty == other.dirty;
  }
};

// Owned through a shared pointer: job tasks keep the core alive until they end.
struct Core : std::enable_shared_from_this<Core> {
  std::mutex mu;
  std::mutex actions;
  std::mutex persist_mu;
  std::once_flag close_once;

  Options options;

  // The threads of job tasks; Close joins them all.
  JobThreads tasks;

  // Guarded by `persist_mu`: the state the files on disk hold (recovery.json
  // with its journal), the base of the next journal record; none until the
  // first fold of this process.
  std::optional<PersistedState> persisted;
  // Guarded by `persist_mu`: the journal open for appending (-1 when none:
  // the next persist folds), its id, the bytes appended since the last fold
  // and the size of the recovery.json that fold wrote.
  struct Journal {
    platform::Fd fd;
    std::string id;
    std::size_t bytes = 0;
    std::size_t base_bytes = 0;
    void Close();
  } journal;
  std::vector<Json> persisted_history;
  bool history_written = false;

  // The vault has its own locks (taken after `mu`); its store calls are never
  // made while `mu` is held.
  std::unique_ptr<vault::Vault> vault;

  // The Git service, built by the first Git method (which holds `actions`)
  // and kept from then on; it has its own per-folder locks.
  std::shared_ptr<gitsync::Service> git;

  // Everything below is guarded by `mu`.
  bool closed = false;
  std::string root;        // private data folder, absolute, links resolved
  Json doc;                // the workspace document; handed out as shared immutable copies
  long long revision = 0;  // counts changes of the document's content
  long long generation = 0;  // counts every change a client could see in the snapshot
  bool dirty = true;       // differs from what was last saved to or loaded from `directory`
  std::string directory;   // the workspace folder; empty when none
  workspace::Files files;  // the folder binding with its baseline digests
  Json git_state;          // the last Git status record
  // The running mock server, owned here so that closing the core stops it. Its
  // type lives with the documentation and mock operations.
  std::shared_ptr<void> mock_server;
  std::vector<Json> history;  // request results, newest first
  std::map<std::string, std::shared_ptr<Job>> jobs;
  std::vector<Json> past;     // undo stack, most recent last
  std::vector<Json> future;   // redo stack, most recent last
  std::string recovery_error;

  // The message shown as the snapshot's recoveryError; the caller holds `mu`.
  std::string RecoveryErrorLocked() const;

  // The snapshot's `jobs` entries; the caller holds `mu`.
  Json JobSummaries() const;

  // The snapshot; the caller holds `mu`.
  Json SnapshotLocked() const;
};

// The snapshot's "mock": the running mock server's counters as they are now,
// or null when none runs. The caller holds `mu`.
Json MockStatsLocked(const Core& core);

// Stops a mock server taken out of the core (nothing for null) within the
// context's time.
void StopMockServer(std::shared_ptr<void> server, const base::Context& context);

// The Git status record with every member at its zero value: what the core
// holds while the folder's Git state is unknown.
Json BlankGitState();

// Undo and redo keep at most this many documents together.
inline constexpr std::size_t kUndoLimit = 100;

}  // namespace corvane::app
