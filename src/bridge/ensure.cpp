// Starting the desktop application on demand and waiting for its bridge, and
// the maintenance marker that holds clients off while an installer works.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "bridge/bridge.h"
#include "bridge/client.h"
#include "bridge/private_files.h"
#include "platform/os.h"

// The environment is copied into the child with only CORVANE_USER_DATA replaced.
extern char** environ;

namespace corvane::bridge {

namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

// This is ReadTrusted's size limit, so a marker of 16,385 bytes or more is unreadable.
constexpr std::size_t kMarkerLimit = 16385;

// Whether a started application has ended; set by its reaper thread.
struct Child {
  // It is atomic because the detached reaper thread writes it while Ensure's loop reads it.
  std::atomic<bool> exited{false};
};

// Any inherited CORVANE_USER_DATA is dropped and one for `root` is appended, so the child sees
// exactly one value.
std::vector<std::string> ChildEnvironment(const std::string& root) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("CORVANE_USER_DATA=")) env.emplace_back(*entry);
  }
  // The application must serve the very folder this client polls.
  env.push_back("CORVANE_USER_DATA=" + root);
  return env;
}

// Starts the application in a session of its own, with its standard streams
// on /dev/null, and reaps it on a background thread whenever it ends.
base::Result<std::shared_ptr<Child>> StartApplication(const std::string& executable, const std::string& root) {
  // envp points into env's strings, so env must stay alive until posix_spawn returns.
  std::vector<std::string> env = ChildEnvironment(root);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv needs char*, hence this mutable copy; the program gets its own path as argv[0] and no
  // other arguments.
  std::string program = executable;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // stdin is opened read-only and stdout and stderr write-only on /dev/null, so the application
  // never writes into the caller's terminal or pipes.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The signal mask is cleared and every signal reset to default, so the child inherits no blocked
  // or ignored signal. SETSID detaches it from the caller's session.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) return base::Fail(platform::SystemError("start", executable, error));
  auto child = std::make_shared<Child>();
  // The thread holds its own shared_ptr, so Child outlives Ensure's return. waitpid also reaps the
  // process; only EINTR is retried, and any other failure marks the child as exited too.
  std::thread([pid, child] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->exited = true;
  }).detach();
  return child;
}

base::Result<Json> Probe(const base::Context& context, const std::string& root, std::chrono::milliseconds limit) {
  return Request(base::Context::WithTimeout(context, limit), root, "__kiv_status");
}

// A relative root is resolved against the current directory, so the value given to the child does
// not depend on its own working directory. When getcwd fails, the text stays as it was.
std::string Absolute(std::string_view root) {
  std::string path(root);
  if (!path.empty() && path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = JoinPath(cwd, path);
  }
  return path;
}

}  // namespace

base::Status CheckMaintenance(std::string_view root) {
  auto read = ReadTrusted(std::string(root), kMaintenanceFile, kMarkerLimit, Owner::kAnyone);
  if (!read) {
    // A missing marker passes, and a folder trust failure keeps its own message. Every other read
    // failure is reported as unreadable.
    if (read.error().code == kMissingCode) return base::Ok();
    if (read.error().message == kFolderTrustMessage) return base::Fail(read.error());
    return base::Fail(std::string(kMaintenanceUnreadable));
  }
  if (read->shape != Shape::kOk) return base::Fail(std::string(kMaintenanceUnreadable));
  auto marker = base::ReadJson(read->bytes);
  if (!marker || !marker->IsObject()) return base::Fail(std::string(kMaintenanceUnreadable));
  const Json& expires = marker->Get("expires");
  double value = expires.IsNumber() ? expires.AsNumber() : 0;
  // `expires` must be a positive whole number. For example, 1.5 becomes 1 through long long,
  // differs from 1.5 and fails; a non-number was set to 0 and fails too.
  if (value <= 0 || value != static_cast<double>(static_cast<long long>(value))) {
    return base::Fail(std::string(kMaintenanceUnreadable));
  }
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Only a time still to come means maintenance; a value equal to now passes.
  if (static_cast<double>(now) < value) return base::Fail(std::string(kMaintenanceActive));
  return base::Ok();
}

base::Result<Json> Ensure(const base::Context& context, std::string_view root_text, std::string_view executable,
                          const EnsureTimes& times) {
  const std::string root = Absolute(root_text);
  // The marker is checked before anything is probed or started, so nothing is started during
  // maintenance.
  TRY(CheckMaintenance(root));
  auto status = Probe(context, root, times.probe);
  if (status) return status;
  // Only "nothing listening" leads to a start; a bad record or a trust failure is returned as it
  // is.
  if (!Unavailable(status.error())) return status;
  if (executable.empty()) return base::Fail(std::string(kNoExecutableMessage));

  // The deadline is fixed before spawning, so spawn time counts toward start_wait.
  const auto give_up = Clock::now() + times.start_wait;
  TRY_ASSIGN(std::shared_ptr<Child> child, StartApplication(std::string(executable), root));
  while (Clock::now() < give_up) {
    // The marker is rechecked each round, so an installer that begins during the wait ends it.
    TRY(CheckMaintenance(root));
    if (context.WaitFor(times.poll_interval)) return base::Fail(std::string(context.EndMessage()));
    // The exit flag is read before the probe. A child that had ended yet let the probe succeed
    // must have handed over to another instance; one that ends after this read is caught next
    // round.
    const bool ended = child->exited;
    status = Probe(context, root, times.probe);
    if (status) return status;
    if (!Unavailable(status.error())) return status;
    // It may have handed over to an instance that was starting meanwhile;
    // the probe above would have found that one.
    if (ended) return base::Fail(std::string(kExitedMessage));
  }
  // With the defaults, the loop waits 200 ms between rounds and each probe may take up to 3 s, all
  // within the 35 s start_wait.
  return base::Fail(std::string(kStartWaitMessage));
}

}  // namespace corvane::bridge
