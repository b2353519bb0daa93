// The ledger of moved files ("sweepkit.deleted" in the data folder): a
// key/value text file with one line per file moved into a trash folder, whose
// value is FilePath|MovedPath|Size|ModifiedText|Hash (WFileItem::ToLedgerText).
// Keys are written but never read.
//
// Files replaced by a hard link to the copy that stays, and files that share
// their blocks with it, have lines of their own kind:
//   FilePath||Size|ModifiedText|Hash|linked|StaysPath|mode|owner|group|atime|mtime
//   FilePath||Size|ModifiedText|Hash|shared|StaysPath
// (times in nanoseconds since 1970).  The empty second field is where a move
// names its trash path: a reader that knows only moves finds no file to move
// back or delete in such a line, and forgets it.
//
// Write-ahead: a file's line is appended and flushed to disk before the file
// is moved, so every moved file is named in the ledger at every instant,
// whenever the program is stopped.  Lines that no longer stand for a moved
// file (restored, forgotten, a move that did not happen) are named to Drop or
// Withdraw and left out when the file is next rewritten (Compact), once per
// run of moves.  A line whose move did not happen and that was never dropped
// (the program was stopped in between) is left out at the next start
// (KeepEntryAtStart).
//
// Several windows may use one data folder: every read, append and rewrite
// holds the folder's lock, and a rewrite keeps the lines other windows added.
//
// Nothing of the file is ever lost by writing it:
// - A ledger that exists but cannot be read (no file, a link that leads
//   nowhere, UTF-16 or other text holding NUL bytes) is never written.
// - A Ctrl-Z byte ends what is read of the file; the bytes from it on are
//   kept as they are by every write, and new lines go before them, where
//   they are read.
// - A ledger that is a symbolic link is read and written where it points;
//   a rewrite replaces that file atomically in its own folder.
// - A last line without a line break gets one before the next line.
// - A line read several times is listed once and stands for all its copies.
//
// GUI thread; nothing here throws.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "core/FileItem.h"

enum class EntryKind {
    Moved,   // moved into the trash folder or the desktop's trash
    Linked,  // replaced by a hard link to the copy that stays
    Shared,  // shares its disk blocks with the copy that stays
};
std::ostream& operator<<(std::ostream& os, EntryKind kind);

// One entry of the ledger (or of the Restore list: files in the desktop's
// trash are listed but never written), read once from its value.
struct LedgerEntry {
    int id = 0;
    EntryKind kind = EntryKind::Moved;
    std::string value;  // as written
    // FilePath, Size, time and Hash; MovedPath and MovedFolder of a move.
    WFileItem record;
    // Links and shared blocks: the copy that stays.
    std::string stays;
    // Links: the file's own permissions, owner and times before it was linked.
    platform::FileMeta meta;
};

// The entry a value stands for (id 0).
LedgerEntry ParseLedgerEntry(const std::string& value);
// The values of link and shared-block entries.
std::string LinkedEntryValue(const WFileItem& record, const std::string& stays, const platform::FileMeta& meta);
std::string SharedEntryValue(const WFileItem& record, const std::string& stays);

class Ledger {
public:
    enum class State {
        Ready,
        NoDataFolder,  // no full path for the data folder could be found
        Unreadable,    // the file exists but cannot be read
    };

    // folder: the data folder, empty when there is none.
    explicit Ledger(std::string folder);

    // Removes what interrupted saves left in the data folder and reads the
    // ledger's values in file order, each value once; a missing file is an
    // empty ledger.  False when the ledger cannot be used (Problem says why);
    // it may be tried again.
    bool Open(std::vector<std::string>& values);
    // The same, giving the entries (Entries()).
    bool Open();

    // The entries read by Open and those held since, by id (ids grow in the
    // order the entries came).  An entry stays until it is forgotten; Open
    // replaces only those an earlier Open read.
    const std::map<int, LedgerEntry>& Entries() const { return entries_; }
    // The ids of the entries the last Open read, in file order.
    const std::vector<int>& Opened() const { return opened_; }
    const LedgerEntry* Find(int id) const;
    // An entry for a value appended here (or listed without being written:
    // the desktop's trash); returns its id.
    int Hold(const std::string& value);
    // Forgets the entry: its lines are left out at the next Compact (Drop).
    void Forget(int id);
    // Forgets the entry now; its lines go at the next Compact unless the move
    // has happened by then (DropUnlessMovedSince).
    void ForgetUnlessMovedSince(int id);
    bool Usable() const { return state_ == State::Ready; }
    State GetState() const { return state_; }
    // Why the ledger cannot be used, in words naming the file; empty when usable.
    std::string Problem() const;
    // What the user should know about a ledger that is usable all the same
    // (a part of it that is not read); empty when there is nothing to say.
    const std::string& Note() const { return note_; }

    // The ledger file's full path; empty without a data folder.
    const std::string& Path() const { return path_; }

