// Runs independent pieces of CPU work on the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace corvane::base {

// Calls body(i) for every i in [0, count), on the calling thread and up to
// three more (never more threads than cores), and returns when all calls have
// returned. Calls may run in any order and at the same time: body must only
// touch state of its own index. Small counts run on the calling thread alone,
// where starting a thread would cost more than it saves.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace corvane::base
