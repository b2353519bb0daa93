// Acting on the checked files of a group, one file at a time, and taking
// that back: Delete Checked's move into the trash, Replace Checked with
// Links, Share Blocks, and the Restore list's entries.  Each step that
// changes a file is written ahead into the ledger, so that a program stopped
// at any moment leaves every file either as it was or listed there.
//
// Every call returns the file's outcome as a value with the message a window
// shows for it; nothing here talks to the user.  GUI thread; nothing thrown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/Ledger.h"

// What happened to one checked file.
struct ActionOutcome {
    enum class Kind {
        Done,             // moved, linked or sharing blocks; entry names its ledger entry
        NoRecord,         // no record to act on
        AlreadyDone,      // the file was moved (or linked) before
        CannotCarry,      // a path the ledger's line cannot carry
        Changed,          // the file is gone or has changed since the scan
        NoCopyStays,      // no other copy of the file would stay in place
        Differs,          // the copy that stays holds other bytes
        OtherFileSystem,  // a link to the copy that stays cannot be made across file systems
        NotSupported,     // the file system cannot do it
        LedgerFailed,     // the ledger could not be written: the run stops
        Failed,           // the move, link or sharing itself failed; the file is as it was
    };
    Kind kind = Kind::Failed;
    // What the window shows; empty for Done.
    std::string message;
    // Done: the ledger entry made for the file.
    int entry = 0;
    // Done: the file's size.
    std::int64_t bytes = 0;
    // The run of actions should stop after this file.
    bool stop() const { return kind == Kind::LedgerFailed; }
};
std::ostream& operator<<(std::ostream& os, ActionOutcome::Kind kind);

// What taking a Restore-list entry back did.
struct RestoreResult {
    // Restored: the file is back as it was (moved back, or its own file again
    // after a link); AlreadyBack: nothing to do, it was back already, or the
    // entry needs no restore (shared blocks); Failed: why says why, and the
    // entry stays listed.
    RestoreOutcome outcome = RestoreOutcome::Failed;
    std::string why;
    WFileItem record;
    EntryKind kind = EntryKind::Moved;
};

class FileActions {
public:
    explicit FileActions(Ledger& ledger) : ledger_(ledger) {}

    // Moves the file of record out as trashSetting says (a trash folder, or
    // the desktop's trash marker): only while it is as scanned and one of
    // staying (the other files of its group that stay; null, moved and
    // missing ones are passed over) is a distinct file with the same bytes.
    // On Done the record is Moved and its entry is held by the ledger.
    ActionOutcome MoveOut(WFileItem* record, const std::string& trashSetting, const std::vector<const WFileItem*>& staying);
    // Replaces the file of record with a hard link to the copy that stays
    // (same checks as MoveOut; the same file system only).  The ledger line,
    // with the file's permissions, owner and times, is written before the file
    // is touched.  On Done the record is Moved (acted on).
    ActionOutcome LinkToCopy(WFileItem* record, const std::vector<const WFileItem*>& staying);
    // Lets the file of record share the disk blocks of the copy that stays
    // (the system compares the bytes itself).  Recorded after it happened:
    // the file never stops being its own.
    ActionOutcome ShareWithCopy(WFileItem* record, const std::vector<const WFileItem*>& staying);

    // Takes the entry back: moves the file back (and removes its undo script),
    // makes a linked file its own again, or, for shared blocks, nothing.  The
    // entry is forgotten unless it Failed.
    RestoreResult Restore(int id);

    // Rewrites the ledger without the forgotten entries (once per run).
    // Empty on success, else the message to show.
    std::string SaveLedger();

    // What stands in the way of moving (or linking) record: empty when one of
    // staying is a distinct, byte-identical copy (*stays receives it); else
    // the message, worded for the action ("moved", "linked"); *differs tells
    // whether a copy that stays holds other bytes.
    static std::string CopyThatStays(const WFileItem& record, const std::vector<const WFileItem*>& staying,
                                     const char* action, const WFileItem** stays = nullptr, bool* differs = nullptr);

private:
    // The checks before any action: the file is as scanned and a copy stays
    // (stays receives it).  True, with out set, when the file is refused.
    static bool Refused(const WFileItem& record, const std::vector<const WFileItem*>& staying, const char* action,
                        const WFileItem*& stays, ActionOutcome& out);

    Ledger& ledger_;
};
