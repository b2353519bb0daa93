// The ledger of moved files without a window: write-ahead appends, drops and
// the one rewrite, several users of one data folder, unreadable files and the
// start-up rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Ledger.h"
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

// Fails appends as a full disk would, with its reason.
class FullDisk : public platform::ForwardingFileSystem {
public:
    bool AppendFile(const std::string&, const std::string&) override {
        platform::SetLastFailure("No space left on device");
        return false;
    }
};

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

// Two users of one data folder: a rewrite keeps the lines the other one added,
// and a line listed twice loses one copy per drop.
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
    one.Drop(a);
    ASSERT_TRUE(one.Compact());
    EXPECT_EQ(OpenValues(data.path()), (std::vector<std::string>{b, a}));
    two.Drop(b);
    ASSERT_TRUE(two.Compact());
    EXPECT_EQ(OpenValues(data.path()), (std::vector<std::string>{a}));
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
        FullDisk full;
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
