// Bounded reads and atomic replacement of the program's own state files.
//
// Transitional: these are defined in the platform module, as forwarders to
// platform/os.h (ReadFile, WriteFileAtomic, MakeFolders), which new code uses
// directly; a user of this header links corvane_platform. It goes once its
// last users have moved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::base {

inline constexpr std::string_view kFileShapeMessage = "파일 크기나 형식을 확인하세요";
inline constexpr std::string_view kFileTooLargeMessage = "파일 크기 제한을 초과했습니다";

// Reads a regular file of at most `limit` bytes. Fails with kFileShapeMessage
// when the path is not a regular file or is larger than `limit`, and with
// kFileTooLargeMessage when it grew past `limit` while being read. An open
// failure carries the system's reason; `code` is "ENOENT" when the file is
// missing, so callers can tell "absent" from "unreadable".
Result<std::string> ReadLimitedFile(const std::string& path, std::size_t limit);

// Replaces `path` with `bytes` so that a reader sees the old or the new
// content, never a mix, and a power loss after success cannot lose it: the
// bytes go to a new temporary file beside the target (created owner-only,
// never through a symbolic link), are flushed, renamed over the target, and
// the folder is flushed. The temporary file is removed on every failure.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// Creates `path` and its missing parents with the given mode for new folders.
Status MakeFolders(const std::string& path, unsigned mode);

}  // namespace corvane::base
