// The records, kept in a folder private to this user, of the saves this
// user's Corvane started: only a recorded transaction is ever settled
// automatically, so a transaction folder that a collaborator committed or
// planted is never trusted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/workspace.h"

namespace corvane::workspace {

// Records that the transaction folder `txn_name` is being started in the
// workspace folder `root`. Written (owner-only, atomically) before the
// transaction folder exists.
base::Status RecordStart(const Journal& journal, std::string_view txn_name, const std::string& root);

// True when `txn_name` was recorded as started in `root`.
bool IsRecorded(const Journal& journal, std::string_view txn_name, const std::string& root);

// Drops the record, once the transaction folder is gone.
void RecordEnd(const Journal& journal, std::string_view txn_name);

// Drops the records for `root` whose transaction folder is not among
// `present` (a process killed between removing the folder and its record).
// Records younger than a minute stay: their save may not have made its
// folder yet.
void DropFinishedRecords(const Journal& journal, const std::string& root, const std::vector<std::string>& present);

}  // namespace corvane::workspace
