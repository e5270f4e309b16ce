// The Secret Service credential store and the vault over it, against a real
// gnome-keyring (suite KeyringStore) and against a session without any
// Secret Service (suite NoKeyring). Run through run-under-keyring.sh,
// which provides a private D-Bus session and home folder; without it every
// test skips, so the developer's own keyring is never written.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.h"
#include "vault/vault.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::CredentialStore;

// One default context shared by every call that is not testing cancellation.
const base::Context kBackground;

// False when the variable is unset, so a plain test run skips every fixture.
bool ModeIs(const char* mode) {
  const char* value = std::getenv("CORVANE_KEYRING_TEST");
  return value != nullptr && std::string(value) == mode;
}

// HOME points at the throw-away home the run script provides, never the developer's own.
fs::path Home() { return fs::path(std::getenv("HOME")); }

// A fresh folder under the throw-away home for one test's index file.
fs::path NewFolder(const std::string& name) {
  // Earlier contents are removed first, so a previous run's index cannot make a test pass or fail.
  fs::path folder = Home() / "corvane-data" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Whether text occurs in any file under folder.
bool AnyFileContains(const fs::path& folder, const std::string& text) {
  // Files are read whole in binary mode, so the search also finds text inside non-text files.
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

// The store is created only after the mode check, so a skipped test never touches any keyring.
class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ModeIs("keyring")) GTEST_SKIP() << "needs run-under-keyring.sh keyring";
    store_ = platform::NewSystemCredentialStore();
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(KeyringStore, WriteReadOverwriteDelete) {
  // A value with an embedded NUL, Korean UTF-8 and 2500 filler bytes checks that values are kept
  // as raw bytes.
  const std::string binary = std::string("a\0b ", 4) + "한국어 토큰 " + std::string(2500, 'x');
  ASSERT_LE(binary.size(), platform::kMaxCredentialValueBytes);
  // Reading before any write must report not-found, distinct from other failures.
  auto missing = store_->Read(kBackground, "corvane test", "user-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, platform::kCredentialNotFound) << missing.error().message;

  // The second write replaces the first, and the later read must see only the binary value.
  ASSERT_TRUE(store_->Write(kBackground, "corvane test", "user-1", "first"));
  ASSERT_TRUE(store_->Write(kBackground, "corvane test", "user-1", binary));
  // The same user under another service is a separate item that the later delete must not touch.
  ASSERT_TRUE(store_->Write(kBackground, "corvane test other", "user-1", "other service"));
  ASSERT_TRUE(store_->Write(kBackground, "corvane test", "user-2", ""));
  EXPECT_EQ(store_->Read(kBackground, "corvane test", "user-1").value(), binary);
  EXPECT_EQ(store_->Read(kBackground, "corvane test other", "user-1").value(), "other service");
  EXPECT_EQ(store_->Read(kBackground, "corvane test", "user-2").value(), "");

  // The second delete of the same item reports not-found rather than success.
  ASSERT_TRUE(store_->Delete(kBackground, "corvane test", "user-1"));
  EXPECT_EQ(store_->Read(kBackground, "corvane test", "user-1").error().code, platform::kCredentialNotFound);
  EXPECT_EQ(store_->Delete(kBackground, "corvane test", "user-1").error().code, platform::kCredentialNotFound);
  EXPECT_EQ(store_->Read(kBackground, "corvane test other", "user-1").value(), "other service");

  EXPECT_EQ(store_->Write(kBackground, "corvane test", "user-1", std::string(2561, 'x')).error().code,
            platform::kCredentialTooLong);

  // The context is cancelled before the call, so even an item that exists must not be returned.
  base::Context cancelled = base::Context::WithCancel(kBackground);
  cancelled.Cancel();
  EXPECT_EQ(store_->Read(cancelled, "corvane test other", "user-1").error().code, platform::kCredentialCancelled);
}

// Four threads, each with its own store, write and read back 15 times over three users per thread.
// Each user is rewritten five times. Users are distinct per thread, so a read that returns another
// value means calls interfered.
TEST_F(KeyringStore, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot per thread, so no thread writes another's failure text. The first failure ends that
  // thread's loop.
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto store = platform::NewSystemCredentialStore();
      for (int i = 0; i < 15; ++i) {
        std::string user = "thread-" + std::to_string(t) + "-" + std::to_string(i % 3);
        std::string value = "value-" + std::to_string(t) + "-" + std::to_string(i);
        auto written = store->Write(kBackground, "corvane concurrency", user, value);
        auto read = store->Read(kBackground, "corvane concurrency", user);
        if (!written) {
          failures[t] = written.error().message;
        } else if (!read) {
          failures[t] = read.error().message;
        } else if (*read != value) {
          failures[t] = "read " + *read + " instead of " + value;
        }
        if (!failures[t].empty()) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// The vault is closed at the end of the inner block, so the reopened vault must find everything
// through the index file and the keyring.
TEST_F(KeyringStore, VaultStoresValuesUnderDigestNamesOnly) {
  const fs::path index = NewFolder("vault") / "secret-index.json";
  const std::string workspace = "8d1c2b7e-0000-4000-8000-00000000abcd";
  {
    vault::Vault vault(nullptr, index);  // the operating system's store
    ASSERT_TRUE(vault.Set(kBackground, workspace, "", "apiToken", "tok-VALUE-123"));
    ASSERT_TRUE(vault.Set(kBackground, workspace, "env-1", "apiToken", "env-VALUE-456"));
    ASSERT_TRUE(vault.SetGit(kBackground, "https://git.example/team/api.git", "kim", "git-PASS-789"));
    // A 3000-byte value is refused, and the store's too-long message is wrapped in the vault's own
    // prefix.
    auto too_long = vault.Set(kBackground, workspace, "", "big", std::string(3000, 'v'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message,
              "운영체제 비밀값 저장소에 저장하지 못했습니다: " + std::string(platform::kCredentialValueTooLongMessage));
  }
  vault::Vault reopened(nullptr, index);
  auto values = reopened.Values(kBackground, workspace, "env-1");
  ASSERT_TRUE(values) << values.error().message;
  EXPECT_EQ(values->at("apiToken"), "env-VALUE-456");
  EXPECT_EQ(reopened.Values(kBackground, workspace, "").value().at("apiToken"), "tok-VALUE-123");
  auto git = reopened.Git(kBackground, "https://git.example/team/api.git");
  ASSERT_TRUE(git) << git.error().message;
  EXPECT_EQ(git->username, "kim");
  EXPECT_EQ(git->password, "git-PASS-789");
  // An unknown Git URL is not an error: it yields an empty password.
  EXPECT_EQ(reopened.Git(kBackground, "https://git.example/other.git").value().password, "");

  // What the keyring shows: our items carry the target name as label and
  // only digests as attributes; neither names nor workspace ids in clear.
  GError* error = nullptr;
  // The search lists every item of the credential schema, so items of both vault services are
  // inspected.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>("kiv.corvane.Credential"));
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  int ours = 0;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    gchar* label = secret_item_get_label(item);
    GHashTable* item_attributes = secret_item_get_attributes(item);
    std::string service_name = static_cast<const char*>(g_hash_table_lookup(item_attributes, "service"));
    std::string user = static_cast<const char*>(g_hash_table_lookup(item_attributes, "user"));
    if (service_name == vault::kRequestSecretsService || service_name == vault::kGitService) {
      ++ours;
      EXPECT_EQ(std::string(label), service_name + ":" + user);
      // The user attribute holds a 64-character digest, not the workspace, scope or key name.
      EXPECT_EQ(user.size(), 64u);
      for (const char* clear : {"apiToken", "env-1", "8d1c2b7e", "git.example"}) {
        EXPECT_EQ(std::string(label).find(clear), std::string::npos) << clear;
      }
    }
    g_free(label);
    g_hash_table_unref(item_attributes);
  }
  // Each item reference in the list is released along with the list.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  // Three items: the two request values and the Git login. The too-long value left nothing behind.
  EXPECT_EQ(ours, 3);

  // Neither the index folder nor anything under the home may hold a stored value in readable form.
  EXPECT_FALSE(AnyFileContains(index.parent_path(), "VALUE"));
  EXPECT_FALSE(AnyFileContains(Home(), "tok-VALUE-123")) << "a value was written to disk in clear";
}

// Runs with no session bus at all or with a bus that has no Secret Service. Both must look the
// same to callers.
class NoKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ModeIs("no-bus") && !ModeIs("no-service")) GTEST_SKIP() << "needs run-under-keyring.sh no-bus|no-service";
    store_ = platform::NewSystemCredentialStore();
  }
  // Both the error code and the message prefix are checked, so callers can rely on either.
  static void ExpectUnavailable(const base::Error& error) {
    EXPECT_EQ(error.code, platform::kCredentialStoreUnavailable) << error.message;
    EXPECT_TRUE(error.message.starts_with(platform::kCredentialStoreUnavailableMessage)) << error.message;
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(NoKeyring, EveryCallFailsQuicklyWithTheClearMessage) {
  const auto start = std::chrono::steady_clock::now();
  ExpectUnavailable(store_->Write(kBackground, "corvane test", "u", "secret-PLAIN-1").error());
  ExpectUnavailable(store_->Read(kBackground, "corvane test", "u").error());
  ExpectUnavailable(store_->Delete(kBackground, "corvane test", "u").error());
  // All three calls must fail within ten seconds, rather than waiting on a missing service.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NoKeyring, VaultRefusesAndKeepsNothingInClear) {
  const fs::path folder = NewFolder("absent");
  const fs::path index = folder / "secret-index.json";
  vault::Vault vault(nullptr, index);
  auto set = vault.Set(kBackground, "ws", "", "token", "secret-PLAIN-2");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().code, platform::kCredentialStoreUnavailable);
  EXPECT_TRUE(set.error().message.starts_with("운영체제 비밀값 저장소에 저장하지 못했습니다: " +
                                              std::string(platform::kCredentialStoreUnavailableMessage)))
      << set.error().message;
  // A refused Set records no name and does not even create the index file.
  EXPECT_TRUE(vault.Names("ws").empty());
  EXPECT_FALSE(fs::exists(index));

  ExpectUnavailable(vault.SetGit(kBackground, "https://git.example/r.git", "kim", "secret-PLAIN-3").error());
  // Unreachable is not "nothing stored": the Git service must not go on without credentials silently.
  ExpectUnavailable(vault.Git(kBackground, "https://git.example/r.git").error());

  // An index entry is written by hand, so Values has a listed key to look up and must fail naming
  // that key.
  std::ofstream(index) << R"([{"workspace":"ws","scope":"","key":"token"}])";
  vault::Vault listed(nullptr, index);
  auto values = listed.Values(kBackground, "ws", "");
  ASSERT_FALSE(values);
  EXPECT_TRUE(values.error().message.starts_with("비밀값 token를 읽지 못했습니다: " +
                                                 std::string(platform::kCredentialStoreUnavailableMessage)))
      << values.error().message;

  // Whatever failed, none of the three plain values may remain anywhere under the home.
  EXPECT_FALSE(AnyFileContains(Home(), "secret-PLAIN")) << "a value was kept on disk in clear";
}

}  // namespace
}  // namespace corvane
