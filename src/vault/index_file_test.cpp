/*
 * Tests the index file's text form and its reader. The IndexForm tests check the exact encoded
 * text, round trips, and a table of inputs that must decode or be refused. The IndexFile fixture
 * gives each test a fresh folder under /tmp, removed at the end, for reading missing, special,
 * oversized, malformed and good files.
 */
#include "vault/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>  // mkfifo
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace corvane::vault {
namespace {

namespace fs = std::filesystem;

// dir_ is declared before root_, so it is constructed first and root_ can copy its path.
class IndexFile : public ::testing::Test {
 protected:
  static void Put(const fs::path& path, const std::string& text) { testing::WriteFile(path.string(), text); }

  testing::TempDir dir_{"corvane-vault"};
  const fs::path root_ = dir_.path();
};

TEST(IndexForm, EncodesIndentedNamesAndReadsThemBack) {
  // Entry's member order is workspace, scope, key, so {"ws-1", "", "token"} is a workspace-wide
  // key named token; the encoder writes key first.
  std::vector<Entry> entries = {{"ws-1", "", "token"}, {"ws-1", "env-a", "<pass&word>"}};
  EXPECT_EQ(EncodeIndex(entries),
            "[\n"
            "  {\n    \"key\": \"token\",\n    \"scope\": \"\",\n    \"workspace\": \"ws-1\"\n  },\n"
            "  {\n    \"key\": \"\\u003cpass\\u0026word\\u003e\",\n    \"scope\": \"env-a\",\n"
            "    \"workspace\": \"ws-1\"\n  }\n"
            "]\n");
  // The round trip must give back the same entries in the same order.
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
  // Each case gives the input, whether it decodes and how many entries result; the fourth shows
  // that a missing scope equals an empty one, so its two objects collapse into one entry.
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
    // ASSERT ends the test on a mismatch, so the size check below never reaches a failed result.
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(decoded->size(), c.entries);
    }
  }
}

TEST_F(IndexFile, ReadIndexFileTellsMissingFromBroken) {
  EXPECT_FALSE(ReadIndexFile(root_ / "absent.json").value().has_value());

  fs::create_directory(root_ / "folder.json");
  // A folder at the path is reported as an error with this message, not as a missing index.
  EXPECT_EQ(ReadIndexFile(root_ / "folder.json").error().message, "파일 크기나 형식을 확인하세요");

  // The reader must fail on a non-regular file instead of blocking until a writer opens the FIFO.
  ASSERT_EQ(::mkfifo((root_ / "fifo.json").c_str(), 0600), 0);  // must not hang
  EXPECT_FALSE(ReadIndexFile(root_ / "fifo.json"));

  // One byte over kMaxIndexBytes is enough to be refused.
  Put(root_ / "big.json", std::string(kMaxIndexBytes + 1, ' '));
  EXPECT_FALSE(ReadIndexFile(root_ / "big.json"));

  Put(root_ / "bad.json", "[{\"workspace\":");
  EXPECT_FALSE(ReadIndexFile(root_ / "bad.json"));

  Put(root_ / "good.json", R"([{"workspace":"w","scope":"s","key":"k"}])");
  // The expected Entry lists workspace, scope and key, matching the JSON fields.
  EXPECT_EQ(ReadIndexFile(root_ / "good.json").value().value(), (std::vector<Entry>{{"w", "s", "k"}}));
}

}  // namespace
}  // namespace corvane::vault
