/*
 * Keeps a journal of unfinished transactions as one file per transaction in a private folder. Each
 * file is named by the id after the transaction prefix and holds the workspace root it belongs to.
 * RecordStart writes the file and RecordEnd removes it. IsRecorded checks that a record exists and
 * names the given root. DropFinishedRecords removes records for that root that are at least 60
 * seconds old and whose transaction is not in `present`.
 */
#include "workspace/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/os.h"
#include "workspace/folder.h"

namespace corvane::workspace {
namespace {

// Only the owner may list or open the journal folder.
constexpr unsigned kJournalFolderMode = 0700;
// A record longer than this cannot be read back, so IsRecorded answers false for it.
constexpr std::size_t kRecordBytes = 65536;
constexpr std::size_t kMaxRecords = 10000;
// A younger record is kept, because it may belong to a save that is still running.
constexpr std::time_t kYoungSeconds = 60;

// The record's file: the transaction's name, which is a fresh UUID behind a
// fixed prefix. Anything else is no record of ours.
std::string RecordPath(const Journal& journal, std::string_view txn_name) {
  // An empty folder turns the journal off. A name without the prefix gets an empty path, which
  // every caller treats as "no record".
  if (journal.folder.empty() || !txn_name.starts_with(kTransactionPrefix)) return {};
  std::string_view id = txn_name.substr(kTransactionPrefix.size());
  // Refusing '/' and ".." keeps the record path inside the journal folder.
  if (id.empty() || id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos) return {};
  return journal.folder + "/" + std::string(id);
}

}  // namespace

base::Status RecordStart(const Journal& journal, std::string_view txn_name, const std::string& root) {
  std::string path = RecordPath(journal, txn_name);
  // Names that are not ours succeed without writing anything.
  if (path.empty()) return base::Ok();
  TRY(platform::MakeFolders(journal.folder, kJournalFolderMode));
  // The record holds only the root path and is written atomically.
  return platform::WriteFileAtomic(path, root);
}

bool IsRecorded(const Journal& journal, std::string_view txn_name, const std::string& root) {
  std::string path = RecordPath(journal, txn_name);
  if (path.empty()) return false;
  auto text = platform::ReadFile(path, kRecordBytes);
  // A missing or unreadable record counts as not recorded.
  return text && *text == root;
}

void RecordEnd(const Journal& journal, std::string_view txn_name) {
  std::string path = RecordPath(journal, txn_name);
  // A failed unlink is ignored.
  if (!path.empty()) unlink(path.c_str());
}

void DropFinishedRecords(const Journal& journal, const std::string& root, const std::vector<std::string>& present) {
  // Any failure to open or list the folder leaves every record in place.
  if (journal.folder.empty()) return;
  auto folder = platform::OpenFolder(journal.folder);
  if (!folder) return;
  auto ids = platform::List(*folder, "", kMaxRecords);
  if (!ids) return;
  std::time_t now = std::time(nullptr);
  for (const auto& id : *ids) {
    std::string name = std::string(kTransactionPrefix) + id;
    if (std::find(present.begin(), present.end(), name) != present.end()) continue;
    struct stat st;
    // fstatat does not follow links, so a link or any other non-file is skipped. Young records and
    // records naming another root are kept as well.
    if (fstatat(folder->fd(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < kYoungSeconds || !IsRecorded(journal, name, root)) {
      continue;
    }
    unlinkat(folder->fd(), id.c_str(), 0);
  }
}

}  // namespace corvane::workspace
