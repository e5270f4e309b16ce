// The application core: one object owning the open workspace document, its
// undo history, the folder binding, jobs and run history. Every front end (the
// window, the bridge, the web service, MCP tools, the command line) reaches it
// through Call with a method name and a JSON object of parameters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::platform {
class CredentialStore;
class Os;
}  // namespace corvane::platform

namespace corvane::workspace {
struct Loaded;
}  // namespace corvane::workspace

namespace corvane::app {

using base::Json;

// What a new core restores from its private data folder.
enum class StartupRecovery {
  kDocumentAndHistory,  // the unsaved document (and its folder) and the run history
  // The run history only, for a caller that opens a workspace with
  // discardChanges right away (the run command): reading the previous
  // document and loading its folder again would only be thrown away.
  kHistoryOnly,
};

struct Options {
  std::string private_root = {};       // the private data folder; may be empty
  std::string git_executable = {};     // the Git program
  std::string git_folder = {};         // the Git folder shipped beside the program
  std::string server_root = {};        // web-service mode: no workspace may lie outside it
  std::string script_executable = {};  // the program started as the isolated script worker
  std::string secret_index = {};       // path of the secret index file; may be empty
  // The credential store for private values; none means the operating system's.
  std::shared_ptr<platform::CredentialStore> credential_store = {};
  // The disk operations on the private data folder's state files and the
  // secret index; none means the operating system's (tests pass a fake that
  // fails or interrupts them).
  std::shared_ptr<platform::Os> file_system = {};
  StartupRecovery startup_recovery = StartupRecovery::kDocumentAndHistory;
};

struct Core;

class App {
 public:
  // Builds the core with a new, unsaved workspace named "나의 API 작업공간".
  static base::Result<std::unique_ptr<App>> New(const Options& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Answers one method. `params` that is not an object counts as empty. Safe
  // to call from many threads at once.
  base::Result<Json> Call(const base::Context& context, std::string_view method, const Json& params);

  // open_workspace (`params`: directory, discardChanges) with a document the
  // caller has just loaded from that folder (workspace::Load with the
  // journal JournalFolder names), so the folder is read once. The same
  // checks, messages and locks as Call("open_workspace"); a `loaded` that is
  // not of the checked folder is ignored and the folder loaded again.
  base::Result<Json> OpenWorkspace(const Json& params, workspace::Loaded loaded);

  // The state snapshot, built under the state lock.
  Json Snapshot();

  // Ends the core once: waits for a running state-changing method, cancels
  // running jobs and waits up to 3 seconds for them. Afterwards only the open
  // methods answer. The destructor closes too.
  void Close();

  // Blocks until the job ends or the context does. Returns the job view,
  // the context's end as an error, or "실행을 찾지 못했습니다".
  base::Result<Json> Wait(const base::Context& context, std::string_view id);

 private:
  explicit App(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The default private data folder: CORVANE_USER_DATA when set, else "Corvane"
// in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config); empty
// when neither is known.
std::string DefaultPrivateRoot();

// Where a core on `private_root` records the workspace saves it starts, for
// callers that load a folder before handing it to OpenWorkspace.
std::string JournalFolder(std::string_view private_root);

// Messages of the core that callers and tests compare against.
inline constexpr std::string_view kClosingMessage = "앱이 종료 중입니다";

}  // namespace corvane::app
