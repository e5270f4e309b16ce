// The vault over the in-memory credential store (the real Secret Service runs
// in the keyring integration test) with its index in a real temporary folder.
#include "vault/vault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/credential_store_memory.h"
#include "platform/os_fake.h"
#include "testing/temp_dir.h"

namespace corvane::vault {
namespace {

namespace fs = std::filesystem;
using platform::MemoryCredentialStore;

// A default context, passed to every vault and store call in these tests.
const base::Context kBackground;

// Each test gets a fresh temporary folder. The index's `data` folder is not created here, so the
// vault has to create it itself.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = root_ / "data" / std::string(kIndexFileName);
    store_ = std::make_shared<MemoryCredentialStore>();
  }

  // A second Open on the same store and index behaves like a restart of the program.
  std::unique_ptr<Vault> Open() { return std::make_unique<Vault>(store_, index_); }
  static std::string Slurp(const fs::path& path) { return testing::ReadFile(path.string()); }
  static void Put(const fs::path& path, const std::string& text) { testing::WriteFile(path.string(), text); }

  // dir_ must stay declared before root_, because root_ is initialised from dir_.
  testing::TempDir dir_{"corvane-vault"};
  fs::path root_ = dir_.path();
  fs::path index_;
  std::shared_ptr<MemoryCredentialStore> store_;
};

// Each case checks whether Set is refused with exactly the expected message, or whether the value
// can be read back afterwards.
TEST_F(VaultTest, SetChecksLimitsBeforeTheStore) {
  std::string korean70;
  // Each syllable is 3 bytes in UTF-8. The 201-byte case and this one show that the key limit
  // counts bytes, not characters.
  for (int i = 0; i < 70; ++i) korean70 += "가";  // 210 bytes
  struct Case {
    const char* name;
    std::string workspace;
    std::string key;
    std::string value;
    std::string message_prefix;  // empty: stored
  };
  const std::string limits(kLimitsMessage);
  const std::string store_refused = "운영체제 비밀값 저장소에 저장하지 못했습니다: ";
  // The vault accepts values up to 4000 bytes. The memory store accepts 2560 and refuses 4000, so
  // only the 4000-byte case reaches the store's own message.
  const Case cases[] = {
      {"key of 200 bytes", "ws", std::string(200, 'k'), "v", ""},
      {"key of 201 bytes", "ws", std::string(201, 'k'), "v", limits},
      {"70 Korean syllables", "ws", korean70, "v", limits},
      {"empty key", "ws", "", "v", limits},
      {"empty workspace", "", "k", "v", limits},
      {"empty value", "ws", "k", "", ""},
      {"value the store takes", "ws", "k", std::string(2560, 'v'), ""},
      {"value the store refuses", "ws", "k", std::string(4000, 'v'),
       store_refused + std::string(platform::kCredentialValueTooLongMessage)},
      {"value over the vault's limit", "ws", "k", std::string(4001, 'v'), limits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the index is reset between cases. store_ keeps earlier values, but Names reads the
    // index, so they do not show.
    fs::remove_all(index_);
    auto vault = Open();
    auto set = vault->Set(kBackground, c.workspace, "", c.key, c.value);
    if (c.message_prefix.empty()) {
      ASSERT_TRUE(set) << set.error().message;
      EXPECT_EQ(vault->Values(kBackground, c.workspace, "").value().at(c.key), c.value);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.message_prefix);
      // A refused Set must not list the name.
      EXPECT_TRUE(vault->Names(c.workspace).empty());
    }
  }
}

