// Checks made just before a file is moved away as a copy of another: a
// digest alone is no proof of equal content, and a file may have been edited
// since the scan.  GUI thread; no side effects.
#pragma once

#include <string>

#include "core/FileItem.h"

// The file at record.FilePath is still the one that was scanned: same size
// and modification time.
bool StillAsScanned(const WFileItem& record);

// Both files can be read to their end and hold the same bytes.
bool SameContent(const std::string& pathA, const std::string& pathB);

// A path the ledger's line format can carry: no "|", CR or LF.
bool LedgerSafe(const std::string& path);
