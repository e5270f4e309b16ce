// Hashing, base64 and secure random bytes for ids, digests and tokens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// n bytes from the operating system's cryptographically secure source.
// Aborts the process when that source fails: nothing safe can continue.
std::string SecureRandomBytes(std::size_t n);

// A new version-4 UUID in lower-case 8-4-4-4-12 form.
std::string NewUuid();

}  // namespace corvane::base
