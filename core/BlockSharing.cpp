/*
 * Checks two scanned records against the disk and asks the platform layer to share blocks only
 * when every check has passed. Each check returns its own outcome, so their order decides which
 * reason the caller sees when several apply. No state is kept between calls.
 */
#include "core/BlockSharing.h"

namespace {

// The file at record.FilePath() is the regular file that was scanned; its state now in info.
bool AsScanned(const WFileItem& record, platform::FileInfo& info) {
    auto& fs = platform::Fs();
    if (record.FilePath().empty() || !fs.FileExists(record.FilePath()) || !fs.Stat(record.FilePath(), info)) return false;
    // A default identity means the record has none, so size and modification time alone decide.
    const bool knownIdentity = record.Identity != platform::FileIdentity{};
    return (!knownIdentity || info.identity == record.Identity) && info.size == record.Size &&
           info.modified == record.Modified();
}

ShareOutcome Outcome(ShareOutcome::Kind kind, std::string why = {}) {
    ShareOutcome out;
    out.kind = kind;
    out.why = std::move(why);
    return out;
}

}  // namespace

ShareOutcome ShareCopyBlocks(const WFileItem& record, const WFileItem& stays) {
    using Kind = ShareOutcome::Kind;
    platform::FileInfo mine, theirs;
    if (!record.Valid || !AsScanned(record, mine)) return Outcome(Kind::Changed);
    if (!stays.Valid || !AsScanned(stays, theirs)) return Outcome(Kind::StaysChanged);
    // Must precede the sharing call: two hard links have equal sizes and devices and would pass
    // both checks below.
    if (mine.identity == theirs.identity) return Outcome(Kind::SameFile);
    if (mine.size != theirs.size) return Outcome(Kind::Differs);
    if (mine.identity.device != theirs.identity.device) return Outcome(Kind::OtherFileSystem);
    switch (platform::Fs().ShareBlocks(stays.FilePath(), record.FilePath())) {
        case platform::ShareResult::Shared: {
            ShareOutcome out = Outcome(Kind::Shared);
            out.bytes = mine.size;
            return out;
        }
        case platform::ShareResult::Differs:
            return Outcome(Kind::Differs);
        case platform::ShareResult::NotSupported:
            return Outcome(Kind::NotSupported, platform::LastFailure());
        case platform::ShareResult::Failed:
            // Leaves the switch, so a result with no case also ends as Failed.
            break;
    }
    return Outcome(Kind::Failed, platform::Fs().LastErrorText());
}
