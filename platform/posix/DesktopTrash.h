// The desktop's trash on POSIX systems, which have no system call for it: the
// implementation comes from a library and is installed at start by programs
// that need it (EnableDesktopTrash), so that others do not load that library.
#pragma once

#include <string>

namespace platform {

// Hands one regular file to the trash; true when it is there.  inTrash (when
// given) receives where the file now is in the trash; on failure LastFailure
// says why.
using DesktopTrash = bool (*)(const std::string& path, std::string* inTrash);

// Installs the implementation used by FileSystem::MoveToSystemTrash (null: none, every hand-over fails).
void SetDesktopTrash(DesktopTrash trash);

}  // namespace platform