TEST_F(VaultTest, SetKeepsOneEntryPerNameAndNoValueOnDisk) {
  auto vault = Open();
  // Opening a vault writes nothing to disk.
  EXPECT_FALSE(fs::exists(index_)) << "nothing is written before the first Set";
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "apiToken", "first-value-1111"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "env", "password", "pw-value-2222"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "apiToken", "second-value-3333"));
  ASSERT_TRUE(vault->Set(kBackground, "other", "", "apiToken", "other-value-4444"));

  // Setting apiToken again replaces its value but keeps its first place in the list. The "other"
  // workspace does not appear.
  const std::vector<Entry> expected = {{"ws", "", "apiToken"}, {"ws", "env", "password"}};
  EXPECT_EQ(vault->Names("ws"), expected);
  EXPECT_EQ(vault->Values(kBackground, "ws", "").value().at("apiToken"), "second-value-3333");
  EXPECT_EQ(base::WriteJson(vault->NamesJson("ws")),
            R"([{"key":"apiToken","scope":"","workspace":"ws"},{"key":"password","scope":"env","workspace":"ws"}])");

  struct stat info {};
  ASSERT_EQ(::stat(index_.c_str(), &info), 0);
  // The index file is readable by its owner only, and its folder is private too.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(index_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder the vault creates is private";
  const std::string index_text = Slurp(index_);
  EXPECT_NE(index_text.find("\"apiToken\""), std::string::npos);
  // The index holds names only, never any stored value.
  for (const char* value : {"first-value", "pw-value", "second-value", "other-value"}) {
    EXPECT_EQ(index_text.find(value), std::string::npos) << value;
  }
  // Each store entry uses the request service and a 64-character id instead of the readable key.
  for (const auto& [service, user] : store_->Names()) {
    EXPECT_EQ(service, kRequestSecretsService);
    EXPECT_EQ(user.size(), 64u);
    EXPECT_EQ(user.find("apiToken"), std::string::npos);
  }
  // Three entries, because ws/apiToken was overwritten under the same id and other/apiToken has an
  // id of its own.
  EXPECT_EQ(store_->Names().size(), 3u);
  // Pins the id so that any change to EntryId's derivation shows up here. The stored values are
  // found through this id.
  EXPECT_EQ(EntryId("ws", "", "apiToken"), "c7e7c5fbb1a3669002c9b4eb3afebeb1221310052c346f9b1dde44d06a43f38a");

  // A new vault on the same files sees the same names in the same order.
  auto reopened = Open();
  EXPECT_EQ(reopened->Names("ws"), expected);
  EXPECT_EQ(reopened->Values(kBackground, "ws", "env").value().at("password"), "pw-value-2222");
}

// A value stored for a scope overrides the workspace-wide value of the same key. Scope "" gets
// only workspace-wide values.
TEST_F(VaultTest, ValuesOverlayTheScopeOnWorkspaceWideValues) {
  auto vault = Open();
  ASSERT_TRUE(vault->Set(kBackground, "ws", "env-a", "host", "a.example"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "host", "default.example"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "t-1"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "env-b", "token", "t-b"));
  ASSERT_TRUE(vault->Set(kBackground, "other", "env-a", "host", "other.example"));

  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(vault->Values(kBackground, "ws", "").value(), (Map{{"host", "default.example"}, {"token", "t-1"}}));
  EXPECT_EQ(vault->Values(kBackground, "ws", "env-a").value(), (Map{{"host", "a.example"}, {"token", "t-1"}}));
  EXPECT_EQ(vault->Values(kBackground, "ws", "env-b").value(), (Map{{"host", "default.example"}, {"token", "t-b"}}));
  // An unknown workspace gives an empty map, not an error.
  EXPECT_TRUE(vault->Values(kBackground, "nobody", "env-a").value().empty());
}

TEST_F(VaultTest, ValuesFailWhenAnyStoredValueCannotBeRead) {
  auto vault = Open();
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "t"));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "gone", "g"));
  // The value is removed behind the vault's back, while the index still lists "gone".
  ASSERT_TRUE(store_->Delete(kBackground, kRequestSecretsService, EntryId("ws", "", "gone")));
  auto values = vault->Values(kBackground, "ws", "");
  ASSERT_FALSE(values);
  // One unreadable value fails the whole call, and the message names its key.
  EXPECT_EQ(values.error().message, "비밀값 gone를 읽지 못했습니다: 비밀값 저장소에 항목이 없습니다");

  // From here on, every store call fails.
  store_->FailWith(platform::CredentialStoreUnavailableError("no bus"));
  values = vault->Values(kBackground, "ws", "");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().code, platform::kCredentialStoreUnavailable);
  // token is listed first, so it is the first read to fail. Its message carries the store's text
  // with the detail in parentheses.
  EXPECT_EQ(values.error().message, "비밀값 token를 읽지 못했습니다: " +
                                        std::string(platform::kCredentialStoreUnavailableMessage) + " (no bus)");
}

