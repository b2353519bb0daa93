// Checks made just before a file is moved away as a copy of another: a
// digest alone is no proof of equal content, a file may have been edited
// since the scan, and two paths may name one file.  GUI thread; no side effects.
#pragma once

#include <string>

#include "core/FileItem.h"

// The file at record.FilePath() is still the one that was scanned: same size
// and modification time.
bool StillAsScanned(const WFileItem& record);

enum class CopyCheck {
    Identical,   // two distinct files holding the same bytes
    SameFile,    // both paths lead to one file (hard link, link, folder swapped for a link)
    Different,   // the bytes differ
    Unreadable,  // one of them cannot be opened or read to its end
};

// Compares the file that is to move with one that is to stay in place.
CopyCheck CompareCopies(const std::string& moving, const std::string& staying);

// A path the ledger's line format can carry: no "|", CR, LF, and no Ctrl-Z
// (which ends a key/value file when it is read back).
bool LedgerSafe(const std::string& path);
