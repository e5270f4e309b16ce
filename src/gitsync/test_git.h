// Test helpers: real Git repositories built with the system `git` through a
// shell, in temporary folders, with a private global configuration so the
// developer's own settings never take part.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gitsync/runner.h"
#include "testing/temp_dir.h"

namespace corvane::gitsync::testhelp {

// Runs `command` with /bin/sh in `folder`; returns the exit code.
inline int Sh(const std::string& folder, const std::string& command) {
  const std::string full = "cd '" + folder + "' && (" + command + ") >/dev/null 2>&1";
  const int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output of `command` run in `folder`, trailing line feed removed.
inline std::string ShOut(const std::string& folder, const std::string& command) {
  const std::string full = "cd '" + folder + "' && (" + command + ") 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(full.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A fixture with a private Git identity for the shell commands and a runner
// whose private root lies in its own temporary folder.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string global = home_.Write("gitconfig",
                                           "[user]\n\tname = Tester\n\temail = tester@example.test\n"
                                           "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
    ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }
  Config MakeConfig() {
    Config config;
    config.private_root = home_.Path("private");
    return config;
  }
  // A workspace folder with a workspace file and one request.
  std::string MakeWorkspace(const std::string& relative) {
    const std::string folder = dir_.Path(relative);
    dir_.Write(relative + "/api-workspace.yaml", "name: test\n");
    dir_.Write(relative + "/requests/a.yaml", "name: a\n");
    return folder;
  }
  // A bare repository to share through.
  std::string MakeBare(const std::string& relative) {
    const std::string bare = dir_.Path(relative);
    Sh(dir_.path(), "git init -q --bare -b main '" + bare + "'");
    return bare;
  }

  ::corvane::testing::TempDir home_{"corvane-git-home"};
  ::corvane::testing::TempDir dir_{"corvane-git"};
};

}  // namespace corvane::gitsync::testhelp
