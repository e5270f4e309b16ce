// Benchmark driver for one script step, as the application core runs it:
// the same script through a worker spawned on demand (`--script-worker`),
// through a worker forked by the zygote, and, as the floor, the bare engine
// started as a process by the same spawning code. The three take turns, step
// by step, so machine load falls on all alike. Prints one JSON object:
// {"<way>": {"wallMs": median wall time, "cpuMs": CPU time per step}}.
//
// usage: corvane_script_step_bench <corvane> <bare-engine> <script-file> <steps>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "scripting/worker.h"
#include "scripting/zygote.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double CpuMs(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU of a process and of its reaped children, from /proc (clock ticks).
double ProcessTreeCpuMs(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // After the command: state(0) ... utime(11) stime(12) cutime(13) cstime(14).
  if (fields.size() < 15) return 0;
  double ticks = 0;
  for (int i : {11, 12, 13, 14}) ticks += std::stod(fields[i]);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Way {
  const char* name;
  std::vector<double> wall_ms;
  double cpu_ms = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <corvane> <bare-engine> <script-file> <steps>\n", argv[0]);
    return 2;
  }
  const std::string corvane = argv[1], bare = argv[2], script_file = argv[3];
  const int steps = std::stoi(argv[4]);
  std::ifstream in(script_file, std::ios::binary);
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  scripting::Context input;
  input.phase = "pre";

  auto check = [](const scripting::Result& result) {
    if (!result.error.empty()) {
      std::fprintf(stderr, "step failed: %s\n", result.error.c_str());
      std::exit(1);
    }
  };
  // Warm-up: the zygote is started, files are in the page cache.
  check(scripting::RunIsolated({}, code, input, scripting::StartedWorker::Start(corvane)));
  check(scripting::RunIsolated({}, corvane, code, input));

  Way spawned{"spawned", {}, 0}, forked{"forked", {}, 0}, engine{"bareEngine", {}, 0};
  platform::ProcessOptions bare_options;
  bare_options.program = bare;
  bare_options.arguments = {script_file};
  bare_options.stderr_mode = platform::StreamMode::kDiscard;
  for (int i = 0; i < steps; ++i) {
    double self = CpuMs(RUSAGE_SELF), children = CpuMs(RUSAGE_CHILDREN);
    auto start = Clock::now();
    check(scripting::RunIsolated({}, corvane, code, input));
    spawned.wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    spawned.cpu_ms += CpuMs(RUSAGE_SELF) - self + CpuMs(RUSAGE_CHILDREN) - children;

    pid_t zygote = scripting::ZygotePid(corvane);
    double zygote_cpu = ProcessTreeCpuMs(zygote);
    self = CpuMs(RUSAGE_SELF);
    start = Clock::now();
    check(scripting::RunIsolated({}, code, input, scripting::StartedWorker::Start(corvane)));
    forked.wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    forked.cpu_ms += CpuMs(RUSAGE_SELF) - self + ProcessTreeCpuMs(zygote) - zygote_cpu;

    self = CpuMs(RUSAGE_SELF), children = CpuMs(RUSAGE_CHILDREN);
    start = Clock::now();
    auto run = platform::RunProcess({}, bare_options);
    if (!run || run->exit_code != 0) {
      std::fprintf(stderr, "bare engine failed\n");
      return 1;
    }
    engine.wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    engine.cpu_ms += CpuMs(RUSAGE_SELF) - self + CpuMs(RUSAGE_CHILDREN) - children;
  }
  std::printf("{");
  const char* separator = "";
  for (const Way* way : {&spawned, &forked, &engine}) {
    std::printf("%s\"%s\": {\"wallMs\": %.3f, \"cpuMs\": %.3f}", separator, way->name, Median(way->wall_ms),
                way->cpu_ms / steps);
    separator = ", ";
  }
  std::printf("}\n");
  return 0;
}
