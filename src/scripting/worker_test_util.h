// Process inspection for the worker tests: who is whose child, and whether a
// process still runs, read from /proc.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/zygote.h"

namespace corvane::scripting {

// The fields of /proc/<pid>/stat after the command: state letter and parent.
inline bool ReadStat(pid_t pid, char& state, pid_t& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  return static_cast<bool>(rest >> state >> parent);
}

// Running (a zombie counts as gone).
inline bool Alive(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return ReadStat(pid, state, parent) && state != 'Z';
}

inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
      char state = 0;
      pid_t ppid = 0;
      if (ReadStat(pid, state, ppid) && ppid == parent) children.push_back(pid);
    }
    ::closedir(dir);
  }
  return children;
}

// The descriptors a process holds, by number.
inline std::set<std::string> OpenDescriptors(pid_t pid) {
  std::set<std::string> names;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

// No worker of `executable` is left: this process's only child, if any, is
// its zygote, and the zygote has no child.
inline bool NoWorkersLeft(std::string_view executable) {
  pid_t zygote = ZygotePid(executable);
  for (pid_t child : ChildrenOf(::getpid())) {
    if (child != zygote) return false;
  }
  return zygote == 0 || ChildrenOf(zygote).empty();
}

}  // namespace corvane::scripting
