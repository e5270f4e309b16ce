// Times the Git service's sync of a 2000-request workspace with one changed
// request, against the same steps done with plain git commands (plain.sh).
// Usage: corvane_git_sync_bench <scratch folder> <runs>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gitsync/gitsync.h"

namespace fs = std::filesystem;
using corvane::gitsync::Service;

namespace {

// Builds a 2000-request workspace folder, a bare repository as its remote and, after a first sync,
// a plain clone of that remote, then times each run of two things: the Service syncing one changed
// request, and plain.sh run over the clone with one changed file. Init and a first Sync must both
// succeed before any timing, so the timed syncs only carry one edit each. Each run writes a new
// name, so both sides always have a change to send. Prints the median of each side and their
// ratio.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // std::ofstream truncates an existing file, so rewriting a request file replaces its whole text.
  std::ofstream(path) << text;
}

void MakeWorkspace(const fs::path& folder) {
  Write(folder / "api-workspace.yaml", "name: bench\n");
  for (int i = 0; i < 2000; ++i) {
    Write(folder / "requests" / ("r" + std::to_string(i) + ".yaml"),
          "name: request " + std::to_string(i) + "\nmethod: GET\nurl: http://127.0.0.1/items/" + std::to_string(i) +
              "\n");
  }
}

// Takes the upper middle for an even count: four values give index 2, the third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns std::system's raw status; callers quote paths in single quotes so folders with spaces
// survive.
int Shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <scratch folder> <runs>\n", argv[0]);
    return 2;
  }
  const fs::path scratch = fs::absolute(argv[1]);
  // At least one run: "0" or a non-number gives 1.
  const int runs = std::max(1, std::atoi(argv[2]));
  // Clears any earlier scratch contents so each invocation starts from an empty remote.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path bare = scratch / "remote.git";
  const fs::path mine = scratch / "mine";
  const fs::path plain = scratch / "plain";
  Shell("git init -q --bare -b main '" + bare.string() + "'");
  MakeWorkspace(mine);

  corvane::gitsync::Config config;
  config.private_root = (scratch / "private").string();
  Service service(config);
  const corvane::base::Context context;
  auto init = service.Init(context, {mine.string(), bare.string(), "", {}});
  auto first = service.Sync(context, {mine.string(), "", {}});
  if (!init.ok() || !first.ok()) {
    // Reports the first step that failed, Init before Sync.
    std::fprintf(stderr, "setup failed: %s\n", (init.ok() ? first : init).error->message.c_str());
    return 1;
  }
  // Cloned only after the first Sync, so the clone starts from what that sync left on the remote.
  Shell("git clone -q '" + bare.string() + "' '" + plain.string() + "'");

  std::vector<double> ours, theirs;
  for (int run = 0; run < runs; ++run) {
    // The run number in the name makes every run's text differ from the last, so each timed sync
    // has a change.
    Write(mine / "requests" / "r7.yaml", "name: changed " + std::to_string(run) + "\n");
    auto start = std::chrono::steady_clock::now();
    auto synced = service.Sync(context, {mine.string(), "", {}});
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // A call that returns ok but reports not synced also counts as a failure.
    if (!synced.ok() || !synced.status.synced) {
      std::fprintf(stderr, "sync failed: %s\n", synced.error ? synced.error->message.c_str() : "not synced");
      return 1;
    }
    Write(plain / "requests" / "r9.yaml", "name: plain " + std::to_string(run) + "\n");
    start = std::chrono::steady_clock::now();
    // CORVANE_GIT_BENCH_PLAIN is a string literal joined with "sh '" at compile time; any nonzero
    // status ends the benchmark.
    if (Shell("sh '" CORVANE_GIT_BENCH_PLAIN "' '" + plain.string() + "'") != 0) return 1;
    theirs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // A ratio above 1 means the Service was slower than plain git.
  const double a = Median(ours), b = Median(theirs);
  std::printf("2000-request workspace, one changed request, %d runs (median wall time)\n", runs);
  std::printf("  corvane sync:        %8.1f ms\n", a);
  std::printf("  plain git commands:  %8.1f ms\n", b);
  std::printf("  ratio:               %8.2fx (goal <= 1.5x)\n", a / b);
  return 0;
}
