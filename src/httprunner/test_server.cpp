/*
 * Runs the Python test HTTP server as a child process for the life of a TestServer, reads its two
 * ports from the first line it prints, and stops it by closing its standard input.
 */
#include "httprunner/test_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/json_reader.h"

extern char** environ;

namespace corvane::httprunner::testing {

TestServer::TestServer(std::vector<std::string> args) {
  int in[2], out[2];
  // Both pipes are close-on-exec so that the parent's ends do not leak into the child; the dup2
  // actions give the child plain copies as stdin and stdout.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv_text = {"python3", CORVANE_TEST_HTTP_SERVER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once the child's ends are closed, the read below sees end of file if the server exits before
  // printing its line.
  close(in[0]);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start python3");
  stdin_fd_ = in[1];

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  auto info = base::ReadJson(line);
  if (!info) throw std::runtime_error("test server did not start: " + line);
  port_ = static_cast<int>(info->Get("port").AsNumber());
  port2_ = static_cast<int>(info->Get("port2").AsNumber());
}

// Closing the write end gives the server end of file on stdin, and waitpid then blocks until it
// exits.
TestServer::~TestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::Url2(const std::string& path) const {
  return "http://127.0.0.2:" + std::to_string(port2_) + path;
}

}  // namespace corvane::httprunner::testing
