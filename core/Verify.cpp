#include "core/Verify.h"

bool StillAsScanned(const WFileItem& record) {
    platform::FileInfo info;
    if (!platform::Fs().FileExists(record.FilePath()) || !platform::Fs().Stat(record.FilePath(), info)) return false;
    return info.size == record.Size && info.modified == record.Modified();
}

CopyCheck CompareCopies(const std::string& moving, const std::string& staying) {
    auto a = platform::Fs().OpenRead(moving);
    auto b = platform::Fs().OpenRead(staying);
    if (!a || !b) return CopyCheck::Unreadable;
    // Identity of what was opened, so that a path swapped meanwhile cannot pass.
    platform::FileInfo infoA, infoB;
    if (!a->Info(infoA) || !b->Info(infoB)) return CopyCheck::Unreadable;
    if (infoA.identity == infoB.identity) return CopyCheck::SameFile;
    if (infoA.size != infoB.size) return CopyCheck::Different;
    // Up to the end of both: a file that grew since it was opened is compared as it is now.
    switch (platform::CompareFiles(*a, *b, -1)) {
        case platform::Comparison::Same: return CopyCheck::Identical;
        case platform::Comparison::Unreadable: return CopyCheck::Unreadable;
        case platform::Comparison::Different:
        case platform::Comparison::Stopped: break;
    }
    return CopyCheck::Different;
}

bool LedgerSafe(const std::string& path) { return path.find_first_of("|\r\n\x1a") == std::string::npos; }
