// Resolution and containment of user-supplied folder and file paths. Every
// path a user hands to Corvane (workspace folders, export targets, the private
// data folder) goes through Resolve before it is used.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/os.h"

namespace corvane::localpath {

inline constexpr std::string_view kBadPathMessage = "파일 경로를 확인하세요";
inline constexpr std::string_view kParentNotFolderMessage = "상위 경로가 폴더가 아닙니다";

// Web-service confinement messages (InsideRoot).
inline constexpr std::string_view kOutsideServiceRootMessage = "서비스 작업 폴더 밖에는 접근할 수 없습니다";
inline constexpr std::string_view kLinkedServicePathMessage = "연결된 경로에는 접근할 수 없습니다";
inline constexpr std::string_view kBadServicePathMessage = "작업 경로를 확인하세요";

// The absolute, clean form of path with the symbolic links of its existing part
// resolved. The path itself need not exist: the missing tail is appended to
// the resolved first existing ancestor, which must then be a folder. Refuses
// paths that are blank (only Unicode white space, U+3000 included) and paths
// holding NUL, CR or LF. A path that is not blank is used exactly as given.
base::Result<std::string> Resolve(std::string_view path);

// True when the text is empty or only Unicode white space.
bool IsBlank(std::string_view text);

// Resolve, then opens the folder found there, refusing a symbolic link in any
// component: what Resolve examined is what is opened, and a link swapped in
// meanwhile fails with code platform::kLinkCode. With Create::kYes the
// missing part is created (with `mode`, less the umask) beneath the existing
// one, never through a link. The handle's path() is the resolved path.
base::Result<platform::Dir> OpenResolved(std::string_view path, platform::Create create = platform::Create::kNo,
                                         unsigned mode = 0777);

// Opens the folder at `path`, a canonical path (as Resolve gives) inside the
// folder already opened as `root` (whose path() is canonical too), beneath
// that handle: no component is followed if it is a link, and nothing outside
// `root` can be reached, whatever is renamed meanwhile (codes
// platform::kLinkCode, platform::kEscapeCode). Created as OpenResolved.
base::Result<platform::Dir> OpenInside(const platform::Dir& root, std::string_view path,
                                       platform::Create create = platform::Create::kNo, unsigned mode = 0777);

// The web service's confinement of a client path to the server root `root`
// (canonical): a relative path is joined to the root; after cleaning it must
// lie inside the root ("서비스 작업 폴더 밖에는 접근할 수 없습니다"); no
// existing component below the root may be a symbolic link ("연결된 경로에는
// 접근할 수 없습니다"); a root that cannot be opened gives "작업 경로를
// 확인하세요". Returns the joined, clean absolute path. Components are
// examined beneath a handle on the root; the returned path is a name, so the
// caller opens it again with OpenInside on its own root handle.
base::Result<std::string> InsideRoot(std::string_view root, std::string_view path);

// Lexically absolute (against the working folder) and clean: no "." or empty
// components, ".." applied to the preceding component, no trailing "/".
std::string Clean(std::string_view path);

// True when `path` is `base` or lies inside it. Both must be canonical (as
// Resolve returns them). Components compare exactly, byte for byte: this file
// system is case-sensitive, so /srv/API is not inside /srv/api.
bool Contains(std::string_view base, std::string_view path);

// A file-system error in the form "<op> <path>: <system text>", with the errno
// name (ENOENT, EACCES...) as its code (platform::SystemError).
base::Error SystemError(std::string_view op, std::string_view path, int error_number);

}  // namespace corvane::localpath
