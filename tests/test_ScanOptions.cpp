// Scan options: several folders with their roles, exclusion patterns, size
// limits and hidden folders, from the parsers to the groups of a whole scan.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FileList.h"
#include "core/ScanOptions.h"
#include "tests/ScanSetupCases.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

// What one finished scan is compared by. The groups are texts in a set, so a test does not depend
// on the order in which the worker found them.
struct Scanned {
    std::set<std::string> groups;
    bool finished = false;
};

// Runs a worker over a session whose Start has been called; prepare (when
// given) may set more of the worker before it starts.
Scanned RunStarted(WFileList& session, const std::string& root, bool readAhead,
                   const std::function<void(FLThread&)>& prepare = {}) {
    LoopSync sync;
    Scanned out;
    auto* worker = new FLThread(true, sync);
    worker->ReadAheadFiles = readAhead;
    // Writes into a local by reference, so the function may not return while a started worker
    // could still call it. It is set before prepare runs so that prepare can wrap it; a
    // replacement that does not call it would leave the pump below waiting.
    worker->OnTerminate = [&] { out.finished = true; };
    worker->Session = &session;
    if (prepare) prepare(*worker);
    // A worker that did not start is still owned here and must be deleted; a started one releases
    // itself, so the normal way out has no delete.
    if (!worker->Start()) {
        ADD_FAILURE() << "worker did not start";
        delete worker;
        return out;
    }
    sync.PumpUntil([&] { return out.finished; });
    // The finish event runs before the worker releases itself, so the flag alone does not show
    // that the worker is done. This wait therefore comes before the walk over FileMap.
    FLThread::WaitForReleasedWorkers();
    for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
        std::vector<std::string> paths;
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) {
            // With root "/t/x" the file "/t/x/a/1" becomes "a/1", or "a/1*" when it is a reference
            // file. root must come without a closing "/", or the cut takes one letter too many.
            paths.push_back(r.Current()->FilePath().substr(root.size() + 1) + (r.Current()->Reference ? "*" : ""));
        }
        out.groups.insert(scansetup::GroupText(paths));
    }
    return out;
}

}  // namespace

