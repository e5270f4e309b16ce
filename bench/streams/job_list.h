// What both stream benchmarks share: the job's bounded event list (at most
// 300 entries and 1 MiB of JSON, as a job keeps them) and the process's
// processor time, which on a shared machine varies far less than wall time.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <deque>
#include <utility>

#include "base/json.h"

namespace corvane::bench {

class JobList {
 public:
  void Keep(base::Json entry) {
    bytes_ += entry.JsonSize();
    kept_.push_back(std::move(entry));
    while (kept_.size() > 300 || bytes_ > 1'048'576) {
      bytes_ -= kept_.front().JsonSize();
      kept_.pop_front();
    }
  }

 private:
  std::deque<base::Json> kept_;
  std::size_t bytes_ = 0;
};

inline double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace corvane::bench
