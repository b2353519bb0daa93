// Acting on checked files and taking it back, through the core alone: each
// file's outcome, its message, what stays on disk and what the ledger holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/FileActions.h"
#include "tests/TestUtil.h"

using namespace testutil;
using Kind = ActionOutcome::Kind;

namespace {

// Refuses to make links, as a file system that keeps none does, or fails the
// rename, with the system's words.
class NoLinks : public platform::ForwardingFileSystem {
public:
    explicit NoLinks(platform::LinkResult result) : result_(result) {}
    platform::LinkResult ReplaceWithLink(const std::string&, const std::string&) override {
        platform::SetLastFailure("Operation not permitted");
        return result_;
    }

private:
    platform::LinkResult result_;
};

// Puts every path under a prefix on a device of its own.
class OtherDevice : public platform::ForwardingFileSystem {
public:
    explicit OtherDevice(std::string prefix) : prefix_(std::move(prefix)) {}
    bool Stat(const std::string& p, platform::FileInfo& o) override {
        if (!target_.Stat(p, o)) return false;
        if (p.rfind(prefix_, 0) == 0) o.identity.device += 1;
        return true;
    }

private:
    std::string prefix_;
};

// One pair of equal files in a temporary folder, the ledger in its data folder.
struct Pair {
    TempDir dir;
    std::string keep = dir / "a/keep.txt";
    std::string copy = dir / "b/copy.txt";
    std::string trash = dir / "trash";
    std::unique_ptr<WFileItem> kept, checked;
    Ledger ledger{dir / "data"};

