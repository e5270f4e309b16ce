// Preparation of a streaming request: variables, URL and scheme, query,
// headers, authentication, time and message limits, and the run's private
// texts and names. Internal to the streaming module.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "protocols/event_sink.h"

namespace corvane::protocols {

inline constexpr std::size_t kMaxValueBytes = 1'048'576;
inline constexpr std::size_t kMaxUrlBytes = 20'000;
inline constexpr std::size_t kMaxPairs = 2000;

// Fills `out` (which holds the privacy record, so it is not returned by value).
base::Status Prepare(const Request& request, const Options& options, Prepared& out);

// True for "ws" and "websocket" (already lower case).
bool IsWebSocket(std::string_view protocol);

}  // namespace corvane::protocols
