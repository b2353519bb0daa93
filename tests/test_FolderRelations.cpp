// Folder relations and the folder check worked out from real scans of small
// trees: each case writes a tree, scans it (with and without the read-ahead)
// and compares what is found with what the tree was made to hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "core/FolderRelations.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

// One entry of a tree: a file with the content named by tag ("" makes an
// empty file), or, when tag starts with "@", a second name (hard link) of the
// file at the path after it.
struct Entry {
    std::string path;
    std::string tag;
};

// The tag is repeated in each of 50 lines, so tags of equal length give files of equal size: "A"
// and "B" are both 650 bytes (50 lines of 13) and differ only in their bytes. A scan cannot tell
// them apart by size alone.
std::string ContentOf(const std::string& tag) {
    if (tag.empty()) return {};
    std::string s;
    for (int i = 0; i < 50; ++i) s += "content of " + tag + "\n";
    return s;
}

// Entries are made in order, so the target of an "@" entry must stand earlier in the list. A
// failed ASSERT_EQ leaves only this function; the calling test goes on with a half-made tree.
void MakeTree(const TempDir& dir, const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        if (!e.tag.empty() && e.tag.front() == '@') {
            // link() creates no folders, so the parent of the new name has to exist first.
            std::filesystem::create_directories(std::filesystem::path(dir / e.path).parent_path());
            ASSERT_EQ(0, link((dir / e.tag.substr(1)).c_str(), (dir / e.path).c_str())) << e.path;
        } else {
            WriteFile(dir / e.path, ContentOf(e.tag));
        }
    }
}

// Runs one whole scan of input into session and returns when it has ended. FAIL, like the ASSERT
// macros, only returns from here, so the caller still goes on to compare whatever session holds.
void Scan(WFileList& session, const std::string& input, bool readAhead) {
    LoopSync sync;
    bool finished = false;
    auto* worker = new FLThread(true, sync);
    // The callback writes to a local variable by reference, so this function must not return
    // before the worker has terminated; PumpUntil below holds it here until then.
    worker->OnTerminate = [&] { finished = true; };
    worker->ReadAheadFiles = readAhead;
    // The session is given its folder and handed to the worker before Start, so that the running
    // thread finds both in place.
    session.StartFolder(input);
    worker->Session = &session;
    if (!worker->Start()) {
        // Only a worker that failed to start is deleted here. A started one is not touched again;
        // the wait at the end is for workers that have been released.
        delete worker;
        FAIL() << "worker did not start";
    }
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
}

// A folder path relative to root, without its final separator ("." for root).
std::string Rel(const TempDir& root, const std::string& path) {
    // Cuts off the root and the separator after it: with root "/tmp/x", "/tmp/x/a/s/" becomes
    // "a/s/" and then "a/s". The min covers a path equal to the root without a separator, where
    // the start would lie one past the end and substr would throw. Nothing checks that path really
    // lies under root.
    std::string rel = path.substr(std::min(path.size(), root.path().size() + 1));
    if (!rel.empty() && rel.back() == '/') rel.pop_back();
    return rel.empty() ? "." : rel;
}

// "= a b" for identical folders a and b; "x < y 2/3" for x contained in y,
// of whose 3 files 2 hold one of x's contents; a folder with files under a
// reference folder as "x(r2)".  Sorted.
std::vector<std::string> Describe(const TempDir& root, const FolderRelations& relations) {
    const auto name = [&root](const FolderSummary& f) {
        return Rel(root, f.path) + (f.referenceFiles > 0 ? "(r" + std::to_string(f.referenceFiles) + ")" : "");
    };
    std::vector<std::string> out;
    for (const auto& set : relations.identical) {
        std::string line = "=";
        // Folder names stay in the order in which the relation lists them, since only whole lines
        // are sorted later. The expected "= a b" therefore also pins the order inside a set.
        for (const auto& f : set.folders) line += " " + name(f);
        out.push_back(line);
    }
    for (const auto& c : relations.contained) {
        // The total comes from the holding folder, not the contained one: two files "A" in a
        // against one in b give "a < b 1/1", because b has one file and it is shared.
        out.push_back(name(c.folder) + " < " + name(c.in) + " " + std::to_string(c.sharedFiles) + "/" + std::to_string(c.in.files));
    }
    // Makes the result independent of the order in which relations are reported. Expected lists
    // must be written in this same order: "=" sorts before lower-case letters, so "= a b" comes
    // before "c < a 1/2".
    std::sort(out.begin(), out.end());
    return out;
}