TEST(ScanOptionsGlob, PartsMatchLikeShellPatterns) {
    // A star may take nothing, as in "*.tmp" against ".tmp", while "?" needs exactly one
    // character, so "a?c" refuses "ac". A "]" right after the opening bracket belongs to the set.
    // The literal "\\*" is a backslash and a star, and matches only a plain "*". Letter case
    // counts.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.tmp", "a.tmp", true},       {"*.tmp", ".tmp", true},       {"*.tmp", "a.tmpx", false},
        {"a?c", "abc", true},           {"a?c", "ac", false},          {"*", "", true},
        {"[ab]x", "bx", true},          {"[!ab]x", "bx", false},       {"[!ab]x", "cx", true},
        {"[a-c]1", "b1", true},         {"[a-c]1", "d1", false},       {"[]]", "]", true},
        {"\\*", "*", true},             {"\\*", "a", false},           {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},     {"Thumbs.db", "thumbs.db", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchGlobPart(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(ScanOptionsGlob, PatternsMatchPathsBelowTheListedFolder) {
    const struct {
        const char* pattern;
        const char* path;
        bool folder;
        bool match;
    } cases[] = {
        {"**/node_modules", "node_modules", true, true},
        {"**/node_modules", "a/b/node_modules", true, true},
        {"node_modules", "a/node_modules", true, true},  // no "/": any depth
        {"node_modules", "a/node_modules/x", false, false},
        {"node_modules/", "a/node_modules", false, false},  // folders only
        {"node_modules/", "a/node_modules", true, true},
        {"/a.txt", "a.txt", false, true},
        {"/a.txt", "x/a.txt", false, false},
        {"photos/*.raw", "photos/1.raw", false, true},
        {"photos/*.raw", "photos/x/1.raw", false, false},
        {"photos/**/*.raw", "photos/x/y/1.raw", false, true},
        {"photos/**/*.raw", "photos/1.raw", false, true},
        {"a/**", "a/b", false, true},
        {"*.tmp", "deep/down/x.tmp", false, true},
        {"cache/tmp", "cache/tmp", true, true},
        {"cache/tmp", "x/cache/tmp", true, false},
    };
    for (const auto& c : cases) {
        // A new set for each row, so that a pattern of an earlier row cannot produce the match.
        ExclusionPatterns patterns;
        std::string why;
        ASSERT_TRUE(patterns.Add(c.pattern, why)) << c.pattern << ": " << why;
        EXPECT_EQ(patterns.Matches(c.path, c.folder), c.match) << c.pattern << " ~ " << c.path;
    }
}

TEST(ScanOptionsGlob, BadPatternsAreRefusedWithTheReason) {
    const struct {
        const char* pattern;
        const char* reason;
    } cases[] = {
        {"[abc", "without its \"]\""},
        {"abc]", "without its \"[\""},
        {"a**", "\"**\" must be a whole part"},
        {"**x/y", "\"**\" must be a whole part"},
        {"../x", "\"..\" cannot be part"},
        {"a\\", "escapes nothing"},
        {"/", "names no file or folder"},
    };
    for (const auto& c : cases) {
        ExclusionPatterns patterns;
        std::string why;
        EXPECT_FALSE(patterns.Add(c.pattern, why)) << c.pattern;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.pattern << ": " << why;
        EXPECT_NE(why.find(c.pattern), std::string::npos) << why;
    }
    // Blank lines are no patterns; a bad line stops the lines.
    ExclusionPatterns lines;
    std::string why;
    // The "\r" of a CR LF line end must be cut off: left in the pattern, "*.tmp\r" would not match
    // "x.tmp" on the next line.
    EXPECT_TRUE(lines.AddLines("\n  \n*.tmp\r\n", why)) << why;
    EXPECT_TRUE(lines.Matches("x.tmp", false));
    EXPECT_FALSE(lines.AddLines("ok\n[bad", why));
    EXPECT_NE(why.find("[bad"), std::string::npos) << why;
}

TEST(ScanOptionsSize, SizesWithSuffixes) {
    // A suffix multiplies by a power of 1024 in either letter case, so "10k" and "10KB" are both
    // 10 * 1024 = 10240. nullopt stands for a refused text and differs from the valid size 0.
    // "8388608T" is 2^23 * 2^40, one past INT64_MAX: its digits fit, and only the multiplication
    // overflows.
    const struct {
        const char* text;
        std::optional<std::int64_t> size;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {" 10K ", 10240},
        {"10k", 10240},
        {"10KB", 10240},
        {"1KiB", 1024},
        {"3M", 3LL << 20},
        {"2g", 2LL << 30},
        {"1T", 1LL << 40},
        {"5b", 5},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"8388608T", std::nullopt},  // 2^63
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"K", std::nullopt},
        {"1.5M", std::nullopt},
        {"10 MB extra", std::nullopt},
        {"10X", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSizeText(c.text), c.size) << '"' << c.text << '"';
}

// The table of option sets over one tree, both ways of reading.
TEST(ScanSetup, OptionSetsGiveTheirGroups) {
    // The tree is made once and shared by all rows and both ways of reading, so a scan must leave
    // the files as they are for the next one.
    TempDir dir;
    scansetup::MakeTree(dir.path());
    for (bool readAhead : {true, false}) {
        for (const auto& c : scansetup::Cases()) {
            SCOPED_TRACE(std::string(c.what) + (readAhead ? " (read ahead)" : " (file by file)"));
            WFileList session;
            session.Options = scansetup::OptionsOf(c, dir.path());
            ASSERT_TRUE(session.Start()) << session.Result.failure;
            const Scanned scanned = RunStarted(session, dir.path(), readAhead);
            EXPECT_EQ(scanned.groups, c.groups);
            EXPECT_EQ(session.Result.LeftOutText(), c.leftOut);
            EXPECT_TRUE(session.Result.skipped.empty()) << session.SkippedText();
        }
    }
}

TEST(ScanSetup, CountsWhatTheOptionsLeftOut) {
    TempDir dir;
    scansetup::MakeTree(dir.path());
    WFileList session;
    session.Options.folders = {{dir / "lib", FolderRole::Normal}, {dir / "backup", FolderRole::Reference}};
    ASSERT_TRUE(session.Start());
    RunStarted(session, dir.path(), true);
    EXPECT_EQ(session.Result.hiddenFolders, 1);
    EXPECT_EQ(session.Result.referenceOnlyGroups, 1);  // r1 r2 inner/r3
    // Every file met, before the groups of one and of reference files only were dropped.
    EXPECT_EQ(session.Result.files, 16);
    EXPECT_EQ(session.Result.duplicates, 9);
}

// A listed folder that does not exist, is not a folder or cannot be read is
// named, and the others are scanned; with no folder at all the scan does not start.
TEST(ScanSetup, FoldersThatCannotBeScanned) {
    TempDir dir;
    // The files in "a" and "locked" share one content, so a scan that did read "locked" would show
    // a third member in the group expected below.
    WriteFile(dir / "a/1", "same");
    WriteFile(dir / "a/2", "same");
    WriteFile(dir / "file", "x");
    WriteFile(dir / "locked/1", "same");

    WFileList only;
    only.Options.folders = {{dir / "missing", FolderRole::Normal}};
    EXPECT_FALSE(only.Start());
    EXPECT_EQ(only.FolderQueue.Count, 0);
    EXPECT_NE(only.Result.failure.find("the folder " + dir / "missing" + " cannot be scanned"), std::string::npos)
        << only.Result.failure;

    WFileList none;
    none.Options.folders = {{dir / "missing", FolderRole::Normal}, {dir / "file", FolderRole::Reference}};
    EXPECT_FALSE(none.Start());
    EXPECT_EQ(none.Result.failure, "none of the folders can be scanned");

    // A folder that cannot be listed, through a file system that refuses it.
    class Refusing : public platform::ForwardingFileSystem {
    public:
        using ForwardingFileSystem::ForwardingFileSystem;
        // Compared letter by letter with the folder the scan asks for, which comes with a closing
        // "/". Set without that slash, it would refuse nothing.
        std::string refused;
        bool ListFolder(const std::string& folder, std::vector<platform::FolderEntry>& out) override {
            if (folder == refused) throw std::runtime_error("Permission denied");
            return ForwardingFileSystem::ListFolder(folder, out);
        }
    };
    for (bool readAhead : {true, false}) {
        Refusing refusing;
        refusing.refused = dir / "locked/";
        platform::ScopedFileSystem scoped(refusing);
        WFileList some;
        some.Options.folders = {{dir / "a", FolderRole::Normal},
                                {dir / "missing", FolderRole::Normal},
                                {dir / "locked", FolderRole::Reference},
                                {dir / "file", FolderRole::Normal}};
        ASSERT_TRUE(some.Start());
        const Scanned scanned = RunStarted(some, dir.path(), readAhead);
        EXPECT_EQ(scanned.groups, (std::set<std::string>{"a/1 a/2"}));
        ASSERT_EQ(some.Result.skipped.size(), 3u);
        // The order is not that of the options: "locked" is listed before "file" but reported
        // last, because its failure shows only when its content is listed. The reason for the
        // missing folder is taken from the result itself, so its wording is left free.
        EXPECT_EQ(some.SkippedText(), "The folder " + dir / "missing" + " could not be read: " + some.Result.skipped[0].why + "\n" +
                                          "The folder " + dir / "file" + " could not be read: not a folder\n" +
                                          "The folder " + dir / "locked" + " could not be read: Permission denied")
            << some.SkippedText();
    }
}

TEST(ScanSetup, OptionsThatCannotBeUsedStartNothing) {
    TempDir dir;
    WriteFile(dir / "a/1", "same");
    const struct {
        std::vector<std::string> exclusions;
        std::int64_t minSize, maxSize;
        const char* reason;
    } cases[] = {
        {{"ok", "[bad"}, -1, -1, "bad exclusion pattern \"[bad\""},
        {{}, 11, 10, "the minimum size (11 bytes) is above the maximum size (10 bytes)"},
    };
    for (const auto& c : cases) {
        WFileList session;
        session.Options.folders = {{dir / "a", FolderRole::Normal}};
        session.Options.exclusions = c.exclusions;
        session.Options.minSize = c.minSize;
        session.Options.maxSize = c.maxSize;
        EXPECT_FALSE(session.Start());
        EXPECT_EQ(session.FolderQueue.Count, 0);
        EXPECT_NE(session.Result.failure.find(c.reason), std::string::npos) << session.Result.failure;
        EXPECT_NE(session.Options.Check().find(c.reason), std::string::npos);
    }
}

// The worker's typed counters agree with the texts it sends: one file per
// " - creating hash", one duplicate per "====> DUPLICATE FOUND!".
TEST(ScanSetup, WorkerCountsWhatItMet) {
    TempDir dir;
    scansetup::MakeTree(dir.path());
    for (bool readAhead : {true, false}) {
        SCOPED_TRACE(readAhead);
        WFileList session;
        session.StartFolder(dir / "lib");
        // The worker's counters begin at -1, which no count can be, so a finish event that never
        // copied them shows as a mismatch.
        std::int64_t hashed = 0, duplicates = 0, filesMet = -1, duplicatesMet = -1;
        RunStarted(session, dir.path(), readAhead, [&](FLThread& worker) {
            worker.OnStatus = [&](const std::string& s) {
                if (s.ends_with(" - creating hash")) ++hashed;
                if (s == "====> DUPLICATE FOUND!") ++duplicates;
            };
            // Read in the finish event: the worker releases itself afterwards.
            worker.OnTerminate = [&worker, &filesMet, &duplicatesMet, finish = worker.OnTerminate] {
                filesMet = worker.FilesMet;
                duplicatesMet = worker.DuplicatesMet;
                finish();
            };
        });
        EXPECT_EQ(filesMet, hashed);
        EXPECT_EQ(filesMet, 16);
        EXPECT_EQ(duplicatesMet, session.Result.duplicates);
        EXPECT_GE(duplicatesMet, duplicates);  // equal texts in a row are sent once
        EXPECT_GT(duplicates, 0);
    }
}
