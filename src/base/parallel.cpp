#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::base {

namespace {

// Below this many pieces the work is too small to be worth a thread.
constexpr std::size_t kMinPieces = 32;
constexpr unsigned kMaxThreads = 4;

}  // namespace

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = std::min<unsigned>({cores, kMaxThreads, static_cast<unsigned>(count / (kMinPieces / 2) + 1)});
  if (count < kMinPieces || threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // Pieces are taken one at a time from a shared counter, so uneven pieces
  // still spread evenly.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      body(i);
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones already running and this one do the work
    }
  }
  work();
}

}  // namespace corvane::base
