#include "vault/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/private_file.h"

namespace corvane::vault {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-vault-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static unsigned Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // Files left in a folder whose names end in ".tmp".
  static int Temporaries(const fs::path& folder) {
    int count = 0;
    for (const auto& item : fs::directory_iterator(folder)) count += item.path().extension() == ".tmp";
    return count;
  }

  fs::path root_;
};

TEST(IndexForm, EncodesIndentedNamesAndReadsThemBack) {
  std::vector<Entry> entries = {{"ws-1", "", "token"}, {"ws-1", "env-a", "<pass&word>"}};
  EXPECT_EQ(EncodeIndex(entries),
            "[\n"
            "  {\n    \"key\": \"token\",\n    \"scope\": \"\",\n    \"workspace\": \"ws-1\"\n  },\n"
            "  {\n    \"key\": \"\\u003cpass\\u0026word\\u003e\",\n    \"scope\": \"env-a\",\n"
            "    \"workspace\": \"ws-1\"\n  }\n"
            "]\n");
  EXPECT_EQ(DecodeIndex(EncodeIndex(entries)).value(), entries);
  EXPECT_EQ(EncodeIndex({}), "[]\n");
  EXPECT_TRUE(DecodeIndex(EncodeIndex({})).value().empty());
}

TEST(IndexForm, DecodesWhatEarlierWritersLeftAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t entries;
  };
  const Case cases[] = {
      // Field order of older files, no final line break, unknown keys.
      {R"([{"workspace":"w","scope":"","key":"k","note":1}])", true, 1},
      {"null", true, 0},
      {"[]", true, 0},
      {R"([{"workspace":"w","key":"k"},{"workspace":"w","key":"k","scope":""}])", true, 1},  // repeated entry
      {"", false, 0},
      {"[{", false, 0},
      {R"({"workspace":"w"})", false, 0},
      {R"(["w"])", false, 0},
      {R"([{"workspace":"w","key":7}])", false, 0},
      {R"([null])", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeIndex(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(decoded->size(), c.entries);
    }
  }
}

TEST_F(TempFolder, ReadIndexFileTellsMissingFromBroken) {
  EXPECT_FALSE(ReadIndexFile(root_ / "absent.json").value().has_value());

  fs::create_directory(root_ / "folder.json");
  EXPECT_EQ(ReadIndexFile(root_ / "folder.json").error().message, "파일 크기나 형식을 확인하세요");

  ASSERT_EQ(::mkfifo((root_ / "fifo.json").c_str(), 0600), 0);  // must not hang
  EXPECT_FALSE(ReadIndexFile(root_ / "fifo.json"));

  Put(root_ / "big.json", std::string(kMaxIndexBytes + 1, ' '));
  EXPECT_FALSE(ReadIndexFile(root_ / "big.json"));

  Put(root_ / "bad.json", "[{\"workspace\":");
  EXPECT_FALSE(ReadIndexFile(root_ / "bad.json"));

  Put(root_ / "good.json", R"([{"workspace":"w","scope":"s","key":"k"}])");
  EXPECT_EQ(ReadIndexFile(root_ / "good.json").value().value(), (std::vector<Entry>{{"w", "s", "k"}}));
}

TEST_F(TempFolder, AtomicWriteMakesPrivateFilesAndFolders) {
  const fs::path target = root_ / "a" / "b" / "secret-index.json";
  ASSERT_TRUE(WritePrivateFileAtomically(target, "one"));
  EXPECT_EQ(Slurp(target), "one");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Mode(root_ / "a"), 0700u);
  EXPECT_EQ(Mode(root_ / "a" / "b"), 0700u);

  ASSERT_TRUE(WritePrivateFileAtomically(target, "two"));
  EXPECT_EQ(Slurp(target), "two");
  EXPECT_EQ(Temporaries(target.parent_path()), 0);
}

TEST_F(TempFolder, AtomicWriteReplacesALinkWithoutWritingThroughIt) {
  const fs::path elsewhere = root_ / "elsewhere.txt";
  Put(elsewhere, "keep me");
  const fs::path target = root_ / "secret-index.json";
  fs::create_symlink(elsewhere, target);
  ASSERT_TRUE(WritePrivateFileAtomically(target, "new"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(Slurp(elsewhere), "keep me");
}

TEST_F(TempFolder, FailedRenameLeavesTargetAndNoTemporary) {
  // A non-empty folder at the target makes the rename fail after the
  // temporary file was written and flushed.
  const fs::path target = root_ / "secret-index.json";
  fs::create_directory(target);
  Put(target / "inside", "x");
  auto written = WritePrivateFileAtomically(target, "bytes");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(target.string()), std::string::npos) << written.error().message;
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(Temporaries(root_), 0);

  // A file where the folder should be.
  Put(root_ / "plain", "x");
  EXPECT_FALSE(WritePrivateFileAtomically(root_ / "plain" / "secret-index.json", "bytes"));
}

}  // namespace
}  // namespace corvane::vault
