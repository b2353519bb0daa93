/*
 * Tests the record kept for one file, from the text, date and folder helpers up to its digest,
 * moved place and ledger line. Tests on real files write into a TempDir, build a WFileItem from
 * the path and compare its fields with known values. For failures a real disk does not produce on
 * demand, WrappingFs changes what OpenRead hands out and BentInput bends the reads and sizes,
 * while a ScopedFileSystem has them installed. Path rules take the separator as an argument, so
 * backslash and slash paths are covered in one run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "platform/Platform.h"
#include "tests/PathCases.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

// SHA-1 digests of no bytes, of "abc" and of one million 'a' characters, kept as fixed text so
// that the expected value does not come from the code being tested.
const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kMillionASha1 = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";

// Passes every call on, but lets a test wrap or replace the files it opens.
class WrappingFs final : public platform::ForwardingFileSystem {
public:
    using Wrap = std::function<std::unique_ptr<platform::InputFile>(std::unique_ptr<platform::InputFile>)>;
    explicit WrappingFs(Wrap wrap) : wrap_(std::move(wrap)) {}
    // A failed open stays null and never reaches the wrap, so a wrap may rely on getting a file. A
    // wrap that itself returns null makes the open look failed although the file is there.
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        auto f = target_.OpenRead(p);
        return f ? wrap_(std::move(f)) : nullptr;
    }

private:
    Wrap wrap_;
};

// A file whose reads and size reports a test can bend.
class BentInput final : public platform::InputFile {
public:
    explicit BentInput(std::unique_ptr<platform::InputFile> inner) : inner_(std::move(inner)) {}
    // The limit is checked before reading, so the read that reaches it still succeeds and the next
    // one fails. Only bytes really delivered count towards it, and a negative failAfter turns it
    // off. Capping n at chunk gives short reads in the middle of a file, which the caller must not
    // take for its end.
    std::int64_t Read(void* buf, std::size_t n) override {
        if (failAfter >= 0 && done_ >= failAfter) return -1;
        const std::int64_t r = inner_->Read(buf, std::min(n, chunk));
        if (r > 0) done_ += r;
        return r;
    }
    // Calls are counted per opened file: the first report gets sizeBefore added, each later one
    // sizeAfter. This lets a test show a size that changed between opening and the end of reading
    // without touching the file on disk.
    bool Info(platform::FileInfo& out) override {
        ++infoCalls_;
        if (failInfo) return false;
        if (!inner_->Info(out)) return false;
        out.size += infoCalls_ == 1 ? sizeBefore : sizeAfter;
        return true;
    }

    // The default is larger than any request, so reads pass through at full length unless a test
    // lowers it.
    std::size_t chunk = SIZE_MAX;
    std::int64_t failAfter = -1;
    std::int64_t sizeBefore = 0;  // added to the size of the first report
    std::int64_t sizeAfter = 0;   // added to the size of later reports
    bool failInfo = false;

private:
    std::unique_ptr<platform::InputFile> inner_;
    std::int64_t done_ = 0;
    int infoCalls_ = 0;
};

// The state of a record whose file was found but could not be read as one consistent whole. Path,
// name and date stay, so the file can still be shown, while digest and size are dropped together.
// The size text is "0 bytes" and not empty, which tells this state from the one in
// ExpectEmptyRecord.
void ExpectUnusableButNamed(const WFileItem& item, const std::string& path, const std::string& name) {
    EXPECT_EQ(item.FilePath(), path);
    EXPECT_FALSE(item.Valid);
    EXPECT_EQ(item.Hash(), "");
    EXPECT_EQ(item.Size, 0);
    EXPECT_EQ(item.SizeText(), "0 bytes");
    EXPECT_FALSE(item.ModifiedText().empty());
    EXPECT_EQ(item.FileName(), name);
}

// The state of a record that describes no file at all. Here the size text and the date text are
// empty too, not "0 bytes" and a date.
void ExpectEmptyRecord(const WFileItem& item) {
    EXPECT_EQ(item.FilePath(), "");
    EXPECT_EQ(item.MovedPath(), "");
    EXPECT_EQ(item.FileName(), "");
    EXPECT_EQ(item.MovedFolder(), "");
    EXPECT_FALSE(item.Valid);
    EXPECT_EQ(item.Hash(), "");
    EXPECT_EQ(item.Size, 0);
    EXPECT_EQ(item.SizeText(), "");
    EXPECT_EQ(item.Modified(), DateTime{});
    EXPECT_EQ(item.ModifiedText(), "");
    EXPECT_FALSE(item.Moved);
}

}  // namespace

// ---- text helpers ----

TEST(FileItemText, FormatSize) {
    // A unit starts one byte above its power of 1024: 1024 is still bytes and 1025 is 1 KB. The
    // division cuts off and never rounds up, so 5 GB less one byte gives 4 GB and 3000000000 gives
    // 2 GB. Nothing comes after GB, so INT64_MAX, 2^63 - 1, divided by 2^30 shows as 8589934591
    // GB.
    constexpr std::int64_t kGB = 1073741824;
    struct Case {
        std::int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},         {1, "1 bytes"},          {1024, "1024 bytes"},       {1025, "1 KB"},
        {1048576, "1024 KB"},   {1048577, "1 MB"},       {kGB, "1024 MB"},           {kGB + 1, "1 GB"},
        {5 * kGB - 1, "4 GB"},  {3000000000, "2 GB"},    {INT64_MAX, "8589934591 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(WFileItem::FormatSize(c.size), c.text) << c.size;
}

// Construction and assignment both cut, and 255 itself is the longest text kept whole. Using one
// object throughout also shows that a shorter text replaces a longer one with nothing left over.
TEST(FileItemText, ShortTextKeepsAtMost255Bytes) {
    ShortText t(std::string(300, 'x'));
    EXPECT_EQ(t.str(), std::string(255, 'x'));
    t = std::string(256, 'y');
    EXPECT_EQ(t.str(), std::string(255, 'y'));
    t = std::string(255, 'z');
    EXPECT_EQ(t.str(), std::string(255, 'z'));
    t = "short";
    EXPECT_EQ(t.str(), "short");
}

TEST(FileItemText, SplitPathWithBothSeparators) {
    for (const char sep : {'\\', '/'}) pathcases::ExpectSplitPathCases(sep);
    // Only the given separator counts.
    std::string folder, base, ext;
    // With a backslash as separator this path has no folder part to find, so the split fails. In
    // the next check the roles are turned round, and the backslash is an ordinary character of the
    // base name.
    EXPECT_FALSE(SplitPath("C:/dir/a.txt", folder, base, ext, '\\'));
    EXPECT_TRUE(SplitPath("/a\\b.txt", folder, base, ext, '/'));
    EXPECT_EQ(base, "a\\b");
}

TEST(FileItemText, ExpandEnvVarsWithBothSeparators) {
    for (const char sep : {'\\', '/'}) pathcases::ExpectExpandEnvVarsCases(sep);
    // A lone '%' stays whichever separator is in use.
    EXPECT_EQ(ExpandEnvVars("C:\\100%", '/'), "C:\\100%");
    EXPECT_EQ(ExpandEnvVars("C:\\100%", '\\'), "C:\\100%");
}

// Hours 0 and 12 both print as 12, told apart by am and pm, and 13 becomes 01. Hour, minute and
// second are padded to two digits, while month, day and year are not. Fields out of range are
// printed as they stand, as in 07:100:-1, and an all-default date gives an empty text.
TEST(FileItemText, FormatFileTime) {
    struct Case {
        DateTime t;
        const char* text;
    } cases[] = {
        {MakeLocalTime(2024, 3, 7, 21, 5, 3), "3/7/2024 09:05:03 pm"},
        {MakeLocalTime(2023, 12, 1, 0, 30, 0), "12/1/2023 12:30:00 am"},
        {MakeLocalTime(2023, 12, 1, 12, 0, 0), "12/1/2023 12:00:00 pm"},
        {MakeLocalTime(2023, 12, 1, 13, 0, 59), "12/1/2023 01:00:59 pm"},
        {MakeLocalTime(2023, 1, 31, 11, 59, 59), "1/31/2023 11:59:59 am"},
        {MakeLocalTime(2023, 1, 31, 23, 59, 59), "1/31/2023 11:59:59 pm"},
        {MakeLocalTime(999, 1, 1, 1, 1, 1), "1/1/999 01:01:01 am"},
        {DateTime{12345, 10, 20, 0, 0, 0, 0}, "10/20/12345 12:00:00 am"},
        {DateTime{2023, 5, 6, 7, 100, -1, 0}, "5/6/2023 07:100:-1 am"},
        {DateTime{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFileTime(c.t), c.text);
}

// The text ends at whole seconds, so the times used here have no smaller part that could get lost
// on the way. The three days are a leap day, one with a two-digit month and one with both month
// and day in two digits.
TEST(FileItemText, ParseFileTimeRoundTripsEveryHour) {
    for (int hour = 0; hour < 24; ++hour) {
        for (const DateTime& day : {MakeLocalTime(2024, 2, 29, 0, 0, 0), MakeLocalTime(2023, 10, 9, 0, 0, 0),
                                    MakeLocalTime(1999, 12, 31, 0, 0, 0)}) {
            DateTime t = day;
            t.hour = hour;
            // Minute and second vary with the hour so that swapped fields would show, and so that
            // values below ten occur. Hour 9 gives 63 % 60 = 3 and 117 % 60 = 57, which prints as
            // 09:03:57 am.
            t.minute = (hour * 7) % 60;
            t.second = (hour * 13) % 60;
            DateTime back;
            ASSERT_TRUE(ParseFileTime(FormatFileTime(t), back)) << FormatFileTime(t);
            EXPECT_EQ(back, t) << FormatFileTime(t);
        }
    }
}

// The whole text has to match, so a space before or after it is enough to refuse it. The hour runs
// from 1 to 12 because am or pm carries the rest, and the day is checked against its month and
// year. A minute of one digit is refused here, whereas the ledger cases below show that an hour of
// one digit is accepted.
TEST(FileItemText, ParseFileTimeRejects) {
    const char* bad[] = {
        "",
        "3/7/2024",
        "3/7/2024 09:05:03",
        "3/7/2024 09:05:03 pm ",
        " 3/7/2024 09:05:03 pm",
        "3/7/2024 09:05:03 xm",
        "3/7/24 09:05:03 pm",
        "3-7-2024 09:05:03 pm",
        "13/7/2024 09:05:03 pm",
        "0/7/2024 09:05:03 pm",
        "2/30/2024 09:05:03 pm",
        "2/29/2023 09:05:03 pm",
        "2/29/1900 09:05:03 pm",
        "3/0/2024 09:05:03 pm",
        "3/7/2024 13:05:03 pm",
        "3/7/2024 00:05:03 am",
        "3/7/2024 09:60:03 pm",
        "3/7/2024 09:05:60 pm",
        "3/7/0000 09:05:03 pm",
        "3/7/2024 09:5:03 pm",
        "x/7/2024 09:05:03 pm",
    };
    for (const char* text : bad) {
        // The output starts with a recognisable time, so the second check proves that a refused
        // text leaves the caller's value untouched and not half filled.
        DateTime t = MakeLocalTime(2000, 1, 2, 3, 4, 5);
        EXPECT_FALSE(ParseFileTime(text, t)) << text;
        EXPECT_EQ(t, MakeLocalTime(2000, 1, 2, 3, 4, 5)) << text;
    }
    // 2000 divides by 400 and is a leap year, while 1900, refused above, divides by 100 only.
    DateTime leap;
    EXPECT_TRUE(ParseFileTime("2/29/2000 12:00:00 am", leap));
    EXPECT_EQ(leap, MakeLocalTime(2000, 2, 29, 0, 0, 0));
}

// ---- folders ----

TEST(FileItemFolders, MakeFoldersCreatesMissingLevels) {
    // Success means that the folder exists afterwards, whether or not this call made it, so
    // calling again is harmless. A separator at the end or a doubled one adds no level of its own.
    TempDir dir;
    auto& fs = platform::Fs();
    EXPECT_TRUE(MakeFolders(dir / "a/b/c"));
    EXPECT_TRUE(fs.FolderExists(dir / "a/b/c"));
    EXPECT_TRUE(MakeFolders(dir / "a/b/c"));  // already there
    EXPECT_TRUE(MakeFolders(dir / "a/x/y/"));
    EXPECT_TRUE(fs.FolderExists(dir / "a/x/y"));
    EXPECT_TRUE(MakeFolders(dir / "a//double"));
    EXPECT_TRUE(fs.FolderExists(dir / "a/double"));

    // A plain file in the way fails the call both as a level in the middle and as the last one. An
    // empty path names no folder and fails as well.
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(MakeFolders(dir / "file/sub"));
    EXPECT_FALSE(MakeFolders(dir / "file"));
    EXPECT_FALSE(MakeFolders(""));
}

TEST(FileItemFolders, MakeFoldersStopsAtTheFirstLevelThatCannotBeCreated) {
    // Notes each level it is asked to create before answering, so the refused one is in the list
    // too.
    struct RefuseLevel final : platform::ForwardingFileSystem {
        std::string refused;
        std::vector<std::string> asked;
        bool CreateFolder(const std::string& p) override {
            asked.push_back(p);
            if (p == refused) return false;
            return target_.CreateFolder(p);
        }
    } fs;
    TempDir dir;
    // The refused name ends in a separator because that is the form in which MakeFolders passes
    // its levels.
    fs.refused = dir / "a/b/";
    {
        platform::ScopedFileSystem use(fs);
        EXPECT_FALSE(MakeFolders(dir / "a/b/c"));
    }
    // Levels are made from the top down. The temporary folder exists and is not asked for, a/ is
    // created, a/b/ is refused, and a/b/c is then never tried. What was made before the refusal
    // stays: nothing is rolled back.
    EXPECT_EQ(fs.asked, (std::vector<std::string>{dir / "a/", dir / "a/b/"}));
    EXPECT_TRUE(platform::Fs().FolderExists(dir / "a"));
    EXPECT_FALSE(Exists(dir / "a/b"));
}

TEST(FileItemFolders, MakeFoldersSplitsAtTheGivenSeparator) {
    // A file system of names only, to follow the levels of a backslash path.
    struct NameFs final : platform::ForwardingFileSystem {
        // Holds names in their trimmed form, so that a folder is found with or without a separator
        // at its end. At the start only the drive root exists.
        std::set<std::string> folders{"C:\\"};
        std::vector<std::string> created;
        // Stops at three characters so that the root "C:\" keeps its separator, while "C:\Users\"
        // becomes "C:\Users".
        static std::string Trim(std::string p) {
            while (p.size() > 3 && p.back() == '\\') p.pop_back();
            return p;
        }
        bool FolderExists(const std::string& p) override { return folders.count(Trim(p)) != 0; }
        bool CreateFolder(const std::string& p) override {
            created.push_back(p);
            // The insert reports false for a name already held, so asking to create an existing
            // folder would count as a failure and make the call under test fail.
            return folders.insert(Trim(p)).second;
        }
    } fs;
    platform::ScopedFileSystem use(fs);
    EXPECT_TRUE(MakeFolders("C:\\Users\\ann\\Desktop\\", '\\'));
    EXPECT_EQ(fs.created, (std::vector<std::string>{"C:\\Users\\", "C:\\Users\\ann\\", "C:\\Users\\ann\\Desktop\\"}));
    // The folders made so far stay and only the log is emptied. The second call therefore finds
    // C:\Users in place and has a single level left to create, even though its path has no
    // separator at the end.
    fs.created.clear();
    EXPECT_TRUE(MakeFolders("C:\\Users\\bob", '\\'));
    EXPECT_EQ(fs.created, std::vector<std::string>{"C:\\Users\\bob\\"});
}

// ---- the record of a file ----

TEST(FileItemRecord, RecordOfARealFile) {
    TempDir dir;
    const std::string path = dir / "b.txt";
    WriteFile(path, "abc");
    // The stamp is built from the same local clock fields that are expected back, so the checks
    // hold in any time zone.
    SetMTime(path, LocalStamp(2024, 3, 7, 21, 5, 3));
    // Without a trash folder the record has no place to move to, hence the empty moved path and
    // folder below.
    WFileItem item(path, "");
    EXPECT_EQ(item.FilePath(), path);
    EXPECT_EQ(item.FileName(), "b.txt");
    EXPECT_TRUE(item.Valid);
    EXPECT_EQ(item.Hash(), kAbcSha1);
    EXPECT_EQ(item.Size, 3);
    EXPECT_EQ(item.SizeText(), "3 bytes");
    EXPECT_EQ(item.Modified(), MakeLocalTime(2024, 3, 7, 21, 5, 3));
    EXPECT_EQ(item.ModifiedText(), "3/7/2024 09:05:03 pm");
    EXPECT_EQ(item.ToString(), path + " - 3 bytes - 3/7/2024 09:05:03 pm");
    EXPECT_EQ(item.MovedPath(), "");
    EXPECT_EQ(item.MovedFolder(), "");
    EXPECT_FALSE(item.Moved);
    platform::FileInfo info;
    ASSERT_TRUE(platform::Fs().Stat(path, info));
    EXPECT_EQ(item.Identity, info.identity);

    // 2048 is above the 1024 limit and divides evenly into 2 KB, and half past midnight shows as
    // 12:30:00 am.
    WriteFile(dir / "c.bin", std::string(2048, '\0'));
    SetMTime(dir / "c.bin", LocalStamp(2023, 12, 1, 0, 30, 0));
    WFileItem c(dir / "c.bin", "");
    EXPECT_EQ(c.ToString(), dir / "c.bin" + " - 2 KB - 12/1/2023 12:30:00 am");
}

TEST(FileItemRecord, DigestOfMultiBlockContent) {
    TempDir dir;
    WriteFile(dir / "million", std::string(1000000, 'a'));
    WFileItem item(dir / "million", "");
    EXPECT_EQ(item.Hash(), kMillionASha1);
    EXPECT_EQ(item.Size, 1000000);
    // 1000000 / 1024 is 976.56, and the fraction is dropped.
    EXPECT_EQ(item.SizeText(), "976 KB");

    // Longer than any internal buffer.
    std::string big(3 * 1024 * 1024 + 17, 'q');
    WriteFile(dir / "big", big);
    WFileItem bigItem(dir / "big", "");
    // There is no fixed digest for this content, so one Update over all of it serves as the
    // reference: however the record splits its reading, the result must be the same. The 17 extra
    // bytes keep the length from being a multiple of SHA-1's 64-byte block.
    platform::Sha1 sha;
    sha.Update(big.data(), big.size());
    EXPECT_EQ(bigItem.Hash(), sha.HexDigest());
    EXPECT_EQ(bigItem.Size, static_cast<std::int64_t>(big.size()));
}

// Having a digest and being valid are two different things: an empty file is read without error
// and gets the digest of no bytes, yet Valid stays false. Code that asks only whether a digest is
// present would let empty files through.
TEST(FileItemRecord, EmptyFileHasTheDigestOfNothingButIsNotValid) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    WFileItem item(dir / "empty", "");
    EXPECT_FALSE(item.Valid);
    EXPECT_EQ(item.Hash(), kEmptySha1);
    EXPECT_EQ(item.Size, 0);
    EXPECT_EQ(item.SizeText(), "0 bytes");
    EXPECT_EQ(item.FileName(), "empty");
    EXPECT_FALSE(item.ModifiedText().empty());
}

TEST(FileItemRecord, PathsThatAreNoFileGiveAnEmptyRecord) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "broken").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a record that opened it
    // before looking at its type would hang the test. The watchdog is there to notice that.
    FifoWatchdog watch({dir / "fifo"});
    for (const std::string& path : {std::string(), dir / "missing", dir / "folder", dir / "fifo", dir / "broken"}) {
        SCOPED_TRACE(path);
        // A trash folder is given on purpose: the empty moved path below then shows that nothing
        // was worked out for a path that is no file, and not merely that no setting was there.
        WFileItem item(path, dir / "trash");
        EXPECT_FALSE(watch.Fired()) << "a FIFO blocked";
        EXPECT_EQ(item.FilePath(), "");
        EXPECT_FALSE(item.Valid);
        EXPECT_EQ(item.Hash(), "");
        EXPECT_EQ(item.Size, 0);
        EXPECT_EQ(item.SizeText(), "");
        EXPECT_EQ(item.ModifiedText(), "");
        EXPECT_EQ(item.FileName(), "");
        EXPECT_EQ(item.MovedPath(), "");
    }
}

// Type, size and digest come from the target, but path and name stay those of the link. The broken
// link in the test above has no target to describe and gives an empty record.
TEST(FileItemRecord, LinkToAFileIsRecordedUnderTheLinkPath) {
    TempDir dir;
    WriteFile(dir / "target.txt", "abc");
    ASSERT_EQ(symlink((dir / "target.txt").c_str(), (dir / "link.txt").c_str()), 0);
    WFileItem item(dir / "link.txt", "");
    EXPECT_TRUE(item.Valid);
    EXPECT_EQ(item.FilePath(), dir / "link.txt");
    EXPECT_EQ(item.FileName(), "link.txt");
    EXPECT_EQ(item.Hash(), kAbcSha1);
}

TEST(FileItemRecord, ShortReadsInTheMiddleDoNotEndTheDigest) {
    TempDir dir;
    std::string content;
    // 251 is prime, so the bytes run through 251 different values before they repeat. A piece that
    // was lost, doubled or put in the wrong place would therefore change the digest.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 31 % 251);
    WriteFile(dir / "f", content);
    // Read before any wrapper is installed, as the reference for the bent reads.
    const WFileItem real(dir / "f", "");
    ASSERT_TRUE(real.Valid);

    // 1000 divides the 5000 bytes evenly. The others leave a shorter last piece: 1023 gives four
    // full reads and then 908 bytes, and 7 gives 714 reads and then 2 bytes.
    for (std::size_t chunk : {1ul, 7ul, 1000ul, 1023ul}) {
        WrappingFs fs([chunk](std::unique_ptr<platform::InputFile> f) {
            auto bent = std::make_unique<BentInput>(std::move(f));
            bent->chunk = chunk;
            return bent;
        });
        platform::ScopedFileSystem use(fs);
        WFileItem item(dir / "f", "");
        EXPECT_TRUE(item.Valid) << chunk;
        EXPECT_EQ(item.Hash(), real.Hash()) << chunk;
        EXPECT_EQ(item.Size, 5000) << chunk;
    }
}

TEST(FileItemRecord, ReadOnlyFileIsValidAndNothingAsksForWriting) {
    // Each overridden call counts itself and then refuses, the comma operator doing both in one
    // statement. A write attempt thus shows in the count even if the record ignores its failure.
    struct NoWrites final : platform::ForwardingFileSystem {
        int writes = 0;
        bool CreateFolder(const std::string&) override { return ++writes, false; }
        bool MoveFile(const std::string&, const std::string&) override { return ++writes, false; }
        bool MoveToSystemTrash(const std::string&, std::string*) override { return ++writes, false; }
        bool ReplaceFile(const std::string&, const std::string&) override { return ++writes, false; }
        platform::CreateResult CreateNewFile(const std::string&, const std::string&, bool) override {
            ++writes;
            return platform::CreateResult::Failed;
        }
        bool AppendFile(const std::string&, const std::string&) override { return ++writes, false; }
        bool RemoveFile(const std::string&) override { return ++writes, false; }
    } fs;
    TempDir dir;
    WriteFile(dir / "ro.txt", "abc");
    // The mode alone would prove little when the tests run as root, who may write to such a file
    // anyway. The count of write calls at the end is what decides.
    ASSERT_EQ(chmod((dir / "ro.txt").c_str(), 0444), 0);
    platform::ScopedFileSystem use(fs);
    WFileItem item(dir / "ro.txt", "");
    EXPECT_TRUE(item.Valid);
    EXPECT_EQ(item.Size, 3);
    EXPECT_EQ(item.Hash(), kAbcSha1);
    EXPECT_EQ(WFileItem::ReadFileSize(dir / "ro.txt"), 3);
    EXPECT_EQ(fs.writes, 0);
}

// Whatever cannot be read as a file gives 0 and not an error value, so a caller cannot tell a
// missing file from an empty one by this result alone.
TEST(FileItemRecord, ReadFileSize) {
    TempDir dir;
    WriteFile(dir / "f", std::string(4097, 'x'));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    EXPECT_EQ(WFileItem::ReadFileSize(dir / "f"), 4097);
    EXPECT_EQ(WFileItem::ReadFileSize(dir / "missing"), 0);
    EXPECT_EQ(WFileItem::ReadFileSize(dir / "folder"), 0);
    EXPECT_EQ(WFileItem::ReadFileSize(""), 0);
}

TEST(FileItemRecord, FileThatChangesOrFailsWhileReadGetsNoDigest) {
    // A digest is kept only if the size reports agree with each other and with what was read. The
    // file really has 1000 bytes: sizeAfter = 1 makes the later report 1001, and sizeBefore = 100
    // makes the first one 1100. Each of these must lose the digest, as it might belong to a
    // mixture of two contents.
    struct Case {
        const char* name;
        std::function<void(BentInput&)> bend;
    } cases[] = {
        {"grows while read", [](BentInput& f) { f.sizeAfter = 1; }},
        {"shrinks while read", [](BentInput& f) { f.sizeAfter = -1; }},
        {"was longer when opened", [](BentInput& f) { f.sizeBefore = 100; }},
        {"read fails midway", [](BentInput& f) {
             // Reads of 100 bytes succeed until 300 are delivered, and the fourth returns -1. The
             // digest of those first 300 bytes must not pass for that of the file.
             f.chunk = 100;
             f.failAfter = 300;
         }},
        {"size cannot be taken", [](BentInput& f) { f.failInfo = true; }},
    };
    TempDir dir;
    WriteFile(dir / "f.dat", std::string(1000, 'z'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures by reference because the wrap is called only within this round of the loop.
        // Each open gets a new BentInput, so its counts start again from zero.
        WrappingFs fs([&](std::unique_ptr<platform::InputFile> f) {
            auto bent = std::make_unique<BentInput>(std::move(f));
            c.bend(*bent);
            return bent;
        });
        platform::ScopedFileSystem use(fs);
        WFileItem item(dir / "f.dat", "");
        ExpectUnusableButNamed(item, dir / "f.dat", "f.dat");
    }
}

TEST(FileItemRecord, FileThatVanishesBeforeItIsOpened) {
    TempDir dir;
    WriteFile(dir / "gone.txt", "abc");
    // Looking the file up still succeeds and only opening it fails, as when it is deleted between
    // the two steps. That is why the record keeps its path and name here, unlike one made for a
    // path that was missing from the start.
    WrappingFs fs([](std::unique_ptr<platform::InputFile>) { return std::unique_ptr<platform::InputFile>(); });
    platform::ScopedFileSystem use(fs);
    WFileItem item(dir / "gone.txt", "");
    ExpectUnusableButNamed(item, dir / "gone.txt", "gone.txt");
    EXPECT_FALSE(item.ComputeHash());
    // The lookup would still report 3 bytes, so a result of 0 shows that this size is taken from
    // the opened file.
    EXPECT_EQ(WFileItem::ReadFileSize(dir / "gone.txt"), 0);
}

// ---- where a file goes when moved out ----

TEST(FileItemTrash, SetTrashLocationWithBothSeparators) {
    for (const char sep : {'\\', '/'}) pathcases::ExpectSetTrashLocationCases(sep);
}

TEST(FileItemTrash, CreatedRecordMapsIntoTheExpandedTrashFolder) {
    TempDir dir;
    WriteFile(dir / "in/a.txt", "abc");
    // The variable is set before the record is made, since the setting given below names it
    // between percent signs.
    ScopedEnv trash("TWS_TRASH_DIR", dir / "trash");
    WFileItem item(dir / "in/a.txt", "%TWS_TRASH_DIR%");
    // The full path without its leading slash is hung below the trash folder, so files of the same
    // name from different folders do not meet there: /x/in/a.txt goes to trash/x/in/a.txt.
    const std::string rel = (dir / "in/a.txt").substr(1);
    EXPECT_EQ(item.MovedPath(), dir / "trash/" + rel);
    // Cuts the 5 characters of "a.txt" and leaves the slash, since a moved folder ends in its
    // separator.
    EXPECT_EQ(item.MovedFolder(), dir / "trash/" + rel.substr(0, rel.size() - 5));

    // This text is a marker and not a folder: path and folder both carry it unchanged, with
    // nothing of the file's own path added.
    WFileItem bin(dir / "in/a.txt", "[Recycle Bin]");
    EXPECT_EQ(bin.MovedPath(), "[Recycle Bin]");
    EXPECT_EQ(bin.MovedFolder(), "[Recycle Bin]");

    // An unusable file still knows where it would go.
    WriteFile(dir / "in/empty", "");
    WFileItem empty(dir / "in/empty", dir / "trash");
    EXPECT_EQ(empty.MovedPath(), dir / "trash/" + (dir / "in/empty").substr(1));
}

// ---- ledger values ----

TEST(FileItemLedger, ReadsAndWritesTheFiveFields) {
    const std::string hash = "a9993e364706816aba3e25717850c26c9cd0d89d";
    for (const char sep : {'\\', '/'}) {
        const auto twin = [&](const std::string& s) { return pathcases::WithSeparator(s, sep); };
        // The order is path, moved path, size, date and digest, divided by '|'. The size is above
        // what 32 bits hold, so a narrower number on the way would show.
        const std::string line =
            twin("C:\\Data\\a.txt|C:\\T\\Data\\a.txt") + "|3000000000|3/7/2024 09:05:03 pm|" + hash;
        WFileItem item;
        item.FromLedgerText(line, sep);
        EXPECT_EQ(item.FilePath(), twin("C:\\Data\\a.txt"));
        EXPECT_EQ(item.FileName(), "a.txt");
        EXPECT_EQ(item.MovedPath(), twin("C:\\T\\Data\\a.txt"));
        EXPECT_EQ(item.MovedFolder(), twin("C:\\T\\Data\\"));
        EXPECT_EQ(item.Size, 3000000000);
        EXPECT_EQ(item.SizeText(), "2 GB");
        EXPECT_EQ(item.Modified(), MakeLocalTime(2024, 3, 7, 21, 5, 3));
        EXPECT_EQ(item.ModifiedText(), "3/7/2024 09:05:03 pm");
        EXPECT_EQ(item.Hash(), hash);
        EXPECT_TRUE(item.Valid);
        // The ledger line has no field for this flag, so a record read back starts as not moved,
        // whatever it was when written.
        EXPECT_FALSE(item.Moved);
        EXPECT_EQ(item.ToLedgerText(), line);
        EXPECT_EQ(item.ToString(), twin("C:\\Data\\a.txt") + " - 2 GB - 3/7/2024 09:05:03 pm");
    }
}

TEST(FileItemLedger, FieldCasesAndBadValues) {
    const std::string hash(40, 'b');
    // A field that cannot be read falls back to its own default and leaves the others alone:
    // "12x", an empty size and one too large for 64 bits all give 0, and month 13 gives an empty
    // date text. Valid follows from whether there is a digest, so a bad size does not clear it. A
    // moved path without a separator is kept, but yields no folder.
    struct Case {
        const char* name;
        std::string line;
        std::string filePath, movedPath, movedFolder;
        std::int64_t size;
        std::string sizeText, modifiedText, hash;
        bool valid;
    } cases[] = {
        {"recycle bin", "/d/a.txt|[Recycle Bin]|5|3/7/2024 09:05:03 pm|" + hash, "/d/a.txt", "[Recycle Bin]",
         "[Recycle Bin]", 5, "5 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"extra fields ignored", "/d/a.txt|/t/d/a.txt|5|3/7/2024 09:05:03 pm|" + hash + "|extra|more", "/d/a.txt",
         "/t/d/a.txt", "/t/d/", 5, "5 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"bad size", "/d/a.txt|/t/d/a.txt|12x|3/7/2024 09:05:03 pm|" + hash, "/d/a.txt", "/t/d/a.txt", "/t/d/", 0,
         "0 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"empty size", "/d/a.txt|/t/d/a.txt||3/7/2024 09:05:03 pm|" + hash, "/d/a.txt", "/t/d/a.txt", "/t/d/", 0,
         "0 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"size too large", "/d/a.txt|/t/d/a.txt|99999999999999999999|3/7/2024 09:05:03 pm|" + hash, "/d/a.txt",
         "/t/d/a.txt", "/t/d/", 0, "0 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"negative size", "/d/a.txt|/t/d/a.txt|-5|3/7/2024 09:05:03 pm|" + hash, "/d/a.txt", "/t/d/a.txt", "/t/d/",
         -5, "-5 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"bad date", "/d/a.txt|/t/d/a.txt|5|13/7/2024 09:05:03 pm|" + hash, "/d/a.txt", "/t/d/a.txt", "/t/d/", 5,
         "5 bytes", "", hash, true},
        {"date without leading zero is normalised", "/d/a.txt|/t/d/a.txt|5|3/7/2024 9:05:03 pm|" + hash, "/d/a.txt",
         "/t/d/a.txt", "/t/d/", 5, "5 bytes", "3/7/2024 09:05:03 pm", hash, true},
        {"empty hash", "/d/a.txt|/t/d/a.txt|5|3/7/2024 09:05:03 pm|", "/d/a.txt", "/t/d/a.txt", "/t/d/", 5,
         "5 bytes", "3/7/2024 09:05:03 pm", "", false},
        {"long hash cut", "/d/a.txt|/t/d/a.txt|5|3/7/2024 09:05:03 pm|" + std::string(300, 'c'), "/d/a.txt",
         "/t/d/a.txt", "/t/d/", 5, "5 bytes", "3/7/2024 09:05:03 pm", std::string(255, 'c'), true},
        {"paths that do not split", "a.txt|b.txt|5||" + hash, "a.txt", "b.txt", "", 5, "5 bytes", "", hash, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WFileItem item;
        item.FromLedgerText(c.line, '/');
        EXPECT_EQ(item.FilePath(), c.filePath);
        EXPECT_EQ(item.MovedPath(), c.movedPath);
        EXPECT_EQ(item.MovedFolder(), c.movedFolder);
        EXPECT_EQ(item.Size, c.size);
        EXPECT_EQ(item.SizeText(), c.sizeText);
        EXPECT_EQ(item.ModifiedText(), c.modifiedText);
        EXPECT_EQ(item.Hash(), c.hash);
        EXPECT_EQ(item.Valid, c.valid);
        EXPECT_FALSE(item.Moved);
    }
}

TEST(FileItemLedger, FewerThanFiveFieldsLeaveTheRecordEmpty) {
    // The third line has four good fields and lacks only the digest, and still nothing of it is
    // taken over: the count of fields is checked before any of them is used.
    for (const std::string line : {"", "a", "/d/a.txt|/t/d/a.txt|5|3/7/2024 09:05:03 pm", "||||"}) {
        WFileItem item;
        item.FromLedgerText(line, '/');
        if (line == "||||") {
            // Five empty fields are five fields.
            EXPECT_EQ(item.SizeText(), "0 bytes");
            EXPECT_FALSE(item.Valid);
            continue;
        }
        ExpectEmptyRecord(item);
        EXPECT_EQ(item.ToString(), " -  - ");
        // The size is written as a number even when nothing is known, so the line of an empty
        // record has all five fields.
        EXPECT_EQ(item.ToLedgerText(), "||0||");
    }
}

TEST(FileItemLedger, RecordOfARealFileSurvivesTheLedger) {
    TempDir dir;
    WriteFile(dir / "in/a=b/c.txt", "abc");
    SetMTime(dir / "in/a=b/c.txt", LocalStamp(2023, 12, 1, 12, 0, 0));
    WFileItem item(dir / "in/a=b/c.txt", dir / "trash");
    // Set so that the check on back.Moved below means something: the flag must not travel through
    // the text.
    item.Moved = true;
    WFileItem back;
    back.FromLedgerText(item.ToLedgerText());
    EXPECT_EQ(back.FilePath(), item.FilePath());
    EXPECT_EQ(back.FileName(), "c.txt");
    EXPECT_EQ(back.MovedPath(), item.MovedPath());
    EXPECT_EQ(back.MovedFolder(), item.MovedFolder());
    EXPECT_EQ(back.Size, 3);
    EXPECT_EQ(back.ModifiedText(), "12/1/2023 12:00:00 pm");
    EXPECT_EQ(back.Hash(), kAbcSha1);
    EXPECT_EQ(back.ToString(), item.ToString());
    EXPECT_EQ(back.ToLedgerText(), item.ToLedgerText());
    EXPECT_FALSE(back.Moved);
    EXPECT_TRUE(back.IsSameFile(item));
}

// Neither side is folded or shortened before comparing: another case in the path or the digest, or
// a digest one digit short, makes it a different file.
TEST(FileItemLedger, IsSameFileComparesPathAndDigestExactly) {
    WFileItem a;
    a.SetFilePath("/d/a.txt");
    a.SetHash(std::string(40, 'a'));
    struct Case {
        std::string path, hash;
        bool same;
    } cases[] = {
        {"/d/a.txt", std::string(40, 'a'), true},
        {"/d/A.txt", std::string(40, 'a'), false},
        {"/d/a.txt", std::string(40, 'A'), false},
        {"/d/a.txt", std::string(39, 'a'), false},
        {"/d/b.txt", std::string(40, 'a'), false},
    };
    for (const auto& c : cases) {
        WFileItem b;
        b.SetFilePath(c.path);
        b.SetHash(c.hash);
        b.Size = 12345;  // other fields play no part
        EXPECT_EQ(a.IsSameFile(b), c.same) << c.path << " " << c.hash;
    }
}

// A digest text comes back exactly as it was given: 40 lower-case hex digits
// are held as 20 bytes, any other text as it is (cut at 255 bytes).
TEST(FileItemLean, DigestTextsComeBackAsGiven) {
    // Upper-case digits must not go into the byte form, because they would come back in lower
    // case. A digest of 39 or 41 digits would not fill 20 bytes exactly and has to stay text as
    // well.
    const struct Case {
        std::string given, back;
    } cases[] = {
        {kAbcSha1, kAbcSha1},
        {"0000000000000000000000000000000000000000", "0000000000000000000000000000000000000000"},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"a9993e364706816aba3e25717850c26c9cd0d89", "a9993e364706816aba3e25717850c26c9cd0d89"},
        {kAbcSha1 + "0", kAbcSha1 + "0"},
        {"a9993e364706816aba3e25717850c26c9cd0d8g", "a9993e364706816aba3e25717850c26c9cd0d8g"},
        {"digest", "digest"},
        {std::string(300, 'f'), std::string(255, 'f')},
        {"", ""},
    };
    for (const auto& c : cases) {
        WFileItem item;
        // Starts from a digest held as text, so that each row also replaces an earlier value.
        // Nothing of it may remain, least of all when the new text is empty.
        item.SetHash("digest before");
        item.SetHash(c.given);
        EXPECT_EQ(item.Hash(), c.back) << c.given;
        EXPECT_EQ(item.HasHash(), !c.back.empty()) << c.given;
        // A copy answers the same, also after the original changed.
        const WFileItem copy = item;
        item.SetHash(kEmptySha1);
        EXPECT_EQ(copy.Hash(), c.back) << c.given;
    }
}

// Records of one folder share its text; each still answers its own path and
// name, and changing one record's path leaves the others as they were.
TEST(FileItemLean, RecordsOfOneFolderShareItsText) {
    const RecordFolder folder("/t/d/");
    platform::FileInfo info;
    info.size = 3;
    // The 250 milliseconds must come back from Modified(), although the date text does not show
    // them.
    info.modified = {2024, 3, 7, 21, 5, 3, 250};
    WFileItem a(folder, "a.txt", info, kAbcSha1);
    WFileItem b(folder, "b", info, kAbcSha1);
    WFileItem empty(folder, "", info, kAbcSha1);
    EXPECT_EQ(a.FilePath(), "/t/d/a.txt");
    EXPECT_EQ(a.FileName(), "a.txt");
    EXPECT_EQ(b.FilePath(), "/t/d/b");
    EXPECT_EQ(b.FileName(), "b");
    // With an empty name the path is the folder's text alone.
    EXPECT_EQ(empty.FilePath(), "/t/d/");
    EXPECT_EQ(empty.FileName(), "");
    EXPECT_EQ(a.SizeText(), "3 bytes");
    EXPECT_EQ(a.ModifiedText(), "3/7/2024 09:05:03 pm");
    EXPECT_EQ(a.Modified(), info.modified);
    EXPECT_EQ(a.Hash(), kAbcSha1);
    // The record made from the whole path answers the same.
    const WFileItem whole("/t/d/a.txt", "", info, kAbcSha1);
    EXPECT_EQ(whole.ToString(), a.ToString());
    EXPECT_EQ(whole.ToLedgerText(), a.ToLedgerText());
    EXPECT_TRUE(whole.IsSameFile(a));
    // The new path lies in another folder, so this record has to let go of the shared text and not
    // write into it. The checks on b and on the folder itself would catch that.
    a.SetFilePath("/t/e/c.txt");
    EXPECT_EQ(a.FilePath(), "/t/e/c.txt");
    EXPECT_EQ(a.FileName(), "c.txt");
    EXPECT_EQ(b.FilePath(), "/t/d/b");
    EXPECT_EQ(folder.Folder(), "/t/d/");
}

// What a move sets belongs to each copy of a record on its own.
TEST(FileItemLean, CopiesKeepTheirOwnMovedPlace) {
    platform::FileInfo info;
    info.size = 3;
    WFileItem item("/t/d/a.txt", "", info, kAbcSha1);
    EXPECT_EQ(item.MovedPath(), "");
    item.SetTrashLocation("/trash");
    item.SetUndoScript("/trash/d/a.txt.sh");
    WFileItem copy = item;
    EXPECT_EQ(copy.MovedPath(), "/trash/t/d/a.txt");
    EXPECT_EQ(copy.MovedFolder(), "/trash/t/d/");
    EXPECT_EQ(copy.UndoScript(), "/trash/d/a.txt.sh");
    // An empty setting takes the moved place away again. The copy was made before this and must
    // keep its own place and script.
    item.SetTrashLocation("");
    item.SetUndoScript({});
    EXPECT_EQ(item.MovedPath(), "");
    EXPECT_EQ(item.MovedFolder(), "");
    EXPECT_EQ(item.UndoScript(), "");
    EXPECT_EQ(copy.MovedPath(), "/trash/t/d/a.txt");
    EXPECT_EQ(copy.UndoScript(), "/trash/d/a.txt.sh");
    // Assigning from a record without a moved place has to clear the one the target had, and not
    // just skip what is absent.
    copy = item;
    EXPECT_EQ(copy.MovedPath(), "");
    EXPECT_EQ(copy.UndoScript(), "");
}

// Every date the clock or a saved text can give comes back field by field.
TEST(FileItemLean, DatesComeBackFieldByField) {
    // The rows go to the ends of what each field may hold, negative and out-of-range values among
    // them. Nothing is normalised: a month of 99 comes back as 99, and the largest 32-bit year is
    // not cut.
    const DateTime cases[] = {
        {},
        {2024, 3, 7, 21, 5, 3, 250},
        {9999, 12, 31, 23, 59, 59, 999},
        {-999, -9, -9, -9, -9, -9, -99},
        {1, 99, 99, 99, 99, 99, 999},
        {2147483647, 1, 1, 0, 0, 0, 0},
    };
    for (const DateTime& t : cases) {
        WFileItem item;
        item.SetModified(t);
        EXPECT_EQ(item.Modified(), t) << t.year << "-" << t.month << "-" << t.day;
        EXPECT_EQ(item.ModifiedText(), FormatFileTime(t));
    }
}

// Records of a scan share their folder's text and the trash folder setting:
// each forms its moved place from the setting for its own path, until its
// place is set or worked out otherwise, which leaves the others as they were.
TEST(FileItemLean, RecordsOfOneFolderShareTheTrashSetting) {
    // The setting is held by a shared pointer, so the records refer to one text, and each moved
    // path is formed from it and the record's own path.
    const RecordFolder folder("/t/d/", std::make_shared<const std::string>("/trash"));
    platform::FileInfo info;
    info.size = 3;
    WFileItem a(folder, "a.txt", info, kAbcSha1);
    WFileItem b(folder, "b.txt", info, kAbcSha1);
    EXPECT_EQ(a.MovedPath(), "/trash/t/d/a.txt");
    EXPECT_EQ(a.MovedFolder(), "/trash/t/d/");
    EXPECT_EQ(b.MovedPath(), "/trash/t/d/b.txt");
    // Another path: the place follows it.
    a.SetFilePath("/t/e/c.txt");
    EXPECT_EQ(a.MovedPath(), "/trash/t/e/c.txt");
    EXPECT_EQ(a.MovedFolder(), "/trash/t/e/");
    // A path without a folder keeps the setting too.
    a.SetFilePath("c.txt");
    // A path that does not split has no file name, but the moved path is still formed from the
    // whole text, directly below the trash folder.
    EXPECT_EQ(a.FileName(), "");
    EXPECT_EQ(a.MovedPath(), "/trash/c.txt");
    // Worked out for no trash folder: nothing to move to, for this record only.
    b.SetTrashLocation("");
    EXPECT_EQ(b.MovedPath(), "");
    EXPECT_EQ(b.MovedFolder(), "");
    // Made after b gave up its place: it still gets one, so b's change did not reach the shared
    // setting.
    WFileItem c(folder, "c.txt", info, kAbcSha1);
    EXPECT_EQ(c.MovedPath(), "/trash/t/d/c.txt");
    // A folder without a setting forms nothing.
    const WFileItem plain(RecordFolder("/t/d/"), "a.txt", info, kAbcSha1);
    EXPECT_EQ(plain.MovedPath(), "");
    EXPECT_EQ(plain.MovedFolder(), "");
    EXPECT_EQ(plain.FilePath(), "/t/d/a.txt");
}

// A digest's text of 40 lowercase hex digits stands for its 20 bytes; any
// other text stands for none and leaves the bytes as they were.
TEST(FileItemLean, DigestTextsAndTheirBytes) {
    // In the row with 'g' the first 38 digits are good, enough for 19 bytes before the bad one is
    // met. A conversion that wrote as it went would already have changed the output by then.
    const struct {
        std::string text;
        bool hex;
    } cases[] = {
        {kAbcSha1, true},
        {"0000000000000000000000000000000000000000", true},
        {"ffffffffffffffffffffffffffffffffffffffff", true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D", false},
        {kAbcSha1.substr(1), false},
        {kAbcSha1 + "0", false},
        {"a9993e364706816aba3e25717850c26c9cd0d8g9", false},
        {"", false},
    };
    for (const auto& c : cases) {
        Sha1Bytes bytes;
        // A fixed pattern to start from, so that a refused text can be shown to have changed no
        // byte.
        bytes.fill(0x5a);
        EXPECT_EQ(Sha1FromHex(c.text, bytes), c.hex) << c.text;
        if (c.hex) {
            EXPECT_EQ(Sha1ToHex(bytes), c.text);
        } else {
            Sha1Bytes untouched;
            untouched.fill(0x5a);
            EXPECT_EQ(bytes, untouched) << c.text;
        }
    }
    Sha1Bytes abc;
    ASSERT_TRUE(Sha1FromHex(kAbcSha1, abc));
    // The first two digits, a9, make the first byte and the last two, 9d, the twentieth, with the
    // higher half first. Converting there and back, as above, would not notice if both directions
    // had the order wrong.
    EXPECT_EQ(abc[0], 0xa9);
    EXPECT_EQ(abc[19], 0x9d);
}
