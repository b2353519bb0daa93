// The ledger of moved files ("sweepkit.deleted" in the data folder): a
// key/value text file with one line per file moved into a trash folder, whose
// value is FilePath|MovedPath|Size|ModifiedText|Hash (WFileItem::ToLedgerText).
// Keys are written but never read.
//
// Write-ahead: a file's line is appended and flushed to disk before the file
// is moved, so every moved file is named in the ledger at every instant,
// whenever the program is stopped.  Lines that no longer stand for a moved
// file (restored, forgotten, a move that did not happen) are named to Drop and
// left out when the file is next rewritten (Compact), once per run of moves.
// A line whose move did not happen and that was never dropped (the program
// was stopped in between) is left out at the next start (KeepEntryAtStart).
//
// Several windows may use one data folder: every read, append and rewrite
// holds the folder's lock, and a rewrite keeps the lines other windows added.
// A ledger that exists but cannot be read is never written.
//
// GUI thread; nothing here throws.
#pragma once

#include <string>
#include <vector>

#include "core/FileItem.h"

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
    // ledger's values in file order; a missing file is an empty ledger.  False
    // when the ledger cannot be used (Problem says why); it may be tried again.
    bool Open(std::vector<std::string>& values);
    bool Usable() const { return state_ == State::Ready; }
    State GetState() const { return state_; }
    // Why the ledger cannot be used, in words naming the file; empty when usable.
    std::string Problem() const;

    // The ledger file's full path; empty without a data folder.
    const std::string& Path() const { return path_; }

    // Appends one value and flushes it to disk.  False (Error says why) when it
    // could not be written; the file is as it was then.
    bool Append(const std::string& value);
    // The line of this value is left out at the next Compact.
    void Drop(const std::string& value);
    // Rewrites the file, atomically, without the dropped lines.
    bool Compact();
    // Why the last Append or Compact failed.
    const std::string& Error() const { return error_; }

    static constexpr const char* kFileName = "sweepkit.deleted";
    static constexpr const char* kLockName = "sweepkit.lock";

private:
    std::unique_ptr<platform::FileLock> Lock();
    // The lock, when the ledger may be written; null (Error says why) otherwise.
    std::unique_ptr<platform::FileLock> LockForWriting();
    // Reads the file's values; false when it exists but cannot be read (reason_ set).
    bool Read(std::vector<std::string>& values);

    std::string folder_;
    std::string path_;
    State state_ = State::Unreadable;
    std::string reason_;
    std::string error_;
    std::vector<std::string> dropped_;
    std::size_t nextKey_ = 0;
};

// Removes the temporary files that interrupted atomic saves (settings, ledger)
// left in the data folder.
void RemoveSaveLeftovers(const std::string& folder);

// Whether an entry read from the ledger at start still stands for a moved file:
// its file is in the trash folder, or the trash folder itself is not there (a
// drive or share that may come back).  An entry whose move never happened, or
// whose file was put back by other means, is not kept; a partial copy that an
// interrupted move left beside its target is removed.
bool KeepEntryAtStart(const WFileItem& record);

// The moved file is gone and a file of the recorded size stands at the
// original place: the file was put back by other means (its undo script).
bool RestoredElsewhere(const WFileItem& record);