    explicit Pair(const std::string& content = "the same bytes\n") {
        WriteFile(keep, content);
        WriteFile(copy, content);
        WriteFile(dir / "data/.keep", "");
        SetMTime(keep, 1600000000);
        SetMTime(copy, 1700000000);
        kept = std::make_unique<WFileItem>(keep, trash);
        checked = std::make_unique<WFileItem>(copy, trash);
        EXPECT_TRUE(ledger.Open()) << ledger.Problem();
    }
    std::vector<const WFileItem*> Staying() const { return {kept.get()}; }
    // The ledger's values as a fresh start reads them.
    std::vector<std::string> Written() const {
        Ledger fresh(dir / "data");
        std::vector<std::string> values;
        EXPECT_TRUE(fresh.Open(values));
        return values;
    }
};

ino_t Inode(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Each refusal and failure, for a move and for a link: the outcome, the
// first line of its message, the file left as it was and nothing listed.
TEST(FileActions, EachFileGetsItsOutcome) {
    enum class Act { Move, Link };
    const struct Case {
        const char* name;
        Act act;
        std::function<void(Pair&)> before;
        // A failing file system installed around the action; null: the real one.
        std::function<std::unique_ptr<platform::FileSystem>(Pair&)> fs;
        Kind kind;
        std::string message;  // its beginning
    } cases[] = {
        {"changed since the scan", Act::Move, [](Pair& p) { WriteFile(p.copy, "edited meanwhile\n"); }, nullptr,
         Kind::Changed, "Not moved: the file has changed since the scan.\r\n[["},
        {"changed since the scan", Act::Link, [](Pair& p) { SetMTime(p.copy, 1700000100); }, nullptr, Kind::Changed,
         "Not linked: the file has changed since the scan.\r\n[["},
        {"no copy stays", Act::Move, [](Pair& p) { unlink(p.keep.c_str()); }, nullptr, Kind::NoCopyStays,
         "Not moved: no copy of this file would stay in place.\r\n[["},
        {"the copy that stays is the same file", Act::Link,
         [](Pair& p) {
             unlink(p.keep.c_str());
             ASSERT_EQ(link(p.copy.c_str(), p.keep.c_str()), 0);
         },
         nullptr, Kind::NoCopyStays, "Not linked: no copy of this file would stay in place.\r\n[["},
        {"the copy that stays differs", Act::Link,
         [](Pair& p) {
             WriteFile(p.keep, "other  bytes  \n");
             SetMTime(p.keep, 1600000000);
         },
         nullptr, Kind::Differs, "Not linked: the file is not identical to the copy that stays.\r\n[["},
        {"ledger unwritable", Act::Move, nullptr, [](Pair&) { return std::make_unique<FullDisk>(); },
         Kind::LedgerFailed, "Not moved: the list of moved files could not be written:\r\n[["},
        {"ledger unwritable", Act::Link, nullptr, [](Pair&) { return std::make_unique<FullDisk>(); },
         Kind::LedgerFailed, "Not linked: the list of moved files could not be written:\r\n[["},
        {"across file systems", Act::Link, nullptr, [](Pair& p) { return std::make_unique<OtherDevice>(p.dir / "b/"); },
         Kind::OtherFileSystem, "Not linked: the file and the copy that stays are on different file systems"},
        {"the system refuses across file systems", Act::Link, nullptr,
         [](Pair&) { return std::make_unique<NoLinks>(platform::LinkResult::OtherFileSystem); }, Kind::OtherFileSystem,
         "Not linked: the file and the copy that stays are on different file systems"},
        {"no hard links", Act::Link, nullptr,
         [](Pair&) { return std::make_unique<NoLinks>(platform::LinkResult::NotSupported); }, Kind::NotSupported,
         "Not linked: the file system keeps no hard links (Operation not permitted)."},
        {"the link fails", Act::Link, nullptr, [](Pair&) { return std::make_unique<NoLinks>(platform::LinkResult::Failed); },
         Kind::Failed, "Unable to replace the file with a link to the copy that stays:\r\n[["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.act == Act::Move ? " (move)" : " (link)"));
        Pair p;
        if (c.before) c.before(p);
        const std::string before = ReadFile(p.copy);
        const ino_t inode = Inode(p.copy);
        ActionOutcome out;
        {
            std::unique_ptr<platform::FileSystem> fake = c.fs ? c.fs(p) : nullptr;
            std::optional<platform::ScopedFileSystem> installed;
            if (fake) installed.emplace(*fake);
            FileActions actions(p.ledger);
            out = c.act == Act::Move ? actions.MoveOut(p.checked.get(), p.trash, p.Staying())
                                     : actions.LinkToCopy(p.checked.get(), p.Staying());
            EXPECT_EQ(actions.SaveLedger(), "");
        }
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.message.substr(0, c.message.size()), c.message) << out.message;
        EXPECT_EQ(out.stop(), c.kind == Kind::LedgerFailed);
        EXPECT_FALSE(p.checked->Moved);
        EXPECT_EQ(ReadFile(p.copy), before);
        EXPECT_EQ(Inode(p.copy), inode);
        EXPECT_TRUE(p.Written().empty());
        EXPECT_FALSE(Exists(platform::ReplacementPath(p.copy)));
    }
}

TEST(FileActions, NothingToActOn) {
    Pair p;
    FileActions actions(p.ledger);
    EXPECT_EQ(actions.MoveOut(nullptr, p.trash, p.Staying()).message, "Unable to parse content. File may be locked.");
    p.checked->Moved = true;
    EXPECT_EQ(actions.MoveOut(p.checked.get(), p.trash, p.Staying()).message, "File deleted already.");
    const ActionOutcome link = actions.LinkToCopy(p.checked.get(), p.Staying());
    EXPECT_EQ(link.kind, Kind::AlreadyDone);
    EXPECT_TRUE(Exists(p.copy));
}

