// The secret vault: private values (tokens, passwords, API keys) and Git
// credentials kept in the operating system's credential store, with a small
// index file in the private data folder that remembers which names exist for
// which workspace and environment. The index holds names only, never values,
// and the store's entry names are digests, never names in clear.
//
// Locking. The vault has two locks of its own, both taken after any lock of
// the caller:
//  - an index lock, held only for in-memory reads and edits of the index:
//    Names, NamesJson and IndexProblem take only this lock and never wait on
//    the credential store or the disk, so they are safe to call under the
//    core's state lock;
//  - a writer lock that serialises Set (store call, index edit, index file
//    write). Set, Values, SetGit and Git call the credential store, which can
//    wait indefinitely (a keyring prompt, a slow D-Bus peer): call them
//    without holding any lock that state readers need.
// The vault never calls back into its caller.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/credential_store.h"
#include "platform/os.h"

namespace corvane::vault {

inline constexpr std::string_view kRequestSecretsService = "KIV Corvane / request secrets";
inline constexpr std::string_view kGitService = "KIV Corvane / data Git";
// The index's file name in the private data folder.
inline constexpr std::string_view kIndexFileName = "secret-index.json";

inline constexpr std::size_t kMaxKeyBytes = 200;
inline constexpr std::size_t kMaxValueBytes = 4000;
inline constexpr std::size_t kMaxGitCredentialBytes = 4000;

inline constexpr std::string_view kLimitsMessage = "비밀값 이름은 200자, 값은 4000바이트까지 지원합니다";
inline constexpr std::string_view kGitTooLongMessage = "Git 인증 정보가 너무 깁니다";

// One index entry: a name that has a value in the store.
struct Entry {
  std::string workspace;  // the workspace document's id
  std::string scope;      // empty for workspace-wide values, else an environment's id
  std::string key;        // the variable name
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct GitCredential {
  std::string username;
  std::string password;
};

// The store's user part for an entry: lower-case hexadecimal SHA-256 of the
// workspace id, NUL, the scope, NUL and the key.
std::string EntryId(std::string_view workspace, std::string_view scope, std::string_view key);

// Entries as the state snapshot's `secretNames`: objects with `workspace`,
// `scope` and `key`, in the given order.
base::Json ToJson(std::span<const Entry> entries);

class Vault {
 public:
  // Reads the index at index_path; never fails. A missing file is an empty
  // index. A file that exists but cannot be read or decoded is left exactly
  // as it is and reported by IndexProblem; until it reads again, Set refuses
  // to store anything (so the index is never rewritten without its names).
  // A null store means the operating system's store.
  // `file_system` carries the writes of the index file; none means the
  // operating system's (tests pass a fake that fails or interrupts them).
  Vault(std::shared_ptr<platform::CredentialStore> store, std::filesystem::path index_path,
        std::shared_ptr<platform::Os> file_system = nullptr);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // --- In memory only; safe under the caller's state lock. ---

  // The entries of one workspace, in index order.
  std::vector<Entry> Names(std::string_view workspace) const;
  base::Json NamesJson(std::string_view workspace) const { return ToJson(Names(workspace)); }
  // Empty while the index file is sound; otherwise the user-facing message
  // about it (for the snapshot's recoveryError).
  std::string IndexProblem() const;

  // --- Credential store calls; never under the caller's state lock. ---

  // Stores the value and records the name. A key of 1..200 bytes, a value of
  // at most 4000 bytes and a non-empty workspace id. When the store refuses,
  // nothing else changes. When only the index file cannot be written, the
  // value is stored, the name is listed in memory, the error is returned, and
  // the next Set writes the index again. The index file is rewritten whenever
  // it lacks a name this vault holds (also when it was removed meanwhile), with
  // the names it holds that this vault did not know kept.
  base::Status Set(const base::Context& context, std::string_view workspace, std::string_view scope,
                   std::string_view key, std::string_view value);
  // Workspace-wide values overlaid with the scope's (the scope wins for a
  // shared key). Any entry that cannot be read fails the whole call.
  base::Result<std::map<std::string, std::string>> Values(const base::Context& context, std::string_view workspace,
                                                          std::string_view scope) const;
  base::Status SetGit(const base::Context& context, std::string_view url, std::string_view username,
                      std::string_view password);
  // Empty texts when nothing is stored for the remote.
  base::Result<GitCredential> Git(const base::Context& context, std::string_view url) const;

  const std::filesystem::path& index_path() const { return index_path_; }

 private:
  // With writer_mu_ held: succeeds when the index is sound, re-reading a
  // broken index file first in case the user has repaired or moved it.
  base::Status EnsureIndexUsable();
  // Replaces the index file by `encoded`, creating its private folder.
  base::Status WriteIndex(std::string_view encoded);

  const std::shared_ptr<platform::CredentialStore> store_;
  const std::filesystem::path index_path_;
  const std::shared_ptr<platform::Os> file_system_;

  std::mutex writer_mu_;
  mutable std::mutex index_mu_;  // guards the fields below
  std::vector<Entry> entries_;   // in insertion order
  std::string index_problem_;    // empty while the index file is sound
};

}  // namespace corvane::vault
