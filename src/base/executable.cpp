/*
 * Reads the /proc/self/exe link to find the program's path; empty when that fails.
 */
#include "base/executable.h"

#include <limits.h>
#include <unistd.h>

namespace corvane::base {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace corvane::base
