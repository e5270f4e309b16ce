// Hashing, base64 and secure random bytes for ids, digests and tokens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
// Lower-case hexadecimal of the SHA-256 of data (64 characters).
std::string Sha256Hex(std::string_view data);
std::string HexLower(std::string_view bytes);

// Standard base64 with padding (RFC 4648 section 4).
std::string Base64Encode(std::string_view data);
// Decodes standard base64; padding is optional, white space is refused.
std::optional<std::string> Base64Decode(std::string_view text);

inline constexpr std::string_view kRandomSourceMessage = "보안 난수를 만들지 못했습니다";

// n bytes from the operating system's cryptographically secure source, or
// kRandomSourceMessage when that source fails. Callers choose what to do
// instead: secrets such as tokens fail, identifiers fall back (NewUuid).
Result<std::string> SecureRandomBytes(std::size_t n);

// A new version-4 UUID in lower-case 8-4-4-4-12 form. When the random source
// fails, the current Unix time in nanoseconds in decimal instead (kept
// increasing within the process, so two such ids never repeat): still a valid
// identifier, unique though not unguessable, which is all an id needs.
std::string NewUuid();

// Replaces the random source for tests that need it to fail: `source` fills
// its buffer and returns false for a failure; nullptr restores the system's.
using RandomSource = bool (*)(char* out, std::size_t n);
void SetRandomSourceForTesting(RandomSource source);

}  // namespace corvane::base