// A move and its restore; a restore whose place is taken fails, leaves both
// files and keeps the entry for another try.
TEST(FileActions, MoveAndRestore) {
    Pair p;
    FileActions actions(p.ledger);
    const ActionOutcome out = actions.MoveOut(p.checked.get(), p.trash, p.Staying());
    ASSERT_EQ(out.kind, Kind::Done) << out.message;
    EXPECT_TRUE(p.checked->Moved);
    EXPECT_FALSE(Exists(p.copy));
    ASSERT_NE(p.ledger.Find(out.entry), nullptr);
    EXPECT_EQ(p.ledger.Find(out.entry)->record.MovedPath(), p.checked->MovedPath());
    EXPECT_EQ(p.Written(), std::vector<std::string>{p.checked->ToLedgerText()});

    WriteFile(p.copy, "a newcomer");
    RestoreResult back = actions.Restore(out.entry);
    EXPECT_EQ(back.outcome, RestoreOutcome::Failed);
    EXPECT_EQ(back.why, "a file is at its place already");
    EXPECT_EQ(ReadFile(p.copy), "a newcomer");
    EXPECT_EQ(ReadFile(p.checked->MovedPath()), "the same bytes\n");
    EXPECT_NE(p.ledger.Find(out.entry), nullptr);

    unlink(p.copy.c_str());
    back = actions.Restore(out.entry);
    EXPECT_EQ(back.outcome, RestoreOutcome::Restored) << back.why;
    EXPECT_EQ(ReadFile(p.copy), "the same bytes\n");
    EXPECT_EQ(p.ledger.Find(out.entry), nullptr);
    EXPECT_TRUE(Names(p.dir / "trash" + p.dir.path() + "/b").empty());  // the undo script went with it
    EXPECT_EQ(actions.SaveLedger(), "");
    EXPECT_TRUE(p.Written().empty());
}

// A link keeps the path and its bytes and frees the copy's own file; its
// restore makes the path a file of its own again with the recorded mode and
// times.
TEST(FileActions, LinkAndRestoreGiveBackAnIndependentFile) {
    Pair p;
    chmod(p.copy.c_str(), 0604);
    // (Reading the file for its digest may set its access time to now: the entry records it as it is then.)
    struct timespec times[2] = {{1650000000, 123456789}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.copy.c_str(), times, 0), 0);
    chmod(p.keep.c_str(), 0600);
    // An owner of its own, where this process may give one (root, as CI runs).
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(p.copy.c_str(), 1234, 5678), 0);
    }
    p.checked = std::make_unique<WFileItem>(p.copy, p.trash);
    FileActions actions(p.ledger);
    const ActionOutcome out = actions.LinkToCopy(p.checked.get(), p.Staying());
    ASSERT_EQ(out.kind, Kind::Done) << out.message;
    EXPECT_EQ(Inode(p.copy), Inode(p.keep));
    EXPECT_EQ(ReadFile(p.copy), "the same bytes\n");
    const LedgerEntry* entry = p.ledger.Find(out.entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, EntryKind::Linked);
    EXPECT_EQ(entry->stays, p.keep);
    EXPECT_EQ(entry->meta.mode, 0604u);
    EXPECT_EQ(entry->meta.writeStamp, 1700000000500000000LL);
    EXPECT_EQ(p.Written(), std::vector<std::string>{entry->value});
    EXPECT_EQ(actions.SaveLedger(), "");  // a rewrite keeps it
    EXPECT_EQ(p.Written(), std::vector<std::string>{entry->value});
    EXPECT_EQ(Names(p.dir / "b"), std::vector<std::string>{"copy.txt"});

    // Read back from the file as a fresh start would.
    Ledger fresh(p.dir / "data");
    ASSERT_TRUE(fresh.Open());
    ASSERT_EQ(fresh.Opened().size(), 1u);
    const LedgerEntry& read = fresh.Entries().at(fresh.Opened()[0]);
    EXPECT_EQ(read.kind, EntryKind::Linked);
    EXPECT_EQ(read.meta, entry->meta);
    EXPECT_TRUE(KeepEntryAtStart(read));

    const std::string value = read.value;
    const platform::FileMeta recorded = read.meta;
    FileActions again(fresh);
    const RestoreResult back = again.Restore(read.id);
    ASSERT_EQ(back.outcome, RestoreOutcome::Restored) << back.why;
    struct stat st{}, kept{};
    ASSERT_EQ(stat(p.copy.c_str(), &st), 0);
    ASSERT_EQ(stat(p.keep.c_str(), &kept), 0);
    EXPECT_NE(Inode(p.copy), Inode(p.keep));
    EXPECT_EQ(ReadFile(p.copy), "the same bytes\n");
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);  // the copy that stays keeps its own
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(kept.st_uid, 0u);
    }
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec, recorded.accessStamp);
    EXPECT_EQ(Names(p.dir / "b"), std::vector<std::string>{"copy.txt"});
    EXPECT_EQ(again.SaveLedger(), "");
    EXPECT_TRUE(p.Written().empty());

    // Once its own file, a second restore has nothing to do.
    const int id = fresh.Hold(value);
    EXPECT_EQ(again.Restore(id).outcome, RestoreOutcome::AlreadyBack);
}

