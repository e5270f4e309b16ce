/*
 * Tests for files, each in a fresh folder under /tmp: atomic replacement with owner-only mode and
 * no temporary left behind, an unchanged file when a write fails, bounds and shapes of limited
 * reads, and recursive folder creation.
 */
#include "base/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // chmod comes first so entries under a folder made read-only can still be removed.
  void TearDown() override { std::system(("chmod -R u+w " + dir_ + " && rm -rf " + dir_).c_str()); }
  // Counts names other than . and .., so a leftover temporary file shows as a second entry.
  int CountEntries() {
    int n = 0;
    DIR* d = ::opendir(dir_.c_str());
    while (auto* e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    ::closedir(d);
    return n;
  }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesOwnerOnlyAndLeavesNoTemporaryFile) {
  std::string path = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  ASSERT_TRUE(WriteFileAtomic(path, "second"));
  EXPECT_EQ(*ReadLimitedFile(path, 100), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode comes from the 0600 the temporary file was created with, which rename keeps.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CountEntries(), 1);
}

TEST_F(FilesTest, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; a rename over a folder fails for everyone.
    std::string target = dir_ + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // A folder with an entry cannot be replaced by rename, so the write fails after the temporary
    // file exists, which must be removed, leaving only target.
    ASSERT_EQ(::mkdir((target + "/inside").c_str(), 0700), 0);
    EXPECT_FALSE(WriteFileAtomic(target, "x"));
    EXPECT_EQ(CountEntries(), 1);
    return;
  }
  std::string path = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  ::chmod(dir_.c_str(), 0500);
  EXPECT_FALSE(WriteFileAtomic(path, "new"));
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(*ReadLimitedFile(path, 100), "old");
  EXPECT_EQ(CountEntries(), 1);
}

TEST_F(FilesTest, LimitedReadBoundsAndShapes) {
  std::string path = dir_ + "/f";
  std::ofstream(path) << "12345";
  EXPECT_EQ(*ReadLimitedFile(path, 5), "12345");
  EXPECT_EQ(ReadLimitedFile(path, 4).error().message, kFileShapeMessage);
  EXPECT_EQ(ReadLimitedFile(dir_, 100).error().message, kFileShapeMessage);
  auto missing = ReadLimitedFile(dir_ + "/none", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "ENOENT");
}

TEST_F(FilesTest, MakeFoldersCreatesParentsWithTheMode) {
  std::string deep = dir_ + "/a/b/c";
  ASSERT_TRUE(MakeFolders(deep, 0700));
  ASSERT_TRUE(MakeFolders(deep, 0700));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0u);
  std::ofstream(dir_ + "/file") << "x";
  // mkdir below a regular file fails with a reason other than EEXIST.
  EXPECT_FALSE(MakeFolders(dir_ + "/file/sub", 0700));
}

}  // namespace
}  // namespace corvane::base