struct RelationCase {
    const char* name;
    std::vector<Entry> tree;
    // Compared in full, so a relation that is reported but not listed here fails the case just
    // like a missing one.
    std::vector<std::string> expected;
};

// Each row isolates one rule. For instance, with hidden files, a holds "1" and ".h" while its
// ".git" is not entered, so a counts two files. b has the same two and is identical; c has only
// "1" and is contained, giving "c < a 1/2". An empty list means that nothing at all may be
// reported.
const std::vector<RelationCase> kRelationCases = {
    {"identical folders with other names",
     {{"a/1", "A"}, {"a/2", "B"}, {"b/x", "A"}, {"b/y", "B"}, {"lone", "U"}},
     {"= a b"}},
    {"three identical folders",
     {{"a/1", "A"}, {"b/1", "A"}, {"c/d/z", "A"}, {"c/u", "U"}},
     {"= a b c/d"}},
    {"only the top pair of nested identical pairs",
     {{"p/s/1", "A"}, {"p/s/2", "B"}, {"p/3", "C"}, {"q/t/1", "A"}, {"q/t/2", "B"}, {"q/3", "C"}},
     {"= p q"}},
    {"a folder holding nothing but a copy is the copy",
     {{"p/s/1", "A"}, {"p/s/2", "B"}, {"q/1", "A"}, {"q/2", "B"}},
     {"= p q"}},
    {"a sub-folder with a copy outside the identical pair",
     {{"p/s/1", "A"}, {"p/3", "C"}, {"q/t/1", "A"}, {"q/3", "C"}, {"r/x/1", "A"}, {"r/u", "U"}},
     {"= p q", "= p/s q/t r/x"}},
    {"sub-folders of a contained folder and of the folder holding it",
     {{"a/s/1", "A"}, {"a/2", "B"}, {"b/t/1", "A"}, {"b/2", "B"}, {"b/3", "U"}},
     {"a < b 2/3"}},
    {"identical folders side by side inside an identical pair",
     {{"p/a/1", "A"}, {"p/b/1", "A"}, {"q/c/1", "A"}, {"q/d/1", "A"}},
     {"= p q", "= p/a p/b q/c q/d"}},
    {"one extra file: contained, not identical",
     {{"a/1", "A"}, {"a/2", "B"}, {"b/1", "A"}, {"b/2", "B"}, {"b/3", "U"}},
     {"a < b 2/3"}},
    {"the contents of a folder spread over several sub-folders of another",
     {{"a/1", "A"}, {"a/2", "B"}, {"b/c/1", "A"}, {"b/d/2", "B"}, {"b/d/3", "U"}},
     {"a < b 2/3"}},
    {"copies in two unrelated folders: not contained",
     {{"a/1", "A"}, {"a/2", "B"}, {"b/1", "A"}, {"b/u", "U"}, {"c/2", "B"}, {"c/v", "V"}},
     {}},
    {"only the top contained folder",
     {{"a/s/1", "A"}, {"a/2", "B"}, {"b/t/1", "A"}, {"b/t/u", "U"}, {"b/2", "B"}},
     {"a < b 2/3"}},
    {"the same file twice in one folder is not identical to it once",
     {{"a/1", "A"}, {"a/1 copy", "A"}, {"b/1", "A"}},
     {"a < b 1/1"}},
    {"the same file twice in both folders",
     {{"a/1", "A"}, {"a/2", "A"}, {"b/1", "A"}, {"b/2", "A"}},
     {"= a b"}},
    {"a file without a copy keeps its folder out",
     {{"a/1", "A"}, {"a/u", "U"}, {"b/1", "A"}, {"b/v", "V"}},
     {}},
    {"a file with its only copy in its own folder",
     {{"a/1", "A"}, {"a/2", "A"}, {"a/3", "B"}, {"b/3", "B"}, {"b/u", "U"}},
     {}},
    {"empty files count neither for nor against",
     {{"a/1", "A"}, {"a/empty", ""}, {"b/1", "A"}, {"c/e1", ""}, {"d/e2", ""}, {"u", "U"}},
     {"= a b"}},
    {"hidden files count, hidden folders are not entered",
     {{"a/1", "A"}, {"a/.h", "H"}, {"a/.git/x", "X"}, {"b/1", "A"}, {"b/.h", "H"}, {"c/.git/x", "X"}, {"c/1", "A"}},
     {"= a b", "c < a 1/2"}},
    {"a hidden file without a copy",
     {{"a/1", "A"}, {"a/.h", "H"}, {"b/1", "A"}},
     {"b < a 1/2"}},
    {"second names of one file are not copies",
     {{"a/1", "A"}, {"a/2", "B"}, {"b/1", "@a/1"}, {"b/2", "@a/2"}},
     {}},
    {"a second name beside a real copy",
     {{"a/1", "A"}, {"a/1 link", "@a/1"}, {"b/1", "A"}},
     {"= a b"}},
    {"the scanned folder itself is never related",
     {{"1", "A"}, {"a/1", "A"}},
     {}},
};

