#include <algorithm>
#include <filesystem>

#include "gitsync/internal.h"

namespace corvane::gitsync {
namespace {

bool IsUnmerged(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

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
  auto ran = Git(runner, context, folder, {"rev-parse", "--verify", "--quiet", std::string(revision)}, {0, 1, 128});
  if (!ran) return Propagate(ran.error());
  if (ran->exit_code != 0) return std::string();
  return std::string(TrimSpace(ran->out));
}

GitStatus ReadStatus(Runner& runner, const base::Context& context, const std::string& folder, Status& status,
                     Checked checked) {
  status = Status();
  if (checked == Checked::kNo) {
    auto is_repo = Repository(runner, context, folder);
    if (!is_repo) return Propagate(is_repo.error());
    if (!*is_repo) return {};
  }
  status.repository = true;
  auto branch = Git(runner, context, folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}, {0, 1});
  if (!branch) return Propagate(branch.error());
  status.branch = std::string(TrimSpace(branch->out));
  auto remote = Git(runner, context, folder, {"config", "--local", "--get", "remote.origin.url"}, {0, 1});
  if (!remote) return Propagate(remote.error());
  status.remote = std::string(TrimSpace(remote->out));
  auto listed = Git(runner, context, folder, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!listed) return Propagate(listed.error());
  status.changes = ParseChanges(listed->out);
  status.dirty = !status.changes.empty();
  for (const Change& change : status.changes) {
    (change.managed ? status.managed_changes : status.unmanaged_changes).push_back(change);
    if (IsUnmerged(change.status)) status.conflicts.push_back(change.path);
  }
  auto merge_head = Head(runner, context, folder, "MERGE_HEAD");
  if (!merge_head) return Propagate(merge_head.error());
  auto head = Head(runner, context, folder, "HEAD");
  if (!head) return Propagate(head.error());
  auto record = ReadMarker(runner, folder);
  if (!record) return Propagate(record.error());
  status.merge_in_progress = !merge_head->empty();
  status.owned_merge = status.merge_in_progress && record->has_value() && (*record)->merge_head == *merge_head &&
                       (*record)->original_head == *head && (*record)->branch == status.branch;
  if (!status.branch.empty() && !head->empty()) {
    const std::string tracking = "refs/remotes/origin/" + status.branch;
    auto remote_head = Head(runner, context, folder, tracking);
    if (!remote_head) return Propagate(remote_head.error());
    if (!remote_head->empty()) {
      auto counted = Git(runner, context, folder, {"rev-list", "--left-right", "--count", "HEAD..." + tracking});
      if (!counted) return Propagate(counted.error());
      std::sscanf(counted->out.c_str(), "%d %d", &status.ahead, &status.behind);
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
  if (!std::filesystem::exists(*folder, ec)) return outcome;
  auto lock = LockWorkspace(*folder);
  if (auto read = ReadStatus(runner_, context, *folder, outcome.status); !read) outcome.error = read.error();
  return outcome;
}

}  // namespace corvane::gitsync