// The store is written before the index, so a refused store write leaves the index and the names
// untouched.
TEST_F(VaultTest, StoreFailureChangesNothing) {
  auto vault = Open();
  store_->FailWith(platform::CredentialStoreUnavailableError(""));
  auto set = vault->Set(kBackground, "ws", "", "token", "t");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "운영체제 비밀값 저장소에 저장하지 못했습니다: " +
                                     std::string(platform::kCredentialStoreUnavailableMessage));
  EXPECT_TRUE(vault->Names("ws").empty());
  EXPECT_FALSE(fs::exists(index_));
}

TEST_F(VaultTest, IndexWriteFailureKeepsTheValueAndRetriesTheIndex) {
  auto vault = Open();
  // A non-empty folder at the index path makes the index write fail.
  fs::create_directories(index_ / "blocker");  // a folder where the file goes
  auto set = vault->Set(kBackground, "ws", "", "first", "1");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().message.starts_with("비밀값 목록을 저장하지 못했습니다: ")) << set.error().message;
  // The value stays stored and its name listed in memory even though the index was not saved.
  EXPECT_EQ(vault->Values(kBackground, "ws", "").value().at("first"), "1");
  EXPECT_EQ(vault->Names("ws").size(), 1u);
  // No temporary file is left behind by the failed write.
  for (const auto& item : fs::directory_iterator(index_.parent_path())) {
    EXPECT_NE(item.path().extension(), ".tmp") << item.path();
  }

  fs::remove_all(index_);
  // The name is already listed in memory, but the index file lacks it, so the file is written
  // again.
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "first", "1"));  // same name: still rewrites the index
  EXPECT_EQ(Open()->Names("ws"), (std::vector<Entry>{{"ws", "", "first"}}));
}

// Setting a name that is already listed still restores it in the file when
// the file lost it: removed, or rewritten by another process that shares the
// index without knowing the name. Otherwise the next start forgets the name
// and runs stop using its stored value.
TEST_F(VaultTest, SettingAListedNameRestoresItInTheIndexFile) {
  auto vault = Open();
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "1"));

  // The file loses the name while the vault still lists it in memory.
  fs::remove(index_);
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "2"));
  auto restarted = Open();
  EXPECT_EQ(restarted->Names("ws"), (std::vector<Entry>{{"ws", "", "token"}}));
  EXPECT_EQ(restarted->Values(kBackground, "ws", "").value().at("token"), "2");

  // Another process rewrote the file with only its own name.
  auto other = std::make_unique<Vault>(store_, root_ / "elsewhere.json");
  ASSERT_TRUE(other->Set(kBackground, "ws", "env", "other", "x"));
  // The index now holds only ws/env/other.
  fs::copy_file(root_ / "elsewhere.json", index_, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "3"));
  // The Set merges the names: token keeps its place and the name found in the file is added after
  // it.
  EXPECT_EQ(Open()->Names("ws"), (std::vector<Entry>{{"ws", "", "token"}, {"ws", "env", "other"}}));
  // The running vault has also picked up the name it learned from the file.
  EXPECT_EQ(vault->Names("ws").size(), 2u);

  // A file that already holds every name is left alone.
  auto before = fs::last_write_time(index_);
  // The pause lets a rewrite show up as a new modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "4"));
  EXPECT_EQ(fs::last_write_time(index_), before);
}

