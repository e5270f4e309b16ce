// Path rules for the proto files of a workspace: every file lives inside the
// workspace's `protos` folder, is named by a relative path with "/"
// separators, and is opened one component at a time without following
// symbolic links, so that no link can lead the parser outside that folder and
// no check can be raced by a rename between checking and opening.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace corvane::protocols::grpc {

// The largest proto file read.
inline constexpr std::size_t kMaxProtoFileBytes = 1 << 20;

enum class ProtoPrefix { kKeep, kStrip };

// `path` relative to `protos_folder` with "/" separators, refusing NUL, ".."
// and ".git" segments, anything outside the folder, and names not ending in
// ".proto". With kStrip a leading "protos/" is dropped first, so that a path
// written from the workspace folder names the same file. An absolute path is
// accepted when it lies inside `protos_folder` (compared lexically).
base::Result<std::string> ProtoRelative(std::string_view protos_folder, std::string_view path, ProtoPrefix prefix);

// Opens `path` as a real folder: not a symbolic link, not a file.
base::Result<platform::Fd> OpenRegularDirectory(const std::string& path);
// Opens the folder `name` beneath `parent` under the same rule.
base::Result<platform::Fd> OpenRegularDirectoryAt(int parent, const std::string& name);

// Opens the relative path `rel` (as returned by ProtoRelative) beneath the
// protos folder `root`, one component at a time: every component must exist
// and must not be a symbolic link, every component but the last must be a
// folder and the last a regular file.
base::Result<platform::Fd> OpenRegularProto(int root, std::string_view rel);

// Reads the whole file, refusing one over kMaxProtoFileBytes.
base::Result<std::string> ReadProto(int fd);

}  // namespace corvane::protocols::grpc
