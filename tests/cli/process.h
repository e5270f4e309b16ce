// Test helper: runs a program with arguments and extra environment, collects
// its standard output and error, and can interrupt it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Process();
  void Signal(int signal);
  // The next line of standard output (without its line feed), waiting up to
  // `timeout`; empty when none came.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the end, reading both streams to their end.
  ProcessResult Finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string pending_out_;  // read by ReadLine past its line
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

}  // namespace corvane::testing
