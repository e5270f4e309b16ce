// Response body decoding: the bytes as text in the charset the response
// declares (Latin-1 and UTF-16 variants), UTF-8 otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::httprunner {

// The charset parameter of a Content-Type value, lower-cased; empty when the
// value has none or does not parse as a media type.
std::string CharsetOf(std::string_view content_type);

// The body as valid UTF-8:
// - "latin1", "latin-1", "iso-8859-1": each byte is the code point of that value;
// - "utf-16", "utf-16le", "utf-16be": little-endian unless "utf-16be"; a
//   leading byte-order mark decides instead and is dropped; an odd last byte
//   and unpaired surrogates become U+FFFD;
// - anything else: UTF-8, each run of invalid bytes replaced by one U+FFFD
//   (a UTF-8 byte-order mark is kept).
std::string DecodeBody(std::string_view raw, std::string_view content_type);

}  // namespace corvane::httprunner
