#include "gitsync/safety.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "gitsync/test_git.h"

namespace corvane::gitsync {
namespace {

using testhelp::GitTest;
using testhelp::Sh;
namespace fs = std::filesystem;

TEST(ManagedPathTest, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"api-workspace.yaml", true}, {"api-workspace.yml", true}, {"README.md", true}, {".gitignore", true},
      {"requests/a.yaml", true},   {"environments/x.json", true}, {"folders/f.yml", true},
      {"protos/a/b/c.proto", true}, {"protos/x.proto", true},      {"requests/sub/a.yaml", false},
      {"requests/a.txt", false},   {"Requests/a.yaml", false},    {"protos/.git/x.proto", false},
      {"protos/../x.proto", false}, {"protos/./x.proto", false},  {"requests/\xff.yaml", false},
      {"requests/a\\b.yaml", false}, {"requests/[a].yaml", true},  {"docs/a.yaml", false},
  };
  for (const auto& [path, managed] : cases) EXPECT_EQ(IsManagedPath(path), managed) << path;
}

TEST(DataRemoteTest, Table) {
  struct Case {
    std::string address;
    std::string_view code;     // empty: accepted
    std::string_view message;  // checked when not empty
  };
  const std::string kCredentials = "Git 인증 정보는 저장소 주소와 별도로 입력하세요.";
  const std::vector<Case> cases = {
      {"  https://example.test/team/data.git  ", "", ""},
      {"ssh://git@example.test/team/data.git", "", ""},
      {"ssh://git:pw@example.test/data.git", kInvalidRemote, kCredentials},
      {"https://user@example.test/data.git", kInvalidRemote, kCredentials},
      {"https://example.test/data.git?x=1", kInvalidRemote, kCredentials},
      {"git@example.test:team/data.git", "", ""},
      {"data", kInvalidRemote, "전체 로컬 경로 또는 HTTPS·SSH 저장소 주소가 필요합니다."},
      {"file://localhost/srv/data.git", "", ""},
      {"file:///srv/data.git", "", ""},
      {"file://other/srv/data.git", kInvalidRemote, "로컬 저장소는 전체 파일 경로를 사용하세요."},
      {"ftp://example.test/data.git", kInvalidRemote, "HTTPS·SSH 주소 또는 로컬 Git 경로를 사용하세요."},
      {"ext::sh -c touch% /tmp/marker", kInvalidRemote, ""},
      {"https::https://example.test/x", kInvalidRemote, ""},
      {"-oProxyCommand=touch@host:x", kInvalidRemote, ""},
      {"ssh://-oProxyCommand=x/data", kInvalidRemote, ""},
      {"user@-host:data", kInvalidRemote, ""},
      {"https://example.test/a%0ab", kInvalidRemote, ""},
      {"", kInvalidRemote, ""},
      {"/srv/data.git", "", ""},
      {"https://GitHub.com/Corvane-App/Corvane.git/", kDistributionRepository, ""},
      {"git@www.github.com:corvane-app/corvane", kDistributionRepository, ""},
      {"https://ssh.github.com./corvane-app\\corvane", kDistributionRepository, ""},
      {"https://github.com/corvane-app/other", "", ""},
  };
  for (const Case& c : cases) {
    auto result = ValidateDataRemote(c.address);
    if (c.code.empty()) {
      ASSERT_TRUE(result) << c.address << ": " << result.error().message;
      EXPECT_EQ(*result, TrimSpace(c.address));
    } else {
      ASSERT_FALSE(result) << c.address;
      EXPECT_EQ(result.error().code, c.code) << c.address;
      if (!c.message.empty()) {
        EXPECT_EQ(result.error().message, c.message) << c.address;
      }
    }
  }
}

TEST(BranchTest, Table) {
  for (const char* ok : {"main", "team-2/feature", "release_1.0"}) EXPECT_TRUE(ValidateBranch(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "a/", "a..b", "-x", ".x", "a/.b", "a.lock", "a/b.lock/c", "a//b", "a@{1}", "a.",
                                std::string(161, 'a')}) {
    auto result = ValidateBranch(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().code, kInvalidBranch);
  }
}

class SafetyTest : public GitTest {};

TEST_F(SafetyTest, RootRefusesLinksRelativePathsAndThePrivateRoot) {
  Runner runner(MakeConfig());
  const std::string real = MakeWorkspace("ws");
  fs::create_symlink(real, dir_.Path("link"));
  EXPECT_EQ(Root(runner, "relative/ws", Missing::kAllow).error().code, kInvalidDirectory);
  EXPECT_EQ(Root(runner, dir_.Path("link"), Missing::kAllow).error().code, kUnsafeDirectory);
  EXPECT_EQ(Root(runner, dir_.Path("missing"), Missing::kRefuse).error().code, kInvalidDirectory);
  EXPECT_EQ(*Root(runner, dir_.Path("missing"), Missing::kAllow), dir_.Path("missing"));
  EXPECT_EQ(*Root(runner, real + "/./", Missing::kRefuse), real);
  EXPECT_EQ(Root(runner, home_.path(), Missing::kAllow).error().code, kPrivateRootInRepository);
  EXPECT_EQ(Root(runner, home_.Path("private"), Missing::kAllow).error().code, kPrivateRootInRepository);
  // A folder whose parent is a link resolves to the private root.
  fs::create_symlink(home_.path(), dir_.Path("homelink"));
  EXPECT_EQ(Root(runner, dir_.Path("homelink/private"), Missing::kAllow).error().code, kPrivateRootInRepository);
}

