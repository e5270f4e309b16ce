// Scrubbing cost of the privacy engine at its bounds: a run's private set of
// 2000 token-like values, and response bodies of 1 and 10 MiB, ordinary
// (JSON text that holds a few of the values) and hostile (the values' common
// prefix over and over, so that every position starts a near match).
//
//   corvane_bench_privacy   (prints one line per case: body, size, median ms of 5 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "httprunner/privacy.h"

int main() {
  using namespace corvane::httprunner;
  PrivateSet set;
  for (int i = 0; i < 2000; ++i) {
    char value[40];
    std::snprintf(value, sizeof value, "private-token-value-%06d", i);
    set.Add(value);
  }
  struct Case {
    const char* name;
    std::string unit;
  };
  const Case cases[] = {
      {"ordinary", R"({"id": 12345, "name": "corvane item", "tags": ["a", "b"], "token": "private-token-value-000042"},)"
                   "\n"},
      {"hostile", "private-token-value-"},
  };
  for (const Case& c : cases) {
    for (std::size_t mib : {1, 10}) {
      Result result;
      result.private_headers = {{"Content-Type", "text/plain"}};
      while (result.body.size() < (mib << 20)) result.body += c.unit;
      std::vector<double> ms;
      for (int run = 0; run < 5; ++run) {
        Result copy = result;
        auto start = std::chrono::steady_clock::now();
        ScrubResult(copy, set);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%-9s body of %2zu MiB, 2000 private values: %9.1f ms (median of 5)\n", c.name, mib, ms[2]);
    }
  }
  return 0;
}
