// The ledger of moved files without a window: write-ahead appends, drops and
// the one rewrite, several users of one data folder, unreadable files and the
// start-up rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Ledger.h"
#include "platform/posix/PosixMove.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

const std::string kDate = "3/7/2024 09:05:03 pm";

// A well-formed ledger value for a file moved from `from` into trash.
std::string Value(const std::string& from, const std::string& trash, const std::string& hash = "h") {
    return from + "|" + trash + from + "|5|" + kDate + "|" + hash;
}

std::vector<std::string> OpenValues(const std::string& folder) {
    Ledger ledger(folder);
    std::vector<std::string> values;
    EXPECT_TRUE(ledger.Open(values)) << ledger.Problem();
    return values;
}

// Opens nothing for reading at one path, as a damaged disk or a refused read would.
class UnreadableAt : public platform::ForwardingFileSystem {
public:
    explicit UnreadableAt(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        if (p == path_) {
            platform::SetLastFailure("Input/output error");
            return nullptr;
        }
        return target_.OpenRead(p);
    }

private:
    std::string path_;
};

}  // namespace

TEST(LedgerFile, AppendsDropsAndOneRewrite) {
    TempDir data;
    Ledger ledger(data.path());
    std::vector<std::string> values;
    ASSERT_TRUE(ledger.Open(values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(ledger.Path(), data / "sweepkit.deleted");

    const std::string a = Value("/x/a", "/t"), b = Value("/x/b", "/t"), c = Value("/x/c=d", "/t");
    for (const auto& v : {a, b, c}) ASSERT_TRUE(ledger.Append(v));
    // Each line is in the file as soon as Append returns.
    EXPECT_EQ(ReadFile(ledger.Path()), "0=" + a + "\r\n1=" + b + "\r\n2=" + c + "\r\n");
    EXPECT_EQ(OpenValues(data.path()), (std::vector<std::string>{a, b, c}));

    ledger.Drop(b);
    ledger.Drop(Value("/x/never", "/t"));  // a value without a line drops nothing
    ASSERT_TRUE(ledger.Compact());
    EXPECT_EQ(ReadFile(ledger.Path()), "0=" + a + "\r\n1=" + c + "\r\n");
    ASSERT_TRUE(ledger.Append(b));
    EXPECT_EQ(OpenValues(data.path()), (std::vector<std::string>{a, c, b}));
}

// Two users of one data folder: a rewrite keeps the lines the other one added;
// a withdrawn line (a move that did not happen) takes out one copy, a dropped
// entry every copy this user holds, and never a copy the other one added.
TEST(LedgerFile, TwoUsersOfOneFolderLoseNothing) {
    TempDir data;
    Ledger one(data.path()), two(data.path());
    std::vector<std::string> ignored;
    ASSERT_TRUE(one.Open(ignored));
    ASSERT_TRUE(two.Open(ignored));
    const std::string a = Value("/x/a", "/t"), b = Value("/x/b", "/t");
    ASSERT_TRUE(one.Append(a));
    ASSERT_TRUE(two.Append(b));
    ASSERT_TRUE(one.Append(a));
    one.Withdraw(a);
    ASSERT_TRUE(one.Compact());
    EXPECT_EQ(OpenValues(data.path()), (std::vector<std::string>{b, a}));
    ASSERT_TRUE(two.Append(a));
    one.Drop(a);
    two.Drop(b);
    ASSERT_TRUE(two.Compact());
    ASSERT_TRUE(one.Compact());
    EXPECT_EQ(ReadFile(data / "sweepkit.deleted"), "0=" + a + "\r\n");
}

// A ledger that exists but cannot be read refuses every write and is never
// replaced; once it can be read again, it is used as it stands.
TEST(LedgerFile, UnreadableIsNeverReplaced) {
    TempDir data;
    const std::string path = data / "sweepkit.deleted";
    const std::string content = "0=" + Value("/x/a", "/t") + "\r\n";
    WriteFile(path, content);
    Ledger ledger(data.path());
    std::vector<std::string> values;
    {
        UnreadableAt broken(path);
        platform::ScopedFileSystem use(broken);
        EXPECT_FALSE(ledger.Open(values));
        EXPECT_EQ(ledger.GetState(), Ledger::State::Unreadable);
        EXPECT_EQ(ledger.Problem(), "The list of moved files " + path + " cannot be read: Input/output error.");
        EXPECT_FALSE(ledger.Append(Value("/x/b", "/t")));
        EXPECT_FALSE(ledger.Compact());
    }
    EXPECT_EQ(ReadFile(path), content);
    ASSERT_TRUE(ledger.Open(values));
    EXPECT_EQ(values, (std::vector<std::string>{Value("/x/a", "/t")}));

    // A folder standing at the ledger's place is no ledger either.
    TempDir other;
    ASSERT_EQ(mkdir((other / "sweepkit.deleted").c_str(), 0755), 0);
    Ledger folder(other.path());
    EXPECT_FALSE(folder.Open(values));
    EXPECT_NE(folder.Problem().find("it is not a file"), std::string::npos) << folder.Problem();

    Ledger none("");
    EXPECT_FALSE(none.Open(values));
    EXPECT_EQ(none.GetState(), Ledger::State::NoDataFolder);
}

// A failed append says why and leaves the file as it was, also when only part
// of the line could be written.
TEST(LedgerFile, FailedAppendLeavesTheFileAsItWas) {
    TempDir data;
    Ledger ledger(data.path());
    std::vector<std::string> values;
    ASSERT_TRUE(ledger.Open(values));
    ASSERT_TRUE(ledger.Append(Value("/x/a", "/t")));
    const std::string before = ReadFile(ledger.Path());
    {
        testutil::FullDisk full;
        platform::ScopedFileSystem use(full);
        EXPECT_FALSE(ledger.Append(Value("/x/b", "/t")));
        EXPECT_EQ(ledger.Error(), "No space left on device");
    }
    // A real partial write: the file-size limit stops the line midway.
    bool appended = true;
    {
        ScopedFileSizeLimit limit(before.size() + 10);
        appended = ledger.Append(Value("/x/c", "/t"));
    }
    EXPECT_FALSE(appended);
    EXPECT_FALSE(ledger.Error().empty());
    EXPECT_EQ(ReadFile(ledger.Path()), before);
}

TEST(LedgerFile, LeftoversOfInterruptedSavesAreRemovedAtStart) {
    TempDir data;
    WriteFile(data / "sweepkit.ini.tmp-a1b2c3", "INPUT=/half");
    WriteFile(data / "sweepkit.deleted.tmp-Zz9Zz9", "0=/half");
    WriteFile(data / "sweepkit.ini", "INPUT=/x\r\n");
    WriteFile(data / "notes.tmp-a1b2c3", "mine");
    OpenValues(data.path());
    EXPECT_FALSE(Exists(data / "sweepkit.ini.tmp-a1b2c3"));
    EXPECT_FALSE(Exists(data / "sweepkit.deleted.tmp-Zz9Zz9"));
    EXPECT_TRUE(Exists(data / "sweepkit.ini"));
    EXPECT_TRUE(Exists(data / "notes.tmp-a1b2c3"));
}

// Which entries still stand for a moved file at start.
TEST(LedgerStart, KeepsWhatMayStillBeInTheTrash) {
    TempDir dir;
    const std::string trash = dir / "trash";
    WriteFile(dir / "src/moved", "x");
    WriteFile(trash + dir.path() + "/src/moved", "x");      // moved: kept
    WriteFile(dir / "src/never", "x");                       // its move never happened
    WriteFile(dir / "src/restored", "x");                    // put back by its undo script
    WriteFile(trash + dir.path() + "/src/other", "x");       // keeps the trash folder there
    const std::string partial = platform::PartialCopyPath(trash + dir.path() + "/src/never");
    WriteFile(partial, "half");
    const struct {
        std::string value;
        bool keep;
    } cases[] = {
        {Value(dir / "src/moved", trash), true},
        {Value(dir / "src/never", trash), false},
        {Value(dir / "src/restored", trash), false},
        {Value(dir / "offline/a", dir / "unplugged"), true},  // its trash folder is not there
        {"too|few", false},
        {Value(dir / "src/gone", trash), false},
    };
    for (const auto& c : cases) {
        WFileItem record;
        record.FromLedgerText(c.value);
        EXPECT_EQ(KeepEntryAtStart(record), c.keep) << c.value;
    }
    EXPECT_FALSE(Exists(partial));
}

// A window that starts while another one is between appending an entry and
// moving its file sees a move that has not happened; when it later rewrites
// the ledger, the entry stays if the file has been moved by then.
TEST(LedgerStart, AnEntryWhoseFileMovedAfterTheStartIsKept) {
    TempDir dir;
    const std::string trash = dir / "trash";
    WriteFile(dir / "src/late", "x");   // moved after the second window started
    WriteFile(dir / "src/never", "x");  // never moved
    WriteFile(trash + dir.path() + "/src/other", "x");
    const std::string late = Value(dir / "src/late", trash), never = Value(dir / "src/never", trash);
    Ledger mover(dir.path());
    std::vector<std::string> values;
    ASSERT_TRUE(mover.Open(values));
    ASSERT_TRUE(mover.Append(late));
    ASSERT_TRUE(mover.Append(never));

    Ledger starting(dir.path());
    ASSERT_TRUE(starting.Open(values));
    ASSERT_EQ(values.size(), 2u);
    for (const std::string& value : values) {
        WFileItem record;
        record.FromLedgerText(value);
        ASSERT_FALSE(KeepEntryAtStart(record)) << value;
        starting.DropUnlessMovedSince(value);
    }
    ASSERT_EQ(rename((dir / "src/late").c_str(), (trash + dir.path() + "/src/late").c_str()), 0);
    ASSERT_TRUE(starting.Compact()) << starting.Error();
    EXPECT_EQ(OpenValues(dir.path()), std::vector<std::string>{late});
}

namespace {

// A second process that writes a partial copy to target: it starts the copy,
// says so, and finishes it when told to (or ends at once, holding it, when
// told to die).
class CopyingProcess {
public:
    explicit CopyingProcess(const std::string& target) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            platform::PartialFile partial(target);
            if (partial.fd() < 0) _exit(2);
            if (write(partial.fd(), "half", 4) != 4 || write(ready_[1], "r", 1) != 1) _exit(3);
            char what = 0;
            if (read(go_[0], &what, 1) != 1 || what == 'k') _exit(4);  // dies: nothing cleans up
            if (write(partial.fd(), " and the rest", 13) != 13) _exit(5);
            _exit(partial.Commit() ? 0 : 6);
        }
        char c = 0;
        started_ = pid_ > 0 && read(ready_[0], &c, 1) == 1;
    }
    bool started() const { return started_; }
    // Lets the copy finish ('g') or end the process as a kill would ('k'); its exit status.
    int Finish(char what) {
        if (pid_ <= 0) return -1;
        if (write(go_[1], &what, 1) != 1) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
        pid_ = -1;
        return WEXITSTATUS(status);
    }
    ~CopyingProcess() {
        if (pid_ > 0) Finish('k');
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

private:
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace

// A window that starts while another process copies a file into the trash
// keeps that entry and leaves the copy alone; a copy whose process died is
// removed.
TEST(LedgerStart, ACopyInProgressInAnotherProcessIsLeftAlone) {
    TempDir dir;
    const std::string target = dir / "trash" + dir.path() + "/src/a.bin";
    ASSERT_TRUE(MakeFolders(dir / "trash" + dir.path() + "/src"));
    WFileItem record;
    record.FromLedgerText(Value(dir / "src/a.bin", dir / "trash"));
    ASSERT_EQ(record.MovedPath(), target);
    const std::string partial = platform::PartialCopyPath(target);
    {
        CopyingProcess copier(target);
        ASSERT_TRUE(copier.started());
        EXPECT_TRUE(KeepEntryAtStart(record));
        EXPECT_EQ(platform::ClearPartialCopy(partial), platform::PartialCopy::InProgress);
        EXPECT_EQ(ReadFile(partial), "half");
        // Nor does a second copy to the same place take its name.
        WriteFile(dir / "other/a.bin", "other");
        EXPECT_FALSE(platform::CopyThenRemove(dir / "other/a.bin", target));
        EXPECT_EQ(platform::LastFailure(), "another copy to the same place is in progress");
        EXPECT_TRUE(Exists(dir / "other/a.bin"));
        EXPECT_EQ(copier.Finish('g'), 0);
    }
    EXPECT_EQ(ReadFile(target), "half and the rest");
    EXPECT_FALSE(Exists(partial));

    ASSERT_EQ(unlink(target.c_str()), 0);
    {
        CopyingProcess copier(target);
        ASSERT_TRUE(copier.started());
        EXPECT_EQ(copier.Finish('k'), 4);
    }
    EXPECT_TRUE(Exists(partial));
    EXPECT_FALSE(KeepEntryAtStart(record));
    EXPECT_FALSE(Exists(partial));
}

TEST(LedgerPrinting, StatesHaveNames) {
    EXPECT_EQ(::testing::PrintToString(Ledger::State::Unreadable), "Unreadable");
    EXPECT_EQ(::testing::PrintToString(RestoreOutcome::AlreadyBack), "AlreadyBack");
}
