// Share Blocks: a duplicate keeps its path and its bytes, and gives up its
// own disk blocks for those of the copy that stays, where the file system
// keeps copy-on-write extents (btrfs, XFS with reflink).  The file never
// stops being its own: nothing has to be moved back to undo it.
//
// GUI thread (it blocks while the system compares the files); no messages,
// nothing thrown: the outcome is a value for the caller to word.
#pragma once

#include <cstdint>
#include <string>

#include "core/FileItem.h"

struct ShareOutcome {
    enum class Kind {
        Shared,           // the checked file now uses the blocks of the copy that stays
        Changed,          // the checked file is gone or not as scanned (identity, size, time)
        StaysChanged,     // the copy that stays is gone or not as scanned
        SameFile,         // both records name one file on disk (a hard link)
        Differs,          // their bytes differ (the system compared them); nothing shared
        OtherFileSystem,  // the two files are on different file systems
        NotSupported,     // the file system cannot share blocks
        Failed,           // another failure; why says what the system said
    };
    Kind kind = Kind::Failed;
    // The checked file's size, when shared.
    std::int64_t bytes = 0;
    // The system's reason for NotSupported and Failed.
    std::string why;
};

// Lets the file of record (a checked duplicate) use the blocks of stays (the
// copy that stays in its group).  Both must still be the files that were
// scanned: the same identity (when the record has one), size and modification
// time.  Neither file's path, bytes or times change.
ShareOutcome ShareCopyBlocks(const WFileItem& record, const WFileItem& stays);
