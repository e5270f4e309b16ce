// What the core's tests share: the options of a core on a private data folder
// of the test's own, with an in-memory credential store (the real one needs a
// session bus and a keyring daemon, which the keyring tests start for
// themselves), and calling its methods the way a host does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/context.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "platform/credential_store_memory.h"

namespace corvane::app {

inline Options TestOptions(std::string private_root) {
  return Options{.private_root = std::move(private_root),
                 .credential_store = std::make_shared<platform::MemoryCredentialStore>()};
}

// A new core; a failure to make one fails the test and gives null.
inline std::unique_ptr<App> OpenCore(Options options) {
  auto made = App::New(std::move(options));
  EXPECT_TRUE(made) << (made ? "" : made.error().message);
  return made ? std::move(*made) : nullptr;
}

// One method call as a host makes it, with no deadline.
inline base::Result<base::Json> CallCore(App& app, std::string_view method, const base::Json& params) {
  return app.Call(base::Context::Background(), method, params);
}

// The same with the parameters as JSON text, which must parse.
inline base::Result<base::Json> CallCore(App& app, std::string_view method, std::string_view params_text) {
  auto params = base::ReadJson(params_text);
  EXPECT_TRUE(params) << params_text;
  return CallCore(app, method, params ? *params : base::Json::Object());
}

// A call that must succeed: a failure fails the test (naming the method and
// the error) and gives null.
template <typename Params>
base::Json MustCallCore(App& app, std::string_view method, const Params& params) {
  auto r = CallCore(app, method, params);
  EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
  return r ? *r : base::Json();
}

// The error message of a call, empty when it succeeded.
template <typename Params>
std::string ErrorOfCore(App& app, std::string_view method, const Params& params) {
  auto r = CallCore(app, method, params);
  return r ? "" : r.error().message;
}

// The parameters of a `dispatch` that renames the workspace: an edit that
// always succeeds.
inline base::Json RenameParams(std::string name) {
  return base::Json::Object({{"command", base::Json::Object({{"type", "update_workspace"},
                                                             {"args", base::Json::Object({{"name", std::move(name)}})}})}});
}

}  // namespace corvane::app