    // Appends one value and flushes it to disk.  False (Error says why) when it
    // could not be written; the file is as it was then.
    bool Append(const std::string& value);
    // The entry of this value is forgotten: every line of it that was read or
    // appended here is left out at the next Compact.
    void Drop(const std::string& value);
    // One line appended for this value stands for no move after all: that
    // line is left out at the next Compact.
    void Withdraw(const std::string& value);
    // Drop for an entry whose move had not happened when it was read at start
    // (KeepEntryAtStart said no).  Another window may have been between its
    // append and its move at that moment, so Compact asks KeepEntryAtStart
    // again and drops the entry only when the answer is still no.
    void DropUnlessMovedSince(const std::string& value);
    // Rewrites the file, atomically, without the dropped lines.
    bool Compact();
    // Why the last Append or Compact failed.
    const std::string& Error() const { return error_; }

    static constexpr const char* kFileName = "sweepkit.deleted";
    static constexpr const char* kLockName = "sweepkit.lock";

private:
    // The file as read: what is read of it, and the rest from a Ctrl-Z on.
    struct Content {
        std::string read;
        std::string rest;
    };
    std::unique_ptr<platform::FileLock> Lock();
    // The lock, when the ledger may be written; null (Error says why) otherwise.
    std::unique_ptr<platform::FileLock> LockForWriting();
    // The file to read and write: the ledger, or the file its link points to.
    // False (reason_ set) for a link that leads nowhere.
    bool Resolve(std::string& target);
    // Reads the file; false when it exists but cannot be read (reason_ set).
    // A missing file reads as empty.
    bool Read(const std::string& target, Content& content);

    std::string folder_;
    std::string path_;
    State state_ = State::Unreadable;
    std::string reason_;
    std::string note_;
    std::string error_;
    std::vector<std::string> dropped_;
    // Values given to DropUnlessMovedSince, looked at again by Compact.
    std::vector<std::string> droppedUnlessMoved_;
    // Lines of the file that the values read or appended here stand for.
    std::map<std::string, int> held_;
    std::map<int, LedgerEntry> entries_;
    // The entries the last Open read from the file.
    std::vector<int> opened_;
    int nextId_ = 1;
    bool hasRest_ = false;
    std::size_t nextKey_ = 0;
};

std::ostream& operator<<(std::ostream& os, Ledger::State state);

// Removes the temporary files that interrupted atomic saves (settings, ledger)
// left in the data folder.
void RemoveSaveLeftovers(const std::string& folder);

// Why a path cannot go into a ledger line (it holds "|", a line break or a
// Ctrl-Z byte, which the line could not carry back); empty when it can.
std::string WhyLedgerCannotCarry(const std::string& path);

// The record of a ledger value (WFileItem::FromLedgerText).  A value that
// lacks only its digest (four fields) still names both places: its record
// has them, with no Hash and Valid false.
WFileItem LedgerRecord(const std::string& value);

// A Restore-list value of a file sent to the desktop's trash carries, after
// its five fields, where the file went in the trash.  Such values are never
// written to the ledger.
std::string SystemTrashValue(const WFileItem& record, const std::string& inTrash);
// That place; empty for other values.
std::string SystemTrashPlace(const std::string& value);

// Whether an entry read from the ledger at start still stands for a moved file:
// its file is in the trash folder, or the trash folder itself is not there (a
// drive or share that may come back), or a copy into the trash folder is in
// progress.  An entry whose move never happened, or whose file was put back
// by other means, is not kept; a partial copy that an interrupted move left
// beside its target (and that no process is writing) is removed.
bool KeepEntryAtStart(const WFileItem& record);
// The same for any entry: a link or shared-block entry is kept while its file
// is there (what a stopped link or restore left beside it is removed).
bool KeepEntryAtStart(const LedgerEntry& entry);

// The moved file is gone and a file of the recorded size stands at the
// original place: the file was put back by other means (its undo script).
bool RestoredElsewhere(const WFileItem& record);

enum class RestoreOutcome {
    Restored,     // the file is back at its first place
    AlreadyBack,  // it was put back by other means before
    Failed,       // it stays where it is; why says why
};
std::ostream& operator<<(std::ostream& os, RestoreOutcome outcome);

// Moves the file of a Restore-list value back to its first place, never over
// anything: from the trash folder, or from the desktop's trash (whatever the
// trash setting is now).  record receives the value's record.
RestoreOutcome RestoreEntry(const std::string& value, WFileItem& record, std::string& why);

enum class PurgeOutcome {
    Deleted,  // the moved file is gone for good, its space freed
    Refused,  // nothing was touched; why says why
    Failed,   // the file could not be removed and stays where it is; why says why
};
std::ostream& operator<<(std::ostream& os, PurgeOutcome outcome);

// Removes the file of a Restore-list value from the trash folder for good,
// with its undo script.  Only a regular file (not a link) at the recorded
// place, of the recorded size and digest, is removed: the one that was moved.
// Files in the desktop's trash are refused (the desktop empties its trash).
// record receives the value's record.
PurgeOutcome DeleteMovedFile(const std::string& value, WFileItem& record, std::string& why);
