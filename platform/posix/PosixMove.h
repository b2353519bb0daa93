// The POSIX move's step across file systems, exposed so that its failure
// handling can be shown without a second file system.
#pragma once

#include <string>

namespace platform {

// Copies the regular file `from` to the new file `to` (never replacing one),
// keeping mode and modification time, flushes it, then removes `from`.  On any
// failure the partial copy is removed and `from` is left untouched.
bool CopyThenRemove(const std::string& from, const std::string& to);

}  // namespace platform
