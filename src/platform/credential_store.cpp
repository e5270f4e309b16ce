/*
 * The shared front half of every CredentialStore: Read, Write and Delete first check the service
 * and user names, then the value size for writes, then whether the context has already ended, and
 * only then call the subclass's DoRead, DoWrite or DoDelete. Backends therefore see only inputs
 * within limits. The file also builds target names and the common errors that backends return.
 */
#include "platform/credential_store.h"

#include <string>

#include "base/utf8.h"

namespace corvane::platform {
namespace {

// Names travel as D-Bus strings on Linux, which must be UTF-8 without NUL.
bool IsPlainText(std::string_view text) { return base::IsValidUtf8(text) && text.find('\0') == std::string_view::npos; }

// Length is checked before text, so an over-long service name with invalid bytes reports
// credential_too_long; 511 bytes passes and 512 fails. The user name has no length limit here.
base::Status CheckNames(std::string_view service, std::string_view user) {
  if (service.size() > kMaxCredentialServiceBytes) {
    return base::Fail(std::string(kCredentialServiceTooLongMessage), std::string(kCredentialTooLong));
  }
  if (!IsPlainText(service) || !IsPlainText(user)) {
    return base::Fail(std::string(kCredentialNameInvalidMessage), std::string(kCredentialStoreFailed));
  }
  return base::Ok();
}

}  // namespace

// "api" and "alice" give "api:alice"; the reserve covers the colon.
std::string CredentialTarget(std::string_view service, std::string_view user) {
  std::string target;
  target.reserve(service.size() + 1 + user.size());
  target.append(service).append(":").append(user);
  return target;
}

base::Error CredentialNotFoundError() {
  return base::Error{std::string(kCredentialNotFoundMessage), std::string(kCredentialNotFound)};
}

base::Error CredentialStoreUnavailableError(std::string_view detail) {
  std::string message(kCredentialStoreUnavailableMessage);
  // The detail is added in parentheses only when there is one.
  if (!detail.empty()) message.append(" (").append(detail).append(")");
  return base::Error{std::move(message), std::string(kCredentialStoreUnavailable)};
}

base::Error CredentialContextError(const base::Context& context) {
  // Any end other than the deadline reads as cancelled, and both carry the code
  // kCredentialCancelled.
  std::string_view message =
      context.Why() == base::Context::End::kDeadline ? kCredentialDeadlineMessage : kCredentialCancelledMessage;
  return base::Error{std::string(message), std::string(kCredentialCancelled)};
}

base::Result<std::string> CredentialStore::Read(const base::Context& context, std::string_view service,
                                                std::string_view user) {
  TRY(CheckNames(service, user));
  // Name errors win over an ended context, because the names are checked first.
  if (context.Done()) return base::Fail(CredentialContextError(context));
  return DoRead(context, service, user);
}

base::Status CredentialStore::Write(const base::Context& context, std::string_view service, std::string_view user,
                                    std::string_view value) {
  TRY(CheckNames(service, user));
  // 2560 bytes passes and 2561 fails; this is checked before the context, like the names.
  if (value.size() > kMaxCredentialValueBytes) {
    return base::Fail(std::string(kCredentialValueTooLongMessage), std::string(kCredentialTooLong));
  }
  if (context.Done()) return base::Fail(CredentialContextError(context));
  return DoWrite(context, service, user, value);
}

base::Status CredentialStore::Delete(const base::Context& context, std::string_view service, std::string_view user) {
  TRY(CheckNames(service, user));
  if (context.Done()) return base::Fail(CredentialContextError(context));
  return DoDelete(context, service, user);
}

}  // namespace corvane::platform
