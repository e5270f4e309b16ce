// What the tests of the core's Git methods share, here and in the web
// service's tests: real Git (the system `git`, with the private global
// configuration of GitTest), bare repositories as remotes, and cores on
// private data folders of their own.
#pragma once

#include <memory>
#include <string>

#include "app/test_support.h"
#include "gitsync/test_git.h"

namespace corvane::app::gittest {

using base::Json;

// Two cores sharing one workspace through a bare repository, left in a merge
// conflict on the workspace file: `theirs` renamed the workspace and shared
// it first, then `mine` renamed it too and synced.
struct Conflict {
  std::unique_ptr<App> mine;
  std::unique_ptr<App> theirs;
  std::string mine_dir;
  std::string theirs_dir;
  std::string bare;
  Json state;  // what mine's conflicting git_sync answered
};

class GitCoreTest : public gitsync::testhelp::GitTest {
 protected:
  // A core on a private data folder of its own; `server_root` as for serve.
  std::unique_ptr<App> NewCore(const std::string& name, const std::string& server_root = "") {
    Options options = TestOptions(home_.Path("data-" + name));
    options.server_root = server_root;
    return OpenCore(std::move(options));
  }

  // Saves the open document into `folder`, makes it a repository whose
  // remote is `bare`, and shares it once.
  void Share(App& app, const std::string& folder, const std::string& bare) {
    MustCallCore(app, "save_workspace", Json::Object({{"directory", folder}}));
    MustCallCore(app, "git_init", Json::Object({{"directory", folder}, {"url", bare}}));
    MustCallCore(app, "git_sync", Json::Object());
  }

  Conflict MakeConflict(const std::string& server_root = "") {
    Conflict c;
    c.mine = NewCore("mine", server_root);
    c.theirs = NewCore("theirs", server_root);
    c.bare = MakeBare("shared.git");
    c.mine_dir = dir_.Path("mine");
    c.theirs_dir = dir_.Path("theirs");
    Share(*c.mine, c.mine_dir, c.bare);
    MustCallCore(*c.theirs, "git_clone",
                 Json::Object({{"directory", c.theirs_dir}, {"url", c.bare}, {"discardChanges", true}}));
    MustCallCore(*c.theirs, "dispatch", RenameParams("theirs"));
    MustCallCore(*c.theirs, "git_sync", Json::Object());
    MustCallCore(*c.mine, "dispatch", RenameParams("mine"));
    c.state = MustCallCore(*c.mine, "git_sync", Json::Object());
    return c;
  }
};

}  // namespace corvane::app::gittest