// The parameter is the worker's read-ahead setting. Both values run the same table, so the two
// ways of scanning must lead to the same relations.
class RelationsTable : public ::testing::TestWithParam<bool> {};

TEST_P(RelationsTable, FindsWhatTheTreeHolds) {
    for (const auto& c : kRelationCases) {
        SCOPED_TRACE(c.name);
        // Tree and session are new for each case, so no file or record of one case can act as a
        // copy in the next.
        TempDir dir;
        MakeTree(dir, c.tree);
        WFileList session;
        Scan(session, dir.path(), GetParam());
        EXPECT_EQ(c.expected, Describe(dir, FindFolderRelations(session)));
    }
}

// The suffix chosen here shows in the test name, as in
// "Scan/RelationsTable.FindsWhatTheTreeHolds/ReadAhead". Such names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scan, RelationsTable, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "ReadAhead" : "FileByFile"; });

// Every record of the scan at a path relative to dir.
std::map<std::string, WFileItem*> Records(const TempDir& dir, const WFileList& session) {
    std::map<std::string, WFileItem*> out;
    // Walks the groups and then the records in each group. The pointers are the session's own
    // records, not copies, so setting a flag through this map changes what the relations are
    // worked out from.
    for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) out[r.Current()->FilePath().substr(dir.path().size() + 1)] = r.Current();
    }
    return out;
}

TEST(FolderRelations, SizesFilesAndSharesOfWhatIsReported) {
    TempDir dir;
    WriteFile(dir / "a/1", std::string(1000, 'a'));
    // One level deeper than its copies in b and c: the shape of the tree must not matter, only the
    // contents below a folder.
    WriteFile(dir / "a/s/2", std::string(300, 'b'));
    WriteFile(dir / "b/1", std::string(1000, 'a'));
    WriteFile(dir / "b/2", std::string(300, 'b'));
    WriteFile(dir / "b/3", std::string(700, 'c'));
    WriteFile(dir / "c/1", std::string(1000, 'a'));
    WriteFile(dir / "c/2", std::string(300, 'b'));
    WriteFile(dir / "c/3", std::string(700, 'c'));
    WriteFile(dir / "c/4", std::string(1, 'd'));
    // Gives c/4 a copy, so every file of c has one. Still c is contained nowhere, as no single
    // folder has all its contents: b lacks the one-byte file and d lacks the other three. The file
    // "u" without a copy keeps d itself out.
    WriteFile(dir / "d/4", std::string(1, 'd'));
    WriteFile(dir / "d/u", std::string(5, 'u'));
    WFileList session;
    Scan(session, dir.path(), true);
    const FolderRelations relations = FindFolderRelations(session);
    // a lies in b and in c; of b it makes up the larger share.
    EXPECT_EQ((std::vector<std::string>{"a < b 2/3", "b < c 3/4"}), Describe(dir, relations));
    // The lines below index both entries, so the test has to stop here if there are fewer. The
    // shares at stake for a are 1300 of 2000 bytes in b against 1300 of 2001 in c, and 2 of 3
    // files against 2 of 4.
    ASSERT_EQ(2u, relations.contained.size());
    const ContainedFolder& b = relations.contained[0];  // the largest first
    const ContainedFolder& a = relations.contained[1];
    EXPECT_EQ(dir / "a/", a.folder.path);
    EXPECT_EQ(2u, a.folder.files);
    EXPECT_EQ(1300, a.folder.bytes);
    EXPECT_EQ(dir / "b/", a.in.path);
    EXPECT_EQ(3u, a.in.files);
    EXPECT_EQ(2000, a.in.bytes);
    EXPECT_EQ(2u, a.sharedFiles);
    EXPECT_EQ(1300, a.sharedBytes);
    EXPECT_EQ(dir / "b/", b.folder.path);
    EXPECT_EQ(2000, b.folder.bytes);
    EXPECT_EQ(2001, b.in.bytes);
    EXPECT_EQ(2000, b.sharedBytes);
}

