/*
 * Keeps credentials in an ordered map keyed by (service, user), with one mutex that every method
 * takes, so tests may call it from several threads. Each Do call counts itself, then returns the
 * injected failure if one is set, before it touches the map. An injected failure therefore leaves
 * the entries as they were, and FailWith(std::nullopt) finds them unchanged.
 */
#include "platform/credential_store_memory.h"

namespace corvane::platform {

void MemoryCredentialStore::FailWith(std::optional<base::Error> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

std::vector<std::pair<std::string, std::string>> MemoryCredentialStore::Names() const {
  std::lock_guard lock(mu_);
  std::vector<Key> names;
  // std::map iterates in key order, so the names come out sorted by service, then by user.
  for (const auto& [key, value] : entries_) names.push_back(key);
  return names;
}

std::size_t MemoryCredentialStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

base::Result<std::string> MemoryCredentialStore::DoRead(const base::Context&, std::string_view service,
                                                        std::string_view user) {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so calls that fail with the injected error still add to
  // calls().
  ++calls_;
  if (failure_) return base::Fail(*failure_);
  auto it = entries_.find(Key(service, user));
  if (it == entries_.end()) return base::Fail(CredentialNotFoundError());
  return it->second;
}

base::Status MemoryCredentialStore::DoWrite(const base::Context&, std::string_view service, std::string_view user,
                                            std::string_view value) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (failure_) return base::Fail(*failure_);
  entries_[Key(service, user)] = std::string(value);
  return base::Ok();
}

base::Status MemoryCredentialStore::DoDelete(const base::Context&, std::string_view service, std::string_view user) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (failure_) return base::Fail(*failure_);
  // For a map, erase returns 0 or 1; deleting a missing key reports not found, as a read of it
  // does.
  if (entries_.erase(Key(service, user)) == 0) return base::Fail(CredentialNotFoundError());
  return base::Ok();
}

}  // namespace corvane::platform
