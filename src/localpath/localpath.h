// Resolution and containment of user-supplied folder and file paths. Every
// path a user hands to Corvane (workspace folders, export targets, the private
// data folder) goes through Resolve before it is used.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::localpath {

inline constexpr std::string_view kBadPathMessage = "파일 경로를 확인하세요";
inline constexpr std::string_view kParentNotFolderMessage = "상위 경로가 폴더가 아닙니다";

// Error code carried by file-system errors for a path that does not exist.
inline constexpr std::string_view kNotFoundCode = "ENOENT";

// The absolute, clean form of path with the symbolic links of its existing part
// resolved. The path itself need not exist: the missing tail is appended to
// the resolved first existing ancestor, which must then be a folder. Refuses
// blank paths and paths holding NUL, CR or LF.
base::Result<std::string> Resolve(std::string_view path);

// Lexically absolute (against the working folder) and clean: no "." or empty
// components, ".." applied to the preceding component, no trailing "/".
std::string Clean(std::string_view path);

// True when `path` is `base` or lies inside it. Both must be canonical (as
// Resolve returns them). Components compare exactly, byte for byte: this file
// system is case-sensitive, so /srv/API is not inside /srv/api.
bool Contains(std::string_view base, std::string_view path);

// A file-system error in the form "<op> <path>: <system text>", with the errno
// name (ENOENT, EACCES...) as its code.
base::Error SystemError(std::string_view op, std::string_view path, int error_number);

}  // namespace corvane::localpath