// Relations of a scan after its records were changed by mutate.
struct ChangedCase {
    const char* name;
    std::vector<Entry> tree;
    // Runs between the scan and the search for relations. It alters only the session, so the tree
    // on disk no longer matches what the relations are worked out from.
    std::function<void(const TempDir&, WFileList&)> mutate;
    std::vector<std::string> expected;
};

TEST(FolderRelations, RecordsAndSkippedPathsAfterTheScan) {
    // ref/a and b are identical, while "ref/u" has no copy and so keeps ref itself out of every
    // relation. Each change below is read against the plain result "= b ref/a".
    const std::vector<Entry> pair = {{"ref/a/1", "A"}, {"ref/a/2", "B"}, {"ref/u", "U"}, {"b/1", "A"}, {"b/2", "B"}};
    // A set failure text alone is enough to suppress the result: the case that ended early has the
    // same records as the first one, yet expects no relation.
    const std::vector<ChangedCase> cases = {
        {"as scanned", pair, [](const TempDir&, WFileList&) {}, {"= b ref/a"}},
        {"a folder in a reference folder is reported with its reference files",
         pair,
         [](const TempDir& dir, WFileList& s) {
             for (auto& [rel, r] : Records(dir, s)) r->Reference = rel.starts_with("ref/");
         },
         {"= b ref/a(r2)"}},
        {"a file that could not be read",
         pair,
         [](const TempDir& dir, WFileList& s) { s.AddSkipped(dir / "b/3", "Permission denied", false); },
         {"ref/a < b 2/3"}},
        {"a sub-folder that could not be listed",
         pair,
         [](const TempDir& dir, WFileList& s) {
             // The folder is entered among the listed ones with no files of its own, and then as
             // skipped. Its unknown contents weigh as one file without a copy, so the expected
             // line is the same as for an unreadable file.
             s.Result.folderCounts.push_back({dir / "b/locked/"});
             s.AddSkipped(dir / "b/locked", "Permission denied", true);
         },
         {"ref/a < b 2/3"}},
        {"a scan that ended early", pair, [](const TempDir&, WFileList& s) { s.Result.failure = "out of memory"; }, {}},
        {"moved files are no longer in their folder",
         pair,
         [](const TempDir& dir, WFileList& s) {
             const auto r = Records(dir, s);
             // Leaves b with "B" alone, while ref/a still holds "A" and "B". The pair turns from
             // identical into contained, with one of the two files of ref/a shared.
             r.at("b/1")->Moved = true;
         },
         {"b < ref/a 1/2"}},
        {"with every file of a folder moved, its copies have none",
         {{"a/1", "A"}, {"b/1", "A"}, {"c/1", "A"}, {"c/u", "U"}},
         [](const TempDir& dir, WFileList& s) { Records(dir, s).at("a/1")->Moved = true; },
         {"b < c 1/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeTree(dir, c.tree);
        // A new scan for each case is needed because mutate leaves its changes in the session.
        WFileList session;
        Scan(session, dir.path(), true);
        c.mutate(dir, session);
        EXPECT_EQ(c.expected, Describe(dir, FindFolderRelations(session)));
    }
}

TEST(FolderRelations, ListedFoldersCountTheFilesTakenIntoAccount) {
    TempDir dir;
    // Four files count for a: "1", "2", "u" and ".h". The empty file, the second name of "u" and
    // everything in ".git" are left out, and "s/v" belongs to the entry of a/s alone, as counts do
    // not include sub-folders. With 650 bytes a file that makes 2600 for a and 650 for a/s.
    MakeTree(dir, {{"a/1", "A"}, {"a/2", "A"}, {"a/u", "U"}, {"a/empty", ""}, {"a/link", "@a/u"}, {"a/.h", "H"},
                   {"a/.git/x", "X"}, {"a/s/v", "V"}});
    for (const bool readAhead : {true, false}) {
        SCOPED_TRACE(readAhead ? "read-ahead" : "file by file");
        WFileList session;
        Scan(session, dir.path(), readAhead);
        std::map<std::string, std::pair<std::uint32_t, std::int64_t>> counts;
        for (const auto& f : session.Result.folderCounts) counts[Rel(dir, f.prefix)] = {f.files, f.bytes};
        const auto size = [](const char* tag) { return static_cast<std::int64_t>(ContentOf(tag).size()); };
        // The root is listed although it has no files of its own, while "a/.git" must not appear
        // at all.
        const std::map<std::string, std::pair<std::uint32_t, std::int64_t>> expected = {
            {".", {0, 0}}, {"a", {4, 2 * size("A") + size("U") + size("H")}}, {"a/s", {1, size("V")}}};
        EXPECT_EQ(expected, counts);
    }
}

// The check of a folder's files, on the scan of one tree.
struct CheckCase {
    const char* name;
    // Relative to the tree, with or without a final separator; both forms must give the same
    // result.
    std::string folder;
    std::set<std::string> checkedBefore;
    std::set<std::string> moved;
    std::set<std::string> reference;
    std::set<std::string> expected;
};

TEST(FolderCheck, ChecksAFoldersFilesButNeverTheLastCopy) {
    TempDir dir;
    // "ab" is there to catch a plain prefix comparison, in which folder "a" would also take in
    // "ab/1". The two "D" files have no copy outside a, so checking all of a would leave none of
    // that content.
    MakeTree(dir, {{"a/1", "A"}, {"a/2", "B"}, {"a/s/3", "C"}, {"a/twice", "D"}, {"a/twice copy", "D"}, {"b/1", "A"},
                   {"b/2", "B"}, {"b/3", "C"}, {"ab/1", "A"}});
    // Of the two copies in one folder, "a/twice" comes first in its group (time text order).
    SetMTime(dir / "a/twice", LocalStamp(2020, 1, 1, 10, 0, 0));
    // One second later than "a/twice", which decides that "a/twice" is the one that stays and
    // "a/twice copy" the one expected in the results.
    SetMTime(dir / "a/twice copy", LocalStamp(2020, 1, 1, 10, 0, 1));
    // In the row with copies checked elsewhere, b/1 and ab/1 are checked, so a/1 is the last
    // unchecked "A" and stays; likewise a/s/3 once b/3 is checked. a/2 may be returned because b/2
    // is still unchecked. A moved copy does not count as remaining, whereas a reference copy does
    // even when it is marked as checked.
    const std::vector<CheckCase> cases = {
        {"every file of the folder and its sub-folders", "a", {}, {}, {}, {"a/1", "a/2", "a/s/3", "a/twice copy"}},
        {"a folder given with its final separator", "a/", {}, {}, {}, {"a/1", "a/2", "a/s/3", "a/twice copy"}},
        {"a sub-folder", "a/s", {}, {}, {}, {"a/s/3"}},
        {"copies checked elsewhere leave one here",
         "a",
         {"b/1", "ab/1", "b/3"},
         {},
         {},
         {"a/2", "a/twice copy"}},
        {"files already checked are not returned again", "a", {"a/1"}, {}, {}, {"a/2", "a/s/3", "a/twice copy"}},
        {"a moved copy is no copy in place", "a", {}, {"b/2"}, {}, {"a/1", "a/s/3", "a/twice copy"}},
        {"a moved file is not checked", "a", {}, {"a/1"}, {}, {"a/2", "a/s/3", "a/twice copy"}},
        {"files under a reference folder are never checked", "b", {}, {}, {"b/1", "b/2"}, {"b/3"}},
        {"a reference copy stays, whatever its mark", "a", {"b/1", "ab/1"}, {}, {"b/1"}, {"a/1", "a/2", "a/s/3", "a/twice copy"}},
        {"a folder holding no copies", "c", {}, {}, {}, {}},
    };
    WFileList session;
    Scan(session, dir.path(), true);
    const auto records = Records(dir, session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<const WFileItem*> checked;
        for (const auto& [rel, r] : records) {
            // Both flags are assigned for every record, not only set for the listed ones, because
            // all cases share one scan and would otherwise inherit marks from the case before.
            r->Moved = c.moved.count(rel) != 0;
            r->Reference = c.reference.count(rel) != 0;
            if (c.checkedBefore.count(rel)) checked.insert(r);
        }
        // The checked state is not kept in the records; the function learns it only through this
        // callback, which looks the record up by address.
        const auto result = FilesToCheckInFolder(session.FileMap, dir / c.folder,
                                                 [&](const WFileItem& r) { return checked.count(&r) != 0; });
        std::set<std::string> got;
        for (const WFileItem* r : result) got.insert(r->FilePath().substr(dir.path().size() + 1));
        EXPECT_EQ(c.expected, got);
        // Whatever was checked before, one present copy of every group stays unchecked.
        for (const WFileItem* r : result) checked.insert(r);
        for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
            bool stays = false;
            for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) {
                const WFileItem* f = r.Current();
                // A copy remains if it is in place and is either a reference file, whose mark does
                // not matter, or unchecked. The test relies on every case starting with at least
                // one such copy in each group.
                stays = stays || (!f->Moved && (f->Reference || !checked.count(f)));
            }
            EXPECT_TRUE(stays) << g.Current()->ValueAt(0)->FilePath();
        }
        for (const WFileItem* r : result) EXPECT_FALSE(r->Reference || r->Moved) << r->FilePath();
    }
    for (const auto& [rel, r] : records) r->Moved = false;
}

}  // namespace

