/*
 * Turns Git's machine-readable output (porcelain v1 and v2 status, `ls-files --stage`) into
 * Change, IndexEntry and Status values, and turns those values into JSON. ReadStatus is the main
 * path. It runs one porcelain v2 status and parses it with ParseStatusV2. It then sorts the
 * changes into managed, unmanaged and conflicted lists. It compares MERGE_HEAD with the merge
 * marker record to decide whether a running merge belongs to this service. Finally it fills
 * ahead/behind from the status header or from a separate rev-list. GetStatus wraps ReadStatus
 * under the workspace lock.
 */
#include <algorithm>
#include <filesystem>

#include "gitsync/internal.h"
#include "platform/os.h"

namespace corvane::gitsync {
namespace {

// The seven two-letter status codes Git uses for unmerged (conflicted) paths.
bool IsUnmerged(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// A trailing NUL adds no empty final field, but empty fields between NULs are kept: "a\0\0b" gives
// "a", "", "b".
std::vector<std::string_view> SplitNul(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

base::Json ChangesJson(const std::vector<Change>& changes) {
  std::vector<base::Json> items;
  for (const Change& change : changes) items.push_back(change.ToJson());
  return base::Json::Array(std::move(items));
}

}  // namespace

base::Json Change::ToJson() const {
  std::vector<base::Json::Member> members{{"path", base::Json(path)},
                                          {"status", base::Json(status)},
                                          {"managed", base::Json(managed)}};
  // oldPath appears only for renamed or copied entries.
  if (!old_path.empty()) members.emplace_back("oldPath", base::Json(old_path));
  return base::Json::Object(std::move(members));
}

base::Json Status::ToJson() const {
  std::vector<base::Json> conflict_items;
  for (const std::string& path : conflicts) conflict_items.emplace_back(path);
  std::vector<base::Json::Member> members{
      {"repository", base::Json(repository)},       {"branch", base::Json(branch)},
      {"remote", base::Json(remote)},               {"dirty", base::Json(dirty)},
      {"ahead", base::Json(ahead)},                 {"behind", base::Json(behind)},
      {"conflicts", base::Json::Array(std::move(conflict_items))},
      {"changes", ChangesJson(changes)},            {"managedChanges", ChangesJson(managed_changes)},
      {"unmanagedChanges", ChangesJson(unmanaged_changes)},
      {"mergeInProgress", base::Json(merge_in_progress)},
      {"ownedMerge", base::Json(owned_merge)},      {"synced", base::Json(synced)},
  };
  if (!reason.empty()) members.emplace_back("reason", base::Json(reason));
  return base::Json::Object(std::move(members));
}

// Each v1 entry is "XY path" with the path starting at offset 3; fields of two characters or fewer
// are skipped. Under -z a rename or copy puts its source in the next field, which is consumed
// here: "R  new\0old" yields path "new", old_path "old".
std::vector<Change> ParseChanges(std::string_view text) {
  const std::vector<std::string_view> fields = SplitNul(text);
  std::vector<Change> changes;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.size() <= 2) continue;
    Change change;
    change.status = std::string(field.substr(0, 2));
    change.path = std::string(field.substr(3));
    if (change.status.find_first_of("RC") != std::string::npos && i + 1 < fields.size()) {
      change.old_path = std::string(fields[++i]);
    }
    change.managed = IsManagedPath(change.path);
    changes.push_back(std::move(change));
  }
  return changes;
}

// Each entry is "mode object stage<TAB>path". The part before the tab is split on spaces or tabs,
// and runs of separators add no empty parts. Entries without exactly three parts and an all-digit
// stage are dropped. Example: "100644 abc 0\tdir/f" gives mode "100644", object "abc", stage 0,
// path "dir/f".
std::vector<IndexEntry> ParseIndex(std::string_view text) {
  std::vector<IndexEntry> entries;
  for (const std::string_view field : SplitNul(text)) {
    const std::size_t tab = field.find('\t');
    if (field.empty() || tab == std::string_view::npos) continue;
    std::string_view head = field.substr(0, tab);
    std::vector<std::string_view> parts;
    while (!head.empty()) {
      const std::size_t space = head.find_first_of(" \t");
      if (space != 0) parts.push_back(head.substr(0, space));
      if (space == std::string_view::npos) break;
      head.remove_prefix(space + 1);
    }
    if (parts.size() != 3 || parts[2].empty() ||
        !std::all_of(parts[2].begin(), parts[2].end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    entries.push_back(IndexEntry{std::string(parts[0]), std::string(parts[1]), std::stoi(std::string(parts[2])),
                                 std::string(field.substr(tab + 1))});
  }
  return entries;
}

GitResult<std::string> Head(Runner& runner, const base::Context& context, const std::string& folder,
                            std::string_view revision) {
  // Exit codes 1 and 128 are accepted so that a revision which does not resolve yields an empty
  // string instead of an error.
  auto ran = Git(runner, context, folder, {"rev-parse", "--verify", "--quiet", std::string(revision)}, {0, 1, 128});
  if (!ran) return Propagate(ran.error());
  if (ran->exit_code != 0) return std::string();
  return std::string(TrimSpace(ran->out));
}

PorcelainV2 ParseStatusV2(std::string_view text) {
  PorcelainV2 parsed;
  const std::vector<std::string_view> fields = SplitNul(text);
  // The part of an entry after `skip` space-separated fields (a path may
  // itself hold spaces), or empty when the entry is shorter.
  const auto after = [](std::string_view entry, int skip) {
    // For example, skipping 8 fields of a "1 .M ..." entry leaves the path even when the path
    // holds spaces.
    for (int i = 0; i < skip; ++i) {
      const std::size_t space = entry.find(' ');
      if (space == std::string_view::npos) return std::string_view();
      entry.remove_prefix(space + 1);
    }
    return entry;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.starts_with("# ")) {
      const std::string_view header = field.substr(2);
      const std::size_t space = header.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string_view name = header.substr(0, space);
      const std::string_view value = header.substr(space + 1);
      if (name == "branch.oid") {
        // "(initial)" (no commit yet) leaves head empty, and "(detached)" leaves branch empty.
        parsed.head = value == "(initial)" ? "" : std::string(value);
      } else if (name == "branch.head") {
        parsed.branch = value == "(detached)" ? "" : std::string(value);
      } else if (name == "branch.upstream") {
        parsed.upstream = std::string(value);
      } else if (name == "branch.ab") {
        // counted is true only when both numbers parse: "+2 -1" gives ahead 2, behind 1.
        parsed.counted = std::sscanf(std::string(value).c_str(), "+%d -%d", &parsed.ahead, &parsed.behind) == 2;
      }
      continue;
    }
    if (field.size() < 3) continue;
    Change change;
    const char kind = field[0];
    if (kind == '?' || kind == '!') {
      change.status = std::string(2, kind);
      change.path = std::string(field.substr(2));
    } else {
      // "1 XY ...", "2 XY ..." and "u XY ...": the two-letter code as the
      // v1 format writes it, "." (unchanged) shown as a space.
      change.status = std::string(field.substr(2, 2));
      std::replace(change.status.begin(), change.status.end(), '.', ' ');
      // Ordinary entries have 8 fields before the path, renames/copies 9 and unmerged entries 10;
      // any other kind is dropped.
      const int skip = kind == '1' ? 8 : kind == '2' ? 9 : kind == 'u' ? 10 : -1;
      if (skip < 0) continue;
      change.path = std::string(after(field, skip));
      if (change.path.empty()) continue;
      // Under -z a type-2 entry's original path is the next NUL field.
      if (kind == '2' && i + 1 < fields.size()) change.old_path = std::string(fields[++i]);
    }
    change.managed = IsManagedPath(change.path);
    parsed.changes.push_back(std::move(change));
  }
  return parsed;
}

std::string MergeHead(const std::string& folder) {
  // The path assumes a `.git` directory directly inside the folder; an unreadable or absent file
  // means no merge is in progress.
  auto text = platform::ReadFile(folder + "/.git/MERGE_HEAD", 4096);
  if (!text) return "";
  const std::string_view first = TrimSpace(std::string_view(*text).substr(0, text->find('\n')));
  const bool hex = !first.empty() && std::all_of(first.begin(), first.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // Only a lowercase hex id of 40 or 64 characters (SHA-1 or SHA-256) is accepted; anything else
  // reads as no merge.
  return hex && (first.size() == 40 || first.size() == 64) ? std::string(first) : "";
}

GitStatus ReadStatus(Runner& runner, const base::Context& context, const std::string& folder, Status& status,
                     Checked checked, const LocalConfig* config) {
  // The status is reset first, so a caller's earlier values never leak through, and a
  // non-repository returns success with repository still false.
  status = Status();
  LocalConfig own;
  // A caller that has already checked the repository can pass its config and skip the second
  // check.
  if (checked == Checked::kNo || config == nullptr) {
    auto is_repo = Repository(runner, context, folder, &own);
    if (!is_repo) return Propagate(is_repo.error());
    if (!*is_repo) return {};
    config = &own;
  }
  status.repository = true;
  if (auto origin = config->find("remote.origin.url"); origin != config->end()) {
    status.remote = std::string(TrimSpace(origin->second));
  }
  // One status run gives the changes, the branch, HEAD and, once the branch
  // tracks origin, the ahead/behind counts.
  auto listed =
      Git(runner, context, folder, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  if (!listed) return Propagate(listed.error());
  PorcelainV2 parsed = ParseStatusV2(listed->out);
  status.branch = std::move(parsed.branch);
  status.head = std::move(parsed.head);
  status.changes = std::move(parsed.changes);
  // Untracked files count too, since the status lists them all.
  status.dirty = !status.changes.empty();
  for (const Change& change : status.changes) {
    (change.managed ? status.managed_changes : status.unmanaged_changes).push_back(change);
    if (IsUnmerged(change.status)) status.conflicts.push_back(change.path);
  }
  const std::string merge_head = MergeHead(folder);
  auto record = ReadMarker(runner, folder);
  if (!record) return Propagate(record.error());
  status.merge_in_progress = !merge_head.empty();
  // A merge counts as owned only when the marker matches MERGE_HEAD, the original HEAD and the
  // branch; if HEAD or the branch moved since the marker was written, it does not.
  status.owned_merge = status.merge_in_progress && record->has_value() && (*record)->merge_head == merge_head &&
                       (*record)->original_head == status.head && (*record)->branch == status.branch;
  // Ahead/behind are computed only on a named branch that has a commit.
  if (!status.branch.empty() && !status.head.empty()) {
    const std::string tracking = "refs/remotes/origin/" + status.branch;
    if (parsed.upstream == "origin/" + status.branch) {
      // Git counted against the upstream, which is that tracking branch;
      // without counts the tracking branch is gone.
      status.ahead = parsed.ahead;
      status.behind = parsed.behind;
    } else {
      // Without a matching upstream the counts come from refs/remotes/origin/<branch>; when that
      // ref is missing they keep their reset values.
      auto remote_head = Head(runner, context, folder, tracking);
      if (!remote_head) return Propagate(remote_head.error());
      if (!remote_head->empty()) {
        auto counted = Git(runner, context, folder, {"rev-list", "--left-right", "--count", "HEAD..." + tracking});
        if (!counted) return Propagate(counted.error());
        // The output is "left right" counts: e.g. "3\t1" means HEAD has 3 commits the tracking
        // branch lacks (ahead) and lacks 1 of its commits (behind).
        std::sscanf(counted->out.c_str(), "%d %d", &status.ahead, &status.behind);
      }
    }
  }
  return {};
}

Outcome Service::GetStatus(const base::Context& context, const std::string& directory) {
  Outcome outcome;
  auto folder = Root(runner_, directory, Missing::kAllow);
  if (!folder) {
    outcome.error = folder.error();
    return outcome;
  }
  std::error_code ec;
  // A folder that does not exist yields a default status with no error; a failing existence check
  // is treated the same way.
  if (!std::filesystem::exists(*folder, ec)) return outcome;
  auto lock = LockWorkspace(*folder);
  if (auto read = ReadStatus(runner_, context, *folder, outcome.status); !read) outcome.error = read.error();
  return outcome;
}

}  // namespace corvane::gitsync
