/*
 * Keeps values in the credential store under SHA-256 entry ids, and keeps an in-memory list of
 * entries that mirrors the index file. The constructor loads the index once. Set stores the value,
 * then reconciles memory with the file on disk and rewrites the file only when it lacks a known
 * name. Values and Git read back through the store. index_problem_ records an unreadable index,
 * and EnsureIndexUsable re-reads the file before Set may go on. index_mu_ guards only the
 * in-memory fields, while writer_mu_ spans a whole Set.
 */
#include "vault/vault.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/crypto.h"
#include "platform/os.h"
#include "base/json_reader.h"
#include "vault/index_file.h"

namespace corvane::vault {
namespace {

std::string IndexProblemMessage(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("비밀값 목록 파일을 읽지 못해 손대지 않고 두었습니다 ({}): {}", path.string(), reason);
}

// The store's error code is kept under the new message, so callers can still test codes such as
// not-found.
base::Error StoreError(std::string message, const base::Error& cause) {
  return base::Error{std::move(message), cause.code};
}

// Appends the names of `more` that `names` lacks, keeping both orders.
void MergeNames(std::vector<Entry>& names, const std::vector<Entry>& more) {
  for (const Entry& entry : more) {
    if (std::find(names.begin(), names.end(), entry) == names.end()) names.push_back(entry);
  }
}

}  // namespace

std::string EntryId(std::string_view workspace, std::string_view scope, std::string_view key) {
  std::string material;
  material.reserve(workspace.size() + scope.size() + key.size() + 2);
  // The NUL separators keep different splits apart: ("ab", "", "c") and ("a", "b", "c") would give
  // the same text if simply joined.
  material.append(workspace).push_back('\0');
  material.append(scope).push_back('\0');
  material.append(key);
  return base::Sha256Hex(material);
}

base::Json ToJson(std::span<const Entry> entries) {
  std::vector<base::Json> items;
  items.reserve(entries.size());
  for (const Entry& entry : entries) {
    items.push_back(base::Json::Object({{"key", entry.key}, {"scope", entry.scope}, {"workspace", entry.workspace}}));
  }
  return base::Json::Array(std::move(items));
}

Vault::Vault(std::shared_ptr<platform::CredentialStore> store, std::filesystem::path index_path,
             std::shared_ptr<platform::Os> file_system)
    : store_(store ? std::move(store)
                   : std::shared_ptr<platform::CredentialStore>(platform::NewSystemCredentialStore())),
      index_path_(std::move(index_path)),
      file_system_(std::move(file_system)) {
  // No lock is taken, because no other thread can reach the vault while it is being constructed.
  auto read = ReadIndexFile(index_path_);
  if (!read) {
    index_problem_ = IndexProblemMessage(index_path_, read.error().message);
  } else if (read->has_value()) {
    entries_ = std::move(**read);
  }
}

std::vector<Entry> Vault::Names(std::string_view workspace) const {
  std::lock_guard lock(index_mu_);
  std::vector<Entry> names;
  for (const Entry& entry : entries_) {
    if (entry.workspace == workspace) names.push_back(entry);
  }
  return names;
}

std::string Vault::IndexProblem() const {
  std::lock_guard lock(index_mu_);
  return index_problem_;
}

base::Status Vault::EnsureIndexUsable() {
  {
    std::lock_guard lock(index_mu_);
    // With a sound index there is nothing to re-read.
    if (index_problem_.empty()) return base::Ok();
  }
  // The file is read outside index_mu_ so that Names and IndexProblem do not wait on the disk;
  // writer_mu_, held by the caller, keeps other Sets out meanwhile.
  auto read = ReadIndexFile(index_path_);
  std::lock_guard lock(index_mu_);
  if (!read) {
    index_problem_ = IndexProblemMessage(index_path_, read.error().message);
    return base::Fail(fmt::format(
        "비밀값 목록 파일을 읽을 수 있을 때까지 새 비밀값을 저장하지 않습니다. 파일을 고치거나 옮긴 뒤 다시 "
        "시도하세요. {}",
        index_problem_));
  }
  // Names already held in memory are merged with the repaired file's; a file that is now missing
  // adds none.
  MergeNames(entries_, read->value_or(std::vector<Entry>()));
  index_problem_.clear();
  return base::Ok();
}

base::Status Vault::Set(const base::Context& context, std::string_view workspace, std::string_view scope,
                        std::string_view key, std::string_view value) {
  // The limits are checked before any lock; for example a 201-byte key or a 4001-byte value fails
  // without touching the store.
  if (workspace.empty() || key.empty() || key.size() > kMaxKeyBytes || value.size() > kMaxValueBytes) {
    return base::Fail(std::string(kLimitsMessage));
  }
  // writer_mu_ makes the store write, the disk read and the index rewrite one unit, so two Sets
  // cannot each write a file that lacks the other's name.
  std::lock_guard writer(writer_mu_);
  TRY(EnsureIndexUsable());
  // The value is stored before the index is touched, so a later failure in the index step still
  // leaves the value stored.
  auto stored = store_->Write(context, kRequestSecretsService, EntryId(workspace, scope, key), value);
  if (!stored) {
    return base::Fail(StoreError(
        fmt::format("운영체제 비밀값 저장소에 저장하지 못했습니다: {}", stored.error().message), stored.error()));
  }
  // The file on disk decides whether the index is written: it may have been
  // removed, or rewritten by another process sharing it (the command line and
  // the desktop application do), since this vault last wrote it. Names are
  // never removed, so the file is rewritten with the union whenever it lacks
  // one this vault knows, the new name included.
  auto on_disk = ReadIndexFile(index_path_);
  std::string encoded;
  {
    std::lock_guard lock(index_mu_);
    Entry entry{std::string(workspace), std::string(scope), std::string(key)};
    // The name is recorded in memory before the disk check, so a failed index read or write below
    // still leaves it listed.
    if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) entries_.push_back(std::move(entry));
    if (!on_disk) {
      // Never overwrite a file that cannot be read: the names in it would be lost.
      index_problem_ = IndexProblemMessage(index_path_, on_disk.error().message);
      return base::Fail(fmt::format("비밀값 목록을 저장하지 못했습니다: {}", on_disk.error().message));
    }
    // A missing file counts as empty: merging adds nothing, and disk_holds_all is false, which
    // forces a rewrite.
    const std::vector<Entry> disk = on_disk->value_or(std::vector<Entry>());
    MergeNames(entries_, disk);
    // Example: memory {A, B} and disk {B, C} give memory {A, B, C} after the merge; A is not on
    // disk, so the file is rewritten with all three.
    bool disk_holds_all = on_disk->has_value() && std::all_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
                            return std::find(disk.begin(), disk.end(), e) != disk.end();
                          });
    // The file already lists every known name, so it is left as another writer may have made it.
    if (disk_holds_all) return base::Ok();
    // Encoding under index_mu_ takes a snapshot of entries_; the write itself runs after the lock
    // is released, so readers never wait on the disk.
    encoded = EncodeIndex(entries_);
  }
  // The index's folder is private; the file is replaced atomically and flushed.
  auto written = WriteIndex(encoded);
  // The name stays in entries_, so the next Set finds it missing on disk and writes the file
  // again.
  if (!written) return base::Fail(fmt::format("비밀값 목록을 저장하지 못했습니다: {}", written.error().message));
  return base::Ok();
}

