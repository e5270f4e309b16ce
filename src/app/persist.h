// The private data folder: choosing it, writing the core's state files after
// every change, and recovering them at start-up.
//
// The unsaved document lives in two files. "recovery.json" holds the whole
// state ({workspace, directory, dirty} and the id of the journal that goes
// with it); "recovery.journal" holds the changes made since, one checksummed
// record per persisted change, appended and flushed: an edit costs what it
// changed, not the document's size. The journal is folded into a new
// recovery.json (and started afresh) when it has grown past the document's
// size, when the document is replaced, and when the core closes. Start-up
// replays the journal's intact records over recovery.json; a record torn by a
// crash was never acknowledged and is ignored.
#pragma once

#include <string>

#include "app/core.h"

namespace corvane::app {

inline constexpr std::size_t kRecoveryFileLimit = 35'651'584;
inline constexpr std::size_t kHistoryFileLimit = 33'554'432;
inline constexpr std::string_view kRecoveryFileName = "recovery.json";
inline constexpr std::string_view kJournalFileName = "recovery.journal";
inline constexpr std::string_view kHistoryFileName = "history.json";
// The journal is folded once it holds more than the document's size or than
// this, whichever is larger: small documents are not rewritten every few edits.
inline constexpr std::size_t kJournalFoldFloor = 1'048'576;

// The private data folder: `given`, else CORVANE_USER_DATA, else the user's
// configuration folder joined with "Corvane". Made absolute, created (0700)
// and resolved through symbolic links.
base::Result<std::string> ResolveRoot(const std::string& given);

enum class Fold {
  kWhenLarge,  // append the change to the journal; fold only past the size bound
  kNow,        // write the whole state and start an empty journal (when anything is pending)
};

// Writes the state files: the document's change (journal or fold) and
// history.json. Never fails its caller: a failure's message becomes the
// snapshot's recoveryError. Takes persist_mu, then mu.
void Persist(Core& core, Fold fold = Fold::kWhenLarge);

// Restores the unsaved document (recovery.json with its journal replayed) and
// the run history of the previous run into a freshly built core. Silent
// about everything it cannot use.
void Recover(Core& core);

}  // namespace corvane::app
