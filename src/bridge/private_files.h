// Reading what the private data folder holds for other processes of the same
// user (the connection record, the maintenance marker, the application path),
// and the trust checks every such read makes first: the folder and the file
// must belong to this user and be writable by nobody else, since whoever can
// write them can point a client at a server of their choosing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::bridge {

inline constexpr std::string_view kFolderTrustMessage = "앱 데이터 폴더의 소유자나 권한을 확인하세요";
inline constexpr std::string_view kFileTrustMessage = "앱 연결 파일의 소유자나 권한을 확인하세요";
// The error code of a file that does not exist (the message is the system's).
inline constexpr std::string_view kMissingCode = "ENOENT";

// `root` with `name` joined by one slash.
std::string JoinPath(std::string_view root, std::string_view name);

// True when `uid` is this user and `mode` gives no write permission to group
// or others.
bool Trusted(uid_t uid, unsigned mode);

// The folder must exist (a missing one fails with kMissingCode), be a folder
// reached without a final symbolic link, and be Trusted.
base::Status CheckFolder(const std::string& root);

enum class Shape { kOk, kNotRegularOrTooLarge };

struct FileRead {
  std::string bytes;
  Shape shape = Shape::kOk;
};

// Whose a file read from the folder may be.
enum class Owner {
  kThisUser,  // this user's and writable by nobody else (what redirects a client)
  kAnyone,    // anyone's (what can only make a client hold off)
};

// Reads `name` in the trusted folder `root`, never through a symbolic link:
// a missing file fails with kMissingCode (the system's message), an
// untrusted folder or file with its trust message. A file that is not
// regular, or has `limit` bytes or more, gives Shape::kNotRegularOrTooLarge
// and no bytes.
base::Result<FileRead> ReadTrusted(const std::string& root, std::string_view name, std::size_t limit,
                                   Owner owner = Owner::kThisUser);

}  // namespace corvane::bridge
