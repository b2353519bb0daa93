// The POSIX move's step across file systems, exposed so that its failure
// handling and its partial copies can be shown without a second file system.
#pragma once

#include <string>

namespace platform {

// Copies the regular file `from` to the new file `to` (never replacing one),
// keeping mode and modification time, flushes it, then removes `from`.  On any
// failure the partial copy is removed and `from` is left untouched.
bool CopyThenRemove(const std::string& from, const std::string& to);

// A copy being written to PartialCopyPath(target).  The file stays locked
// while this object holds it, which tells every other process (a window that
// starts up, another copy to the same target) that it is in progress; a
// partial copy nobody holds is a leftover and may be removed.
class PartialFile {
public:
    // Creates the partial copy; a leftover is removed first, a copy in
    // progress is not (fd() < 0 then, LastFailure says why).
    explicit PartialFile(const std::string& target);
    // Removes the partial copy unless it was committed.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    // Where to write; < 0 when the partial copy could not be created.
    int fd() const { return fd_; }
    // Flushes the copy and gives it the target's name, never replacing
    // anything there (replace: replacing the file there in one step); false
    // (LastFailure says why) leaves the target as it was.
    bool Commit(bool replace = false);

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace platform
