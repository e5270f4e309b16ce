// Shared between the files of the OS layer; not for other modules.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/os.h"

namespace corvane::platform {

// The folder that holds the last component of a name beneath a Dir: `fd` is
// the Dir's own descriptor or `held`'s.
struct Parent {
  Fd held;
  int fd = -1;
  std::string last;
};

// False for absolute names, names with NUL and names with a ".." component.
bool IsPlainName(std::string_view name);

// openat beneath `dir` refusing links in every component and any escape
// (errno ELOOP or EXDEV); openat2 where the kernel has it, else a walk of
// O_NOFOLLOW opens. O_CLOEXEC is always added.
int OpenBeneath(int dir, std::string_view name, int flags, mode_t mode);

base::Result<Parent> ParentOf(const Dir& dir, std::string_view name);

// Reads the open file `fd` bounded by `limit` (messages name `path`).
base::Result<std::string> ReadOpen(int fd, std::size_t limit, const std::string& path);

}  // namespace corvane::platform
