// The recording path alone, without a network: `events` received text
// messages through one run's event sink into a job-like bounded list of JSON
// entries (at most 300 entries and 1 MiB, as a job keeps them), in runs of
// `per_run` (the sink's message limit). Prints {"events", "ms", "nsPerEvent",
// "cpuNsPerEvent"}.
//
//   corvane_record_bench <events> <per run> [payload [plain]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "job_list.h"
#include "protocols/event_sink.h"

using namespace corvane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: record_bench <events> <per run> [payload]\n");
    return 2;
  }
  const long long events = std::atoll(argv[1]);
  const std::size_t per_run = static_cast<std::size_t>(std::atoll(argv[2]));
  const std::string payload = argc > 3 ? argv[3] : "hello";
  // "plain": entries made by ToJson of a copy of each event, for comparison.
  const bool plain = argc > 4 && std::string(argv[4]) == "plain";

  protocols::Privacy privacy;
  privacy.AddValue("a-private-value");
  privacy.Seal();

  bench::JobList kept;
  protocols::EventEntries entries(16'000);
  protocols::EventCallback record = [&](const protocols::Event& event) {
    base::Json entry;
    if (plain) {
      protocols::Event copy = event;
      if (copy.data.size() > 16'000) copy.data = base::ClipWithMarker(copy.data, 16'000);
      entry = protocols::ToJson(copy);
    } else {
      entry = entries.Entry(event);
    }
    kept.Keep(std::move(entry));
  };

  long long done = 0;
  const double cpu_started = bench::CpuMs();
  const auto started = std::chrono::steady_clock::now();
  while (done < events) {
    protocols::Result result;
    protocols::EventSink sink(result, privacy, per_run, record);
    while (done < events && sink.Emit({.kind = "message", .direction = protocols::Direction::kReceived,
                                       .type = "text", .data = payload})) {
      ++done;
    }
    if (result.limited) ++done;  // the event that reached the limit was recorded too
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const double cpu = bench::CpuMs() - cpu_started;
  std::printf("{\"events\":%lld,\"ms\":%.1f,\"nsPerEvent\":%.0f,\"cpuNsPerEvent\":%.0f}\n", done, ms,
              ms * 1e6 / static_cast<double>(done), cpu * 1e6 / static_cast<double>(done));
  return 0;
}
