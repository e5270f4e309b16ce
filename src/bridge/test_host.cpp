// A stand-in for the desktop window in tests of the bridge's clients: a
// process that holds the single-instance lock of a private data folder and
// serves the bridge with a real core, as the window does, without a display.
//
//   corvane_bridge_test_host [folder]
//
// The folder defaults to CORVANE_USER_DATA, as the application's does. Its
// behaviour comes from the environment:
//   CORVANE_TEST_HOST_QUIT=decline  the user declines a maintenance quit
//                                   (otherwise the host accepts and exits)
//   CORVANE_TEST_HOST_HOLD=<method> that core method is held until its call's
//                                   context ends (a call that never finishes
//                                   on its own)
//   CORVANE_TEST_HOST_EXIT=1        exits at once with status 3 (an
//                                   application that fails to start)
// It ends on SIGTERM or SIGINT, after an accepted quit, or after 10 minutes.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "bridge/bridge.h"
#include "bridge/instance.h"
#include "platform/credential_store_memory.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (Env("CORVANE_TEST_HOST_EXIT") == "1") return 3;
  std::string folder = argc > 1 ? argv[1] : Env("CORVANE_USER_DATA");
  if (folder.empty()) return 2;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto lock = bridge::InstanceLock::Acquire(folder);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message.c_str());
    return 1;
  }
  auto made = app::App::New(app::Options{.private_root = folder,
                                         .credential_store = std::make_shared<platform::MemoryCredentialStore>()});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  std::unique_ptr<app::App> core = std::move(*made);

  std::mutex mu;
  std::condition_variable quit;
  bool quitting = false;
  const bool accept = Env("CORVANE_TEST_HOST_QUIT") != "decline";
  const std::string hold = Env("CORVANE_TEST_HOST_HOLD");

  bridge::WindowHooks hooks;
  hooks.prepare_quit = [&](const base::Context&) -> base::Result<bool> {
    if (accept) {
      std::lock_guard guard(mu);
      quitting = true;
      quit.notify_all();
    }
    return accept;
  };
  hooks.shell = [&](const base::Context& context, std::string_view method, const base::Json&,
                    bool& handled) -> base::Result<base::Json> {
    if (hold.empty() || method != hold) return base::Json();
    handled = true;
    while (!context.WaitFor(1h)) {
    }
    return base::Fail(std::string(context.EndMessage()));
  };
  auto server = bridge::Server::Start(folder, *core, std::move(hooks));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }

  std::thread watcher([&] {
    int received = 0;
    sigwait(&signals, &received);
    std::lock_guard guard(mu);
    quitting = true;
    quit.notify_all();
  });
  {
    std::unique_lock guard(mu);
    quit.wait_for(guard, 10min, [&] { return quitting; });
  }
  // The accepted answer is on its way; Close lets it finish.
  (*server)->Close();
  core->Close();
  std::fflush(stdout);
  std::_Exit(0);  // the watcher thread still waits for a signal
}
