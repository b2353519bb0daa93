/*
 * Carries out the actions on one checked file and takes them back, turning each refusal or failure
 * into an outcome with its message ready. An action first refuses a record already acted on, then
 * has Refused check the file and choose a byte-identical copy that stays. A move to a trash folder
 * and a link append their ledger line before the file is touched, and withdraw it if the change
 * then fails. Sharing blocks, and moves to the system trash, are recorded after the fact. A
 * finished action marks the record Moved and returns the id that Restore later looks up in the
 * same ledger.
 */
#include "core/FileActions.h"

#include <ostream>

#include "core/BlockSharing.h"
#include "core/Verify.h"

namespace {

using Kind = ActionOutcome::Kind;

std::string Bracketed(const std::string& path) { return "[[" + path + "]]"; }

// The platform may leave no reason text; this keeps a message from ending in an empty line.
std::string OrUnknown(const std::string& why) { return why.empty() ? std::string("unknown error") : why; }

ActionOutcome Outcome(Kind kind, std::string message = {}) {
    ActionOutcome out;
    out.kind = kind;
    out.message = std::move(message);
    return out;
}

// The first checks of every action: a record to act on, not acted on before.
bool Actionable(const WFileItem* record, const char* action, ActionOutcome& out) {
    if (record == nullptr) {
        out = Outcome(Kind::NoRecord, "Unable to parse content. File may be locked.");
        return false;
    }
    // Moved means "acted on" here: LinkToCopy and ShareWithCopy set it too, though the file is
    // still at its path, so a record cannot go through two actions in a row.
    if (record->Moved) {
        // Wrapping action in a std::string makes this compare the text; two char pointers would
        // compare addresses.
        out = Outcome(Kind::AlreadyDone, std::string(action) == "moved"
                                             ? std::string("File deleted already.")
                                             : "Not " + std::string(action) + ": the file was moved or linked already.\r\n" +
                                                   Bracketed(record->FilePath()));
        return false;
    }
    return true;
}

}  // namespace

// StillAsScanned runs before the copies are compared, so a file edited since the scan is reported
// as Changed and not as Differs. When this returns false, stays has been set to an identical copy,
// and the callers dereference it without another check.
bool FileActions::Refused(const WFileItem& record, const std::vector<const WFileItem*>& staying, const char* action,
                          const WFileItem*& stays, ActionOutcome& out) {
    if (!StillAsScanned(record)) {
        out = Outcome(Kind::Changed,
                      "Not " + std::string(action) + ": the file has changed since the scan.\r\n" + Bracketed(record.FilePath()));
        return true;
    }
    bool differs = false;
    // An empty text is the success case. Otherwise differs selects the kind: a copy with other
    // bytes gives Differs, no usable copy at all gives NoCopyStays.
    if (std::string refusal = CopyThatStays(record, staying, action, &stays, &differs); !refusal.empty()) {
        out = Outcome(differs ? Kind::Differs : Kind::NoCopyStays, std::move(refusal));
        return true;
    }
    return false;
}

// Tries the candidates in order and stops at the first identical one. A differing candidate does
// not end the search: with staying holding A (other bytes) and B (same bytes), the result is
// success with B. *stays is written on success alone, so callers must look at the returned text
// first.
std::string FileActions::CopyThatStays(const WFileItem& record, const std::vector<const WFileItem*>& staying,
                                       const char* action, const WFileItem** stays, bool* differs) {
    if (differs != nullptr) *differs = false;
    const WFileItem* different = nullptr;
    for (const WFileItem* keep : staying) {
        // The address test catches the record itself being in the list; another record for the
        // same file is caught below as SameFile. The disk is asked last, when the tests in memory
        // have passed.
        if (keep == nullptr || keep == &record || keep->Moved || !platform::Fs().FileExists(keep->FilePath())) continue;
        switch (CompareCopies(record.FilePath(), keep->FilePath())) {
            case CopyCheck::Identical:
                if (stays != nullptr) *stays = keep;
                return {};
            case CopyCheck::Different:
                // The first differing copy is remembered just for the message.
                if (different == nullptr) different = keep;
                break;
            case CopyCheck::SameFile:
            // Neither case proves a second set of the bytes: SameFile is one file under two paths,
            // and an unreadable file was not compared. If no other candidate helps, the action is
            // refused.
            case CopyCheck::Unreadable:
                break;
        }
    }
    const std::string not_ = "Not " + std::string(action);
    if (different != nullptr) {
        if (differs != nullptr) *differs = true;
        return not_ + ": the file is not identical to the copy that stays.\r\n" + Bracketed(record.FilePath()) + "\r\n" +
               Bracketed(different->FilePath());
    }
    return not_ + ": no copy of this file would stay in place.\r\n" + Bracketed(record.FilePath());
}

