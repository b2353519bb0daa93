// The Windows platform layer against real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/TestUtil.h"
#include "tests/win/WinTestUtil.h"

using namespace testutil;
using wintest::In;
using wintest::W;

namespace {

// Checks the Windows side of the platform interface (files, environment, clock, SHA-1) against the
// running system. A file test usually makes its files in a fresh temporary folder with the test
// helpers or direct Win32 calls, asks Native() about them, and reads changes made through Native()
// back with ReadFile, Exists or List. What the layer says is thus mostly held against something
// other than the call under test. The tests hand no results to one another and may run in any
// order. ASSERT guards the steps on which later lines depend, EXPECT the findings themselves.
platform::FileSystem& Native() { return platform::NativeFileSystem(); }

// Gathers a folder into a map, so comparisons do not depend on the order in which Windows lists
// entries. A map would swallow a repeated name, hence the check on emplace. EXPECT is used because
// ASSERT cannot stand in a function that returns a value; after a failed listing the caller still
// gets a map.
std::map<std::string, platform::EntryKind> List(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(Native().ListFolder(folder, entries)) << folder;
    std::map<std::string, platform::EntryKind> out;
    for (auto& e : entries) EXPECT_TRUE(out.emplace(e.name, e.kind).second) << "listed twice: " << e.name;
    return out;
}

// Opens an existing file past the platform layer, with the access and share mode the caller picks.
// Failure is INVALID_HANDLE_VALUE, not null, and a handle that was opened is the caller's to
// close.
HANDLE Open(const std::string& path, DWORD access, DWORD share) {
    return CreateFileW(W(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(WinFileSystem, ExistenceAndListing) {
    TempDir dir;
    // No other line makes the folder sub: it comes into being with this write, and the attribute
    // call below needs it.
    WriteFile(In(dir, "sub\\inner.txt"), "x");
    WriteFile(In(dir, "file.txt"), "y");
    WriteFile(In(dir, ".hidden-name"), "z");
    ASSERT_TRUE(SetFileAttributesW(W(In(dir, ".hidden-name")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW(W(In(dir, "sub")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

    auto& fs = Native();
    EXPECT_TRUE(fs.FileExists(In(dir, "file.txt")));
    EXPECT_FALSE(fs.FolderExists(In(dir, "file.txt")));
    EXPECT_TRUE(fs.FolderExists(In(dir, "sub")));
    EXPECT_FALSE(fs.FileExists(In(dir, "sub")));
    EXPECT_TRUE(fs.FileExists(In(dir, ".hidden-name")));
    EXPECT_FALSE(fs.FileExists(In(dir, "missing.txt")));
    EXPECT_FALSE(fs.FolderExists(In(dir, "missing")));
    // An empty path names nothing; it must not be taken for the current folder.
    EXPECT_FALSE(fs.FileExists(""));
    EXPECT_TRUE(fs.FileExists(dir.path() + "/file.txt"));  // Windows takes either separator

    using K = platform::EntryKind;
    // Every attribute is listed: hidden, system and read-only entries included.
    const std::map<std::string, K> expected = {{"sub", K::Folder}, {"file.txt", K::File}, {".hidden-name", K::File}};
    EXPECT_EQ(List(dir.path()), expected);
    // A separator at the end must give the same entries as the bare folder path.
    EXPECT_EQ(List(dir.path() + "\\"), expected);
    EXPECT_EQ(List(In(dir, "sub")), (std::map<std::string, K>{{"inner.txt", K::File}}));

    // Both failing calls share this vector, so the check for empty afterwards covers a missing
    // folder as well as a path that is a file.
    std::vector<platform::FolderEntry> entries;
    EXPECT_FALSE(fs.ListFolder(In(dir, "missing"), entries));
    EXPECT_FALSE(fs.ListFolder(In(dir, "file.txt"), entries));
    EXPECT_TRUE(entries.empty());
    // Windows refuses to remove a folder marked read-only, so the mark comes off while the
    // temporary folder is still in use.
    SetFileAttributesW(W(In(dir, "sub")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WinFileSystem, LinksAreFollowed) {
    TempDir dir;
    WriteFile(In(dir, "sub\\inner.txt"), "x");
    WriteFile(In(dir, "file.txt"), "keep");
    // With this flag Windows in developer mode lets a process without elevation make links;
    // elsewhere the calls may still fail.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // The results are not looked at: whether links exist is decided below by looking for them. A
    // link to a folder needs the directory flag, or it would be made as a file link.
    CreateSymbolicLinkW(W(In(dir, "to-sub")).c_str(), W(In(dir, "sub")).c_str(), flags | SYMBOLIC_LINK_FLAG_DIRECTORY);
    CreateSymbolicLinkW(W(In(dir, "to-file")).c_str(), W(In(dir, "file.txt")).c_str(), flags);
    // The target is never created, so this link leads nowhere: it is neither file nor folder, yet
    // the listing must still show it, as Other.
    CreateSymbolicLinkW(W(In(dir, "broken")).c_str(), W(In(dir, "nothing-here")).c_str(), flags);
    // Wine 8 reports success for CreateSymbolicLinkW without making a link.
    if (!Exists(In(dir, "to-sub")) || !Exists(In(dir, "to-file"))) GTEST_SKIP() << "no symbolic links on this system";

    auto& fs = Native();
    EXPECT_TRUE(fs.FolderExists(In(dir, "to-sub")));
    EXPECT_TRUE(fs.FileExists(In(dir, "to-file")));
    EXPECT_FALSE(fs.FileExists(In(dir, "broken")));
    EXPECT_FALSE(fs.FolderExists(In(dir, "broken")));
    using K = platform::EntryKind;
    // A link is listed with the kind of its target, under its own name.
    EXPECT_EQ(List(dir.path()), (std::map<std::string, K>{{"sub", K::Folder},
                                                           {"file.txt", K::File},
                                                           {"to-sub", K::Folder},
                                                           {"to-file", K::File},
                                                           {"broken", K::Other}}));
    EXPECT_EQ(List(In(dir, "to-sub")), (std::map<std::string, K>{{"inner.txt", K::File}}));
    platform::FileInfo viaLink, direct;
    ASSERT_TRUE(fs.Stat(In(dir, "to-file"), viaLink));
    ASSERT_TRUE(fs.Stat(In(dir, "file.txt"), direct));
    // Equal identities show that Stat described the target; a link has an identity of its own.
    EXPECT_EQ(viaLink.identity, direct.identity);

    // A script is never written through a link to somewhere else.
    EXPECT_EQ(fs.CreateNewFile(In(dir, "to-file"), "evil", true), platform::CreateResult::Exists);
    EXPECT_EQ(ReadFile(In(dir, "file.txt")), "keep");
}

TEST(WinFileSystem, Utf8NamesRoundTrip) {
    TempDir dir;
    // The characters take two, three and four bytes in UTF-8. The last one needs two UTF-16 units,
    // so a conversion that works unit by unit would break it.
    const std::string name = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80.txt";  // café 中 😀
    HANDLE h = CreateFileW(W(In(dir, name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The name must come back from UTF-16 as exactly the bytes it was made from.
    EXPECT_EQ(List(dir.path()), (std::map<std::string, platform::EntryKind>{{name, platform::EntryKind::File}}));
    EXPECT_TRUE(Native().FileExists(In(dir, name)));
    // Bytes that are not UTF-8 name no file at all.
    EXPECT_FALSE(Native().FileExists(In(dir, "caf\xE9 \xE4\xB8\xAD \xF0\x9F\x98\x80.txt")));
    // The zero byte is added as a std::string of length one, since a literal would end at it. A
    // path holding such a byte must be refused, not cut short there.
    EXPECT_FALSE(Native().FileExists(In(dir, "caf\xC3\xA9") + std::string(1, '\0') + "x"));
    ASSERT_TRUE(Native().MoveFile(In(dir, name), In(dir, "plain.txt")));
    EXPECT_TRUE(Native().FileExists(In(dir, "plain.txt")));
}

TEST(WinFileSystem, StatAndOpenReadDescribeTheSameFile) {
    TempDir dir;
    WriteFile(In(dir, "a.bin"), std::string(5000, 'a'));
    // A hard link is a second name for one file, so both names must share an identity. other.bin
    // has the same size and bytes but is a separate file, which shows that identity does not come
    // from content.
    ASSERT_TRUE(CreateHardLinkW(W(In(dir, "hard.bin")).c_str(), W(In(dir, "a.bin")).c_str(), nullptr));
    WriteFile(In(dir, "other.bin"), std::string(5000, 'a'));

    // 2024-07-07 21:05:03.250 local time, whatever the zone (a summer date: the offset of that date counts).
    SYSTEMTIME local{2024, 7, 0, 7, 21, 5, 3, 250}, utc{};
    // Null stands for the zone set on this machine, with the summer time rule of the given date.
    // In a zone two hours ahead of UTC that day, utc becomes 19:05:03.250.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    FILETIME ft{};
    // The day of the week, given as 0 above, is ignored by this conversion.
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    // The right to write attributes is enough for setting times, and no data is written that could
    // move the time again.
    HANDLE h = CreateFileW(W(In(dir, "a.bin")).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);

    platform::FileInfo st, viaLink, other, opened;
    ASSERT_TRUE(Native().Stat(In(dir, "a.bin"), st));
    ASSERT_TRUE(Native().Stat(In(dir, "hard.bin"), viaLink));
    ASSERT_TRUE(Native().Stat(In(dir, "other.bin"), other));
    EXPECT_EQ(st.size, 5000);
    EXPECT_EQ(st.modified, (platform::LocalTime{2024, 7, 7, 21, 5, 3, 250}));
    // The stamp and the local time are two forms of one moment and must agree to the millisecond.
    EXPECT_EQ(platform::LocalTimeOfStamp(st.writeStamp), st.modified);
    EXPECT_EQ(st.identity, viaLink.identity);
    EXPECT_NE(st.identity, other.identity);
    // st is compared again with the opened file below, so a failed Stat must leave it as it was.
    EXPECT_FALSE(Native().Stat(In(dir, "missing"), st));
    platform::FileInfo folder;
    // Stat accepts a folder, while OpenRead further down must refuse the same path.
    EXPECT_TRUE(Native().Stat(dir.path(), folder));

    auto file = Native().OpenRead(In(dir, "a.bin"));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Info(opened));
    EXPECT_EQ(opened.size, 5000);
    EXPECT_EQ(opened.identity, st.identity);
    EXPECT_EQ(opened.modified, st.modified);
    std::string content(6000, '\0');
    std::int64_t total = 0;
    for (std::int64_t r; (r = file->Read(content.data() + total, 1024)) > 0;) total += r;
    // The loop ends on any result of zero or less, so the total is what shows that it reached the
    // end of the file: for full reads, four of 1024 bytes and one of 904.
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(content.substr(0, 5000), std::string(5000, 'a'));
    EXPECT_EQ(Native().OpenRead(dir.path()), nullptr);
    EXPECT_EQ(Native().OpenRead(In(dir, "missing")), nullptr);
}

// An open file reads on from where it is moved to; a file's last bytes are
// read many at a time from their offset (as the ends of large files are).
TEST(WinFileSystem, OpenFilesReadFromAnOffset) {
    TempDir dir;
    WriteFile(In(dir, "digits.txt"), "0123456789");
    auto file = Native().OpenRead(In(dir, "digits.txt"));
    ASSERT_NE(file, nullptr);
    std::string got(3, '\0');
    // From offset 7 of ten bytes, three are left, so this read ends exactly at the end of the
    // file. The next Seek must still be able to go back.
    ASSERT_TRUE(file->Seek(7));
    EXPECT_EQ(file->Read(got.data(), 3), 3);
    EXPECT_EQ(got, "789");
    ASSERT_TRUE(file->Seek(0));
    EXPECT_EQ(file->Read(got.data(), 3), 3);
    EXPECT_EQ(got, "012");
    EXPECT_FALSE(file->Seek(-1));

    char ends[2][4] = {};
    // Each entry asks for 4 bytes into its own row of ends, from offset 6 and from offset 8 of the
    // ten bytes.
    std::vector<platform::ListedRead> reads = {{nullptr, nullptr, 4, ends[0], 6}, {nullptr, nullptr, 4, ends[1], 8}};
    const std::string path = In(dir, "digits.txt");
    // The entries hold plain pointers into path, which must stay alive and unchanged until the
    // reads are done. Both name the same file, and each must get its own answer.
    for (auto& r : reads) r.name = path.c_str();
    Native().ReadListedFiles(reads);
    EXPECT_EQ(reads[0].got, 4);
    EXPECT_EQ(std::string(ends[0], 4), "6789");
    // Two bytes are left from offset 8: fewer than asked.
    EXPECT_EQ(reads[1].got, 2);
    EXPECT_EQ(std::string(ends[1], 2), "89");
}

TEST(WinFileSystem, OpenReadSharesReadingOnly) {
    TempDir dir;
    const std::string path = In(dir, "a.txt");
    WriteFile(path, "content");
    {
        // The inner block bounds the life of this object: the file must be closed before the
        // writer below can open it.
        auto file = Native().OpenRead(path);
        ASSERT_NE(file, nullptr);
        // This handle shares both reading and writing, so a refusal could come only from the share
        // mode OpenRead chose.
        HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "others may read meanwhile";
        CloseHandle(reader);
        HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "nobody may write meanwhile";
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    }
    // The same open that failed inside the block now succeeds, which ties the refusal to the file
    // held by OpenRead.
    HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer itself shares reading, so this refusal comes from OpenRead not accepting a writer
    // beside it.
    EXPECT_EQ(Native().OpenRead(path), nullptr) << "a file being written is not opened";
    CloseHandle(writer);
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_NE(Native().OpenRead(path), nullptr) << "a file being read is opened";
    CloseHandle(reader);
}

TEST(WinFileSystem, CreateFolderMakesOneLevel) {
    TempDir dir;
    // The parent a is missing: the call must fail and must not make it on the way.
    EXPECT_FALSE(Native().CreateFolder(In(dir, "a\\b")));
    EXPECT_FALSE(Native().FolderExists(In(dir, "a")));
    EXPECT_TRUE(Native().CreateFolder(In(dir, "a")));
    // A folder that is already there counts as failure, so true means that this call made it.
    EXPECT_FALSE(Native().CreateFolder(In(dir, "a")));
    EXPECT_TRUE(Native().CreateFolder(In(dir, "a\\b\\")));
    EXPECT_TRUE(Native().FolderExists(In(dir, "a\\b")));
}

TEST(WinFileSystem, MoveNeverOverwrites) {
    TempDir dir;
    WriteFile(In(dir, "a.txt"), "a");
    WriteFile(In(dir, "b.txt"), "b");
    // Both files are read afterwards, since a refused move must leave the source in place as well
    // as the target.
    EXPECT_FALSE(Native().MoveFile(In(dir, "a.txt"), In(dir, "b.txt")));
    EXPECT_EQ(ReadFile(In(dir, "a.txt")), "a");
    EXPECT_EQ(ReadFile(In(dir, "b.txt")), "b");
    EXPECT_FALSE(Native().MoveFile(In(dir, "missing.txt"), In(dir, "c.txt")));
    EXPECT_FALSE(Exists(In(dir, "c.txt")));
    EXPECT_FALSE(Native().MoveFile(In(dir, "a.txt"), In(dir, "no-folder\\a.txt")));
    EXPECT_EQ(ReadFile(In(dir, "a.txt")), "a");

    ASSERT_TRUE(Native().CreateFolder(In(dir, "sub")));
    ASSERT_TRUE(Native().MoveFile(In(dir, "a.txt"), In(dir, "sub\\a.txt")));
    EXPECT_FALSE(Exists(In(dir, "a.txt")));
    EXPECT_EQ(ReadFile(In(dir, "sub\\a.txt")), "a");
    // A rename that only changes case names the same file: it must survive
    // (Wine keeps the old case, Windows takes the new one).
    ASSERT_TRUE(Native().MoveFile(In(dir, "sub\\a.txt"), In(dir, "sub\\A.txt")));
    const auto names = List(In(dir, "sub"));
    // One entry, whatever its case, shows that the rename neither lost the file nor left a second
    // one.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->first == "A.txt" || names.begin()->first == "a.txt") << names.begin()->first;
    EXPECT_EQ(ReadFile(In(dir, "sub\\A.txt")), "a");
}

TEST(WinFileSystem, PathsBeyondTheClassicLimit) {
    TempDir dir;
    std::string folder = dir.path();
    // Each name stays well under the 255 characters allowed for one part of a path; only the whole
    // grows too long. Six levels add 6 * 61 = 366 characters to the temporary folder, past the
    // classic 260.
    const std::string level(60, 'd');
    for (int i = 0; i < 6; ++i) {
        folder += "\\" + level;
        // Folders are made level by level because CreateFolder makes only one. The length in the
        // message tells at which point the limit bites.
        ASSERT_TRUE(Native().CreateFolder(folder)) << folder.size();
    }
    ASSERT_GT(folder.size(), 300u);
    const std::string file = folder + "\\f.txt";
    ASSERT_EQ(Native().CreateNewFile(file, "long", false), platform::CreateResult::Created);
    EXPECT_TRUE(Native().FileExists(file));
    EXPECT_TRUE(Native().FolderExists(folder + "\\..\\" + level));
    EXPECT_EQ(List(folder), (std::map<std::string, platform::EntryKind>{{"f.txt", platform::EntryKind::File}}));
    auto in = Native().OpenRead(file);
    ASSERT_NE(in, nullptr);
    char buf[8];
    EXPECT_EQ(in->Read(buf, sizeof buf), 4);
    // The file is closed first, because a handle that shares only reading would stand in the way
    // of the replacement and the moves.
    in.reset();
    ASSERT_TRUE(Native().ReplaceFile(file, "longer"));
    ASSERT_TRUE(Native().MoveFile(file, folder + "\\g.txt"));
    EXPECT_FALSE(Native().FileExists(file));
    // Moving from a long path to a short one also puts the file where the ordinary ReadFile helper
    // can get at it.
    ASSERT_TRUE(Native().MoveFile(folder + "\\g.txt", In(dir, "g.txt")));
    EXPECT_EQ(ReadFile(In(dir, "g.txt")), "longer");
}

TEST(WinFileSystem, ReplaceFileLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = In(dir, "sweepkit.ini");
    // The first call finds no file and the second finds one: both must succeed. The line end in
    // the second text must arrive byte for byte.
    ASSERT_TRUE(Native().ReplaceFile(path, "first"));
    ASSERT_TRUE(Native().ReplaceFile(path, "second\r\n"));
    EXPECT_EQ(ReadFile(path), "second\r\n");
    // Failures at either end: no folder for the temporary file, a folder in the way of the rename.
    EXPECT_FALSE(Native().ReplaceFile(In(dir, "missing\\x.ini"), "x"));
    ASSERT_TRUE(Native().CreateFolder(In(dir, "taken.ini")));
    // A file inside makes the folder impossible to replace unnoticed, and its content shows that
    // it was left alone.
    WriteFile(In(dir, "taken.ini\\inside.txt"), "inside");
    EXPECT_FALSE(Native().ReplaceFile(In(dir, "taken.ini"), "x"));
    EXPECT_EQ(ReadFile(In(dir, "taken.ini\\inside.txt")), "inside");
    // The full listing comes after two successes and two failures, so a temporary file left by one
    // of them in this folder would show up here.
    EXPECT_EQ(List(dir.path()), (std::map<std::string, platform::EntryKind>{{"sweepkit.ini", platform::EntryKind::File},
                                                                          {"taken.ini", platform::EntryKind::Folder}}));
}

TEST(WinFileSystem, NewFilesNeverReplaceAndAppendsAddUp) {
    TempDir dir;
    const std::string path = In(dir, "a_txt_undo.bat");
    ASSERT_EQ(Native().CreateNewFile(path, "long content", true), platform::CreateResult::Created);
    // The second text is shorter than the first, so a cut or partly overwritten file would be seen
    // in the next check.
    EXPECT_EQ(Native().CreateNewFile(path, "short", true), platform::CreateResult::Exists);
    EXPECT_EQ(ReadFile(path), "long content");
    // A missing folder must be told apart from a name already taken: Failed, not Exists.
    EXPECT_EQ(Native().CreateNewFile(In(dir, "missing\\a.bat"), "x", true), platform::CreateResult::Failed);
    // The first append has to create the ledger, the second to add after its last byte.
    ASSERT_TRUE(Native().AppendFile(In(dir, "ledger"), "0=a\r\n"));
    ASSERT_TRUE(Native().AppendFile(In(dir, "ledger"), "1=b\r\n"));
    EXPECT_EQ(ReadFile(In(dir, "ledger")), "0=a\r\n1=b\r\n");
    EXPECT_TRUE(Native().RemoveFile(path));
    EXPECT_FALSE(Native().FileExists(path));
}

TEST(WinFileSystem, RecycleBinTakesARealFile) {
    TempDir dir;
    // The space and the ampersand would matter if the name ever went through a command line.
    const std::string path = In(dir, "to recycle & keep.txt");
    WriteFile(path, "content");
    WriteFile(In(dir, "neighbour.txt"), "stays");
    EXPECT_TRUE(Native().MoveToSystemTrash(path));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadFile(In(dir, "neighbour.txt")), "stays");

    EXPECT_FALSE(Native().MoveToSystemTrash(path)) << "nothing left to recycle";
    EXPECT_FALSE(Native().MoveToSystemTrash(dir.path())) << "folders are not handed over";
    // The shell's file operations can expand wildcards. This pattern matches neighbour.txt, so it
    // must be refused and not carried out.
    EXPECT_FALSE(Native().MoveToSystemTrash(In(dir, "*.txt")));
    EXPECT_TRUE(Exists(In(dir, "neighbour.txt")));
}

TEST(WinEnvironment, LookupIgnoresCase) {
    // The name is set in mixed case and looked up in all upper and all lower case, so neither
    // lookup matches it letter for letter.
    ScopedEnv set("TwinSweep_Test_Var", std::string("C:\\Users\\ann"));
    ScopedEnv empty("TWINSWEEP_TEST_EMPTY", std::string());
    ScopedEnv unset("TWINSWEEP_TEST_UNSET", std::nullopt);
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_TEST_VAR"), "C:\\Users\\ann");
    EXPECT_EQ(platform::GetEnv("twinsweep_test_var"), "C:\\Users\\ann");
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_TEST_UNSET"), std::nullopt);
    // An empty name and a name with an equals sign cannot be variables: both give no value, not an
    // empty one.
    EXPECT_EQ(platform::GetEnv(""), std::nullopt);
    EXPECT_EQ(platform::GetEnv("A=B"), std::nullopt);
    // Long enough to outgrow a modest fixed buffer; the value must come back whole.
    const std::string longValue(5000, 'v');
    ScopedEnv big("TWINSWEEP_TEST_LONG", longValue);
    EXPECT_EQ(platform::GetEnv("twinsweep_test_long"), longValue);
    ScopedEnv utf8("TWINSWEEP_TEST_UTF8", std::string("D:\\Fotos\\M\xC3\xBCnchen"));
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_TEST_UTF8"), "D:\\Fotos\\M\xC3\xBCnchen");
}

TEST(WinEnvironment, DataHomeIsLocalAppData) {
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::string("C:\\Users\\ann\\AppData\\Local"), "C:\\Users\\ann\\AppData\\Local"},
        {std::string("C:\\Users\\ann\\AppData\\Local\\"), "C:\\Users\\ann\\AppData\\Local"},
        {std::string("D:\\"), "D:"},
        {std::string("\\\\server\\profiles\\ann"), "\\\\server\\profiles\\ann"},
        {std::string("AppData\\Local"), ""},
        {std::string(), ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so each case has its own setting of the variable.
        ScopedEnv env("LOCALAPPDATA", c.value);
        EXPECT_EQ(platform::DataHome(), c.expected) << c.value.value_or("(unset)");
        EXPECT_EQ(platform::CacheHome(), c.expected) << c.value.value_or("(unset)");
    }
    // The variable stays unexpanded in this text.
    EXPECT_EQ(platform::DefaultTrashText(), "%USERPROFILE%\\Desktop\\Twinsweep");
}

// A file's write stamp is on the clock of StampNow (nanoseconds since 1970).
TEST(WinClock, WriteStampsAreOnTheStampClock) {
    TempDir dir;
    // The write falls between two readings of the clock, so its stamp must too, give or take a
    // second. Windows counts file times from 1601: a stamp not moved to 1970 would be some 369
    // years off.
    const std::int64_t before = platform::StampNow();
    WriteFile(In(dir, "stamped.txt"), "x");
    const std::int64_t after = platform::StampNow();
    platform::FileInfo info;
    ASSERT_TRUE(platform::Fs().Stat(In(dir, "stamped.txt"), info));
    EXPECT_GE(info.writeStamp, before - 1'000'000'000);  // file times may be coarser than the clock
    EXPECT_LE(info.writeStamp, after + 1'000'000'000);
    EXPECT_GT(before, 1'600'000'000LL * 1'000'000'000);  // after 2020
}

TEST(WinClock, NowIsTheLocalTime) {
    // The time under test is taken between two readings of the system clock, so the check holds
    // even when a minute turns over meanwhile.
    SYSTEMTIME before{};
    GetLocalTime(&before);
    const platform::LocalTime now = platform::Now();
    SYSTEMTIME after{};
    GetLocalTime(&after);
    // Packs a time into one number that sorts as the times do; it is not a count of minutes. Each
    // factor exceeds the largest value of its field (13 for months, 32 for days). 2024-07-07 21:05
    // gives 1212790865, which still fits an int; a further factor of 60 for seconds would not.
    const auto key = [](int y, int mo, int d, int h, int mi) { return (((y * 13 + mo) * 32 + d) * 24 + h) * 60 + mi; };
    const int k = key(now.year, now.month, now.day, now.hour, now.minute);
    EXPECT_GE(k, key(before.wYear, before.wMonth, before.wDay, before.wHour, before.wMinute));
    EXPECT_LE(k, key(after.wYear, after.wMonth, after.wDay, after.wHour, after.wMinute));
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LT(now.millisecond, 1000);
}

TEST(WinSha1, KnownVectorsThroughCng) {
    // The input is fed in repeat times before the digest is taken, so the last case is a million
    // letters in 1000 pieces. The 56-byte case needs a second block, as its padding no longer fits
    // the first.
    const struct {
        std::string input;
        std::size_t repeat;
        const char* digest;
    } cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    platform::Sha1 sha;
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.repeat; ++i) sha.Update(c.input.data(), c.input.size());
        // The same object serves the next case: HexDigest resets it.
        EXPECT_EQ(sha.HexDigest(), c.digest) << c.input.substr(0, 20);
    }
    // A copy goes on from the state it was taken at, independently of the original.
    sha.Update("ab", 2);
    // It already holds other data, which CopyFrom must discard completely.
    platform::Sha1 copy;
    copy.Update("unrelated", 9);
    copy.CopyFrom(sha);
    // The two now part ways: the original becomes abx, the copy abc. The copy gives the known
    // digest of abc only if they share no state.
    sha.Update("x", 1);
    copy.Update("c", 1);
    EXPECT_EQ(copy.HexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(sha.HexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Several messages at once (lanes where the processor has SHA instructions)
// give what CNG gives for each alone.
TEST(WinSha1, ManyAtOnceAsCngGivesEach) {
    std::vector<std::string> messages;
    // The lengths lie around the 64-byte block: 56 bytes plus 9 of padding make 65 and spill over,
    // 64 fill a block and leave the padding one of its own. Their wide spread makes messages in
    // one batch end at very different times.
    for (std::size_t length : {0u, 3u, 56u, 64u, 65u, 5000u, 70001u}) {
        std::string m(length, '\0');
        // The length goes into every byte, so the messages are not simply beginnings of one
        // another and a mixed-up result would show. For length 3 the bytes are 3, 134 and 14.
        for (std::size_t k = 0; k < length; ++k) m[k] = static_cast<char>((k * 131 + length) % 251);
        messages.push_back(m);
    }
    std::vector<const unsigned char*> data;
    std::vector<std::size_t> lengths;
    for (const auto& m : messages) {
        // These pointers reach into the strings of messages, which must not change or move until
        // the hashing is done.
        data.push_back(reinterpret_cast<const unsigned char*>(m.data()));
        lengths.push_back(m.size());
    }
    std::vector<std::array<unsigned char, 20>> out(messages.size());
    // One flag for each length listed above: the 7 has to grow with that list.
    bool known[7] = {};
    platform::Sha1OfEach(data.data(), lengths.data(), messages.size(), out.data(), known);
    for (std::size_t k = 0; k < messages.size(); ++k) {
        platform::Sha1 sha;
        sha.Update(messages[k].data(), messages[k].size());
        std::array<unsigned char, 20> alone{};
        ASSERT_TRUE(sha.Digest(alone));
        EXPECT_TRUE(known[k]);
        EXPECT_EQ(out[k], alone) << messages[k].size() << " bytes";
    }
}

// A file replaced by a hard link names the other file; made a file of its own
// again it has its bytes and its recorded times, and nothing is left beside it.
TEST(WinFileSystem, ReplaceWithLinkAndBack) {
    TempDir dir;
    const std::string keep = In(dir, "keep.txt"), copy = In(dir, "copy.txt");
    WriteFile(keep, "same bytes");
    WriteFile(copy, "same bytes");
    platform::FileMeta meta;
    // Taken before the link is made: afterwards copy.txt names the file of keep.txt, and its own
    // times can no longer be read from it.
    ASSERT_TRUE(Native().ReadMeta(copy, meta));
    ASSERT_EQ(Native().ReplaceWithLink(keep, copy), platform::LinkResult::Linked) << platform::LastFailure();
    platform::FileInfo a, b;
    ASSERT_TRUE(Native().Stat(keep, a));
    ASSERT_TRUE(Native().Stat(copy, b));
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(ReadFile(copy), "same bytes");
    // Still two names, so nothing made on the way was left in the folder.
    EXPECT_EQ(List(dir.path()).size(), 2u);

    ASSERT_TRUE(Native().ReplaceWithCopy(copy, meta)) << platform::LastFailure();
    ASSERT_TRUE(Native().Stat(copy, b));
    // The identity in a is from before the split, and keep.txt has not been replaced since; only
    // copy.txt should have a new one.
    EXPECT_NE(a.identity, b.identity);
    // The stamp must be the recorded one, not the moment at which the copy was made.
    EXPECT_EQ(b.writeStamp, meta.writeStamp);
    EXPECT_EQ(ReadFile(copy), "same bytes");
    EXPECT_EQ(ReadFile(keep), "same bytes");
    EXPECT_EQ(List(dir.path()).size(), 2u);
}
