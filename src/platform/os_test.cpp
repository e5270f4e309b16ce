#include "platform/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
 protected:
  void TearDown() override { UseComponentWalkForTesting(false); }
  int CountEntries(const std::string& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  }
  void Write(const std::string& relative, const std::string& bytes) { temp_.Write(relative, bytes); }
  Dir Open() {
    auto dir = OpenFolder(dir_);
    EXPECT_TRUE(dir) << dir.error().message;
    return std::move(*dir);
  }
  // Removed with read-only folders inside after the test.
  testing::TempDir temp_{"corvane-os"};
  const std::string dir_ = temp_.path();
};

TEST_F(OsTest, AtomicWriteReplacesOwnerOnlyAndLeavesNoTemporaryFile) {
  std::string path = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  ASSERT_TRUE(WriteFileAtomic(path, "second"));
  EXPECT_EQ(*ReadFile(path, 100), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CountEntries(dir_), 1);
}

TEST_F(OsTest, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
  // A rename over a non-empty folder fails for everyone, root included.
  std::string target = dir_ + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((target + "/inside").c_str(), 0700), 0);
  auto written = WriteFileAtomic(target, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, kUnwrittenCode);
  EXPECT_EQ(CountEntries(dir_), 1);
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
}

TEST_F(OsTest, BoundedReadsRefuseWhatIsNotAFileOrTooLarge) {
  Write("f", "12345");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  Dir dir = Open();
  EXPECT_EQ(*ReadBounded(dir, "f", 5), "12345");
  EXPECT_EQ(ReadBounded(dir, "f", 4).error().code, kShapeCode);
  EXPECT_EQ(ReadBounded(dir, "fifo", 100).error().code, kShapeCode);  // and does not block
  EXPECT_EQ(ReadBounded(dir, "none", 100).error().code, kNotFoundCode);

  EXPECT_EQ(*ReadFile(dir_ + "/f", 5), "12345");
  EXPECT_EQ(ReadFile(dir_ + "/f", 4).error().message, kFileShapeMessage);
  EXPECT_EQ(ReadFile(dir_, 100).error().message, kFileShapeMessage);
  EXPECT_EQ(ReadFile(dir_ + "/none", 100).error().code, kNotFoundCode);
}

TEST_F(OsTest, NamesResolveBeneathTheFolderWithoutFollowingLinks) {
  Write("outside/secret", "s");
  Write("root/sub/file", "f");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/root/linked");
  fs::create_symlink(dir_ + "/outside/secret", dir_ + "/root/sub/link");
  struct Case {
    const char* name;
    std::string_view code;  // empty: readable
  } cases[] = {
      {"sub/file", ""},
      {"./sub//file", ""},
      {"linked/secret", kLinkCode},
      {"sub/link", kLinkCode},
      {"../outside/secret", kEscapeCode},
      {"sub/../../outside/secret", kEscapeCode},
      {"/etc/hostname", kEscapeCode},
  };
  for (bool walk : {false, true}) {
    UseComponentWalkForTesting(walk);
    auto root = OpenFolder(dir_ + "/root");
    ASSERT_TRUE(root);
    for (const auto& c : cases) {
      auto read = ReadBounded(*root, c.name, 100);
      if (c.code.empty()) {
        EXPECT_TRUE(read) << c.name << " walk=" << walk;
      } else {
        ASSERT_FALSE(read) << c.name << " walk=" << walk;
        EXPECT_EQ(read.error().code, c.code) << c.name << " walk=" << walk;
      }
    }
    EXPECT_EQ(OpenFolderAt(*root, "linked").error().code, kLinkCode) << walk;
    EXPECT_EQ(OpenFolder(dir_ + "/root/linked").error().code, kLinkCode) << walk;
    EXPECT_EQ(Examine(*root, "linked")->kind, FileInfo::Kind::kLink);
    EXPECT_EQ(RealOs().MakeFolder(*root, "linked/new", 0700).error().code, kLinkCode);
    EXPECT_FALSE(fs::exists(dir_ + "/outside/new"));
  }
}

