#include "workspace/journal.h"

#include <unistd.h>

#include "platform/os.h"
#include "workspace/folder.h"

namespace corvane::workspace {
namespace {

constexpr unsigned kJournalFolderMode = 0700;
constexpr std::size_t kRecordBytes = 65536;

// The record's file: the transaction's name, which is a fresh UUID behind a
// fixed prefix. Anything else is no record of ours.
std::string RecordPath(const Journal& journal, std::string_view txn_name) {
  if (journal.folder.empty() || !txn_name.starts_with(kTransactionPrefix)) return {};
  std::string_view id = txn_name.substr(kTransactionPrefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos) return {};
  return journal.folder + "/" + std::string(id);
}

}  // namespace

base::Status RecordStart(const Journal& journal, std::string_view txn_name, const std::string& root) {
  std::string path = RecordPath(journal, txn_name);
  if (path.empty()) return base::Ok();
  TRY(platform::MakeFolders(journal.folder, kJournalFolderMode));
  return platform::WriteFileAtomic(path, root);
}

bool IsRecorded(const Journal& journal, std::string_view txn_name, const std::string& root) {
  std::string path = RecordPath(journal, txn_name);
  if (path.empty()) return false;
  auto text = platform::ReadFile(path, kRecordBytes);
  return text && *text == root;
}

void RecordEnd(const Journal& journal, std::string_view txn_name) {
  std::string path = RecordPath(journal, txn_name);
  if (!path.empty()) unlink(path.c_str());
}

}  // namespace corvane::workspace
