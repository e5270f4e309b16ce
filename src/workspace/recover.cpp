// Settling the transaction folders that a killed save of ours left behind,
// and leaving every other one alone.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/json.h"
#include "base/json_reader.h"
#include "workspace/folder.h"
#include "workspace/journal.h"
#include "workspace/messages.h"
#include "workspace/transaction.h"

namespace corvane::workspace {
namespace {

using base::Json;
using platform::Dir;

// At most this many transaction folders are looked at in one load.
constexpr std::size_t kMaxTransactions = 100;

// A manifest path the recovery may touch: a workspace file, nothing else.
bool IsWorkspaceFileName(std::string_view path) {
  if (path == kWorkspaceFile || path == kGitignoreFile) return true;
  for (auto kind : kItemKinds) {
    if (path.size() > kind.size() + 1 && path.starts_with(kind) && path[kind.size()] == '/' &&
        path.find('/', kind.size() + 1) == std::string_view::npos && path.ends_with(".yaml")) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<Change>> ParseManifest(std::string_view text) {
  auto json = base::ReadJson(text);
  if (!json || !json->Get("changes").IsArray()) return std::nullopt;
  std::vector<Change> changes;
  for (const auto& item : json->Get("changes").Items()) {
    Change c;
    c.path = item.Get("path").AsString();
    c.existed = item.Get("existed").AsBool();
    c.original_digest = item.Get("originalDigest").AsString();
    if (item.Get("desiredDigest").IsString()) c.desired_digest = item.Get("desiredDigest").AsString();
    if (!IsWorkspaceFileName(c.path) || c.removed() != item.Get("removed").AsBool()) return std::nullopt;
    changes.push_back(std::move(c));
  }
  return changes;
}

// The digest of the file now at `name`; empty when it does not exist.
base::Result<std::string> CurrentDigest(const Dir& root, const std::string& name) {
  auto bytes = ReadBoundedFile(root, name, kMaxFileBytes);
  if (!bytes) {
    if (bytes.error().code == platform::kNotFoundCode) return std::string();
    return base::Fail(bytes.error());
  }
  return Digest(*bytes);
}

enum class Outcome { kSettled, kLeftAlone };

// Settles one interrupted transaction of ours when that is safe. Without a
// manifest it had finished (the manifest goes first when a transaction
// folder is removed). When every listed file already holds its new content
// the save had committed (a power loss can undo the removal of its
// transaction folder after it reported success), so nothing is put back. A
// mix of old and new content is rolled back to the old.
Outcome Settle(const Dir& root, const Dir& txn, platform::Os& os) {
  auto manifest = ReadBoundedFile(txn, kManifestFile, 16 * kMaxFileBytes);
  if (!manifest) return manifest.error().code == platform::kNotFoundCode ? Outcome::kSettled : Outcome::kLeftAlone;
  auto changes = ParseManifest(*manifest);
  if (!changes) return Outcome::kLeftAlone;
  std::vector<const Change*> to_restore;
  for (const auto& c : *changes) {
    auto now = CurrentDigest(root, c.path);
    if (!now) return Outcome::kLeftAlone;
    bool original = c.existed ? *now == c.original_digest : now->empty();
    bool desired = c.removed() ? now->empty() : *now == *c.desired_digest;
    if (original) continue;
    if (!desired) return Outcome::kLeftAlone;  // changed by someone else: a person decides
    to_restore.push_back(&c);
  }
  if (to_restore.size() == changes->size()) return Outcome::kSettled;  // committed
  std::vector<std::string> touched;
  for (auto it = to_restore.rbegin(); it != to_restore.rend(); ++it) {
    Change c = **it;
    // A restore copy left by an earlier, interrupted attempt is ours to redo.
    (void)os.Remove(txn, AreaName(kRestoreArea, c.path));
    if (auto info = platform::Examine(root, c.path); info && info->kind == platform::FileInfo::Kind::kFile) {
      c.original_mode = info->mode;
    }
    if (!RestoreFile(os, root, txn, c, &touched)) return Outcome::kLeftAlone;
  }
  return SyncFolders(os, root, std::move(touched)) ? Outcome::kSettled : Outcome::kLeftAlone;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::string RecoverInterruptedSaves(const Dir& root, platform::Os& os, const Journal& journal) {
  auto entries = platform::List(root, "", 1u << 20);
  if (!entries) return {};
  std::vector<std::string> txns;
  for (const auto& name : *entries) {
    if (name.starts_with(kTransactionPrefix)) txns.push_back(name);
  }
  std::sort(txns.begin(), txns.end());
  if (txns.size() > kMaxTransactions) txns.resize(kMaxTransactions);
  std::vector<std::string> foreign, unsettled;
  for (const auto& name : txns) {
    auto txn = platform::OpenFolderAt(root, name);
    if (txn && !TransactionLock::Acquire(*txn, "", false)) continue;  // a save at work
    if (!IsRecorded(journal, name, root.path())) {
      foreign.push_back(name);
      continue;
    }
    auto lock = TransactionLock::Acquire(root, name, false);
    if (!txn || !lock) {
      unsettled.push_back(name);
      continue;
    }
    if (Settle(root, *txn, os) == Outcome::kLeftAlone) {
      unsettled.push_back(name);
      continue;
    }
    RemoveTransaction(root, name);
    RecordEnd(journal, name);
  }
  DropFinishedRecords(journal, root.path(), *entries);
  std::string note;
  if (!foreign.empty()) note = fmt::format(fmt::runtime(kForeignTransactionPattern), Joined(foreign));
  if (!unsettled.empty()) {
    if (!note.empty()) note += "\n";
    note += fmt::format(fmt::runtime(kUnsettledTransactionPattern), Joined(unsettled));
  }
  return note;
}

}  // namespace corvane::workspace
