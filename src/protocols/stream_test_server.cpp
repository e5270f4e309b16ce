/*
 * Starts the Node script named by CORVANE_STREAM_TEST_SERVER as a child process with its stdin and
 * stdout on pipes. It reads the child's first stdout line as JSON to learn the port and keeps only
 * the stdin write end. The destructor closes that end before waiting for the child. Hex encodes
 * bytes for URL parameters.
 */
#include "protocols/stream_test_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "base/json_reader.h"

extern char** environ;

namespace corvane::protocols::testing {

StreamServer::StreamServer() {
  const std::string script = CORVANE_STREAM_TEST_SERVER;
  const std::string modules = script.substr(0, script.rfind('/')) + "/node_modules/ws";
  struct stat st {};
  if (::stat(modules.c_str(), &st) != 0) {
    throw std::runtime_error("missing " + modules + ": run `npm ci --ignore-scripts` in tests/streams");
  }
  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of the child except fds 0 and 1 made by dup2. The child then
  // holds no write end of its own input and sees end of file once stdin_fd_ closes.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv_text = {"node", script};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start node");
  }
  stdin_fd_ = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  auto info = base::ReadJson(line);
  if (!info || !info->Get("port").IsNumber()) throw std::runtime_error("stream test server did not start: " + line);
  port_ = static_cast<int>(info->Get("port").AsNumber());
}

StreamServer::~StreamServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string StreamServer::Url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Each byte becomes two lowercase digits, high nibble first: byte 0x0a gives "0a".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace corvane::protocols::testing
