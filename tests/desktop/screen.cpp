/*
 * Starts and controls the child processes the desktop tests need: an Xvfb server, background runs
 * of a program with their output in a log file, and xwininfo queries that find the windows titled
 * Corvane. VirtualScreen::Start spawns Xvfb, reads its display number from a pipe, then exports
 * DISPLAY and drops WAYLAND_DISPLAY in this process, so every later Background spawn, whose
 * environment is built from environ, reaches that screen unless the caller overrides those names.
 * Background remembers its pid and whether it was reaped, so Signal and the destructor touch only
 * a child not yet collected. Wait and the tests' window checks poll through Eventually.
 */
#include "screen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::desktop::testing {

namespace {

// The pointers point into the strings' own buffers, so `items` must outlive the result and stay
// unchanged; the trailing null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Copies this process's environment minus every name in `extra`, then adds the entries of `extra`
// whose values are non-empty, so an empty value removes a variable. Example: extra {"DISPLAY", ""}
// drops DISPLAY=:5 and adds nothing.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!extra.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : extra) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace

std::unique_ptr<VirtualScreen> VirtualScreen::Start(bool until_last_client) {
  int pipe_fds[2];
  // The read end stays close-on-exec. The dup2 to descriptor 3 yields a descriptor without that
  // flag, so Xvfb inherits only descriptor 3 of this pipe.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb writes its display number to descriptor 3 once it accepts clients.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  // Xvfb's standard output and error go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // One screen 0 of 1600x1000 pixels at depth 24, with TCP listening off.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  if (until_last_client) args.push_back("-terminate");
  auto argv = Pointers(args);
  // The object exists before the spawn so that posix_spawn writes the pid straight into pid_.
  auto screen = std::unique_ptr<VirtualScreen>(new VirtualScreen());
  int rc = ::posix_spawn(&screen->pid_, "/usr/bin/Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    // With pid_ at -1 the destructor sends no signal.
    screen->pid_ = -1;
    return nullptr;
  }
  // Bytes are read one at a time up to a newline or end-of-file, e.g. "99\n" gives display ":99".
  std::string number;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  // An empty number means Xvfb ended or wrote nothing; dropping `screen` here runs the destructor,
  // which terminates and reaps that Xvfb.
  if (number.empty()) return nullptr;
  // The setenv below is process-wide: GTK initialisation and every later Background spawn in this
  // process see this display.
  screen->display_ = ":" + number;
  ::setenv("DISPLAY", screen->display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return screen;
}

// Sends SIGTERM, then blocks until Xvfb has ended, so no server outlives the object.
VirtualScreen::~VirtualScreen() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Standard input is /dev/null; standard output is appended to `log`, created with mode 0600 if
// missing, and standard error duplicates it, so both land in one file. argv[0] is `program`, which
// must be a path because posix_spawn does no PATH search; a failed spawn leaves pid_ at -1.
Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> argv_items{program};
  argv_items.insert(argv_items.end(), args.begin(), args.end());
  auto argv = Pointers(argv_items);
  auto env_items = Environment(env);
  auto envp = Pointers(env_items);
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// Kills only a child that Wait has not already collected, then reaps it so no zombie remains.
Background::~Background() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// After the child was reaped its pid may belong to another process, so no signal is sent then.
void Background::Signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// A failed spawn returns 'ended with -1' at once, not nullopt. Otherwise waitpid with WNOHANG is
// polled until the child is collected or the timeout passes; death by a signal gives -1, and a
// timeout leaves the result nullopt.
std::optional<int> Background::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  std::optional<int> code;
  Eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      timeout);
  return code;
}

// The condition runs before the deadline check, so even a zero timeout tests it once.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Whether the X window `id` (as xwininfo prints it) is mapped and viewable.
static bool IsViewable(const std::string& id) {
  // `id` is the hexadecimal window id as CountCorvaneWindows cut it out of xwininfo's output.
  std::string command = "xwininfo -id " + id + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  bool viewable = false;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::string_view(line).find("Map State: IsViewable") != std::string_view::npos) viewable = true;
  }
  ::pclose(pipe);
  return viewable;
}

// Returns -1 when xwininfo cannot be started. The id runs from the first "0x" on a matching line
// up to the next space.
int CountCorvaneWindows() {
  std::string command = "xwininfo -root -children 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::vector<std::string> ids;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    // The window's name, not its class: `0x... "Corvane": ("corvane" "Corvane")`.
    std::string_view text(line);
    if (text.find("\"Corvane\": (") == std::string_view::npos) continue;
    size_t start = text.find("0x");
    if (start == std::string_view::npos) continue;
    size_t end = text.find(' ', start);
    ids.emplace_back(text.substr(start, end - start));
  }
  ::pclose(pipe);
  // GTK's hidden client-leader window carries the program's name too; only
  // mapped windows are the ones a person sees.
  int count = 0;
  for (const std::string& id : ids) count += IsViewable(id) ? 1 : 0;
  return count;
}

// Lines of the form "  Width: 800" become values["Width"] = 800 once leading spaces are trimmed;
// lines whose remainder is not a number are skipped. A missing window leaves the four keys absent,
// giving nullopt.
std::optional<ScreenFrame> CorvaneWindowFrame() {
  FILE* pipe = ::popen("xwininfo -name Corvane 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::map<std::string, int> values;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    auto colon = text.find(':');
    if (colon == std::string::npos) continue;
    std::string key = text.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    try {
      values[key] = std::stoi(text.substr(colon + 1));
    } catch (...) {
    }
  }
  ::pclose(pipe);
  for (const char* key : {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"}) {
    if (!values.count(key)) return std::nullopt;
  }
  return ScreenFrame{values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
                     values["Height"]};
}

}  // namespace corvane::desktop::testing
