// Interrupting a save at each of its steps: a failing operation, a failing
// roll-back, and a process killed outright. Afterwards the folder must load
// as the old or the new document, never as a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/context.h"
#include "base/json_reader.h"
#include "workspace/test_support.h"
#include "workspace/transaction.h"
#include "workspace/workspace.h"

namespace corvane::workspace {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr char kInjected[] = "주입된 실패";

class SaveFaultTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ws_ = Path("ws");
    journal_ = Journal{Path("private/transactions")};
    old_ = Document(4);
    // Changes api-workspace.yaml, environments/e1.yaml, requests/r1.yaml and
    // r2.yaml, removes r3.yaml and adds r5.yaml.
    Json next = old_.With("name", Json("새 이름"));
    next = WithRequest(next, "r1", Json::Object({{"name", "바뀐 요청"}}));
    next = WithRequest(next, "r2", Json::Object({{"url", "https://example.com/changed"}}));
    std::vector<Json> requests;
    for (const auto& r : next.Get("requests").Items()) {
      if (r.Get("id").AsString() != "r3") requests.push_back(r);
    }
    requests.push_back(Request("r5", "새 요청"));
    next = next.With("requests", Json::Array(std::move(requests)));
    Json env = next.Get("environments").Items()[0].With(
        "values", Json::Array({Json::Object({{"key", "host"}, {"value", "dev.example.com"}})}));
    new_ = next.With("environments", Json::Array({env}));
  }

  // A fresh folder holding the old document, loaded.
  Loaded Fresh() {
    fs::remove_all(ws_);
    Files files;
    EXPECT_TRUE(files.Save(base::Context(), ws_, old_));
    auto loaded = Load(ws_);
    EXPECT_TRUE(loaded);
    return *loaded;
  }

  Json LoadedDocument() {
    auto loaded = Load(ws_, journal_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded->document : Json();
  }

  std::string ws_;
  Journal journal_;  // this user's records of the saves it started
  Json old_, new_;
};

TEST_F(SaveFaultTest, AFailingOperationAtAnyStepLeavesTheOldWorkspace) {
  std::size_t k = 1;
  for (;; ++k) {
    Loaded loaded = Fresh();
    Digests baseline = *loaded.files.baseline;
    auto failing = std::make_shared<ScriptedFileSystem>();
    failing->before = [&](const ScriptedFileSystem::Op&, std::size_t n) {
      return n == k ? base::Status(base::Fail(kInjected)) : base::Ok();
    };
    loaded.files.file_system = failing;
    auto saved = loaded.files.Save(base::Context(), ws_, new_);
    if (saved) break;  // k is past the last operation
    const auto& op = failing->ops.at(k - 1);
    SCOPED_TRACE(::testing::Message() << "operation " << k << ": " << op.kind << " " << op.path);
    EXPECT_EQ(saved.error().message, kInjected);
    EXPECT_EQ(LoadedDocument(), old_);
    EXPECT_TRUE(TransactionFolders(ws_).empty());
    EXPECT_EQ(*loaded.files.baseline, baseline);
  }
  // Every kind of step was interrupted at least once.
  auto all = std::make_shared<ScriptedFileSystem>();
  Loaded loaded = Fresh();
  loaded.files.file_system = all;
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws_, new_));
  EXPECT_EQ(k, all->ops.size() + 1);
  for (const char* kind : {"mkdir", "write", "rename", "remove", "sync"}) EXPECT_GT(all->Count(kind), 0u) << kind;
  EXPECT_EQ(LoadedDocument(), new_);
}