// A program that knows only moves reads a link or shared-block line as an
// entry without a trash path: nothing to move back, nothing to delete, and
// not kept at its start.
TEST(FileActions, LinkLinesAreNoMovesToAReaderOfMoves) {
    Pair p;
    WFileItem record(p.copy, p.trash);
    platform::FileMeta meta;
    meta.mode = 0644;
    for (const std::string& value : {LinkedEntryValue(record, p.keep, meta), SharedEntryValue(record, p.keep)}) {
        SCOPED_TRACE(value);
        WFileItem old;
        old.FromLedgerText(value);
        EXPECT_EQ(old.FilePath(), p.copy);
        EXPECT_EQ(old.MovedPath(), "");
        EXPECT_FALSE(KeepEntryAtStart(old));
        WFileItem back;
        std::string why;
        EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::Failed);
        EXPECT_EQ(DeleteMovedFile(value, back, why), PurgeOutcome::Refused);
        EXPECT_EQ(ReadFile(p.copy), "the same bytes\n");
        EXPECT_EQ(ReadFile(p.keep), "the same bytes\n");
        // This program reads them as what they are, and a moved file's line as before.
        EXPECT_NE(ParseLedgerEntry(value).kind, EntryKind::Moved);
        EXPECT_EQ(ParseLedgerEntry(value).stays, p.keep);
    }
    EXPECT_EQ(ParseLedgerEntry(record.ToLedgerText()).kind, EntryKind::Moved);
    EXPECT_EQ(ParseLedgerEntry(record.ToLedgerText()).record.MovedPath(), record.MovedPath());
}

// A shared-block entry needs no restore: taking it back only clears it.
TEST(FileActions, SharedBlocksNeedNoRestore) {
    Pair p;
    ASSERT_TRUE(p.ledger.Append(SharedEntryValue(*p.checked, p.keep)));
    const int id = p.ledger.Hold(SharedEntryValue(*p.checked, p.keep));
    FileActions actions(p.ledger);
    const RestoreResult back = actions.Restore(id);
    EXPECT_EQ(back.outcome, RestoreOutcome::AlreadyBack);
    EXPECT_EQ(back.kind, EntryKind::Shared);
    EXPECT_EQ(ReadFile(p.copy), "the same bytes\n");
    EXPECT_EQ(actions.SaveLedger(), "");
    EXPECT_TRUE(p.Written().empty());
}

// A copy that cannot be written completely (a full disk, shown by a file size
// limit) leaves the link at its path, nothing beside it, and the entry listed.
TEST(FileActions, ARestoreThatCannotWriteItsCopyLeavesTheLink) {
    Pair p(std::string(100000, 'q'));
    FileActions actions(p.ledger);
    const ActionOutcome out = actions.LinkToCopy(p.checked.get(), p.Staying());
    ASSERT_EQ(out.kind, Kind::Done) << out.message;
    RestoreResult back;
    {
        ScopedFileSizeLimit limit(4096);
        back = actions.Restore(out.entry);
    }
    EXPECT_EQ(back.outcome, RestoreOutcome::Failed);
    EXPECT_NE(back.why.find("too large"), std::string::npos) << back.why;
    EXPECT_EQ(Inode(p.copy), Inode(p.keep));
    EXPECT_EQ(ReadFile(p.copy), std::string(100000, 'q'));
    EXPECT_EQ(Names(p.dir / "b"), std::vector<std::string>{"copy.txt"});
    EXPECT_NE(p.ledger.Find(out.entry), nullptr);
    EXPECT_EQ(actions.SaveLedger(), "");
    EXPECT_EQ(p.Written().size(), 1u);
}
