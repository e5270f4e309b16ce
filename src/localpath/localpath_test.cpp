/*
 * Tests path resolution in the localpath module. Resolve makes a given path absolute, follows the
 * links in the part that exists and keeps any missing tail. OpenResolved and OpenInside open
 * folders and refuse links or escapes. InsideRoot confines client paths to a service folder. Clean
 * and Contains work on path text alone. Each ResolveTest works under its own temporary folder,
 * whose path is root_.
 */
#include "localpath/localpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::localpath {
namespace {

namespace fs = std::filesystem;

class ResolveTest : public ::testing::Test {
 protected:
  // Declared before root_, so it is constructed first; root_ reads its path when it is
  // initialised, and members are initialised in declaration order.
  testing::TempDir dir_{"localpath"};
  const std::string root_ = dir_.path();
};

// Every entry must fail with the same kBadPathMessage. The NUL case is built with an explicit
// length of 8; built from a plain C string, it would stop at the NUL and test only "/tmp/a".
TEST_F(ResolveTest, RefusesBlankAndControlCharacters) {
  // Blank means only Unicode white space: ideographic, no-break and other spaces too.
  for (std::string_view bad : {std::string_view(""), std::string_view("  \t"), std::string_view("\u3000"),
                               std::string_view(" \u00a0\u2003\u205f\u3000 "), std::string_view("\u0085\u2028"),
                               std::string_view("/tmp/a\nb"), std::string_view("/tmp/a\rb"),
                               std::string_view("/tmp/a\0b", 8)}) {
    auto r = Resolve(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, kBadPathMessage);
  }
}

// link points at real. The expected result shows the link replaced by its target, "sub/../sub"
// reduced to "sub", and the missing "new/deeper" kept as written. The second call checks doubled
// slashes and "." on an existing file.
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

TEST_F(ResolveTest, NamesWithWhiteSpaceInsideAreKeptAsGiven) {
  // Not blank: used exactly, white space and all (a zero-width space is no white space).
  for (std::string name : {" a", "b\u3000", "\u200b"}) {
    auto r = Resolve(root_ + "/" + name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, root_ + "/" + name);
  }
}

// The link inside the server folder points outside it. Opening it, even with creation asked for
// below it, must fail with kLinkCode rather than follow it, and the final check shows nothing was
// created in the outside folder.
TEST_F(ResolveTest, OpenResolvedAndOpenInsideOpenWhatWasCheckedAndNoLink) {
  fs::create_directories(root_ + "/srv/api/w");
  fs::create_directories(root_ + "/outside");
  fs::create_directory_symlink(root_ + "/outside", root_ + "/srv/api/link");
  auto server = OpenResolved(root_ + "/srv/api");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->path(), root_ + "/srv/api");

  auto inside = OpenInside(*server, root_ + "/srv/api/w");
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_EQ(inside->path(), root_ + "/srv/api/w");
  auto made = OpenInside(*server, root_ + "/srv/api/new/deeper", platform::Create::kYes);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(root_ + "/srv/api/new/deeper"));

  EXPECT_EQ(OpenInside(*server, root_ + "/srv/api/link").error().code, platform::kLinkCode);
  EXPECT_EQ(OpenInside(*server, root_ + "/srv/api/link/x", platform::Create::kYes).error().code, platform::kLinkCode);
  // A plain path outside the opened folder reports kEscapeCode, a different code from the link
  // case.
  EXPECT_EQ(OpenInside(*server, root_ + "/outside").error().code, platform::kEscapeCode);
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
}

// Relative client paths start at the server folder. An empty one gives the folder itself, "." and
// a trailing slash are dropped, and a missing tail under an existing file is accepted here.
// "w/../../api-other" is refused even though its name begins with the root's last component.
TEST_F(ResolveTest, InsideRootConfinesClientPaths) {
  fs::create_directories(root_ + "/srv/api/w");
  fs::create_directories(root_ + "/outside");
  fs::create_directory_symlink(root_ + "/outside", root_ + "/srv/api/link");
  std::ofstream(root_ + "/srv/api/file") << "x";
  std::string server = root_ + "/srv/api";
  struct Case {
    std::string path;
    std::string result;  // the path returned, or the message
  } cases[] = {
      {"w", server + "/w"},
      {"w/missing/deeper", server + "/w/missing/deeper"},
      {server + "/./w/", server + "/w"},
      {"", server},
      {"file/below", server + "/file/below"},
      {"../outside", std::string(kOutsideServiceRootMessage)},
      {"w/../../api-other", std::string(kOutsideServiceRootMessage)},
      {root_ + "/outside", std::string(kOutsideServiceRootMessage)},
      {"link", std::string(kLinkedServicePathMessage)},
      {"link/x/y", std::string(kLinkedServicePathMessage)},
  };
  for (const auto& c : cases) {
    auto r = InsideRoot(server, c.path);
    EXPECT_EQ(r ? *r : r.error().message, c.result) << c.path;
  }
}

// Unlike InsideRoot's "file/below" case, Resolve refuses a missing tail under an existing regular
// file.
TEST_F(ResolveTest, MissingTailUnderAFileIsRefused) {
  std::ofstream(root_ + "/file.txt") << "x";
  auto r = Resolve(root_ + "/file.txt/a/b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kParentNotFolderMessage);
}

// Changes the process working folder, so it is restored right after Resolve and before any
// assertion, which could return early and leave it changed.
TEST_F(ResolveTest, RelativePathsStartAtTheWorkingFolder) {
  auto old = fs::current_path();
  fs::current_path(root_);
  auto r = Resolve("x/y");
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root_ + "/x/y");
}

// Clean is purely textual: ".." at the root stays at "/", and a trailing slash is dropped except
// for "/" itself.
TEST(CleanTest, Forms) {
  EXPECT_EQ(Clean("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(Clean("/../.."), "/");
  EXPECT_EQ(Clean("/"), "/");
}

// Containment is by whole components and is case-sensitive: a base contains itself, "/srv/api2" is
// not inside "/srv/api", and "/" contains everything.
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