// The index file gets the workspace save's fault tests: its write fails, or
// the process is killed right before it. The file then holds the old names
// or the new ones, never a mix, never a stray temporary file.
TEST_F(VaultTest, AFailedOrInterruptedIndexWriteLeavesTheOldOrTheNewIndex) {
  using platform::ScriptedOs;
  const std::vector<Entry> old_names{{"ws", "", "first"}};
  const std::vector<Entry> new_names{{"ws", "", "first"}, {"ws", "", "second"}};
  // The scripted OS records each disk operation and calls `before` ahead of each one.
  auto disk = std::make_shared<ScriptedOs>();
  auto vault = std::make_unique<Vault>(store_, index_, disk);
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "first", "1"));
  // Clears the log so that only the next Set's operations are counted.
  disk->ops.clear();
  disk->before = [](const ScriptedOs::Op&, std::size_t) { return base::Status(base::Fail("디스크 오류(시험)")); };
  auto failed = vault->Set(kBackground, "ws", "", "second", "2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "비밀값 목록을 저장하지 못했습니다: 디스크 오류(시험)");
  // The index is saved in one atomic step, which is the only operation attempted.
  ASSERT_EQ(disk->ops.size(), 1u);
  EXPECT_EQ(disk->ops[0].kind, "atomic");
  EXPECT_EQ(Open()->Names("ws"), old_names);
  EXPECT_EQ(vault->Values(kBackground, "ws", "").value().at("second"), "2") << "the value is stored regardless";
  disk->before = nullptr;
  // "first" is already listed, but the file lacks "second", so this Set writes it.
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "first", "1"));  // any later Set writes the missing name
  EXPECT_EQ(Open()->Names("ws"), new_names);

  fs::remove(index_);
  // A fresh vault recreates the index with "first" only.
  ASSERT_TRUE(Open()->Set(kBackground, "ws", "", "first", "1"));
  // The child has its own copy of the memory store, so its store write does not reach the parent.
  // Only the index file on disk is shared.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto killing = std::make_shared<ScriptedOs>();
    // Kills the child before its first disk operation. _exit is reached only if no operation ran.
    killing->before = [](const ScriptedOs::Op&, std::size_t) {
      ::raise(SIGKILL);
      return base::Ok();
    };
    (void)Vault(store_, index_, killing).Set(kBackground, "ws", "", "second", "2");  // killed inside
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A death by signal confirms that the kill happened inside Set.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Open()->Names("ws"), old_names);
  // Only the index itself, a `.json` file, may remain. Any leftover temporary file would fail
  // here.
  for (const auto& item : fs::directory_iterator(index_.parent_path())) {
    EXPECT_EQ(item.path().extension(), ".json") << item.path();
  }
}

// An index that exists but cannot be read is never treated as empty: it is
// reported, kept byte for byte, and not rewritten until it reads again.
TEST_F(VaultTest, BrokenIndexIsKeptReportedAndProtected) {
  // Each case leaves an index that exists but cannot be used, either as a file or as a folder.
  struct Case {
    const char* name;
    std::string content;  // empty: a folder stands at the index path
  };
  const Case cases[] = {
      {"invalid JSON", "[{\"workspace\":\"ws\",\"key\":\"tok"},
      {"not a list", R"({"workspace":"ws","key":"token"})"},
      {"a field of the wrong kind", R"([{"workspace":"ws","key":["token"]}])"},
      {"a folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(index_);
    if (c.content.empty()) {
      fs::create_directories(index_);
    } else {
      Put(index_, c.content);
    }
    auto vault = Open();
    EXPECT_TRUE(vault->Names("ws").empty());
    // The reported problem names the index path.
    EXPECT_NE(vault->IndexProblem().find(index_.string()), std::string::npos) << vault->IndexProblem();

    // Counts store calls so the test can check that Set reaches no store at all.
    const std::size_t calls = store_->calls();
    auto set = vault->Set(kBackground, "ws", "", "new", "v");
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find(vault->IndexProblem()), std::string::npos) << set.error().message;
    EXPECT_EQ(store_->calls(), calls) << "nothing is stored while the index is broken";
    if (!c.content.empty()) {
      // The broken file is left exactly as it was.
      EXPECT_EQ(Slurp(index_), c.content);
    }
    // Values still succeeds, with no names to read.
    EXPECT_TRUE(vault->Values(kBackground, "ws", "").value().empty());
  }

  // Repaired by the user: the next Set reads it again and keeps its names.
  auto vault = Open();
  fs::remove_all(index_);
  Put(index_, R"([{"workspace":"ws","scope":"","key":"kept"}])");
  // Set reads the repaired file again, clears the problem and appends the new name after the kept
  // one.
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "new", "v"));
  EXPECT_EQ(vault->IndexProblem(), "");
  EXPECT_EQ(Open()->Names("ws"), (std::vector<Entry>{{"ws", "", "kept"}, {"ws", "", "new"}}));
}

TEST_F(VaultTest, BrokenIndexMovedAwayCountsAsResolved) {
  Put(index_, "garbage");
  auto vault = Open();
  ASSERT_FALSE(vault->IndexProblem().empty());
  fs::rename(index_, root_ / "saved-aside.json");
  // A missing index counts as empty, so Set succeeds.
  ASSERT_TRUE(vault->Set(kBackground, "ws", "", "token", "t"));
  EXPECT_EQ(vault->IndexProblem(), "");
  EXPECT_EQ(vault->Names("ws"), (std::vector<Entry>{{"ws", "", "token"}}));
  // The moved-away file is not touched.
  EXPECT_EQ(Slurp(root_ / "saved-aside.json"), "garbage");
}

