// UTF-8 checks, repair and byte-bounded clipping. Every size limit in Corvane
// counts bytes of UTF-8, so clipping works on bytes and then repairs the cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::base {

// The marker appended to a text cut for a preview: a line break and "[미리보기 일부]".
inline constexpr std::string_view kClipMarker = "\n[\xEB\xAF\xB8\xEB\xA6\xAC\xEB\xB3\xB4\xEA\xB8\xB0 \xEC\x9D\xBC\xEB\xB6\x80]";

// True when text is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when the
// first bytes do not start one.
std::size_t Utf8SequenceLength(std::string_view text);

// Length of the maximal ill-formed subpart at the start of text (at least 1;
// text must not be empty and must not start with a well-formed sequence).
std::size_t Utf8IllFormedLength(std::string_view text);

// Returns text with every ill-formed sequence replaced by U+FFFD, one
// replacement for each maximal ill-formed subpart.
std::string RepairUtf8(std::string_view text);

// Appends RepairUtf8(text) to out without an intermediate string.
void AppendRepairedUtf8(std::string& out, std::string_view text);

// When text is longer than max_bytes: its first max_bytes bytes, repaired
// (a multi-byte character cut in two becomes U+FFFD), followed by kClipMarker.
// Otherwise text unchanged. The marker is not counted in max_bytes.
std::string ClipWithMarker(std::string_view text, std::size_t max_bytes);

// Encodes one code point as UTF-8 onto out. Surrogates and values past
// U+10FFFF become U+FFFD.
void AppendCodePoint(std::string& out, char32_t code_point);

}  // namespace corvane::base