// Order matters throughout: the trash location is set before the moved path is checked and written
// into the line, the copies are compared before anything changes on disk, and the line is appended
// before the move. A failure at any stage returns at once with the record not marked Moved.
ActionOutcome FileActions::MoveOut(WFileItem* record, const std::string& trashSetting,
                                   const std::vector<const WFileItem*>& staying) {
    ActionOutcome out;
    if (!Actionable(record, "moved", out)) return out;
    // Always the trash folder the setting names now.
    record->SetTrashLocation(trashSetting);
    // The usual three lines, then why.
    const auto unable = [record](const std::string& why) {
        return "Unable to move file to selected directory:\r\n" + Bracketed(record->FilePath()) + "\r\n" +
               Bracketed(record->MovedPath()) + "\r\n" + OrUnknown(why);
    };
    // The ledger line could not carry such a path back to its place.
    const std::string filePath = record->FilePath();
    const std::string movedPath = record->MovedPath();
    for (const std::string* path : {&filePath, &movedPath}) {
        if (const std::string why = WhyLedgerCannotCarry(*path); !why.empty()) return Outcome(Kind::CannotCarry, unable(why));
    }
    const WFileItem* stays = nullptr;
    if (Refused(*record, staying, "moved", stays, out)) return out;
    // Formed once, before the move, because the same text must serve for Append, for Withdraw when
    // the move fails, and for Hold when it succeeds.
    const std::string value = record->ToLedgerText();
    // The system trash needs no folder made and gets no line ahead of the move, since the file's
    // place in it is not known until MoveToTrash has reported it.
    const bool systemTrash = record->MovedFolder() == kRecycleBinMarker;
    if (!systemTrash) {
        // Clears a reason left by earlier work, so that it cannot be shown as the cause of this
        // failure.
        platform::SetLastFailure({});
        if (!platform::Fs().FolderExists(record->MovedFolder()) && !MakeFolders(record->MovedFolder())) {
            return Outcome(Kind::Failed, unable("the trash folder cannot be created: " + platform::Fs().LastErrorText()));
        }
        // The line is on disk before the file moves.
        if (!ledger_.Append(value)) {
            // LedgerFailed makes stop() true, which ends the whole run: without the line, this and
            // further moves could not be recorded. The file has not been touched yet.
            return Outcome(Kind::LedgerFailed, "Not moved: the list of moved files could not be written:\r\n" +
                                                   Bracketed(ledger_.Path()) + "\r\n" + ledger_.Error() +
                                                   "\r\nDelete Checked has stopped.\r\n" + Bracketed(record->FilePath()));
        }
    }
    std::string inSystemTrash;
    if (!record->MoveToTrash(&inSystemTrash)) {
        // Read before Withdraw, so that nothing done there can replace the reason for the failed
        // move.
        const std::string why = platform::LastFailure();
        if (!systemTrash) ledger_.Withdraw(value);
        return Outcome(Kind::Failed, unable(why));
    }
    record->Moved = true;
    out = Outcome(Kind::Done);
    // For the system trash the record's own text names just the marker, so the entry is built with
    // the path that MoveToTrash reported.
    out.entry = ledger_.Hold(systemTrash ? SystemTrashValue(*record, inSystemTrash) : value);
    out.bytes = record->Size;
    return out;
}

