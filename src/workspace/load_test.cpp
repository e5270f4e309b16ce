/*
 * Tests Load on folders built by hand in a scratch directory. It covers a good folder with stray
 * files around it and a table of broken folders, each refused with its message. It also covers the
 * limits on entries and file sizes, and how the bounded reader refuses non-files, links and
 * escaping paths. ValidateContent's size and YAML checks are tested last. Expected texts come from
 * messages.h and are often compared by prefix, since some errors carry details after them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "workspace/folder.h"
#include "workspace/test_support.h"
#include "workspace/workspace.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

class LoadTest : public ScratchTest {
 protected:
  // Writes a valid workspace by hand: api-workspace.yaml and one request.
  void WriteMinimal(const std::string& folder) {
    WriteFile(folder + "/api-workspace.yaml", "schema: 1\nid: ws1\nname: 작업공간\nglobals: []\n");
    WriteFile(folder + "/requests/r1.yaml", *WriteYaml(Request("r1", "하나")));
  }

  // Expects the load to fail and returns its message. If the load succeeded it returns an empty
  // string, so the caller's comparison fails too.
  std::string LoadError(const std::string& folder) {
    auto loaded = Load(folder);
    EXPECT_FALSE(loaded) << folder;
    return loaded ? std::string() : loaded.error().message;
  }
};

TEST_F(LoadTest, ReadsTheFolderIntoADocumentWithItsBaseline) {
  std::string ws = Path("ws");
  WriteMinimal(ws);
  // Not workspace files, or not read: ignored.
  WriteFile(ws + "/requests/notes.txt", "x");
  WriteFile(ws + "/requests/old.yml", "x: [");
  WriteFile(ws + "/requests/sub/x.yaml", "x: [");
  WriteFile(ws + "/README.md", "hi");
  WriteFile(ws + "/.corvane-txn-0000/staged/requests/r9.yaml", "x: [");
  // A requests list inside api-workspace.yaml is ignored.
  WriteFile(ws + "/api-workspace.yaml",
            "schema: 1\nid: ws1\nname: 작업공간\nglobals: []\nrequests:\n    - id: ghost\n");
  fs::create_directory_symlink(ws, Path("link"));

  // This loads through a link to the folder, and the directory must come back as the resolved
  // path.
  auto loaded = Load(Path("link"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->files.directory, ws);
  ASSERT_TRUE(loaded->files.baseline);
  // Only the two workspace files have digests, so none of the ignored files were read.
  EXPECT_EQ(*loaded->files.baseline,
            (Digests{{"api-workspace.yaml", Digest(ReadFile(ws + "/api-workspace.yaml"))},
                     {"requests/r1.yaml", Digest(ReadFile(ws + "/requests/r1.yaml"))}}));
  const Json& doc = loaded->document;
  ASSERT_EQ(doc.Get("requests").size(), 1u);
  EXPECT_EQ(doc.Get("requests").Items()[0], Request("r1", "하나"));
  // Kinds with no files still come back as empty arrays.
  EXPECT_EQ(doc.Get("folders"), Json::Array());
  EXPECT_EQ(doc.Get("environments"), Json::Array());
  EXPECT_EQ(doc.Get("name"), Json("작업공간"));
}

TEST_F(LoadTest, RefusesBrokenFolders) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::string message;
  } cases[] = {
      {"no workspace file", [](const std::string& ws) { fs::remove(ws + "/api-workspace.yaml"); },
       std::string(kNoWorkspaceFileMessage)},
      {"id differs from file name",
       [](const std::string& ws) { WriteFile(ws + "/requests/a.yaml", *WriteYaml(Request("b", "x"))); },
       std::string(kIdMismatchMessage)},
      {"numeric id", [](const std::string& ws) { WriteFile(ws + "/requests/7.yaml", "id: 7\nname: x\n"); },
       std::string(kIdMismatchMessage)},
      {"id of 81 characters",
       [](const std::string& ws) {
         // An id this long fails the identifier check, which reports the same mismatch message as
         // a wrong name.
         std::string id(81, 'a');
         WriteFile(ws + "/requests/" + id + ".yaml", *WriteYaml(Request(id, "x")));
       },
       std::string(kIdMismatchMessage)},
      {"folder named like a file", [](const std::string& ws) { fs::create_directories(ws + "/requests/x.yaml"); },
       std::string(kFileTooLargeMessage)},
      {"linked item file",
       [](const std::string& ws) { fs::create_symlink(ws + "/requests/r1.yaml", ws + "/requests/x.yaml"); },
       std::string(kLinkedFileMessage)},
      {"linked item folder",
       [](const std::string& ws) {
         // The item folder itself becomes a link to a real folder holding the same files.
         fs::rename(ws + "/requests", ws + "/elsewhere");
         fs::create_directory_symlink(ws + "/elsewhere", ws + "/requests");
       },
       std::string(kLinkedFileMessage)},
      {"broken YAML", [](const std::string& ws) { WriteFile(ws + "/requests/r1.yaml", "id: r1\nname: [\n"); },
       "YAML 형식이 올바르지 않습니다"},
      {"invalid document", [](const std::string& ws) { WriteFile(ws + "/api-workspace.yaml", "schema: 2\n"); },
       "작업공간 형식/이름을 확인하세요"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own fresh minimal folder, so one case's damage cannot reach the next.
    std::string ws = Path("case" + std::to_string(n++));
    WriteMinimal(ws);
    c.arrange(ws);
    // The second LoadError call runs only to print the message when the prefix check fails.
    EXPECT_TRUE(LoadError(ws).starts_with(c.message)) << c.name << ": " << LoadError(ws);
  }
}

TEST_F(LoadTest, EntryAndSizeLimits) {
  std::string ws = Path("entries");
  WriteMinimal(ws);
  // These 1999 text files plus r1.yaml put 2000 entries in requests, which still loads. The next
  // file added is refused.
  for (int i = 1; i < 2000; ++i) WriteFile(ws + "/requests/n" + std::to_string(i) + ".txt", "");
  EXPECT_TRUE(Load(ws)) << "2000 entries";
  WriteFile(ws + "/requests/one-more.txt", "");
  EXPECT_EQ(LoadError(ws), kTooManyEntriesMessage);

  ws = Path("size");
  WriteMinimal(ws);
  std::string text = ReadFile(ws + "/api-workspace.yaml");
  // The "pad: " prefix and the final line break take 6 bytes, so the filler brings the file to
  // exactly kMaxFileBytes. One extra byte then fails.
  text += "pad: " + std::string(kMaxFileBytes - text.size() - 6, 'x') + "\n";
  ASSERT_EQ(text.size(), kMaxFileBytes);
  WriteFile(ws + "/api-workspace.yaml", text);
  EXPECT_TRUE(Load(ws)) << "exactly 2 MiB";
  WriteFile(ws + "/api-workspace.yaml", text + "\n");
  EXPECT_EQ(LoadError(ws), kFileTooLargeMessage);

  ws = Path("total");
  WriteMinimal(ws);
  // Each file is 100 bytes under the per-file limit, but 17 of them exceed 16 times that limit.
  // That is the total the message gives as 32MiB.
  std::string big(kMaxFileBytes - 100, '#');
  for (int i = 0; i < 17; ++i) WriteFile(ws + "/environments/e" + std::to_string(i) + ".yaml", big);
  EXPECT_EQ(LoadError(ws), kTotalTooLargeMessage);
}

TEST_F(LoadTest, BoundedReadRefusesWhatIsNotAPlainFileAndAnyLinkOrEscape) {
  WriteFile(Path("f.yaml"), "0123456789");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The out link points outside the scratch folder and link.yaml links a plain file. Both kinds of
  // link are refused below.
  fs::create_directory_symlink("/tmp", Path("out"));
  fs::create_symlink(Path("f.yaml"), Path("link.yaml"));
  auto root = platform::OpenFolder(scratch_);
  ASSERT_TRUE(root);
  // A limit equal to the file's 10 bytes reads it, while the case below with a limit of 9 fails.
  EXPECT_EQ(*ReadBoundedFile(*root, "f.yaml", 10), "0123456789");
  struct Case {
    std::string_view name;
    std::size_t limit;
    std::string_view message;  // or the code, for errors of the file system
  } cases[] = {
      {"f.yaml", 9, kBoundedReadMessage},
      {"fifo", 10, kBoundedReadMessage},
      {"missing", 10, "ENOENT"},
      {"link.yaml", 10, kLinkedFileMessage},
      {"out/x.yaml", 10, kLinkedFileMessage},
      {"/etc/passwd", 10, "파일 경로를 확인하세요"},
      {"../x", 10, "파일 경로를 확인하세요"},
      {"requests/../../x", 10, "파일 경로를 확인하세요"},
      {"a\\b", 10, "파일 경로를 확인하세요"},
      {std::string_view("a\0b", 3), 10, "파일 경로를 확인하세요"},
  };
  for (const auto& c : cases) {
    auto r = ReadBoundedFile(*root, c.name, c.limit);
    ASSERT_FALSE(r) << c.name;
    // A case passes when its text matches either the message or the error code, so ENOENT can sit
    // beside the messages.
    EXPECT_TRUE(r.error().message == c.message || r.error().code == c.message) << c.name << ": " << r.error().message;
  }
}

// Only YAML files and .gitignore are size-limited. .gitignore is never parsed as YAML, and
// README.md passes at any size.
TEST(ValidateContentTest, ChecksSizeAndYaml) {
  std::string big(kMaxFileBytes + 1, '#');
  struct Case {
    std::string path;
    std::string bytes;
    std::string message;  // empty: accepted
  } cases[] = {
      {"requests/a.yaml", "id: b\nname: x\n", ""},  // identifiers are not compared here
      {"requests/a.yaml", "id: [\n", "YAML 형식이 올바르지 않습니다"},
      {"requests/a.yaml", "a: 1\na: 2\n", "YAML 키가 중복됩니다"},
      {"requests/a.yaml", big, std::string(kContentTooLargeMessage)},
      {".gitignore", big, std::string(kContentTooLargeMessage)},
      {".gitignore", "[not yaml", ""},
      {"README.md", big, ""},
  };
  for (const auto& c : cases) {
    auto r = ValidateContent(c.path, c.bytes);
    // An empty expected message means the content must be accepted.
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    }
  }
}

}  // namespace
}  // namespace corvane::workspace
