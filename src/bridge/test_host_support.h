// Tests only: running the bridge test host (test_host.cpp) as a separate
// process, the way the desktop window runs beside a command.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "bridge/client.h"

extern char** environ;

namespace corvane::bridge::testing {

// A running host on `folder`; stopped (SIGTERM, then reaped) when destroyed.
class Host {
 public:
  // `extra_env` entries ("NAME=value") are added to this process's
  // environment. Waits up to 60 seconds for the host's bridge to answer.
  Host(const std::string& folder, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
    for (auto& entry : extra_env) env.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = CORVANE_BRIDGE_TEST_HOST;
    std::string folder_arg = folder;
    char* argv[] = {program.data(), folder_arg.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      base::Context probe = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
      if (auto answer = Request(probe, folder, "__kiv_status")) {
        status_ = *answer;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Host() { Stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ready() const { return status_.IsObject(); }
  pid_t pid() const { return pid_; }
  const base::Json& status() const { return status_; }

  // Waits for the host to end by itself; its exit status, or -1 when it
  // is still running after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > give_up) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (WaitExit(std::chrono::seconds(30)) < 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  base::Json status_;
};

}  // namespace corvane::bridge::testing