// Works like MoveOut, but the ledger line also needs the path of the copy that stays. That path is
// known once Refused has chosen the copy, so the two paths are checked at different points, both
// before the file is touched.
ActionOutcome FileActions::LinkToCopy(WFileItem* record, const std::vector<const WFileItem*>& staying) {
    ActionOutcome out;
    if (!Actionable(record, "linked", out)) return out;
    const auto unable = [record](const std::string& other, const std::string& why) {
        return "Unable to replace the file with a link to the copy that stays:\r\n" + Bracketed(record->FilePath()) +
               "\r\n" + Bracketed(other) + "\r\n" + OrUnknown(why);
    };
    if (const std::string why = WhyLedgerCannotCarry(record->FilePath()); !why.empty()) {
        return Outcome(Kind::CannotCarry, unable({}, why));
    }
    const WFileItem* stays = nullptr;
    if (Refused(*record, staying, "linked", stays, out)) return out;
    if (const std::string why = WhyLedgerCannotCarry(stays->FilePath()); !why.empty()) {
        return Outcome(Kind::CannotCarry, unable(stays->FilePath(), "the copy that stays: " + why));
    }
    auto& fs = platform::Fs();
    platform::FileInfo mine, theirs;
    // Asks the disk again after the comparison: either file may have gone meanwhile, and both
    // identities are needed below.
    if (!fs.Stat(record->FilePath(), mine) || !fs.Stat(stays->FilePath(), theirs)) {
        return Outcome(Kind::Changed, "Not linked: the file has changed since the scan.\r\n" + Bracketed(record->FilePath()));
    }
    const auto otherFileSystem = [record, stays] {
        return Outcome(Kind::OtherFileSystem,
                       "Not linked: the file and the copy that stays are on different file systems, where no link can "
                       "join them. The file is left as it is.\r\n" +
                           Bracketed(record->FilePath()) + "\r\n" + Bracketed(stays->FilePath()));
    };
    // A hard link cannot cross file systems, so unequal devices end the action before a line is
    // written. Equal devices are no guarantee: Linux refuses a link between two bind mounts of one
    // file system, which is why the result of ReplaceWithLink is tested for this too.
    if (mine.identity.device != theirs.identity.device) return otherFileSystem();
    platform::FileMeta meta;
    platform::SetLastFailure({});
    // Must come before the replacement: afterwards the path shows the permissions, owner and times
    // of the copy that stays, and the file's own would be lost to Restore.
    if (!fs.ReadMeta(record->FilePath(), meta)) return Outcome(Kind::Failed, unable(stays->FilePath(), fs.LastErrorText()));
    // The line, with what the file's own copy needs to be made again, is on disk before the file is replaced.
    const std::string value = LinkedEntryValue(*record, stays->FilePath(), meta);
    if (!ledger_.Append(value)) {
        return Outcome(Kind::LedgerFailed, "Not linked: the list of moved files could not be written:\r\n" +
                                               Bracketed(ledger_.Path()) + "\r\n" + ledger_.Error() +
                                               "\r\nReplace Checked with Links has stopped.\r\n" + Bracketed(record->FilePath()));
    }
    platform::SetLastFailure({});
    const platform::LinkResult linked = fs.ReplaceWithLink(stays->FilePath(), record->FilePath());
    if (linked != platform::LinkResult::Linked) {
        // Taken before Withdraw for the same reason as in MoveOut.
        const std::string why = fs.LastErrorText();
        ledger_.Withdraw(value);
        switch (linked) {
            case platform::LinkResult::OtherFileSystem:
                return otherFileSystem();
            case platform::LinkResult::NotSupported:
                return Outcome(Kind::NotSupported, "Not linked: the file system keeps no hard links (" + why +
                                                       "). The file is left as it is.\r\n" + Bracketed(record->FilePath()));
            default:
                return Outcome(Kind::Failed, unable(stays->FilePath(), why));
        }
    }
    record->Moved = true;
    out = Outcome(Kind::Done);
    out.entry = ledger_.Hold(value);
    out.bytes = record->Size;
    return out;
}

// Differs from the other two actions in its order: the blocks are shared first and the ledger
// comes last, so no path is refused for what a line can carry.
ActionOutcome FileActions::ShareWithCopy(WFileItem* record, const std::vector<const WFileItem*>& staying) {
    ActionOutcome out;
    if (!Actionable(record, "shared", out)) return out;
    const WFileItem* stays = nullptr;
    if (Refused(*record, staying, "shared", stays, out)) return out;
    const std::string both = Bracketed(record->FilePath()) + "\r\n" + Bracketed(stays->FilePath());
    const ShareOutcome shared = ShareCopyBlocks(*record, *stays);
    // Shared is the one kind that leaves the switch; the others return from it with the record
    // unmarked.
    switch (shared.kind) {
        case ShareOutcome::Kind::Shared:
            break;
        case ShareOutcome::Kind::Changed:
        case ShareOutcome::Kind::StaysChanged:
            return Outcome(Kind::Changed, "Not shared: a file has changed since the scan.\r\n" + both);
        case ShareOutcome::Kind::SameFile:
            return Outcome(Kind::NoCopyStays, "Not shared: both paths name one file already.\r\n" + both);
        case ShareOutcome::Kind::Differs:
            return Outcome(Kind::Differs, "Not shared: the file is not identical to the copy that stays.\r\n" + both);
        case ShareOutcome::Kind::OtherFileSystem:
            return Outcome(Kind::OtherFileSystem, "Not shared: the two files are on different file systems.\r\n" + both);
        case ShareOutcome::Kind::NotSupported:
            return Outcome(Kind::NotSupported,
                           "Not shared: " +
                               (shared.why.empty() ? std::string("this file system cannot share blocks between files")
                                                   : shared.why) +
                               ". The files are left as they are.\r\n" + both);
        case ShareOutcome::Kind::Failed:
            return Outcome(Kind::Failed, "Unable to share the blocks of the file:\r\n" + both + "\r\n" + OrUnknown(shared.why));
    }
    // Nothing to undo if this line is never written: the file stayed its own.
    const std::string value = SharedEntryValue(*record, stays->FilePath());
    // A path that no line can carry merely leaves the line out. Hold is called either way, so the
    // outcome still names an entry.
    if (WhyLedgerCannotCarry(record->FilePath()).empty() && WhyLedgerCannotCarry(stays->FilePath()).empty()) {
        ledger_.Append(value);
    }
    record->Moved = true;
    out = Outcome(Kind::Done);
    out.entry = ledger_.Hold(value);
    // The amount ShareCopyBlocks reports, where the other actions give the record's size.
    out.bytes = shared.bytes;
    return out;
}

