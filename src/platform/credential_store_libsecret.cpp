// The credential store on Linux: items of the Secret Service (gnome-keyring,
// KWallet...) reached over the session D-Bus through libsecret.
//
// Only the SecretService calls are used, never the secret_password_* helpers:
// those may pick libsecret's local file backend, and a secret must never land
// anywhere but the Secret Service. Each entry is one item of the default
// collection, found by the attributes `service` and `user` under our own
// schema and labelled with its target name.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/credential_store.h"

namespace corvane::platform {
namespace {

constexpr const char* kSchemaName = "kiv.corvane.Credential";
constexpr const char* kContentType = "text/plain";

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "user";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A GCancellable that the context cancels. Members are destroyed in reverse
// order, so the registration is dropped (waiting for a running callback)
// before the cancellable is released.
class ContextCancellable {
 public:
  explicit ContextCancellable(const base::Context& context)
      : cancellable_(g_cancellable_new()),
        registration_(context.OnDone([cancellable = cancellable_.get()] { g_cancellable_cancel(cancellable); })) {}

  GCancellable* get() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, GObjectUnref> cancellable_;
  base::Context::Registration registration_;
};

// Owns the attribute table and the texts it points at.
class Attributes {
 public:
  Attributes(std::string_view service, std::string_view user)
      : service_(service), user_(user), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("user"), user_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* get() const { return table_; }

 private:
  std::string service_;
  std::string user_;
  GHashTable* table_;
};

// Errors that mean the Secret Service is not there (any more).
bool IsUnreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT);
}

// Converts and frees a GError.
base::Error TakeError(GError* error, const base::Context& context) {
  base::Error result;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    result = CredentialContextError(context);
  } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    result = base::Error{std::string(kCredentialStoreLockedMessage), std::string(kCredentialStoreLocked)};
  } else if (IsUnreachable(error)) {
    result = CredentialStoreUnavailableError(error->message);
  } else {
    result =
        base::Error{std::string("운영체제 비밀값 저장소 오류: ") + error->message, std::string(kCredentialStoreFailed)};
  }
  g_error_free(error);
  return result;
}

// The shared connection to the Secret Service with an open session, made on
// first use. Any failure here means no Secret Service can be reached.
base::Result<SecretService*> Connect(const base::Context& context, GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (service != nullptr) return service;
  if (error == nullptr) return base::Fail(CredentialStoreUnavailableError({}));
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return base::Fail(TakeError(error, context));
  base::Error unavailable = CredentialStoreUnavailableError(error->message);
  g_error_free(error);
  return base::Fail(std::move(unavailable));
}

class SecretServiceStore final : public CredentialStore {
 protected:
  base::Result<std::string> DoRead(const base::Context& context, std::string_view service,
                                   std::string_view user) override {
    ContextCancellable cancellable(context);
    TRY_ASSIGN(SecretService * secrets, Connect(context, cancellable.get()));
    Attributes attributes(service, user);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(secrets, Schema(), attributes.get(), cancellable.get(), &error);
    g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(error, context));
    if (value == nullptr) return base::Fail(CredentialNotFoundError());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string result(bytes, length);
    secret_value_unref(value);
    return result;
  }

  base::Status DoWrite(const base::Context& context, std::string_view service, std::string_view user,
                       std::string_view value) override {
    ContextCancellable cancellable(context);
    TRY_ASSIGN(SecretService * secrets, Connect(context, cancellable.get()));
    Attributes attributes(service, user);
    std::string label = CredentialTarget(service, user);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), kContentType);
    GError* error = nullptr;
    // A null collection is the default one; an item with the same attributes
    // is replaced.
    gboolean stored = secret_service_store_sync(secrets, Schema(), attributes.get(), nullptr, label.c_str(), secret,
                                                cancellable.get(), &error);
    secret_value_unref(secret);
    g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(error, context));
    if (!stored) {
      return base::Fail(std::string("운영체제 비밀값 저장소에 항목을 만들지 못했습니다"),
                        std::string(kCredentialStoreFailed));
    }
    return base::Ok();
  }

  base::Status DoDelete(const base::Context& context, std::string_view service, std::string_view user) override {
    ContextCancellable cancellable(context);
    TRY_ASSIGN(SecretService * secrets, Connect(context, cancellable.get()));
    Attributes attributes(service, user);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(secrets, Schema(), attributes.get(), cancellable.get(), &error);
    g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(error, context));
    if (!removed) return base::Fail(CredentialNotFoundError());
    return base::Ok();
  }
};

}  // namespace

std::unique_ptr<CredentialStore> NewSystemCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace corvane::platform
