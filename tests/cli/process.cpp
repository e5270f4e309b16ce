/*
 * Starts a program with its standard output and error on two pipes and its standard input on
 * /dev/null, then lets a test read output line by line or drain both streams and collect the exit
 * code. The constructor builds the child's environment from the current one, replacing or dropping
 * the names given in `env`. ReadLine keeps any output past the returned line in pending_out_, and
 * Finish puts that buffer at the front of the result before reading both pipes to their end.
 * Finish then reaps the child and sets pid_ to -1, so the destructor only kills and finishes a
 * child that is still owned.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace corvane::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  // The pipes are close-on-exec so the child keeps only the copies that adddup2 places on
  // descriptors 1 and 2. If a pipe cannot be made, pid_ stays -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> storage;
  // An inherited entry is kept unless `env` names it. For example, PATH=/bin is kept unless `env`
  // has the key PATH.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) storage.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    // The inherited entry for this name was already skipped, so the value "\x01unset" leaves the
    // variable out entirely, and any other value replaces it.
    if (v != "\x01unset") storage.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // envp and argv point into the strings in storage and argv_storage, which must stay alive until
  // posix_spawn has returned.
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The program path also serves as argv[0].
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends were closed just before this. Otherwise read would never see end of
  // file after the child exits, and Finish would wait forever.
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Finish();
  }
}

void Process::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// A line already buffered is returned without waiting. Otherwise the method polls for the time
// left, appends up to 4096 bytes, and loops. For example, reading "a\nb" returns "a" and keeps
// "b". On timeout, end of file or error it returns empty, so an empty line cannot be told apart
// from no line.
std::string Process::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = pending_out_.find('\n'); nl != std::string::npos) {
      std::string line = pending_out_.substr(0, nl);
      pending_out_.erase(0, nl + 1);
      return line;
    }
    // The time left is recomputed on each pass, so several reads share the one deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return {};
    pollfd fd{out_fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return {};
    pending_out_.append(buf, static_cast<std::size_t>(n));
  }
}

// Both pipes are drained together, so a child that blocks writing to a full error pipe cannot
// stall the wait on its output.
ProcessResult Process::Finish() {
  ProcessResult result;
  result.out = std::move(pending_out_);
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which returns 0 at end of file and retires that
      // descriptor. Descriptors set to -1 are ignored by poll.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  out_fd_ = err_fd_ = -1;
  int status = 0;
  // exit_code stays -1 when the child was ended by a signal, such as the destructor's SIGKILL.
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  pid_ = -1;
  return result;
}

// Runs the program to its end and discards the Process object.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  Process p(program, args, env);
  return p.Finish();
}

}  // namespace corvane::testing