TEST_F(OsTest, OpenFolderCreatesMissingFoldersButNotThroughALink) {
  Write("outside/x", "x");
  fs::create_directories(dir_ + "/root");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/root/linked");
  auto made = OpenFolder(dir_ + "/root/a/b", Create::kYes, 0700);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->path(), dir_ + "/root/a/b");
  EXPECT_TRUE(fs::is_directory(dir_ + "/root/a/b"));
  auto refused = OpenFolder(dir_ + "/root/linked/c", Create::kYes, 0700);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kLinkCode);
  EXPECT_FALSE(fs::exists(dir_ + "/outside/c"));
}

TEST_F(OsTest, WriteNewRenameRemoveAndTreesStayBeneathTheFolder) {
  Write("outside/keep", "k");
  fs::create_directories(dir_ + "/root/a");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/root/a/link");
  Dir root = *OpenFolder(dir_ + "/root");
  Os& os = RealOs();
  ASSERT_TRUE(os.WriteNew(root, "a/new", "bytes", 0640, ModeBits::kExact));
  EXPECT_EQ(os.WriteNew(root, "a/new", "again", 0600, ModeBits::kExact).error().code, "EEXIST");
  EXPECT_EQ(fs::status(dir_ + "/root/a/new").permissions() & fs::perms::all, fs::perms(0640));
  ASSERT_TRUE(os.Rename(root, "a/new", root, "moved"));
  EXPECT_EQ(*ReadBounded(root, "moved", 10), "bytes");
  ASSERT_TRUE(os.Remove(root, "moved"));
  EXPECT_EQ(os.Remove(root, "a/link/keep").error().code, kLinkCode);
  ASSERT_TRUE(os.SyncFolder(root, "a"));

  RemoveTree(root, "a");
  EXPECT_FALSE(fs::exists(dir_ + "/root/a"));
  EXPECT_EQ(ReadFile(dir_ + "/outside/keep", 10).value_or(""), "k");
}

TEST_F(OsTest, StaleTemporaryFilesOfKilledWritersAreRemovedAndNothingElse) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto age = [&](const std::string& name) {
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::lutimes((dir_ + "/" + name).c_str(), old), 0);
  };
  Write("recovery.json." + id + ".tmp", "stale");
  age("recovery.json." + id + ".tmp");
  Write("history.json." + id + ".tmp", "fresh");  // a writer may be at work
  Write("held.json." + id + ".tmp", "held");
  age("held.json." + id + ".tmp");
  Write("notes.tmp", "not ours");
  age("notes.tmp");
  Write("recovery.json", "{}");
  age("recovery.json");
  Write("outside/target." + id + ".tmp", "elsewhere");
  fs::create_symlink(dir_ + "/outside/target." + id + ".tmp", dir_ + "/link." + id + ".tmp");

  int held = ::open((dir_ + "/held.json." + id + ".tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto removed = RemoveStaleTemporaryFiles(dir_);
  ::close(held);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(dir_ + "/recovery.json." + id + ".tmp"));
  for (std::string kept : {"history.json." + id + ".tmp", "held.json." + id + ".tmp", std::string("notes.tmp"),
                           std::string("recovery.json"), "outside/target." + id + ".tmp", "link." + id + ".tmp"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ + "/" + kept))) << kept;
  }
}

TEST_F(OsTest, MakeFoldersCreatesParentsWithTheMode) {
  std::string deep = dir_ + "/a/b/c";
  ASSERT_TRUE(MakeFolders(deep, 0700));
  ASSERT_TRUE(MakeFolders(deep, 0700));
  EXPECT_EQ(fs::status(dir_ + "/a").permissions() & fs::perms::all, fs::perms(0700));
  Write("file", "x");
  EXPECT_FALSE(MakeFolders(dir_ + "/file/sub", 0700));
}

}  // namespace
}  // namespace corvane::platform
