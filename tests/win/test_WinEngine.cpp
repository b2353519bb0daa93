// The engine on Windows: path helpers with the native separator, moves into
// the trash folder and the Recycle Bin, and scans of real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "tests/PathCases.h"
#include "tests/TestUtil.h"
#include "tests/win/WinTestUtil.h"

using namespace testutil;
using wintest::In;

// The expected paths below are spelled with backslashes, so a build with another native separator
// stops here.
static_assert(platform::kNativeSeparator == '\\');

TEST(WinPathHelpers, CasesWithEitherSeparator) {
    for (const char sep : {'\\', '/'}) {
        SCOPED_TRACE(std::string("separator ") + sep);
        pathcases::ExpectSplitPathCases(sep);
        pathcases::ExpectExpandEnvVarsCases(sep);
        pathcases::ExpectSetTrashLocationCases(sep);
    }
}

// Without a separator argument the helpers split at the native one.
TEST(WinPathHelpers, DefaultSeparatorIsTheBackslash) {
    // A fixed profile folder gives the expansion a known result, whoever runs the test.
    ScopedEnv profile("USERPROFILE", std::string("C:\\Users\\ann"));
    std::string folder, base, ext;
    // The folder part keeps its final backslash, and the extension begins at the last dot:
    // a.tar.gz splits into "a.tar" and ".gz".
    EXPECT_TRUE(SplitPath("C:\\dir\\a.tar.gz", folder, base, ext));
    EXPECT_EQ(folder, "C:\\dir\\");
    EXPECT_EQ(base, "a.tar");
    EXPECT_EQ(ext, ".gz");
    EXPECT_EQ(ExpandEnvVars("%USERPROFILE%\\Desktop"), "C:\\Users\\ann\\Desktop");
    WFileItem item;
    item.SetFilePath("C:\\Users\\ann\\Pictures\\a.jpg");
    // The variable is expanded first, then the original path without its drive is appended.
    // C:\Users\ann\Pictures\a.jpg thus lands under Twinsweep as Users\ann\Pictures\a.jpg, so files
    // of the same name from different folders stay apart.
    item.SetTrashLocation("%USERPROFILE%\\Desktop\\Twinsweep");
    EXPECT_EQ(item.MovedPath(), "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\a.jpg");
    EXPECT_EQ(item.MovedFolder(), "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\");
}

TEST(WinPathHelpers, MakeFoldersCreatesEveryLevel) {
    TempDir dir;
    EXPECT_TRUE(MakeFolders(In(dir, "a\\b\\c")));
    EXPECT_TRUE(platform::Fs().FolderExists(In(dir, "a\\b\\c")));
    // Only the last level is missing here, and a final backslash adds no empty level.
    EXPECT_TRUE(MakeFolders(In(dir, "a\\b\\c\\d\\")));
    EXPECT_TRUE(platform::Fs().FolderExists(In(dir, "a\\b\\c\\d")));
    // A folder that already exists counts as success.
    EXPECT_TRUE(MakeFolders(In(dir, "a")));
    WriteFile(In(dir, "file"), "x");
    // A file stands where a folder is needed, so no level can be made below it.
    EXPECT_FALSE(MakeFolders(In(dir, "file\\sub")));
}

namespace {

// A record of a file in dir whose trash folder is trash.
WFileItem Record(const std::string& path, const std::string& trash) {
    WFileItem item(path, trash);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(item.Valid) << path;
    return item;
}

}  // namespace

TEST(WinMoves, MoveToTrashWritesTheBatchScript) {
    TempDir dir;
    const std::string original = In(dir, "My Files\\photo.jpg");
    WriteFile(original, "jpeg");
    const std::string trash = In(dir, "Trash Can");
    WFileItem item = Record(original, trash);
    // The part after the first backslash is the temporary folder without its drive. With the
    // folder C:\T\x the file goes to C:\T\x\Trash Can\T\x\My Files\photo.jpg.
    const std::string moved = trash + "\\" + dir.path().substr(dir.path().find('\\') + 1) + "\\My Files\\photo.jpg";
    ASSERT_EQ(item.MovedPath(), moved);

    ASSERT_TRUE(item.MoveToTrash());
    EXPECT_TRUE(item.Moved);
    EXPECT_FALSE(Exists(original));
    EXPECT_EQ(ReadFile(moved), "jpeg");
    const std::string script = item.MovedFolder() + "photo_jpg_undo.bat";
    // The script is compared byte for byte, CRLF line ends included. With delayed expansion
    // disabled, a "!" in a file name stays as it is. The quotes around each SET keep spaces and
    // "&" inside the value, and the script ends with code 1 instead of replacing a file at the
    // original place.
    EXPECT_EQ(ReadFile(script), "@SETLOCAL DISABLEDELAYEDEXPANSION & SET \"ORIGINAL=" + original + "\"\r\n"
                                "SET \"MOVED_LOC=" + moved + "\"\r\n"
                                "\r\n"
                                "IF EXIST \"%ORIGINAL%\" (ECHO Not restored: \"%ORIGINAL%\" exists 1>&2 & EXIT /B 1) "
                                "ELSE MOVE /-Y \"%MOVED_LOC%\" \"%ORIGINAL%\"\r\n");

    ASSERT_TRUE(item.RestoreFromTrash());
    EXPECT_EQ(ReadFile(original), "jpeg");
    EXPECT_FALSE(Exists(moved));
    EXPECT_TRUE(Exists(script)) << "the script stays behind";
}

TEST(WinMoves, ScriptNamesFollowTheExtension) {
    TempDir dir;
    // The dot of the extension turns into an underscore. README has no extension, so its two
    // underscores end up side by side.
    const struct {
        const char *name, *script;
    } cases[] = {{"archive.tar.gz", "archive.tar_gz_undo.bat"}, {"README", "README__undo.bat"}};
    for (const auto& c : cases) {
        WriteFile(In(dir, c.name), "data");
        WFileItem item = Record(In(dir, c.name), In(dir, "trash"));
        ASSERT_TRUE(item.MoveToTrash()) << c.name;
        EXPECT_TRUE(Exists(item.MovedFolder() + c.script)) << c.name;
    }
}

TEST(WinMoves, MovesNeverOverwrite) {
    TempDir dir;
    // Two files that map to the same trash path, as C:\Data\a.txt and D:\Data\a.txt would.
    WriteFile(In(dir, "Data\\a.txt"), "first");
    // Once the first file has moved away, its old path is free for a second one. Both records then
    // have the same destination, which the ASSERT below makes sure of before the collision is
    // tried.
    WFileItem first = Record(In(dir, "Data\\a.txt"), In(dir, "trash"));
    ASSERT_TRUE(first.MoveToTrash());
    WriteFile(In(dir, "Data\\a.txt"), "second");
    WFileItem second = Record(In(dir, "Data\\a.txt"), In(dir, "trash"));
    ASSERT_EQ(second.MovedPath(), first.MovedPath());
    // A refused move leaves the record unmoved and both files with their own content.
    EXPECT_FALSE(second.MoveToTrash());
    EXPECT_FALSE(second.Moved);
    EXPECT_EQ(ReadFile(In(dir, "Data\\a.txt")), "second");
    EXPECT_EQ(ReadFile(first.MovedPath()), "first");

    // Restoring onto a file that now sits at the original place fails and touches neither.
    EXPECT_FALSE(first.RestoreFromTrash());
    EXPECT_EQ(ReadFile(In(dir, "Data\\a.txt")), "second");
    EXPECT_EQ(ReadFile(first.MovedPath()), "first");
}

TEST(WinMoves, RecycleBinMarkerHandsTheFileToTheShell) {
    TempDir dir;
    const std::string path = In(dir, "dup (copy).txt");
    WriteFile(path, "content");
    WFileItem item = Record(path, "[Recycle Bin]");
    // The marker comes back unchanged: no path below it is derived from the original.
    ASSERT_EQ(item.MovedFolder(), "[Recycle Bin]");
    ASSERT_TRUE(item.MoveToTrash());
    EXPECT_TRUE(item.Moved);
    EXPECT_FALSE(Exists(path));
    // The shell takes care of restoring, so no undo script is written beside the file.
    EXPECT_FALSE(Exists(In(dir, "dup (copy)_txt_undo.bat")));
    EXPECT_FALSE(item.RestoreFromTrash()) << "the Recycle Bin is the user's to restore from";
}

namespace {

// Runs one scan on a worker and records its status texts, progress numbers and end in a single
// list, so that a test can compare their order. The session stays readable after the run.
struct Scan {
    std::vector<std::string> events;
    WFileList session;

    void Run(const std::string& folder, bool subDirs) {
        LoopSync sync;
        bool finished = false;
        // The callbacks, the folder option and the session are all set before Start. Nothing here
        // deletes the worker.
        auto* worker = new FLThread(true, sync);
        worker->OnStatus = [&](const std::string& s) { events.push_back(s); };
        worker->OnProgress = [&](std::int32_t p) { events.push_back(std::to_string(p)); };
        // finished is the condition that the pump below waits for. The callbacks refer to locals
        // of Run, so Run must not return before the worker has ended.
        worker->OnTerminate = [&] {
            finished = true;
            events.push_back("finish");
        };
        worker->ScanSubDirs = subDirs;
        session.StartFolder(folder);
        worker->Session = &session;
        // On failure this leaves Run alone, and the calling test goes on with the events gathered
        // so far.
        ASSERT_TRUE(worker->Start());
        sync.PumpUntil([&] { return finished; });
        FLThread::WaitForReleasedWorkers();
    }
};

// Names in the folder in the order the file system gives them.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::Fs().ListFolder(folder, entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

}  // namespace

TEST(WinScan, EventsOfThreeEqualFilesAndOneOther) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(In(dir, name), "same");
    WriteFile(In(dir, "d.txt"), "other");
    Scan scan;
    // The final backslash makes no difference to the paths reported.
    scan.Run(dir.path() + "\\", true);

    std::vector<std::string> expected = {"Searching for files..."};
    int equalSeen = 0;
    for (const auto& name : Listing(dir.path())) {
        const std::string path = In(dir, name);
        expected.insert(expected.end(), {"0", path + " - creating hash", "30", "80", "80", "90"});
        // The first of the equal files has nothing to match, so three of them give two duplicates.
        // d.txt stops at the name check and is not counted in equalSeen.
        if (name != "d.txt" && ++equalSeen > 1) expected.push_back("====> DUPLICATE FOUND!");
        expected.push_back("100");
    }
    expected.push_back("Found 4 files with 2 duplicate(s)");
    expected.push_back("finish");
    EXPECT_EQ(scan.events, expected);
    // One entry holds the three equal files, and d.txt has none.
    ASSERT_EQ(scan.session.FileMap.Count, 1);
    EXPECT_EQ(scan.session.FileMap.FirstNode()->Data->Count, 3);
}