TEST_F(VaultTest, GitCredentials) {
  auto vault = Open();
  // An unknown URL gives success with an empty username and password.
  auto none = vault->Git(kBackground, "https://git.example/repo.git");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->username, "");
  EXPECT_EQ(none->password, "");

  ASSERT_TRUE(vault->SetGit(kBackground, "https://git.example/repo.git", "kim", "p<&>\"w"));
  ASSERT_TRUE(vault->SetGit(kBackground, "https://other.example/x.git", "lee", "x"));
  auto got = vault->Git(kBackground, "https://git.example/repo.git");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->username, "kim");
  EXPECT_EQ(got->password, "p<&>\"w");
  // Git credentials go straight to the store without writing the index.
  EXPECT_FALSE(fs::exists(index_)) << "Git credentials have no index entries";
  EXPECT_EQ(store_->Read(kBackground, kGitService, EntryId("https://git.example/repo.git", "", "")).value(),
            R"({"password":"p\u003c\u0026\u003e\"w","username":"kim"})");

  // The JSON text is bounded at 4000 bytes; "<" is written as a 6-byte escape.
  EXPECT_EQ(vault->SetGit(kBackground, "u", "", std::string(700, '<')).error().message, kGitTooLongMessage);
  // About 3000 bytes of JSON passes the vault's check but is refused by the memory store, and its
  // code comes through.
  EXPECT_EQ(vault->SetGit(kBackground, "u", "", std::string(3000, 'p')).error().code,
            platform::kCredentialTooLong);  // under the vault's bound, over the store's

  ASSERT_TRUE(store_->Write(kBackground, kGitService, EntryId("bad", "", ""), "not json"));
  // A stored value that is not JSON makes Git fail.
  EXPECT_FALSE(vault->Git(kBackground, "bad"));
  store_->FailWith(platform::CredentialStoreUnavailableError(""));
  EXPECT_EQ(vault->Git(kBackground, "https://git.example/repo.git").error().code,
            platform::kCredentialStoreUnavailable);
}

// A store call that waits (a keyring prompt, a hung D-Bus peer) must not hold
// up readers of the names: the core reads them under its state lock.
class WaitingStore final : public platform::CredentialStore {
 public:
  // entered is fulfilled when DoWrite starts, and release blocks it until the test lets it go.
  // Each promise can be set once, so this store can serve only one write.
  std::promise<void> entered;
  std::promise<void> release;

 protected:
  // Every read succeeds, so Values works for any listed name.
  base::Result<std::string> DoRead(const base::Context&, std::string_view, std::string_view) override {
    return std::string("value");
  }
  base::Status DoWrite(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    entered.set_value();
    release.get_future().wait();
    return base::Ok();
  }
  base::Status DoDelete(const base::Context&, std::string_view, std::string_view) override { return base::Ok(); }
};

TEST_F(VaultTest, ReadersDoNotWaitForTheStore) {
  // The index lists "old" before the vault opens.
  Put(index_, R"([{"workspace":"ws","scope":"","key":"old"}])");
  auto store = std::make_shared<WaitingStore>();
  Vault vault(store, index_);
  auto writer = std::async(std::launch::async, [&] { return vault.Set(kBackground, "ws", "", "new", "v"); });
  // Waits until the writer is blocked inside the store.
  store->entered.get_future().wait();

  auto reader = std::async(std::launch::async, [&] {
    return std::make_pair(vault.Names("ws").size(), vault.Values(kBackground, "ws", "").value().size());
  });
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "Names or Values waited for a store write";
  // The reader sees only "old", because "new" is listed only after the store write returns.
  EXPECT_EQ(reader.get(), std::make_pair(std::size_t{1}, std::size_t{1}));
  EXPECT_EQ(vault.IndexProblem(), "");

  store->release.set_value();
  ASSERT_TRUE(writer.get());
  // Once released, the writer finishes and lists the second name.
  EXPECT_EQ(vault.Names("ws").size(), 2u);
}

}  // namespace
}  // namespace corvane::vault
