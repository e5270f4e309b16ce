// The form of the secret index file: a JSON list of entry objects written
// with two-space indentation, read back leniently (unknown keys ignored,
// null read as an empty list) but never guessed at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vault/vault.h"

namespace corvane::vault {

// Bound on the index file when read.
inline constexpr std::size_t kMaxIndexBytes = 16 * 1024 * 1024;

std::string EncodeIndex(const std::vector<Entry>& entries);
// Repeated entries are kept once.
base::Result<std::vector<Entry>> DecodeIndex(std::string_view text);

// The index at path; nullopt when no file exists there. Any other failure
// (unreadable, not a regular file, too large, undecodable) is an error.
base::Result<std::optional<std::vector<Entry>>> ReadIndexFile(const std::filesystem::path& path);

}  // namespace corvane::vault
