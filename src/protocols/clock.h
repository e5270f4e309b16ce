// Times as the streaming records write them.
#pragma once

#include <chrono>
#include <string>

namespace corvane::protocols {

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped
// ("2026-01-02T03:04:05.5Z").
std::string Rfc3339(std::chrono::system_clock::time_point time);
inline std::string NowRfc3339() { return Rfc3339(std::chrono::system_clock::now()); }

}  // namespace corvane::protocols
