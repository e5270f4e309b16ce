/*
 * Runs tasks on threads that are started on demand and reused, all guarded by mu_. Run counts
 * queued plus running tasks against max_tasks_, then either wakes a thread blocked in Work or
 * starts a new one. Work takes tasks in order, and a thread that waits keep_idle_ without work
 * records its id in retired_, which Run and threads() join and drop. The destructor sets stopping_
 * and joins every thread; workers return only once the queue is empty, so queued tasks still run.
 */
#include "server/task_pool.h"

namespace corvane::server {

TaskPool::TaskPool(std::size_t max_tasks, std::chrono::milliseconds keep_idle)
    : max_tasks_(max_tasks), keep_idle_(keep_idle) {}

TaskPool::~TaskPool() {
  std::unordered_map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_cv_.notify_all();
  for (auto& [id, thread] : threads) thread.join();
}

bool TaskPool::Run(std::function<void()> task) {
  std::lock_guard lock(mu_);
  ReapLocked();
  // Queued tasks count toward the cap as well as running ones, so a burst cannot exceed it.
  if (running_ + queue_.size() >= max_tasks_) return false;
  queue_.push_back(std::move(task));
  // Every waiting thread takes one queued task; start a thread for the rest.
  if (queue_.size() > waiting_) {
    std::thread thread([this] { Work(); });
    auto id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  } else {
    work_cv_.notify_one();
  }
  return true;
}

void TaskPool::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskPool::threads() {
  std::lock_guard lock(mu_);
  ReapLocked();
  return threads_.size();
}

void TaskPool::ReapLocked() {
  for (auto id : retired_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();  // the thread has left Work and is about to end
    threads_.erase(it);
  }
  retired_.clear();
}

void TaskPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++waiting_;
      bool got = work_cv_.wait_for(lock, keep_idle_, [this] { return !queue_.empty() || stopping_; });
      --waiting_;
      // On timeout the thread cannot join itself, so it leaves its id for the next ReapLocked.
      if (!got) {
        retired_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // release what the task holds before reporting it done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace corvane::server