TEST(WinScan, FoldersAreWalkedDepthFirstInReverseOrderOfMeeting) {
    TempDir dir;
    // Seven files, each with a trait of its own: .git is not entered, .gitignore is an ordinary
    // file, and the empty file is announced for hashing but missing from the final count.
    WriteFile(In(dir, "Data\\top.txt"), "1");
    WriteFile(In(dir, "Data\\A\\a.txt"), "2");
    WriteFile(In(dir, "Data\\A\\A1\\a1.txt"), "3");
    WriteFile(In(dir, "Data\\B\\b.txt"), "4");
    WriteFile(In(dir, "Data\\.git\\config"), "5");
    WriteFile(In(dir, "Data\\.gitignore"), "6");
    WriteFile(In(dir, "Data\\empty.txt"), "");
    Scan scan;
    scan.Run(In(dir, "Data"), true);

    std::vector<std::string> hashed;
    for (const auto& e : scan.events) {
        // 16 is the length of " - creating hash", so the path alone remains.
        if (e.ends_with(" - creating hash")) hashed.push_back(e.substr(0, e.size() - 16));
    }
    // Files of a folder come in listing order; A and B are queued and popped last-in first-out.
    std::vector<std::string> expected;
    const auto filesOf = [&](const std::string& folder) {
        for (const auto& name : Listing(folder)) {
            // Listing also returns subfolders, which get no hash event.
            if (platform::Fs().FileExists(folder + "\\" + name)) expected.push_back(folder + "\\" + name);
        }
    };
    const auto listing = Listing(In(dir, "Data"));
    // If A is listed before B, B is on top of the stack and goes first. Otherwise A goes first and
    // pushes A1, which is popped before B.
    const bool aFirst = std::find(listing.begin(), listing.end(), "A") < std::find(listing.begin(), listing.end(), "B");
    const std::vector<std::string> order = aFirst ? std::vector<std::string>{"Data", "Data\\B", "Data\\A", "Data\\A\\A1"}
                                                  : std::vector<std::string>{"Data", "Data\\A", "Data\\A\\A1", "Data\\B"};
    for (const auto& folder : order) filesOf(In(dir, folder));
    EXPECT_EQ(hashed, expected);
    // The summary is the last event but one, before "finish". Six files were announced, and
    // without empty.txt five are found.
    EXPECT_EQ(scan.events[scan.events.size() - 2], "Found 5 files with 0 duplicate(s)");

    Scan flat;
    // Without subfolders top.txt and .gitignore remain.
    flat.Run(In(dir, "Data"), false);
    EXPECT_EQ(flat.events[flat.events.size() - 2], "Found 2 files with 0 duplicate(s)");
}

TEST(WinScan, MissingFolderEndsAtOnce) {
    TempDir dir;
    Scan scan;
    scan.Run(In(dir, "missing"), true);
    // A missing folder is no error to the caller: the scan reports zero files, sends no progress
    // and still ends with "finish".
    EXPECT_EQ(scan.events,
              (std::vector<std::string>{"Searching for files...", "Found 0 files with 0 duplicate(s)", "finish"}));
}
