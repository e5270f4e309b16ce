// The definitions of base/files.h, kept while its last users move to
// platform/os.h: each forwards to the one implementation here.
#include "base/files.h"

#include "platform/os.h"

namespace corvane::base {

Result<std::string> ReadLimitedFile(const std::string& path, std::size_t limit) {
  return platform::ReadFile(path, limit);
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  return platform::WriteFileAtomic(path, bytes);
}

Status MakeFolders(const std::string& path, unsigned mode) { return platform::MakeFolders(path, mode); }

}  // namespace corvane::base
