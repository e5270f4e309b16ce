// Imports with private values against a real Secret Service: `corvane serve`
// runs on the private D-Bus session of run-under-keyring.sh with gnome-keyring
// unlocked, and the test reads the keyring itself. Registered only through
// that runner (keyring.transfer); run any other way it fails at once rather
// than touch the developer's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/transfer_web_support.h"
#include "platform/credential_store.h"
#include "testing/temp_dir.h"
#include "vault/vault.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using web_testing::ServedCore;

constexpr std::string_view kOldValue = "keyring-old-7d41e9";
constexpr std::string_view kNewValue = "keyring-new-0c83b5";
constexpr std::string_view kGlobalValue = "keyring-global-52aa10";

class TransferKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("CORVANE_KEYRING_TEST");
    ASSERT_TRUE(mode != nullptr && std::string(mode) == "keyring")
        << "run through tests/keyring/run-under-keyring.sh keyring";
    fs::create_directories(root_);
  }

  // The keyring's value for a private name, or the store's error message.
  static std::string InKeyring(std::string_view workspace, std::string_view scope, std::string_view key) {
    auto value = platform::NewSystemCredentialStore()->Read(base::Context::Background(), vault::kRequestSecretsService,
                                                            vault::EntryId(workspace, scope, key));
    return value ? *value : value.error().message;
  }

  static Json ImportParams(std::string_view env_value, Json source) {
    Json pair = Json::Object({{"key", "password"}, {"value", ""}, {"enabled", true}, {"secret", true}});
    Json environment = Json::Object({{"id", "prod"}, {"name", "운영"}, {"values", Json::Array({pair})}});
    Json workspace = Json::Object({{"schema", 1},
                                   {"id", "keyring-ws"},
                                   {"name", "키링 가져오기"},
                                   {"globals", Json::Array()},
                                   {"folders", Json::Array()},
                                   {"requests", Json::Array()},
                                   {"environments", Json::Array({environment})},
                                   {"scriptsEnabled", false}});
    Json secrets = Json::Array({
        Json::Object({{"scope", "prod"}, {"key", "password"}, {"value", std::string(env_value)}}),
        Json::Object({{"scope", ""}, {"key", "apiKey"}, {"value", std::string(kGlobalValue)}}),
    });
    return Json::Object(
        {{"workspace", workspace}, {"secrets", secrets}, {"source", std::move(source)}, {"discardChanges", true}});
  }

  testing::TempDir top_{"corvane-transfer-keyring"};
  std::string root_ = top_.Path("root");
  std::string data_ = top_.Path("data");
};

TEST_F(TransferKeyring, ImportedValuesLiveInTheKeyringAndAFailedImportKeepsThem) {
  ServedCore served(root_, data_);
  ASSERT_TRUE(served.started());
  Json snapshot = served.Result("import_workspace", ImportParams(kOldValue, Json::Object({{"name", "원본"}})));
  EXPECT_EQ(snapshot.Get("secretNames").size(), 2u);
  EXPECT_EQ(InKeyring("keyring-ws", "prod", "password"), kOldValue);
  EXPECT_EQ(InKeyring("keyring-ws", "", "apiKey"), kGlobalValue);

  // The same workspace again, failing once its checks are done: the values
  // in the keyring stay those of the first import.
  fs::create_directories(top_.Path("elsewhere"));
  fs::rename(data_ + "/private-imports", data_ + "/private-imports-kept");
  fs::create_directory_symlink(top_.Path("elsewhere"), data_ + "/private-imports");
  EXPECT_EQ(served.Error("import_workspace", ImportParams(kNewValue, Json("원본"))),
            "개인 원본 폴더는 실제 폴더여야 합니다");
  EXPECT_EQ(InKeyring("keyring-ws", "prod", "password"), kOldValue);

  served.Result("save_workspace", Json::Object({{"directory", "ws"}}));
  served.Result("export_portable", Json::Object({{"path", "portable.json"}}));
  served.Stop();
  // No value reached a file: the workspace folder, the export, the state
  // files, the secret index.
  for (const auto& item : fs::recursive_directory_iterator(top_.path())) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string_view value : {kOldValue, kNewValue, kGlobalValue}) {
      EXPECT_EQ(content.find(value), std::string::npos) << item.path() << " holds " << value;
    }
  }
  EXPECT_TRUE(fs::exists(root_ + "/ws/api-workspace.yaml"));
}

}  // namespace
}  // namespace corvane::app