base::Status Vault::WriteIndex(std::string_view encoded) {
  // absolute gives even a bare file name a non-empty parent folder.
  std::filesystem::path folder = std::filesystem::absolute(index_path_).parent_path();
  // The folder is created with mode 0700, and the write goes through a handle to that folder with
  // only the file name.
  TRY(platform::MakeFolders(folder.string(), 0700));
  TRY_ASSIGN(platform::Dir dir, platform::OpenFolder(folder.string()));
  // A given Os takes the place of the real one, so tests can fail or interrupt the write.
  platform::Os& os = file_system_ ? *file_system_ : platform::RealOs();
  return os.WriteAtomic(dir, index_path_.filename().string(), encoded);
}

base::Result<std::map<std::string, std::string>> Vault::Values(const base::Context& context, std::string_view workspace,
                                                               std::string_view scope) const {
  std::vector<Entry> wanted;
  {
    std::lock_guard lock(index_mu_);
    // Two passes: workspace-wide entries (empty scope) come first, then the scope's, so that
    // insert_or_assign below lets a scoped value replace a shared key's; with an empty scope the
    // loop stops after the first pass, so no entry is read twice.
    for (std::string_view pass : {std::string_view(), scope}) {
      for (const Entry& entry : entries_) {
        if (entry.workspace == workspace && entry.scope == pass) wanted.push_back(entry);
      }
      if (scope.empty()) break;
    }
  }
  std::map<std::string, std::string> values;
  for (const Entry& entry : wanted) {
    // The store is read outside index_mu_, from the copied list, so a slow store does not hold up
    // Names.
    auto value = store_->Read(context, kRequestSecretsService, EntryId(entry.workspace, entry.scope, entry.key));
    if (!value) {
      return base::Fail(
          StoreError(fmt::format("비밀값 {}를 읽지 못했습니다: {}", entry.key, value.error().message), value.error()));
    }
    // Example: a workspace-wide TOKEN=a and a scoped TOKEN=b give TOKEN=b.
    values.insert_or_assign(entry.key, std::move(*value));
  }
  return values;
}

base::Status Vault::SetGit(const base::Context& context, std::string_view url, std::string_view username,
                           std::string_view password) {
  // Both fields go into one JSON text, stored as a single entry.
  std::string encoded = base::WriteJson(base::Json::Object({{"password", password}, {"username", username}}));
  // The limit applies to the encoded text, escapes included.
  if (encoded.size() > kMaxGitCredentialBytes) return base::Fail(std::string(kGitTooLongMessage));
  // The url alone names the entry; scope and key are empty.
  return store_->Write(context, kGitService, EntryId(url, "", ""), encoded);
}

base::Result<GitCredential> Vault::Git(const base::Context& context, std::string_view url) const {
  auto stored = store_->Read(context, kGitService, EntryId(url, "", ""));
  if (!stored) {
    // Not found is a normal answer, given as both fields empty.
    if (stored.error().code == platform::kCredentialNotFound) return GitCredential{};
    return base::Fail(stored.error());
  }
  auto decoded = base::ReadJson(*stored, {.max_depth = 8});
  const base::Json* username = decoded ? decoded->Find("username") : nullptr;
  const base::Json* password = decoded ? decoded->Find("password") : nullptr;
  // A missing field reads as empty, but a stored text that is not an object, or that has a field
  // that is not a text, is refused.
  if (!decoded || !decoded->IsObject() || (username && !username->IsString()) || (password && !password->IsString())) {
    return base::Fail(std::string("저장된 Git 인증 정보의 형식이 올바르지 않습니다"));
  }
  return GitCredential{username ? username->AsString() : std::string(),
                       password ? password->AsString() : std::string()};
}

}  // namespace corvane::vault