namespace {

// A random tree held only in memory: folders "/r/", "/r/d1/", ...; each file
// a content number (0: a file without a copy of its own content).
struct MemoryTree {
    std::vector<std::string> folders;      // prefixes; 0 is the root
    std::vector<std::uint32_t> parent;     // of each folder but the root
    std::vector<std::pair<std::uint32_t, std::uint32_t>> files;  // folder, content
};

// Builds 3 to 12 folders including the root, and 2 to 15 files with contents 0 to 4, then adds up
// to two copied sub-trees. So few contents make copies frequent even without those sub-trees.
MemoryTree RandomTree(std::mt19937& rng) {
    MemoryTree t;
    t.folders.push_back("/r/");
    t.parent.push_back(0);
    const int folderCount = 2 + static_cast<int>(rng() % 10);
    for (int i = 0; i < folderCount; ++i) {
        // The parent is drawn from the folders made so far, so every path hangs from the root and
        // no cycle can arise.
        const auto p = static_cast<std::uint32_t>(rng() % t.folders.size());
        t.folders.push_back(t.folders[p] + "d" + std::to_string(i) + "/");
        t.parent.push_back(p);
    }
    const int fileCount = 2 + static_cast<int>(rng() % 14);
    for (int i = 0; i < fileCount; ++i) {
        t.files.emplace_back(static_cast<std::uint32_t>(rng() % t.folders.size()), static_cast<std::uint32_t>(rng() % 5));
    }
    // Copies of whole sub-trees, some with a file more or less.
    const int copies = static_cast<int>(rng() % 3);
    for (int k = 0; k < copies; ++k) {
        // Starts at 1, so the root is never the folder copied.
        const auto src = static_cast<std::uint32_t>(1 + rng() % (t.folders.size() - 1));
        const std::string from = t.folders[src];
        auto dstParent = static_cast<std::uint32_t>(rng() % t.folders.size());
        // A folder cannot be copied into itself or below itself; such a target is replaced by the
        // root. The final separator in the prefixes keeps "/r/d1/" from matching "/r/d10/".
        if (t.folders[dstParent].starts_with(from)) dstParent = 0;
        const std::string to = t.folders[dstParent] + "c" + std::to_string(k) + "/";
        // The loop below appends to the same vector, so its bound is fixed first; the new folders
        // must not be visited as sources.
        const std::size_t before = t.folders.size();
        std::map<std::uint32_t, std::uint32_t> mapped;
        for (std::uint32_t f = 0; f < before; ++f) {
            if (!t.folders[f].starts_with(from)) continue;
            mapped[f] = static_cast<std::uint32_t>(t.folders.size());
            t.folders.push_back(to + t.folders[f].substr(from.size()));
            t.parent.push_back(f == src ? dstParent : 0);
        }
        for (auto& [f, g] : mapped) {
            // The lookup cannot fail: every folder below the source has a parent that also starts
            // with its prefix and was therefore mapped. The copied top folder already has its
            // target as parent.
            if (f != src) t.parent[g] = mapped.at(t.parent[f]);
        }
        const std::size_t fileCountBefore = t.files.size();
        // In about one copy out of three an index is drawn to be left out. It may name a file
        // outside the source, or none, and then the copy is complete. The other value, the count
        // itself, matches no file.
        const std::size_t skip = rng() % 3 == 0 ? rng() % (fileCountBefore + 1) : fileCountBefore;
        for (std::size_t i = 0; i < fileCountBefore; ++i) {
            const auto it = mapped.find(t.files[i].first);
            if (it != mapped.end() && i != skip) t.files.emplace_back(it->second, t.files[i].second);
        }
        // An extra file directly in the copied top folder makes it larger than its source. With
        // content 0 it also has no copy, which rules the folder out as identical or contained.
        if (rng() % 3 == 0) t.files.emplace_back(mapped.at(src), static_cast<std::uint32_t>(rng() % 5));
    }
    return t;
}

}  // namespace

