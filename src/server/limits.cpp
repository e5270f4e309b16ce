/*
 * Counts body bytes held against one fixed total under a mutex, and lets each request's BodyLease
 * take bytes from it and give them all back once, on Release or destruction.
 */
#include "server/limits.h"

#include <malloc.h>

#include <algorithm>

#include <utility>

namespace corvane::server {

bool ByteBudget::TryTake(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // Compared as remaining room so that held_ + bytes can never overflow.
  if (bytes > total_ - held_) return false;
  held_ += bytes;
  return true;
}

void ByteBudget::Give(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // Clamped so an oversized Give leaves held_ at zero, never wrapped.
  held_ -= std::min(bytes, held_);
}

std::size_t ByteBudget::held() {
  std::lock_guard lock(mu_);
  return held_;
}

BodyLease::BodyLease(BodyLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyLease& BodyLease::operator=(BodyLease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyLease::Grow(std::size_t bytes) {
  if (bytes == 0) return true;
  if (!budget_ || !budget_->TryTake(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void BodyLease::Release() {
  if (budget_ && bytes_ > 0) budget_->Give(bytes_);
  bytes_ = 0;
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace corvane::server
