// Runs each submitted task on a thread of its own at once, reusing threads
// that finished earlier ones. Request handlers block (on the core, on files,
// on the network), so a small fixed pool would let a few slow requests hold up
// all others; this one grows with the number of tasks running at the same
// time, up to a cap past which tasks are refused rather than queued, and lets
// threads go after they have been idle for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::server {

class TaskPool {
 public:
  // At most `max_tasks` tasks (and so threads busy with them) at once.
  explicit TaskPool(std::size_t max_tasks = 64, std::chrono::milliseconds keep_idle = std::chrono::seconds(30));
  // Waits for every submitted task, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts `task` without waiting for any other task to finish; false, with
  // `task` dropped unrun, when max_tasks tasks are already running.
  [[nodiscard]] bool Run(std::function<void()> task);
  // Blocks until no task is queued or running.
  void WaitIdle();
  // Threads alive now (running or idle).
  std::size_t threads();

 private:
  void Work();
  void ReapLocked();

  const std::size_t max_tasks_;
  const std::chrono::milliseconds keep_idle_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t waiting_ = 0;  // threads blocked waiting for a task
  std::size_t running_ = 0;  // tasks being run
  bool stopping_ = false;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> retired_;  // threads that left and await joining
};

}  // namespace corvane::server
