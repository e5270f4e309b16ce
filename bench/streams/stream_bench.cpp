// Corvane's side of the stream benchmark: `runs` streaming runs in a row
// against the loopback server of tests/streams, each stopped by its message
// limit, every event recorded the way a job records it (JSON form, clipped
// data, a bounded list). Prints {"messages", "ms", "cpuMs", "rssMb"}; cpuMs is
// the process's processor time over the runs alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "job_list.h"
#include "protocols/protocols.h"

using namespace corvane;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: stream_bench sse|ws <port> <runs> <messages per run>\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string port = argv[2];
  const int runs = std::atoi(argv[3]);
  const int per_run = std::atoi(argv[4]);

  protocols::Request request;
  request.protocol = kind == "sse" ? "sse" : "ws";
  request.url = kind == "sse" ? "http://127.0.0.1:" + port + "/sse/flood?n=" + std::to_string(per_run) + "&data=hello"
                              : "ws://127.0.0.1:" + port + "/flood?n=" + std::to_string(per_run) + "&text=hello";
  request.stream.max_messages = per_run;

  // The job's event list: at most 300 entries and 1 MiB of JSON.
  bench::JobList kept;
  protocols::Options options;
  options.secrets = {{"__kiv_private_0", "a-private-value"}};
  protocols::EventEntries entries(16'000);
  options.on_event = [&](const protocols::Event& event) {
    base::Json entry = entries.Entry(event);
    kept.Keep(std::move(entry));
  };

  long long messages = 0;
  const double cpu_started = bench::CpuMs();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    auto result = protocols::Run(base::Context(), request, options);
    if (!result) {
      std::fprintf(stderr, "run failed: %s\n", result.error().message.c_str());
      return 1;
    }
    if (!result->error.empty()) {
      std::fprintf(stderr, "run error: %s\n", result->error.c_str());
      return 1;
    }
    messages += static_cast<long long>(result->messages.size());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const double cpu = bench::CpuMs() - cpu_started;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"messages\":%lld,\"ms\":%.1f,\"cpuMs\":%.1f,\"rssMb\":%.1f}\n", messages, ms, cpu,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
