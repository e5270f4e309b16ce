// Shared bounds of the server: the budget of request-body bytes held at once
// by all connections, and giving freed memory back to the system after a
// large request. Internal to the server module.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace corvane::server {

// Bytes that every connection draws from together. Thread-safe.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t total) : total_(total) {}

  // Takes `bytes` when they fit in what is left; false (and nothing taken)
  // otherwise.
  bool TryTake(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t held();

 private:
  std::mutex mu_;
  const std::size_t total_;
  std::size_t held_ = 0;
};

// Bytes taken from a budget for one request body, given back when the lease
// is destroyed or Release is called. Move-only.
class BodyLease {
 public:
  BodyLease() = default;
  explicit BodyLease(ByteBudget* budget) : budget_(budget) {}
  BodyLease(BodyLease&& other) noexcept;
  BodyLease& operator=(BodyLease&& other) noexcept;
  ~BodyLease() { Release(); }

  // Takes `bytes` more; false when the budget has no room for them.
  bool Grow(std::size_t bytes);
  void Release();
  std::size_t bytes() const { return bytes_; }

 private:
  ByteBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

// A request body of at least this size makes its handler thread hand freed
// heap pages back to the system once the request is over: parsing a large
// body leaves many small freed blocks that the allocator would otherwise
// keep for the life of the process.
inline constexpr std::size_t kLargeBodyBytes = std::size_t{1} << 20;
void ReturnFreedMemory();

}  // namespace corvane::server
