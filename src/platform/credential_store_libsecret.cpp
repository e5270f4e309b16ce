// The credential store on Linux: items of the Secret Service (gnome-keyring,
// KWallet...) reached over the session D-Bus through libsecret.
//
// Only the SecretService calls are used, never the secret_password_* helpers:
// those may pick libsecret's local file backend, and a secret must never land
// anywhere but the Secret Service. Each entry is one item of the default
// collection, found by the attributes `service` and `user` under our own
// schema and labelled with its target name.
//
// libsecret and the GLib stack under it take a few milliseconds to load, which
// every command would pay though most never touch a secret. So the library is
// opened with dlopen on the first call and its functions are reached through
// the table below; the header supplies only the types.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/credential_store.h"

namespace corvane::platform {
namespace {

constexpr const char* kLibraryName = "libsecret-1.so.0";

// The functions this store calls, resolved from the library (GLib's through
// the same handle, which searches libsecret's dependencies too).
struct SecretApi {
#define CORVANE_SECRET_FUNCTIONS(X)                                                                               \
  X(g_object_unref)                                                                                                \
  X(g_cancellable_new)                                                                                             \
  X(g_cancellable_cancel)                                                                                          \
  X(g_hash_table_new)                                                                                              \
  X(g_hash_table_insert)                                                                                           \
  X(g_hash_table_unref)                                                                                            \
  X(g_str_hash)                                                                                                    \
  X(g_str_equal)                                                                                                   \
  X(g_error_matches)                                                                                               \
  X(g_error_free)                                                                                                  \
  X(g_dbus_error_quark)                                                                                            \
  X(g_io_error_quark)                                                                                              \
  X(secret_error_get_quark)                                                                                        \
  X(secret_service_get_sync)                                                                                       \
  X(secret_service_lookup_sync)                                                                                    \
  X(secret_service_store_sync)                                                                                     \
  X(secret_service_clear_sync)                                                                                     \
  X(secret_value_new)                                                                                              \
  X(secret_value_get)                                                                                              \
  X(secret_value_unref)
#define CORVANE_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
  CORVANE_SECRET_FUNCTIONS(CORVANE_SECRET_MEMBER)
#undef CORVANE_SECRET_MEMBER
};

// The table, loaded once per process; null when the library or one of its
// functions is missing, with the reason in `failure`.
const SecretApi* Api(std::string& failure) {
  static std::once_flag once;
  static SecretApi api;
  static bool loaded = false;
  static std::string why;
  std::call_once(once, [] {
    // Never closed: GLib keeps threads and type registrations alive.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      why = error != nullptr ? error : kLibraryName;
      return;
    }
#define CORVANE_SECRET_RESOLVE(name)                                           \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, #name)); \
  if (api.name == nullptr) {                                                   \
    why = std::string(kLibraryName) + ": " #name;                              \
    return;                                                                    \
  }
    CORVANE_SECRET_FUNCTIONS(CORVANE_SECRET_RESOLVE)
#undef CORVANE_SECRET_RESOLVE
    loaded = true;
  });
  if (!loaded) failure = why;
  return loaded ? &api : nullptr;
}
#undef CORVANE_SECRET_FUNCTIONS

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
  const SecretApi* api;
  void operator()(gpointer object) const { api->g_object_unref(object); }
};

// A GCancellable that the context cancels. Members are destroyed in reverse
// order, so the registration is dropped (waiting for a running callback)
// before the cancellable is released.
class ContextCancellable {
 public:
  ContextCancellable(const SecretApi& api, const base::Context& context)
      : cancellable_(api.g_cancellable_new(), GObjectUnref{&api}),
        registration_(context.OnDone(
            [&api, cancellable = cancellable_.get()] { api.g_cancellable_cancel(cancellable); })) {}

  GCancellable* get() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, GObjectUnref> cancellable_;
  base::Context::Registration registration_;
};