// Hostile repositories: each would run a program through Git if it were
// used; each is refused and the marker file never appears.
TEST_F(SafetyTest, HostileConfigurationsAreRefusedAndRunNothing) {
  const std::string marker = dir_.Path("marker");
  const std::string touch = "touch " + marker;
  struct Case {
    const char* name;
    std::string setup;
    std::string_view code;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"ssh command", "git config core.SSHCommand '" + touch + "'", kUnsafeGitConfig, "core.sshcommand"},
      {"includeIf", "git config includeIf.gitdir:/.path /tmp/x", kUnsafeGitConfig, "includeif.gitdir:/.path"},
      {"ext remote", "git config protocol.ext.allow always && git remote add origin 'ext::sh -c touch% " + marker + "'",
       kUnsafeGitConfig, "protocol.ext.allow"},
      {"ext remote alone", "git remote add origin 'ext::sh -c touch% " + marker + "'", kInvalidRemote, ""},
      {"alternates", "git config core.alternateRefsCommand '" + touch + "' && mkdir -p .git/objects/info && "
                     "echo /tmp > .git/objects/info/alternates",
       kUnsafeGitDirectory, ""},
      {"alternate refs command", "git config core.alternateRefsCommand '" + touch + "'", kUnsafeGitConfig,
       "core.alternaterefscommand"},
      {"follow redirects", "git config http.followRedirects true", kUnsafeGitConfig, "http.followredirects"},
      {"askpass", "git config core.askPass '" + touch + "'", kUnsafeGitConfig, "core.askpass"},
      {"worktree elsewhere", "git config core.worktree /tmp", kUnsafeGitDirectory, ""},
      {"linked worktree file", "rm -rf .git && echo 'gitdir: /tmp/x' > .git", kUnsafeGitDirectory, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = MakeWorkspace("repo" + std::to_string(n++));
    ASSERT_EQ(Sh(folder, "git init -q && " + c.setup), 0);
    Runner runner(MakeConfig());
    auto result = Repository(runner, base::Context(), folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code) << result.error().message;
    if (!c.key.empty()) {
      EXPECT_EQ(result.error().details.Get("key").AsString(), c.key);
    }
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SafetyTest, KeyIsReportedAsWritten) {
  const std::string folder = MakeWorkspace("ws");
  ASSERT_EQ(Sh(folder, "git init -q && printf '[core]\\n\\tSshCommand = x\\n' >> .git/config"), 0);
  Runner runner(MakeConfig());
  auto result = Repository(runner, base::Context(), folder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().details.Get("key").AsString(), "core.sshcommand");  // Git lower-cases the name
}

TEST_F(SafetyTest, LinksAndSubmodulesAtManagedPathsAndTheirFolders) {
  Runner runner(MakeConfig());
  struct Case {
    const char* name;
    std::string setup;  // run in a fresh repository with a workspace
    bool refused;
  };
  const std::vector<Case> cases = {
      {"link at a request", "ln -s ../api-workspace.yaml requests/x.yaml && git add -A && git commit -qm x", true},
      {"link at requests", "mkdir -p /tmp && rm -rf requests && ln -s /tmp requests && git add -A && git commit -qm x",
       true},
      {"link in protos", "mkdir -p protos && ln -s /tmp protos/d && git add -A && git commit -qm x", true},
      {"submodule at environments",
       "git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,environments && "
       "git commit -qm x",
       true},
      {"link at an unmanaged path", "mkdir docs && ln -s /tmp docs/link && git add -A && git commit -qm x", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = MakeWorkspace("tree" + std::to_string(n++));
    ASSERT_EQ(Sh(folder, "git init -q && git add -A && git commit -qm first && " + c.setup), 0);
    auto by_tree = SafeManaged(runner, base::Context(), folder, "HEAD");
    EXPECT_EQ(!by_tree, c.refused);
    if (!by_tree) {
      EXPECT_EQ(by_tree.error().code, kUnsafeManagedFile);
    }
  }
  // The work tree alone.
  const std::string folder = MakeWorkspace("work");
  fs::create_directories(folder + "/requests/dir.yaml");
  EXPECT_EQ(SafeWorking(folder).error().code, kUnsafeManagedFile);
  EXPECT_EQ(Workspace(dir_.Path("tree0/requests")).error().code, kNotApiWorkspace);
}

TEST(LockTest, SameFolderSerialisesOtherFoldersDoNot) {
  auto first = LockWorkspace("/srv/a/");
  std::atomic<bool> other_done{false};
  std::thread other([&] {
    auto lock = LockWorkspace("/srv/b");
    other_done = true;
  });
  other.join();
  EXPECT_TRUE(other_done);
  std::atomic<bool> same_done{false};
  std::thread same([&] {
    auto lock = LockWorkspace("/srv/./a");
    same_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(same_done);
  first.unlock();
  same.join();
  EXPECT_TRUE(same_done);
}

}  // namespace
}  // namespace corvane::gitsync