TEST_F(SaveFaultTest, AFailedRollBackKeepsTheTransactionFolderAndTheNextLoadFinishesIt) {
  Loaded loaded = Fresh();
  auto failing = std::make_shared<ScriptedFileSystem>();
  std::size_t renames = 0;
  failing->before = [&](const ScriptedFileSystem::Op& op, std::size_t) {
    // The third replacement fails, and so does every rename after it, so the
    // two files already replaced cannot be put back.
    if (op.kind == "rename" && ++renames >= 3) return base::Status(base::Fail(kInjected));
    return base::Ok();
  };
  loaded.files.file_system = failing;
  auto saved = loaded.files.Save(base::Context(), ws_, new_, journal_);
  ASSERT_FALSE(saved);

  auto txns = TransactionFolders(ws_);
  ASSERT_EQ(txns.size(), 1u);
  std::string txn = txns[0];
  EXPECT_EQ(saved.error().message,
            "저장과 원상 복구가 완료되지 않았습니다. 복구 백업을 보관했습니다: " + txn + "/backup: " + kInjected +
                "\nenvironments/e1.yaml 복구: " + kInjected + "\napi-workspace.yaml 복구: " + kInjected);
  auto manifest = base::ReadJson(ReadFile(txn + "/manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Get("directory"), Json(ws_));
  EXPECT_EQ(manifest->Get("changes").size(), 6u);
  EXPECT_TRUE(fs::exists(txn + "/backup/requests/r3.yaml"));
  EXPECT_TRUE(fs::exists(txn + "/backup/api-workspace.yaml"));

  // Once nothing holds it, the next load puts the old files back.
  EXPECT_EQ(LoadedDocument(), old_);
  EXPECT_TRUE(TransactionFolders(ws_).empty());
}

// Runs the save in a child process that is killed with SIGKILL right before
// its k-th file-system operation. Returns false when the save finished first.
bool SaveKilledAt(const std::string& ws, const Json& document, std::size_t k, const Journal& journal) {
  pid_t pid = fork();
  if (pid == 0) {
    auto loaded = Load(ws, journal);
    if (!loaded) _exit(2);
    auto killing = std::make_shared<ScriptedFileSystem>();
    killing->before = [&](const ScriptedFileSystem::Op&, std::size_t n) {
      if (n == k) raise(SIGKILL);
      return base::Ok();
    };
    loaded->files.file_system = killing;
    _exit(loaded->files.Save(base::Context(), ws, document, journal) ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return true;
}

TEST_F(SaveFaultTest, AKilledSaveLoadsAsTheOldOrTheNewWorkspace) {
  std::size_t kills = 0;
  for (std::size_t k = 1;; ++k) {
    Fresh();
    if (!SaveKilledAt(ws_, new_, k, journal_)) break;
    ++kills;
    SCOPED_TRACE(::testing::Message() << "killed before operation " << k);
    Json after = LoadedDocument();
    EXPECT_TRUE(after == old_ || after == new_);
    for (const auto& txn : TransactionFolders(ws_)) EXPECT_FALSE(fs::exists(txn + "/manifest.json")) << txn;
  }
  EXPECT_GT(kills, 10u);
  EXPECT_EQ(LoadedDocument(), new_);
}

TEST_F(SaveFaultTest, ASaveKilledAfterItsLastReplacementLoadsAsTheNewWorkspace) {
  // Every file already holds its new content while the transaction folder is
  // still there (as after a power loss that undid only the folder's removal):
  // the save had committed, and the next load must not undo it.
  std::size_t after_last_rename = 0;
  {
    auto probe = std::make_shared<ScriptedFileSystem>();
    Loaded loaded = Fresh();
    loaded.files.file_system = probe;
    ASSERT_TRUE(loaded.files.Save(base::Context(), ws_, new_));
    for (std::size_t i = 0; i < probe->ops.size(); ++i) {
      if (probe->ops[i].kind == "rename") after_last_rename = i + 2;
    }
  }
  Fresh();
  ASSERT_TRUE(SaveKilledAt(ws_, new_, after_last_rename, journal_));
  ASSERT_EQ(TransactionFolders(ws_).size(), 1u);
  EXPECT_EQ(LoadedDocument(), new_);
  for (const auto& txn : TransactionFolders(ws_)) EXPECT_FALSE(fs::exists(txn + "/manifest.json")) << txn;
}

TEST_F(SaveFaultTest, AnInterruptedSaveIsLeftAloneWhenOthersChangedItsFilesOrItIsStillRunning) {
  // Killed after replacing api-workspace.yaml (the first rename).
  Fresh();
  std::size_t second_rename = 0;
  {
    auto probe = std::make_shared<ScriptedFileSystem>();
    Loaded loaded = Fresh();
    loaded.files.file_system = probe;
    ASSERT_TRUE(loaded.files.Save(base::Context(), ws_, new_));
    std::size_t renames = 0;
    for (std::size_t i = 0; i < probe->ops.size() && !second_rename; ++i) {
      if (probe->ops[i].kind == "rename" && ++renames == 2) second_rename = i + 1;
    }
  }
  Fresh();
  ASSERT_TRUE(SaveKilledAt(ws_, new_, second_rename, journal_));
  auto txns = TransactionFolders(ws_);
  ASSERT_EQ(txns.size(), 1u);

  // While a save holds its transaction, a load does not touch it.
  {
    auto held = TransactionLock::Acquire(txns[0], false);
    ASSERT_TRUE(held);
    auto loaded = Load(ws_, journal_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->document.Get("name"), Json("새 이름"));
    EXPECT_EQ(TransactionFolders(ws_).size(), 1u);
  }

  // A file changed by someone else after the interruption: nobody can tell
  // which content is wanted, so everything stays for a person to decide.
  std::string edited = ReadFile(ws_ + "/api-workspace.yaml") + "note: 손으로 고침\n";
  WriteFile(ws_ + "/api-workspace.yaml", edited);
  auto loaded = Load(ws_, journal_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->notice, "중단된 저장을 자동으로 되돌릴 수 없어 그대로 두었습니다: " +
                                fs::path(txns[0]).filename().string() + ". backup 폴더를 확인한 뒤 직접 정리하세요");
  EXPECT_EQ(ReadFile(ws_ + "/api-workspace.yaml"), edited);
  ASSERT_EQ(TransactionFolders(ws_).size(), 1u);
  EXPECT_TRUE(fs::exists(txns[0] + "/manifest.json"));
}

}  // namespace
}  // namespace corvane::workspace