// Owns the attribute table and the texts it points at.
class Attributes {
 public:
  Attributes(const SecretApi& api, std::string_view service, std::string_view user)
      : api_(api), service_(service), user_(user), table_(api.g_hash_table_new(api.g_str_hash, api.g_str_equal)) {
    api.g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    api.g_hash_table_insert(table_, const_cast<char*>("user"), user_.data());
  }
  ~Attributes() { api_.g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* get() const { return table_; }

 private:
  const SecretApi& api_;
  std::string service_;
  std::string user_;
  GHashTable* table_;
};

// Errors that mean the Secret Service is not there (any more).
bool IsUnreachable(const SecretApi& api, const GError* error) {
  if (error->domain == api.g_dbus_error_quark()) {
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
  return error->domain == api.g_io_error_quark() && (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT);
}

// Converts and frees a GError.
base::Error TakeError(const SecretApi& api, GError* error, const base::Context& context) {
  base::Error result;
  if (api.g_error_matches(error, api.g_io_error_quark(), G_IO_ERROR_CANCELLED)) {
    result = CredentialContextError(context);
  } else if (api.g_error_matches(error, api.secret_error_get_quark(), SECRET_ERROR_IS_LOCKED)) {
    result = base::Error{std::string(kCredentialStoreLockedMessage), std::string(kCredentialStoreLocked)};
  } else if (IsUnreachable(api, error)) {
    result = CredentialStoreUnavailableError(error->message);
  } else {
    result =
        base::Error{std::string("운영체제 비밀값 저장소 오류: ") + error->message, std::string(kCredentialStoreFailed)};
  }
  api.g_error_free(error);
  return result;
}

// The shared connection to the Secret Service with an open session, made on
// first use. Any failure here means no Secret Service can be reached.
base::Result<SecretService*> Connect(const SecretApi& api, const base::Context& context, GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* service = api.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (service != nullptr) return service;
  if (error == nullptr) return base::Fail(CredentialStoreUnavailableError({}));
  if (api.g_error_matches(error, api.g_io_error_quark(), G_IO_ERROR_CANCELLED)) {
    return base::Fail(TakeError(api, error, context));
  }
  base::Error unavailable = CredentialStoreUnavailableError(error->message);
  api.g_error_free(error);
  return base::Fail(std::move(unavailable));
}

class SecretServiceStore final : public CredentialStore {
 private:
  static base::Result<const SecretApi*> Load() {
    std::string failure;
    const SecretApi* api = Api(failure);
    if (api == nullptr) return base::Fail(CredentialStoreUnavailableError(failure));
    return api;
  }

 protected:
  base::Result<std::string> DoRead(const base::Context& context, std::string_view service,
                                   std::string_view user) override {
    TRY_ASSIGN(const SecretApi* loaded, Load());
    const SecretApi& api = *loaded;
    ContextCancellable cancellable(api, context);
    TRY_ASSIGN(SecretService * secrets, Connect(api, context, cancellable.get()));
    Attributes attributes(api, service, user);
    GError* error = nullptr;
    SecretValue* value = api.secret_service_lookup_sync(secrets, Schema(), attributes.get(), cancellable.get(), &error);
    api.g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(api, error, context));
    if (value == nullptr) return base::Fail(CredentialNotFoundError());
    gsize length = 0;
    const gchar* bytes = api.secret_value_get(value, &length);
    std::string result(bytes, length);
    api.secret_value_unref(value);
    return result;
  }

  base::Status DoWrite(const base::Context& context, std::string_view service, std::string_view user,
                       std::string_view value) override {
    TRY_ASSIGN(const SecretApi* loaded, Load());
    const SecretApi& api = *loaded;
    ContextCancellable cancellable(api, context);
    TRY_ASSIGN(SecretService * secrets, Connect(api, context, cancellable.get()));
    Attributes attributes(api, service, user);
    std::string label = CredentialTarget(service, user);
    SecretValue* secret = api.secret_value_new(value.data(), static_cast<gssize>(value.size()), kContentType);
    GError* error = nullptr;
    // A null collection is the default one; an item with the same attributes
    // is replaced.
    gboolean stored = api.secret_service_store_sync(secrets, Schema(), attributes.get(), nullptr, label.c_str(), secret,
                                                cancellable.get(), &error);
    api.secret_value_unref(secret);
    api.g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(api, error, context));
    if (!stored) {
      return base::Fail(std::string("운영체제 비밀값 저장소에 항목을 만들지 못했습니다"),
                        std::string(kCredentialStoreFailed));
    }
    return base::Ok();
  }

  base::Status DoDelete(const base::Context& context, std::string_view service, std::string_view user) override {
    TRY_ASSIGN(const SecretApi* loaded, Load());
    const SecretApi& api = *loaded;
    ContextCancellable cancellable(api, context);
    TRY_ASSIGN(SecretService * secrets, Connect(api, context, cancellable.get()));
    Attributes attributes(api, service, user);
    GError* error = nullptr;
    gboolean removed = api.secret_service_clear_sync(secrets, Schema(), attributes.get(), cancellable.get(), &error);
    api.g_object_unref(secrets);
    if (error != nullptr) return base::Fail(TakeError(api, error, context));
    if (!removed) return base::Fail(CredentialNotFoundError());
    return base::Ok();
  }
};

}  // namespace

std::unique_ptr<CredentialStore> NewSystemCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace corvane::platform
