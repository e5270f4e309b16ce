/*
 * Starts the test server script under node as a child process, joined to it by two pipes. The
 * parent keeps the write end of the child's stdin open and reads the first line of the child's
 * stdout to learn the listening port. The destructor closes that stdin and waits for the child, so
 * the server lives as long as the object.
 */
#include "protocols/grpc/test_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::protocols::grpc::testing {
namespace {

// The path is fixed at build time through CORVANE_GRPC_TEST_SERVER.
std::string ServerScript() { return CORVANE_GRPC_TEST_SERVER; }

std::string ModulesFolder() {
  std::string script = ServerScript();
  // Uses the script's folder, e.g. "/a/tests/grpc/server.js" gives
  // "/a/tests/grpc/node_modules/@grpc/grpc-js".
  return script.substr(0, script.rfind('/')) + "/node_modules/@grpc/grpc-js";
}

}  // namespace

std::string TestProtosFolder() { return CORVANE_GRPC_TEST_PROTOS; }

GrpcTestServer::GrpcTestServer(Reflection reflection, std::vector<std::string> extra) {
  struct stat st {};
  if (::stat(ModulesFolder().c_str(), &st) != 0) {
    throw std::runtime_error("missing " + ModulesFolder() + ": run `npm ci --ignore-scripts` in tests/grpc");
  }
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions still give it stdin
  // and stdout, because dup2 copies do not inherit close-on-exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv_text = {"node", ServerScript()};
  if (reflection == Reflection::kOn) argv_text.push_back("--reflection");
  argv_text.insert(argv_text.end(), extra.begin(), extra.end());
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
  // This write end stays open; closing it in the destructor is what ends the server.
  stdin_fd_ = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // Reads the number after "port":, e.g. a line holding {"port":50051} gives 50051, since stoi
  // stops at the first non-digit.
  const std::string key = "\"port\":";
  std::size_t at = line.find(key);
  // Output that ends with no port means the server did not start, and the message carries whatever
  // line was read.
  if (at == std::string::npos) throw std::runtime_error("gRPC test server did not start: " + line);
  port_ = std::stoi(line.substr(at + key.size()));
}

GrpcTestServer::~GrpcTestServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Blocks until the child exits, which relies on it ending once its stdin is closed.
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace corvane::protocols::grpc::testing