// Every relation reported holds, as worked out by brute force, and every two
// identical folders are either reported together or lie in folders reported as related.
TEST(FolderRelations, AgreeWithBruteForceOnRandomTrees) {
    // The seed is fixed, so a failing round can be run again with the same trees.
    std::mt19937 rng(20261217);
    // Counts the identical sets and the contained folders over all rounds. Both have to exceed 50
    // at the end; otherwise the loops over reported relations could pass with almost nothing to
    // check. No check per round notices a contained folder that goes unreported.
    std::size_t found[2] = {0, 0};
    for (int round = 0; round < 400; ++round) {
        const MemoryTree t = RandomTree(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t n = t.folders.size();
        // Content 0 files are each a content of their own; content c has size 10 * c + 1.
        std::vector<std::uint32_t> content(t.files.size());
        std::map<std::uint32_t, int> uses;
        for (std::size_t i = 0; i < t.files.size(); ++i) {
            // Content 0 becomes 1000 plus the file's index, so no two such files are equal, not
            // even one and its counterpart in a copied sub-tree. A sub-tree with such a file is
            // thus not identical to its copy.
            content[i] = t.files[i].second == 0 ? static_cast<std::uint32_t>(1000 + i) : t.files[i].second;
            ++uses[content[i]];
        }
        // Gives every content its own size: content 3 has 31 bytes, while a single file at index 3
        // has content 1003 and 10 * 3 + 1 + 1 = 32. Mixed-up files therefore show in the byte
        // sums.
        const auto sizeOf = [](std::uint32_t c) { return static_cast<std::int64_t>(10 * (c % 1000) + 1 + c / 1000); };
        GFileMap map;
        map.NullValue = nullptr;
        std::map<std::uint32_t, GFileItemList*> groups;
        std::vector<ScanResult::FolderCount> listed(n);
        for (std::size_t f = 0; f < n; ++f) listed[f].prefix = t.folders[f];
        for (std::size_t i = 0; i < t.files.size(); ++i) {
            const auto [f, c] = std::pair(t.files[i].first, content[i]);
            listed[f].files++;
            listed[f].bytes += sizeOf(c);
            // A file without a copy counts in its folder's listing but gets no record. That gap
            // between listed files and records is what tells that a folder is not made up of
            // copies alone.
            if (uses[c] < 2) continue;
            auto*& g = groups[c];
            if (g == nullptr) {
                g = new GFileItemList();
                g->NullValue = nullptr;
                map.AddKeyValue(std::to_string(c), g);
            }
            auto* r = new WFileItem();
            r->SetFilePath(t.folders[f] + "f" + std::to_string(i));
            r->Size = sizeOf(c);
            g->AddKeyValue("t", r);
        }
        // Brute force: each folder's contents (sub-folders included) and whether each has a copy.
        const auto inside = [&](std::size_t f, std::size_t a) { return t.folders[f].starts_with(t.folders[a]); };
        // Multisets keep repeated contents apart: a folder with "A" twice is not equal to one with
        // "A" once, just as in the table of cases above.
        std::vector<std::multiset<std::uint32_t>> contents(n);
        std::vector<bool> whole(n, true);
        for (std::size_t f = 0; f < n; ++f) {
            for (std::size_t i = 0; i < t.files.size(); ++i) {
                if (!inside(t.files[i].first, f)) continue;
                contents[f].insert(content[i]);
                whole[f] = whole[f] && uses[content[i]] >= 2;
            }
            // Without this an empty folder would pass as whole, as no file speaks against it, and
            // all empty folders would count as identical.
            whole[f] = whole[f] && !contents[f].empty();
        }
        std::map<std::string, std::size_t> index;
        for (std::size_t f = 0; f < n; ++f) index[t.folders[f]] = f;

        const FolderRelations rel = FindFolderRelations(map, listed);
        found[0] += rel.identical.size();
        found[1] += rel.contained.size();
        // -1 stands for no relation. Set and folder numbers start at 0, so it cannot be mistaken
        // for one.
        std::vector<int> setOf(n, -1);
        std::vector<int> containedIn(n, -1);
        for (std::size_t s = 0; s < rel.identical.size(); ++s) {
            const auto& folders = rel.identical[s].folders;
            ASSERT_GE(folders.size(), 2u);
            for (const auto& a : folders) {
                const std::size_t fa = index.at(a.path);
                setOf[fa] = static_cast<int>(s);
                EXPECT_TRUE(whole[fa]) << a.path;
                EXPECT_EQ(contents[fa].size(), a.files);
                for (const auto& b : folders) {
                    const std::size_t fb = index.at(b.path);
                    EXPECT_EQ(contents[fa], contents[fb]) << a.path << " " << b.path;
                    if (fa != fb) {
                        // A folder and its sub-folder can hold the same files, as when p has
                        // nothing but p/s. They are one set of files seen twice, not two copies,
                        // and must not share a set.
                        EXPECT_FALSE(inside(fa, fb)) << a.path << " in " << b.path;
                    }
                }
            }
        }
        for (const auto& c : rel.contained) {
            const std::size_t x = index.at(c.folder.path), y = index.at(c.in.path);
            containedIn[x] = static_cast<int>(y);
            EXPECT_TRUE(whole[x]) << c.folder.path;
            EXPECT_FALSE(inside(x, y) || inside(y, x)) << c.folder.path << " " << c.in.path;
            std::uint32_t shared = 0;
            std::int64_t sharedBytes = 0;
            // Counted over the files of y, repeats included: if y has a content twice and x once,
            // both files of y are shared.
            for (std::uint32_t k : contents[y]) {
                if (contents[x].count(k)) {
                    ++shared;
                    sharedBytes += sizeOf(k);
                }
            }
            // Only presence is asked for, not number, so x may hold a content more often than y
            // does.
            for (std::uint32_t k : contents[x]) EXPECT_TRUE(contents[y].count(k)) << c.folder.path << " " << c.in.path;
            EXPECT_EQ(shared, c.sharedFiles);
            EXPECT_EQ(sharedBytes, c.sharedBytes);
            EXPECT_NE(contents[x], contents[y]) << "identical, reported as contained";
        }
        // Two identical folders are reported together, or told by a relation of folders above them.
        const auto told = [&](std::size_t a, std::size_t b) {
            for (std::size_t p = 0; p < n; ++p) {
                // p runs over a itself and the folders above it, as inside is also true for a
                // folder and itself; q does the same for b. A folder above both, with p equal to
                // q, says nothing about the pair and is passed over.
                if (!inside(a, p)) continue;
                for (std::size_t q = 0; q < n; ++q) {
                    if (!inside(b, q) || p == q) continue;
                    // The test for 0 or more is needed because two folders without a set both have
                    // -1 and would look like members of the same one.
                    if ((setOf[p] >= 0 && setOf[p] == setOf[q]) || containedIn[p] == static_cast<int>(q) ||
                        containedIn[q] == static_cast<int>(p)) {
                        return true;
                    }
                }
            }
            return false;
        };
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = a + 1; b < n; ++b) {
                // Testing whole for a alone is enough, since equal contents make it the same for
                // b. Nested pairs are left out because they are never reported as a relation.
                if (!whole[a] || contents[a] != contents[b] || inside(a, b) || inside(b, a)) continue;
                // A folder holding nothing but one identical to b stands for it.
                bool wrapped = false;
                for (std::size_t w = 0; w < n; ++w) {
                    // With p/s/1 and q/1 of the same content, p encloses p/s but not q and has
                    // equal contents, so the pair p/s and q is excused. The pair p and q is not,
                    // and must still be told.
                    if (w != a && w != b && contents[w] == contents[a] && ((inside(a, w) && !inside(b, w)) || (inside(b, w) && !inside(a, w)))) wrapped = true;
                }
                if (!wrapped) {
                    EXPECT_TRUE(told(a, b)) << t.folders[a] << " = " << t.folders[b];
                }
            }
        }
    }
    // The trees hold relations of both kinds.
    EXPECT_GT(found[0], 50u);
    EXPECT_GT(found[1], 50u);
}
