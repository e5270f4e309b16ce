// The operating system's credential store behind one interface: generic
// credentials, one secret per (service, user) pair, read, written and deleted
// by that name. The real program uses the platform's store (the Secret Service
// on Linux); unit tests use MemoryCredentialStore. There is no plaintext
// fallback anywhere: when the platform's store cannot be reached, every call
// fails with kCredentialStoreUnavailableMessage.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform {

// Limits every store enforces, so that code above behaves the same on every
// platform: a value of at most 2560 bytes, a service name under 512 bytes,
// service and user names in UTF-8 without NUL bytes.
inline constexpr std::size_t kMaxCredentialValueBytes = 2560;
inline constexpr std::size_t kMaxCredentialServiceBytes = 511;

// Stable codes in base::Error::code.
inline constexpr std::string_view kCredentialNotFound = "credential_not_found";
inline constexpr std::string_view kCredentialStoreUnavailable = "credential_store_unavailable";
inline constexpr std::string_view kCredentialStoreLocked = "credential_store_locked";
inline constexpr std::string_view kCredentialTooLong = "credential_too_long";
inline constexpr std::string_view kCredentialCancelled = "credential_cancelled";
inline constexpr std::string_view kCredentialStoreFailed = "credential_store_failed";

inline constexpr std::string_view kCredentialNotFoundMessage = "비밀값 저장소에 항목이 없습니다";
inline constexpr std::string_view kCredentialStoreUnavailableMessage =
    "운영체제 비밀값 저장소(Secret Service)에 연결할 수 없습니다. gnome-keyring 같은 비밀값 서비스가 실행 중인지 "
    "확인하세요";
inline constexpr std::string_view kCredentialStoreLockedMessage =
    "운영체제 비밀값 저장소가 잠겨 있습니다. 키링을 잠금 해제한 뒤 다시 시도하세요";
inline constexpr std::string_view kCredentialValueTooLongMessage =
    "운영체제 비밀값 저장소는 2560바이트가 넘는 값을 저장할 수 없습니다";
inline constexpr std::string_view kCredentialServiceTooLongMessage = "비밀값 저장소의 서비스 이름이 너무 깁니다";
inline constexpr std::string_view kCredentialNameInvalidMessage = "비밀값 저장소 항목의 이름이 올바르지 않습니다";
inline constexpr std::string_view kCredentialCancelledMessage = "비밀값 저장소 작업이 취소되었습니다";
inline constexpr std::string_view kCredentialDeadlineMessage = "비밀값 저장소가 제한 시간 안에 응답하지 않았습니다";

// The target name of a credential: service, a colon, user. Stores that show
// credentials to the user label them with it.
std::string CredentialTarget(std::string_view service, std::string_view user);

// All methods are safe to call from any thread at once. Each call may wait on
// the operating system (a keyring unlock prompt, a slow D-Bus peer): never
// call it while holding a lock that readers of the application state need.
// The context ends the wait; the call then fails with kCredentialCancelled.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value. A missing entry fails with code kCredentialNotFound.
  base::Result<std::string> Read(const base::Context& context, std::string_view service, std::string_view user);
  // Creates or replaces the entry. Values are bytes: any content is kept as is.
  base::Status Write(const base::Context& context, std::string_view service, std::string_view user,
                     std::string_view value);
  // Removes the entry. A missing entry fails with code kCredentialNotFound.
  base::Status Delete(const base::Context& context, std::string_view service, std::string_view user);

 protected:
  // Called after the limits and the context were checked.
  virtual base::Result<std::string> DoRead(const base::Context& context, std::string_view service,
                                           std::string_view user) = 0;
  virtual base::Status DoWrite(const base::Context& context, std::string_view service, std::string_view user,
                               std::string_view value) = 0;
  virtual base::Status DoDelete(const base::Context& context, std::string_view service, std::string_view user) = 0;
};

// The platform's own store for the current user. Creating it connects to
// nothing: the first call does, and every call reports an unreachable store
// as such.
std::unique_ptr<CredentialStore> NewSystemCredentialStore();

// Errors shared by the implementations.
base::Error CredentialNotFoundError();
base::Error CredentialStoreUnavailableError(std::string_view detail);
// Why the context ended, as a store error.
base::Error CredentialContextError(const base::Context& context);

}  // namespace corvane::platform
