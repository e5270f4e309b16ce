// What the core's tests share: the options of a core on a private data folder
// of the test's own, with an in-memory credential store (the real one needs a
// session bus and a keyring daemon, which the keyring tests start for
// themselves).
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "platform/credential_store_memory.h"

namespace corvane::app {

inline Options TestOptions(std::string private_root) {
  return Options{.private_root = std::move(private_root),
                 .credential_store = std::make_shared<platform::MemoryCredentialStore>()};
}

}  // namespace corvane::app
