#include "localpath/localpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvane::localpath {
namespace {

namespace fs = std::filesystem;

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localpath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

TEST_F(ResolveTest, RefusesBlankAndControlCharacters) {
  for (std::string_view bad : {std::string_view(""), std::string_view("  \t"), std::string_view("/tmp/a\nb"),
                               std::string_view("/tmp/a\rb"), std::string_view("/tmp/a\0b", 8)}) {
    auto r = Resolve(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, kBadPathMessage);
  }
}

TEST_F(ResolveTest, ResolvesLinksOfTheExistingPartAndKeepsTheMissingTail) {
  fs::create_directories(root_ + "/real/sub");
  fs::create_directory_symlink(root_ + "/real", root_ + "/link");
  auto r = Resolve(root_ + "/link/sub/../sub/new/deeper");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, root_ + "/real/sub/new/deeper");

  std::ofstream(root_ + "/real/file.txt") << "x";
  r = Resolve(root_ + "//link/./file.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root_ + "/real/file.txt");
}

TEST_F(ResolveTest, MissingTailUnderAFileIsRefused) {
  std::ofstream(root_ + "/file.txt") << "x";
  auto r = Resolve(root_ + "/file.txt/a/b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kParentNotFolderMessage);
}

TEST_F(ResolveTest, RelativePathsStartAtTheWorkingFolder) {
  auto old = fs::current_path();
  fs::current_path(root_);
  auto r = Resolve("x/y");
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root_ + "/x/y");
}

TEST(CleanTest, Forms) {
  EXPECT_EQ(Clean("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(Clean("/../.."), "/");
  EXPECT_EQ(Clean("/"), "/");
}

TEST(ContainsTest, ComparesWholeComponentsExactly) {
  struct Case {
    const char* base;
    const char* path;
    bool inside;
  } cases[] = {
      {"/srv/api", "/srv/api", true},       {"/srv/api", "/srv/api/x/y", true},
      {"/srv/api", "/srv/API", false},      {"/srv/api", "/srv/API/x", false},
      {"/srv/api", "/srv/api2", false},     {"/srv/api", "/srv", false},
      {"/", "/anything", true},             {"/srv/api/x", "/srv/api", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Contains(c.base, c.path), c.inside) << c.base << " " << c.path;
}

}  // namespace
}  // namespace corvane::localpath