// The result starts as Failed, so a branch that sets nothing but why leaves the entry listed for
// another try.
RestoreResult FileActions::Restore(int id) {
    RestoreResult result;
    const LedgerEntry* entry = ledger_.Find(id);
    if (entry == nullptr) {
        result.why = "the entry is not known";
        return result;
    }
    result.kind = entry->kind;
    switch (entry->kind) {
        case EntryKind::Moved:
            result.outcome = RestoreEntry(entry->value, result.record, result.why);
            // The undo script goes after a successful move back and not before, since a failed one
            // leaves the file in the trash.
            if (result.outcome == RestoreOutcome::Restored) result.record.RemoveUndoScript();
            break;
        case EntryKind::Shared:
            // The file never stopped being its own.
            result.record = entry->record;
            result.outcome = RestoreOutcome::AlreadyBack;
            break;
        case EntryKind::Linked: {
            auto& fs = platform::Fs();
            result.record = entry->record;
            // FilePath returns a new string; binding it to a const reference keeps it alive to the
            // end of this case.
            const std::string& path = entry->record.FilePath();
            platform::FileInfo own, stays;
            std::string pointsTo;
            if (!fs.FileExists(path) || !fs.Stat(path, own)) {
                result.why = "it is no longer at " + path;
            } else if (fs.ReadLink(path, pointsTo)) {
                // LinkToCopy makes hard links, which do not read as symbolic ones, so this link
                // came from elsewhere and is left alone.
                result.why = "a symbolic link stands at its place: " + path;
            } else if (fs.Stat(entry->stays, stays) && stays.identity != own.identity) {
                // Names joined by a hard link have one identity, so two identities mean the link
                // is already undone. If the staying path cannot be read, the test does not hold
                // and ReplaceWithCopy runs; it is given the file's own path and the stored
                // metadata, not the other path.
                result.outcome = RestoreOutcome::AlreadyBack;  // its own file already
            } else {
                platform::SetLastFailure({});
                if (fs.ReplaceWithCopy(path, entry->meta)) result.outcome = RestoreOutcome::Restored;
                else result.why = OrUnknown(fs.LastErrorText());
            }
            break;
        }
    }
    // Restored and AlreadyBack both end the entry's life. Clearing Moved lets the returned record
    // pass Actionable again. The entry pointer is not used after Forget.
    if (result.outcome != RestoreOutcome::Failed) {
        result.record.Moved = false;
        ledger_.Forget(id);
    }
    return result;
}

// An empty result also covers a ledger that was unusable from the start: nothing is tried then and
// no message is given.
std::string FileActions::SaveLedger() {
    // A ledger that could not be read is never written over.
    if (!ledger_.Usable() || ledger_.Compact()) return {};
    return "The list of moved files could not be saved:\r\n" + Bracketed(ledger_.Path()) + "\r\n" + ledger_.Error();
}

std::ostream& operator<<(std::ostream& os, ActionOutcome::Kind kind) {
    switch (kind) {
        case Kind::Done: return os << "Done";
        case Kind::NoRecord: return os << "NoRecord";
        case Kind::AlreadyDone: return os << "AlreadyDone";
        case Kind::CannotCarry: return os << "CannotCarry";
        case Kind::Changed: return os << "Changed";
        case Kind::NoCopyStays: return os << "NoCopyStays";
        case Kind::Differs: return os << "Differs";
        case Kind::OtherFileSystem: return os << "OtherFileSystem";
        case Kind::NotSupported: return os << "NotSupported";
        case Kind::LedgerFailed: return os << "LedgerFailed";
        case Kind::Failed: return os << "Failed";
    }
    // Reached by a value outside the enumerators, such as one made by a cast: 42 prints as
    // "Kind(42)".
    return os << "Kind(" << static_cast<int>(kind) << ")";
}
