/*
 * Drives Files::Save against real scratch folders and checks the files, modes and errors it leaves
 * behind. Most tests bind a Files through Saved, which writes Document() and loads it back so that
 * the binding carries a baseline. They then save a changed document through that binding. A
 * ScriptedFileSystem set as file_system records each operation, and its before hook lets a test
 * read the transaction folder or act as an outside program at a chosen step. Snapshot compares
 * whole folders byte for byte to show that a refused save wrote nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/context.h"
#include "workspace/folder.h"
#include "workspace/test_support.h"
#include "workspace/transaction.h"
#include "workspace/workspace.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// This is what Gitignore yields from empty text. Each missing pattern is appended wrapped in
// newlines, so "" first becomes "\n.env\n". The next pattern, not found in the wrapped text, adds
// "\n.env.*\n", which leaves a blank line between every pair.
constexpr char kFullGitignore[] = "\n.env\n\n.env.*\n\n*.local.yaml\n\n.corvane-txn-*\n\n.DS_Store\n";

// umask can only be read by setting it, so this sets 0 and at once puts the old value back. Tests
// compare modes against 0666 or 0777 with these bits cleared.
unsigned Umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// Every file under `folder` (relative name -> bytes), transaction folders included.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  // Walks into transaction folders too, so one left behind by a refused save shows up as a
  // difference.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFile(e.path().string());
  }
  return out;
}

class SaveTest : public ScratchTest {
 protected:
  // Saves Document() into `ws` and returns the loaded binding.
  Loaded Saved(const std::string& ws, const Json& document = Document()) {
    Files files;
    auto saved = files.Save(base::Context(), ws, document);
    EXPECT_TRUE(saved) << saved.error().message;
    auto loaded = Load(ws);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : Loaded{};
  }

  std::string SaveError(Files& files, const std::string& ws, const Json& document) {
    auto saved = files.Save(base::Context(), ws, document);
    EXPECT_FALSE(saved);
    // Returns an empty string when the save unexpectedly succeeds, so the caller's message
    // comparison fails instead of reading error() from a success.
    return saved ? std::string() : saved.error().message;
  }
};

TEST_F(SaveTest, FirstSaveWritesEveryFileWithTheUsersModes) {
  // The folder does not exist yet; the path overload of Save creates it along with its parents.
  std::string ws = Path("new/deeper");
  Files files;
  ASSERT_TRUE(files.Save(base::Context(), ws, Document()));
  EXPECT_EQ(files.directory, ws);
  auto scan = Scan(*platform::OpenFolder(ws));
  ASSERT_TRUE(scan && files.baseline);
  EXPECT_EQ(*files.baseline, *scan);
  std::vector<std::string> names;
  // Scan returns an ordered map, so names come in byte order and .gitignore, starting with '.',
  // sorts first.
  for (const auto& [name, digest] : *scan) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "api-workspace.yaml", "environments/e1.yaml",
                                             "folders/f1.yaml", "requests/r1.yaml", "requests/r2.yaml",
                                             "requests/r3.yaml"}));
  EXPECT_EQ(ReadFile(ws + "/.gitignore"), kFullGitignore);
  EXPECT_TRUE(TransactionFolders(ws).empty());
  // Shared files: the user's default modes, not owner-only.
  EXPECT_EQ(ModeOf(ws + "/requests/r1.yaml"), 0666 & ~Umask());
  EXPECT_EQ(ModeOf(ws + "/requests"), 0777 & ~Umask());
  EXPECT_EQ(ModeOf(ws), 0777 & ~Umask());

  auto loaded = Load(ws);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->document, Document());
  EXPECT_EQ(*loaded->files.baseline, *files.baseline);
}

TEST_F(SaveTest, WritesOnlyTheFilesThatChange) {
  std::string ws = Path("ws");
  Loaded loaded = Saved(ws);
  auto recorder = std::make_shared<ScriptedFileSystem>();
  loaded.files.file_system = recorder;
  struct stat r1_before;
  ASSERT_EQ(lstat((ws + "/requests/r1.yaml").c_str(), &r1_before), 0);

  // No change: a transaction folder comes and goes, no workspace file is written.
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws, loaded.document));
  // Prepare skips every file whose digest matches, so nothing is renamed or removed. Create still
  // makes the transaction folder, hence at least one mkdir.
  EXPECT_EQ(recorder->Count("rename") + recorder->Count("remove"), 0u);
  EXPECT_GE(recorder->Count("mkdir"), 1u);
  EXPECT_TRUE(TransactionFolders(ws).empty());

  // One request changed: one file replaced, and its folder flushed after.
  recorder->ops.clear();
  Json changed = WithRequest(loaded.document, "r2", Json::Object({{"url", "https://example.com/v2"}}));
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws, changed));
  std::vector<std::string> renamed;
  std::size_t rename_at = 0, sync_at = 0;
  for (std::size_t i = 0; i < recorder->ops.size(); ++i) {
    const auto& op = recorder->ops[i];
    if (op.kind == "rename") renamed.push_back(op.to), rename_at = i;
    if (op.kind == "sync" && op.path == ws + "/requests") sync_at = i;
  }
  EXPECT_EQ(renamed, std::vector<std::string>{ws + "/requests/r2.yaml"});
  // Apply renames every change before it calls SyncFolders, so the flush of the requests folder
  // comes after the rename.
  EXPECT_GT(sync_at, rename_at);
  struct stat st;
  lstat((ws + "/requests/r1.yaml").c_str(), &st);
  // An unchanged inode shows that r1 was neither rewritten nor replaced by a rename.
  EXPECT_EQ(st.st_ino, r1_before.st_ino);
  EXPECT_EQ(Load(ws)->document, changed);
}

TEST_F(SaveTest, KeepsTheModeOfReplacedFilesAndTheTransactionPrivate) {
  std::string ws = Path("ws");
  Loaded loaded = Saved(ws);
  // Group-writable, which the umask would strip from a new file.
  mode_t old_umask = umask(022);
  ASSERT_EQ(chmod((ws + "/requests/r1.yaml").c_str(), 0664), 0);
  loaded = *Load(ws);
  auto recorder = std::make_shared<ScriptedFileSystem>();
  unsigned txn_mode = 0;
  recorder->before = [&](const ScriptedFileSystem::Op& op, std::size_t) {
    // The first write is the staging of a file in Prepare, which runs after Create has made the
    // transaction folder, so the folder can be examined here.
    if (op.kind == "write" && txn_mode == 0) txn_mode = ModeOf(TransactionFolders(ws).at(0));
    return base::Ok();
  };
  loaded.files.file_system = recorder;
  Json changed = WithRequest(loaded.document, "r1", Json::Object({{"name", "바뀐 이름"}}));
  changed = changed.With("requests", changed.Get("requests").Append(Request("r4", "새 요청")));
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws, changed));
  // Prepare reads the existing mode and stages with ModeBits::kExact, so the group write bit
  // survives. The new r4 gets the umask-reduced default.
  EXPECT_EQ(ModeOf(ws + "/requests/r1.yaml"), 0664u);
  EXPECT_EQ(ModeOf(ws + "/requests/r4.yaml"), 0644u);
  EXPECT_EQ(txn_mode, 0700u);
  umask(old_umask);
}

TEST_F(SaveTest, GitignoreKeepsItsLinesAndGainsMissingPatternsOnce) {
  std::string ws = Path("ws");
  // The line ends are CRLF. Gitignore looks for "\n.env\n", which "\n.env\r\n" does not contain,
  // so .env is appended again along with the other four patterns.
  WriteFile(ws + "/.gitignore", "node_modules\r\n.env\r\n");
  Files files;
  ASSERT_TRUE(files.Save(base::Context(), ws, Document()));
  EXPECT_EQ(ReadFile(ws + "/.gitignore"), std::string("node_modules\r\n.env\r\n") + kFullGitignore);
  auto recorder = std::make_shared<ScriptedFileSystem>();
  files.file_system = recorder;
  ASSERT_TRUE(files.Save(base::Context(), ws, Document()));
  // The second save builds the same bytes from the extended file, so its digest matches and
  // nothing is replaced.
  EXPECT_EQ(recorder->Count("rename"), 0u);

  ws = Path("complete");
  // There is no trailing newline. Gitignore wraps the text in newlines before searching, so the
  // first and last lines still count as present and nothing is added.
  WriteFile(ws + "/.gitignore", ".DS_Store\n.env\n.env.*\n*.local.yaml\n.corvane-txn-*");
  files = Files{};
  ASSERT_TRUE(files.Save(base::Context(), ws, Document()));
  EXPECT_EQ(ReadFile(ws + "/.gitignore"), ".DS_Store\n.env\n.env.*\n*.local.yaml\n.corvane-txn-*");
}

TEST_F(SaveTest, DeletingARequestDeletesItsFileAndTheManifestSaysSo) {
  std::string ws = Path("ws");
  Loaded loaded = Saved(ws);
  std::string old_r3 = ReadFile(ws + "/requests/r3.yaml");
  std::string manifest, backup;
  auto recorder = std::make_shared<ScriptedFileSystem>();
  // The manifest and backups are written in Prepare, and the transaction folder is gone once the
  // save ends. They are therefore read just before the remove in Apply.
  recorder->before = [&](const ScriptedFileSystem::Op& op, std::size_t) {
    if (op.kind == "remove") {
      std::string txn = TransactionFolders(ws).at(0);
      manifest = ReadFile(txn + "/manifest.json");
      backup = ReadFile(txn + "/backup/requests/r3.yaml");
    }
    return base::Ok();
  };
  loaded.files.file_system = recorder;
  Json fewer = loaded.document.With(
      "requests", Json::Array({loaded.document.Get("requests").Items()[0], loaded.document.Get("requests").Items()[1]}));
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws, fewer));
  EXPECT_FALSE(fs::exists(ws + "/requests/r3.yaml"));
  EXPECT_EQ(backup, old_r3);
  // Only r3 is a change. As a removal it has no desired digest, so the manifest records just its
  // original digest, with the keys in byte order.
  EXPECT_EQ(manifest, "{\n"
                      "  \"changes\": [\n"
                      "    {\n"
                      "      \"existed\": true,\n"
                      "      \"originalDigest\": \"" + Digest(old_r3) + "\",\n"
                      "      \"path\": \"requests/r3.yaml\",\n"
                      "      \"removed\": true\n"
                      "    }\n"
                      "  ],\n"
                      "  \"directory\": \"" + ws + "\",\n"
                      "  \"schema\": 1\n"
                      "}");
  EXPECT_FALSE(loaded.files.baseline->contains("requests/r3.yaml"));
}

TEST_F(SaveTest, RefusesChangesMadeByOtherProgramsSinceTheLoad) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> outside;
  } cases[] = {
      {"edited", [](const std::string& ws) { WriteFile(ws + "/requests/r1.yaml", ReadFile(ws + "/requests/r1.yaml") + "x: 1\n"); }},
      {"added", [](const std::string& ws) { WriteFile(ws + "/requests/r9.yaml", *WriteYaml(Request("r9", "밖"))); }},
      {"removed", [](const std::string& ws) { fs::remove(ws + "/requests/r2.yaml"); }},
      {"gitignore", [](const std::string& ws) { WriteFile(ws + "/.gitignore", "other\n"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string ws = Path("ws" + std::to_string(n++));
    Loaded loaded = Saved(ws);
    c.outside(ws);
    // CheckTarget compares the folder with the baseline before any transaction folder is made, so
    // a refused save leaves the snapshot unchanged.
    auto before = Snapshot(ws);
    Json changed = WithRequest(loaded.document, "r1", Json::Object({{"name", "내 변경"}}));
    EXPECT_EQ(SaveError(loaded.files, ws, changed), kChangedSinceLoadMessage) << c.name;
    EXPECT_EQ(Snapshot(ws), before) << c.name;
    // After opening again, saving works.
    Loaded again = *Load(ws);
    EXPECT_TRUE(again.files.Save(base::Context(), ws, changed)) << c.name;
  }
}

TEST_F(SaveTest, ANewTargetMustNotHoldAnotherWorkspace) {
  Loaded loaded = Saved(Path("ws"));
  Saved(Path("other"));
  WriteFile(Path("loose/requests/x.yaml"), "id: x\n");
  // The binding is to ws, so other and loose are checked as new targets. other holds
  // api-workspace.yaml, while loose holds a file other than .gitignore.
  EXPECT_EQ(SaveError(loaded.files, Path("other"), loaded.document), kOpenExistingFirstMessage);
  EXPECT_EQ(SaveError(loaded.files, Path("loose"), loaded.document), kChooseNewFolderMessage);
  Files fresh;
  // A Files without a baseline treats even ws as a new target.
  EXPECT_EQ(SaveError(fresh, Path("ws"), loaded.document), kOpenExistingFirstMessage);

  // The comparison with the bound folder is exact: on this case-sensitive
  // file system "WS" is another folder than "ws", holding another workspace.
  Saved(Path("WS"));
  EXPECT_EQ(SaveError(loaded.files, Path("WS"), loaded.document), kOpenExistingFirstMessage);

  WriteFile(Path("ignored/.gitignore"), "keep-me\n");
  // A folder holding only .gitignore is accepted as new. The save rebinds directory to it and
  // keeps the folder's own lines at the front.
  ASSERT_TRUE(loaded.files.Save(base::Context(), Path("ignored"), loaded.document));
  EXPECT_EQ(loaded.files.directory, Path("ignored"));
  EXPECT_TRUE(ReadFile(Path("ignored/.gitignore")).starts_with("keep-me\n"));
}

TEST_F(SaveTest, FileSizeLimits) {
  std::string ws = Path("ws");
  Json base_request = Request("r1", "큰 요청").With("notes", Json(std::string()));
  // With n bytes of notes the file is base_size + n bytes. The first save therefore lands exactly
  // on kMaxFileBytes, which is allowed, and one byte more is refused.
  std::size_t base_size = WriteYaml(base_request)->size() - 2;  // without the quotes of ""
  Json doc = Document(0);
  auto with_notes = [&](std::size_t n) {
    return doc.With("requests", Json::Array({base_request.With("notes", Json(std::string(n, 'x')))}));
  };
  Files files;
  ASSERT_TRUE(files.Save(base::Context(), ws, with_notes(kMaxFileBytes - base_size)));
  EXPECT_EQ(fs::file_size(ws + "/requests/r1.yaml"), kMaxFileBytes);
  EXPECT_EQ(SaveError(files, ws, with_notes(kMaxFileBytes - base_size + 1)), kSaveFileTooLargeMessage);

  // Emoji are escaped in the files, so the files outgrow the document.
  std::string emoji;
  // Each note is 190000 four-byte characters, 760000 bytes in the document. The total check counts
  // the written file bytes, not the document.
  for (int i = 0; i < 190000; ++i) emoji += "\xF0\x9F\x98\x80";
  std::vector<Json> many;
  for (int i = 0; i < 18; ++i) many.push_back(Request("big" + std::to_string(i), "x").With("notes", Json(emoji)));
  EXPECT_EQ(SaveError(files, ws, doc.With("requests", Json::Array(std::move(many)))), kSaveTotalTooLargeMessage);
}

TEST_F(SaveTest, AFileThatWouldNotReadBackFailsTheSaveBeforeAnythingIsWritten) {
  std::string ws = Path("ws");
  Loaded loaded = Saved(ws);
  auto before = Snapshot(ws);
  auto recorder = std::make_shared<ScriptedFileSystem>();
  loaded.files.file_system = recorder;
  // Not UTF-8: the writer can only write it repaired, which reads back differently.
  Json broken = WithRequest(loaded.document, "r1", Json::Object({{"description", Json(std::string("a\xFF"))}}));
  EXPECT_EQ(SaveError(loaded.files, ws, broken), "저장할 파일을 다시 읽은 값이 원래 값과 다릅니다: requests/r1.yaml");
  // CheckReadsBack runs before the transaction is created, so not a single file-system operation
  // is recorded.
  EXPECT_TRUE(recorder->ops.empty());
  EXPECT_EQ(Snapshot(ws), before);
}

TEST_F(SaveTest, ChecksTheFolderAgainWhilePreparingApplyingAndAfter) {
  // There are three moments. Editing r3 before the manifest write makes the scan after Prepare
  // differ. Editing r2 before the first rename fails r2's target check after r1, first in byte
  // order, was already replaced, so r1 is rolled back. A new zz.yaml is not among the desired
  // files, so the final scan differs and every change rolls back.
  struct Case {
    const char* name;
    std::string kind;  // the operation before which the outside program acts
    std::function<void(const std::string&)> outside;
    std::string message;
  } cases[] = {
      {"while preparing", "write",
       [](const std::string& ws) { WriteFile(ws + "/requests/r3.yaml", "id: r3\nname: 밖\n"); },
       std::string(kChangedWhilePreparingMessage)},
      {"a target before its turn", "rename",
       [](const std::string& ws) { WriteFile(ws + "/requests/r2.yaml", "id: r2\nname: 밖\n"); },
       std::string(kTargetChangedMessage)},
      {"after applying", "rename",
       [](const std::string& ws) { WriteFile(ws + "/requests/zz.yaml", "id: zz\nname: 밖\n"); },
       std::string(kChangedWhileApplyingMessage)},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string ws = Path("ws" + std::to_string(n++));
    Loaded loaded = Saved(ws);
    std::string old_r1 = ReadFile(ws + "/requests/r1.yaml");
    std::string outside_file;
    auto recorder = std::make_shared<ScriptedFileSystem>();
    bool done = false;
    // The outside program acts once, before the first operation of the given kind. For writes only
    // the manifest counts, since it is the last write of Prepare. Diffing snapshots around the
    // action finds the file it touched.
    recorder->before = [&](const ScriptedFileSystem::Op& op, std::size_t) {
      bool manifest = op.path.ends_with("manifest.json");
      if (!done && op.kind == c.kind && (c.kind != "write" || manifest)) {
        done = true;
        auto before = Snapshot(ws);
        c.outside(ws);
        for (const auto& [name, bytes] : Snapshot(ws)) {
          if (!before.contains(name) || before[name] != bytes) outside_file = name;
        }
      }
      return base::Ok();
    };
    loaded.files.file_system = recorder;
    Json changed = WithRequest(loaded.document, "r1", Json::Object({{"name", "내 변경 1"}}));
    changed = WithRequest(changed, "r2", Json::Object({{"name", "내 변경 2"}}));
    Digests baseline = *loaded.files.baseline;
    EXPECT_EQ(SaveError(loaded.files, ws, changed), c.message) << c.name;
    EXPECT_EQ(ReadFile(ws + "/requests/r1.yaml"), old_r1) << c.name;  // put back, or never replaced
    EXPECT_TRUE(fs::exists(ws + "/" + outside_file)) << c.name;       // the outside change stays
    EXPECT_TRUE(ReadFile(ws + "/" + outside_file).find("밖") != std::string::npos) << c.name;
    // Every failure path, before or after Apply, ends with the transaction folder removed and the
    // baseline untouched.
    EXPECT_TRUE(TransactionFolders(ws).empty()) << c.name;
    EXPECT_EQ(*loaded.files.baseline, baseline) << c.name;
  }
}

TEST_F(SaveTest, ACancelledSaveWritesNothing) {
  std::string ws = Path("ws");
  Loaded loaded = Saved(ws);
  auto before = Snapshot(ws);
  base::Context cancelled = base::Context::WithCancel(base::Context());
  // The context is cancelled before the call, so Save stops at its first Done check, after the
  // read-back checks and before the transaction exists.
  cancelled.Cancel();
  Json changed = WithRequest(loaded.document, "r1", Json::Object({{"name", "취소"}}));
  auto saved = loaded.files.Save(cancelled, ws, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kSaveCancelledMessage);
  EXPECT_EQ(Snapshot(ws), before);
}

TEST_F(SaveTest, HandWrittenNumbersAreRewrittenInTheFileForm) {
  std::string ws = Path("ws");
  Saved(ws);
  std::string r1 = ReadFile(ws + "/requests/r1.yaml");
  auto at = r1.find("order: 0\n");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "order: 0\n".
  WriteFile(ws + "/requests/r1.yaml", r1.replace(at, 9, "order: 1000000\n"));
  Loaded loaded = *Load(ws);
  EXPECT_EQ(loaded.document.Get("requests").Items()[0].Get("order"), Json(1000000));
  Json changed = WithRequest(loaded.document, "r1", Json::Object({{"name", "다시 저장"}}));
  ASSERT_TRUE(loaded.files.Save(base::Context(), ws, changed));
  // Only r1 is rewritten, and the writer emits the number 1000000 as 1e+06.
  EXPECT_NE(ReadFile(ws + "/requests/r1.yaml").find("order: 1e+06\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane::workspace
