#include "app/app.h"

#include <fmt/format.h>

#include "app/core.h"
#include "app/folder.h"
#include "app/methods.h"
#include "app/persist.h"
#include "localpath/localpath.h"
#include "model/model.h"
#include "platform/credential_store.h"
#include "platform/os.h"

namespace corvane::app {

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
App::~App() { Close(); }

base::Result<std::unique_ptr<App>> App::New(const Options& options) {
  auto core = std::make_shared<Core>();
  core->options = options;
  TRY_ASSIGN(core->root, ResolveRoot(options.private_root));
  // Temporary files of state-file writers killed mid-write; what cannot be
  // removed stays, harmlessly.
  (void)platform::RemoveStaleTemporaryFiles(core->root);
  std::string index_path = options.secret_index.empty() ? core->root + "/" + std::string(vault::kIndexFileName)
                                                        : options.secret_index;
  TRY_ASSIGN(index_path, localpath::Resolve(index_path));
  std::shared_ptr<platform::CredentialStore> store = options.credential_store;
  if (!store) store = platform::NewSystemCredentialStore();
  core->vault = std::make_unique<vault::Vault>(std::move(store), index_path, options.file_system);
  core->doc = model::New(model::kDefaultWorkspaceName);
  core->git_state = BlankGitState();
  Recover(*core);
  return std::unique_ptr<App>(new App(std::move(core)));
}

base::Result<Json> App::Call(const base::Context& context, std::string_view method, const Json& params_in) {
  static const Json kEmpty = Json::Object();
  const Json& params = params_in.IsObject() ? params_in : kEmpty;
  const Method* row = FindMethod(method);
  if (!row || row->lock != Lock::kOpen) {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return base::Fail(std::string(kClosingMessage));
  }
  if (!row) return base::Fail(fmt::format("지원하지 않는 동작: {}", method));
  if (row->lock == Lock::kOpen) return row->handler(*core_, context, params);

  std::lock_guard actions(core_->actions);
  {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return base::Fail(std::string(kClosingMessage));
  }
  // A caller that gave up while waiting for the lock (a departed client) must
  // not change the state it no longer waits for.
  if (context.Done()) return base::Fail(std::string(context.EndMessage()));
  return row->handler(*core_, context, params);
}

base::Result<Json> App::OpenWorkspace(const Json& params, workspace::Loaded loaded) {
  std::lock_guard actions(core_->actions);
  {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return base::Fail(std::string(kClosingMessage));
  }
  return OpenWorkspaceWith(*core_, params.IsObject() ? params : Json::Object(), std::move(loaded));
}

std::string JournalFolder(std::string_view private_root) {
  return std::string(private_root) + "/transactions";
}

base::Result<Json> App::Wait(const base::Context& context, std::string_view id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(core_->mu);
    auto it = core_->jobs.find(std::string(id));
    if (it == core_->jobs.end()) return base::Fail("실행을 찾지 못했습니다");
    job = it->second;
  }
  if (!job->done->Wait(context)) return base::Fail(std::string(context.EndMessage()));
  std::lock_guard lock(core_->mu);
  return job->View();
}

Json App::Snapshot() {
  std::lock_guard lock(core_->mu);
  return core_->SnapshotLocked();
}

void App::Close() {
  std::call_once(core_->close_once, [this] {
    std::lock_guard actions(core_->actions);
    std::vector<std::shared_ptr<Completion>> running;
    std::shared_ptr<void> mock;
    {
      std::lock_guard lock(core_->mu);
      core_->closed = true;
      mock = std::move(core_->mock_server);
      core_->mock_server.reset();
      for (auto& [id, job] : core_->jobs) {
        if (job->status != JobStatus::kRunning) continue;
        job->context.Cancel();
        running.push_back(job->done);
      }
    }
    auto deadline = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3));
    // The mock server's connections end with the core: its port is free once
    // Close returns.
    StopMockServer(std::move(mock), base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(1)));
    for (auto& done : running) done->Wait(deadline);
    // The next start reads one whole file instead of replaying a journal.
    Persist(*core_, Fold::kNow);
    // A job that ignored its cancel past the deadline still ends before the
    // core's owner goes on: no job thread outlives Close.
    core_->tasks.JoinAll();
  });
}

}  // namespace corvane::app
