// A credential store held in memory, for unit tests of the code above the
// platform layer. It keeps the platform store's limits and error codes, and
// can be told to fail every call, so that callers' failure paths are testable
// without a keyring.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace corvane::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  // From now on every call fails with `error` (none: calls work again).
  void FailWith(std::optional<base::Error> error);
  // The stored (service, user) names, sorted; for tests that check what the
  // store gets to see.
  std::vector<std::pair<std::string, std::string>> Names() const;
  // How many Read, Write and Delete calls reached the store.
  std::size_t calls() const;

 protected:
  base::Result<std::string> DoRead(const base::Context& context, std::string_view service,
                                   std::string_view user) override;
  base::Status DoWrite(const base::Context& context, std::string_view service, std::string_view user,
                       std::string_view value) override;
  base::Status DoDelete(const base::Context& context, std::string_view service, std::string_view user) override;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mu_;
  std::map<Key, std::string> entries_;
  std::optional<base::Error> failure_;
  std::size_t calls_ = 0;
};

}  // namespace corvane::platform
