#include "core/Verify.h"

#include <cstring>
#include <vector>

bool StillAsScanned(const WFileItem& record) {
    platform::FileInfo info;
    if (!platform::Fs().FileExists(record.FilePath) || !platform::Fs().Stat(record.FilePath, info)) return false;
    return info.size == record.Size && info.modified == record.Modified;
}

namespace {

// Fills buf as far as the file allows; the count read, or -1 on an error.
std::int64_t ReadFull(platform::InputFile& f, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::int64_t r = f.Read(buf + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace

CopyCheck CompareCopies(const std::string& moving, const std::string& staying) {
    auto a = platform::Fs().OpenRead(moving);
    auto b = platform::Fs().OpenRead(staying);
    if (!a || !b) return CopyCheck::Unreadable;
    // Identity of what was opened, so that a path swapped meanwhile cannot pass.
    platform::FileInfo infoA, infoB;
    if (!a->Info(infoA) || !b->Info(infoB)) return CopyCheck::Unreadable;
    if (infoA.identity == infoB.identity) return CopyCheck::SameFile;
    if (infoA.size != infoB.size) return CopyCheck::Different;
    constexpr std::size_t kBlock = 1 << 18;
    std::vector<char> bufA(kBlock), bufB(kBlock);
    for (;;) {
        const std::int64_t ra = ReadFull(*a, bufA.data(), kBlock);
        const std::int64_t rb = ReadFull(*b, bufB.data(), kBlock);
        if (ra < 0 || rb < 0) return CopyCheck::Unreadable;
        if (ra != rb) return CopyCheck::Different;
        if (ra == 0) return CopyCheck::Identical;
        if (std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(ra)) != 0) return CopyCheck::Different;
    }
}

bool LedgerSafe(const std::string& path) { return path.find_first_of("|\r\n\x1a") == std::string::npos; }
