#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

const std::string kHashSuffix = " - creating hash";
const std::string kDuplicate = "====> DUPLICATE FOUND!";

// Everything a scan handed to its events, in order: "status:<text>", "progress:<n>", "finish".
struct ScanRun {
    std::vector<std::string> events;
    bool runningAtFinish = true;
    std::int32_t groupsAtFinish = -1;

    std::vector<std::string> Statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.rfind("status:", 0) == 0) out.push_back(e.substr(7));
        }
        return out;
    }
    // The paths whose hashing was announced, in order.
    std::vector<std::string> HashedPaths() const {
        std::vector<std::string> out;
        for (const auto& s : Statuses()) {
            if (s.size() > kHashSuffix.size() && s.ends_with(kHashSuffix)) out.push_back(s.substr(0, s.size() - kHashSuffix.size()));
        }
        return out;
    }
    // The events of one file: from its progress 0 through its progress 100.
    std::vector<std::string> EventsOf(const std::string& path) const {
        const auto it = std::find(events.begin(), events.end(), "status:" + path + kHashSuffix);
        if (it == events.begin() || it == events.end()) return {};
        const auto end = std::find(it, events.end(), "progress:100");
        if (end == events.end()) return {};
        return {it - 1, end + 1};
    }
    std::string FinalStatus() const {
        const auto s = Statuses();
        return s.empty() ? std::string() : s.back();
    }
};

using EventHook = std::function<void(FLThread&, const std::string&)>;

// Scans input with a fresh self-releasing worker whose events run on this thread.
// hook runs after each event has been recorded.
ScanRun RunScan(WFileList& session, const std::string& input, bool scanSubDirs = true, const EventHook& hook = {},
               bool readAhead = true) {
    LoopSync sync;
    ScanRun run;
    bool finished = false;
    auto* worker = new FLThread(true, sync);
    auto record = [&](std::string e) {
        run.events.push_back(std::move(e));
        if (hook) hook(*worker, run.events.back());
    };
    worker->OnStatus = [&](const std::string& s) { record("status:" + s); };
    worker->OnProgress = [&](std::int32_t p) { record("progress:" + std::to_string(p)); };
    worker->OnTerminate = [&] {
        run.events.push_back("finish");
        run.runningAtFinish = worker->Running;
        run.groupsAtFinish = session.FileMap.Count;
        finished = true;
    };
    worker->ScanSubDirs = scanSubDirs;
    worker->ReadAheadFiles = readAhead;
    session.StartFolder(input);
    worker->Session = &session;
    if (!worker->Start()) {
        ADD_FAILURE() << "worker did not start";
        delete worker;
        return run;
    }
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    return run;
}

// The events of one file as the worker-events table gives them.
std::vector<std::string> FileEvents(const std::string& path, bool usable, bool duplicate) {
    std::vector<std::string> e = {"progress:0", "status:" + path + kHashSuffix, "progress:30", "progress:80"};
    if (usable) {
        e.insert(e.end(), {"progress:80", "progress:90"});
        if (duplicate) e.push_back("status:" + kDuplicate);
    }
    e.push_back("progress:100");
    return e;
}

std::vector<platform::FolderEntry> Listing(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::NativeFileSystem().ListFolder(folder, entries)) << folder;
    return entries;
}

// group -> sorted paths of its records
std::vector<std::vector<std::string>> Groups(const WFileList& session) {
    std::vector<std::vector<std::string>> out;
    for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
        std::vector<std::string> paths;
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) paths.push_back(r.Current()->FilePath);
        std::sort(paths.begin(), paths.end());
        out.push_back(paths);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::multiset<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

// Three equal files, one other and an empty one: the whole event sequence, in the
// order the folder lists them.
TEST(ScanEvents, SequenceFollowsTheListing) {
    TempDir dir;
    const std::map<std::string, std::string> files = {
        {"a1", "same content"}, {"a2", "same content"}, {"a3", "same content"}, {"b", "other"}, {"empty", ""}};
    for (const auto& [name, content] : files) WriteFile(dir / name, content);

    std::vector<std::string> expected = {"status:Searching for files..."};
    std::set<std::string> seen;
    for (const auto& entry : Listing(dir.path())) {
        const std::string& content = files.at(entry.name);
        const bool usable = !content.empty();
        const bool duplicate = usable && !seen.insert(content).second;
        const auto e = FileEvents(dir / entry.name, usable, duplicate);
        expected.insert(expected.end(), e.begin(), e.end());
    }
    expected.insert(expected.end(), {"status:Found 4 files with 2 duplicate(s)", "finish"});

    WFileList session;
    const ScanRun run = RunScan(session, dir.path());
    EXPECT_EQ(run.events, expected);
    // Only a changed text is sent.
    const auto statuses = run.Statuses();
    EXPECT_EQ(std::adjacent_find(statuses.begin(), statuses.end()), statuses.end());
    // The finish event comes after pruning, with Running cleared.
    EXPECT_FALSE(run.runningAtFinish);
    EXPECT_EQ(run.groupsAtFinish, 1);
    EXPECT_EQ(Groups(session), (std::vector<std::vector<std::string>>{{dir / "a1", dir / "a2", dir / "a3"}}));
    EXPECT_EQ(session.CountFiles(), 3);
    EXPECT_EQ(session.CountDuplicates(), 2);
}

// The counts are taken before pruning; pruning keeps only groups of two or more.
TEST(ScanEvents, CountsThenPrunesAcrossFolders) {
    TempDir dir;
    WriteFile(dir / "u1", "unique 1");
    WriteFile(dir / "x/u2", "unique 2");
    WriteFile(dir / "p1", "pair");
    WriteFile(dir / "x/y/p2", "pair");
    WriteFile(dir / "t1", "triple");
    WriteFile(dir / "x/t2", "triple");
    WriteFile(dir / "z/t3", "triple");
    WFileList session;
    const ScanRun run = RunScan(session, dir.path());
    EXPECT_EQ(run.FinalStatus(), "Found 7 files with 3 duplicate(s)");
    EXPECT_EQ(Groups(session), (std::vector<std::vector<std::string>>{{dir / "p1", dir / "x/y/p2"},
                                                                     {dir / "t1", dir / "x/t2", dir / "z/t3"}}));
    EXPECT_EQ(session.CountFiles(), 5);
    EXPECT_EQ(session.CountDuplicates(), 3);
    // Each group sits under its content's digest.
    for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) EXPECT_EQ(r.Current()->Hash.str(), g.CurrentNode->Key);
    }
}

// Depth-first, and sibling folders in the reverse of the order in which they were met.
TEST(ScanOrder, DepthFirstSiblingsReversed) {
    TempDir dir;
    for (const char* rel : {"A/f", "A/A1/f", "A/A2/f", "A/A2/deep/f", "B/f", "C/f", "C/C1/f", "D/f", "f"}) {
        WriteFile(dir / rel, rel);
    }
    std::vector<std::string> expected;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        expected.push_back(folder);
        std::vector<std::string> subs;
        for (const auto& e : Listing(folder)) {
            if (e.kind == platform::EntryKind::Folder) subs.push_back(e.name);
        }
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) visit(folder + "/" + *it);
    };
    visit(dir.path());

    WFileList session;
    const ScanRun run = RunScan(session, dir.path());
    std::vector<std::string> order;
    for (const auto& p : run.HashedPaths()) order.push_back(p.substr(0, p.rfind('/')));
    EXPECT_EQ(order, expected);
}

TEST(ScanOrder, HiddenFoldersAndSubDirs) {
    TempDir dir;
    WriteFile(dir / ".git/config", "git config");
    WriteFile(dir / ".gitignore", "ignore rules");
    WriteFile(dir / ".hidden", "hidden file");
    WriteFile(dir / "sub/s", "in sub");
    WriteFile(dir / "sub/.cache/c", "in hidden sub");
    const struct {
        bool subDirs;
        std::multiset<std::string> hashed;
    } cases[] = {
        {true, {dir / ".gitignore", dir / ".hidden", dir / "sub/s"}},
        {false, {dir / ".gitignore", dir / ".hidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subDirs);
        WFileList session;
        const ScanRun run = RunScan(session, dir.path(), c.subDirs);
        EXPECT_EQ(AsSet(run.HashedPaths()), c.hashed);
        EXPECT_EQ(run.FinalStatus(), "Found " + std::to_string(c.hashed.size()) + " files with 0 duplicate(s)");
    }
}

TEST(ScanOrder, TrailingSeparatorGivesSamePaths) {
    TempDir dir;
    WriteFile(dir / "x", "x");
    WriteFile(dir / "sub/y", "y");
    WFileList plain, withSep;
    const auto a = RunScan(plain, dir.path()).HashedPaths();
    const auto b = RunScan(withSep, dir.path() + "/").HashedPaths();
    EXPECT_EQ(AsSet(a), (std::multiset<std::string>{dir / "x", dir / "sub/y"}));
    EXPECT_EQ(a, b);
}

TEST(ScanEvents, NothingToFind) {
    TempDir dir;
    WriteFile(dir / "empties/e1", "");
    WriteFile(dir / "empties/e2", "");
    ASSERT_EQ(mkdir((dir / "nothing").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> hashed;
    } cases[] = {
        {"missing folder", dir / "missing", {}},
        {"empty folder", dir / "nothing", {}},
        {"only empty files", dir / "empties", {dir / "empties/e1", dir / "empties/e2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WFileList session;
        const ScanRun run = RunScan(session, c.input);
        std::vector<std::string> expected = {"status:Searching for files..."};
        for (const auto& entry : c.hashed.empty() ? std::vector<platform::FolderEntry>{} : Listing(c.input)) {
            const auto e = FileEvents(c.input + "/" + entry.name, false, false);
            expected.insert(expected.end(), e.begin(), e.end());
        }
        expected.insert(expected.end(), {"status:Found 0 files with 0 duplicate(s)", "finish"});
        EXPECT_EQ(run.events, expected);
        EXPECT_EQ(session.FileMap.Count, 0);
    }
}

// Stop from an event handler: the file in progress is left out (a large one
// would hold the Stop up), then the counts so far are reported, the map
// pruned and finish fired.
TEST(ScanStop, LeavesTheFileInProgressOutThenReports) {
    TempDir dir;
    for (int i = 0; i < 10; ++i) WriteFile(dir / ("f" + std::to_string(i)), "same");
    WriteFile(dir / "sub/g", "same");
    for (bool readAhead : {true, false}) {
        SCOPED_TRACE(readAhead);
        int hashStatuses = 0;
        WFileList session;
        const ScanRun run = RunScan(
            session, dir.path(), true,
            [&](FLThread& worker, const std::string& e) {
                if (e.ends_with(kHashSuffix) && ++hashStatuses == 3) worker.Running = false;
            },
            readAhead);
        const auto hashed = run.HashedPaths();
        ASSERT_EQ(hashed.size(), 3u);
        const std::vector<std::string> expectedTail = {"progress:0", "status:" + hashed[2] + kHashSuffix, "progress:30",
                                                       "status:Found 2 files with 1 duplicate(s)", "finish"};
        ASSERT_GE(run.events.size(), expectedTail.size());
        EXPECT_EQ(std::vector<std::string>(run.events.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), run.events.end()),
                  expectedTail);
        EXPECT_FALSE(run.runningAtFinish);
        EXPECT_EQ(Groups(session),
                  (std::vector<std::vector<std::string>>{{std::min(hashed[0], hashed[1]), std::max(hashed[0], hashed[1])}}));
    }
}

TEST(ScanLoad, TenThousandFiles) {
    TempDir dir;
    constexpr int kFolders = 100, kPerFolder = 100, kContents = 100;
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kPerFolder; ++i) {
            WriteFile(dir / ("d" + std::to_string(f) + "/f" + std::to_string(i)), "content " + std::to_string(i % kContents));
        }
    }
    WFileList session;
    const ScanRun run = RunScan(session, dir.path());
    constexpr int kFiles = kFolders * kPerFolder;
    EXPECT_EQ(run.FinalStatus(), "Found 10000 files with 9900 duplicate(s)");
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(), [](const std::string& e) { return e.starts_with("progress:"); }),
              6 * kFiles);
    EXPECT_EQ(run.Statuses().size(), 1u + kFiles + (kFiles - kContents) + 1u);
    EXPECT_EQ(session.FileMap.Count, kContents);
    EXPECT_EQ(session.CountFiles(), kFiles);
}

namespace {

class UnstartableWorker : public FLThread {
public:
    using FLThread::FLThread;

protected:
    bool SpawnThread(std::function<void()>) override { return false; }
};

}  // namespace

TEST(ScanWorker, ThreadThatCannotStart) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    LoopSync sync;
    WFileList session;
    session.StartFolder(dir.path());
    int events = 0;
    auto* worker = new UnstartableWorker(true, sync);
    worker->OnStatus = [&](const std::string&) { ++events; };
    worker->OnProgress = [&](std::int32_t) { ++events; };
    worker->OnTerminate = [&] { ++events; };
    worker->Session = &session;
    EXPECT_FALSE(worker->Start());
    EXPECT_FALSE(worker->Start());
    // No worker is counted as live, nothing ran, and the caller still owns the object.
    FLThread::WaitForReleasedWorkers();
    EXPECT_EQ(events, 0);
    EXPECT_EQ(session.FolderQueue.Count, 1);
    EXPECT_TRUE(worker->Running);
    delete worker;
}

// A worker that does not release itself stays usable after its finish event.
TEST(ScanWorker, KeptWorkerIsOwnedByCaller) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    LoopSync sync;
    WFileList session;
    session.StartFolder(dir.path());
    bool finished = false;
    auto* worker = new FLThread(true, sync);
    worker->FreeOnTerminate = false;
    worker->OnTerminate = [&] { finished = true; };
    worker->Session = &session;
    ASSERT_TRUE(worker->Start());
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    EXPECT_FALSE(worker->Running);
    EXPECT_EQ(worker->StatusText, "Found 1 files with 0 duplicate(s)");
    delete worker;
}

namespace {

// Counts opened files and injects failures for chosen paths.
class FaultyFs : public platform::ForwardingFileSystem {
public:
    std::string unlistable;  // folder that cannot be enumerated
    std::string unopenable;  // file that cannot be opened
    std::string readError;   // file whose read fails
    std::string growing;     // file that grows while it is read
    std::string vanishing;   // file removed right after its folder was listed
    std::map<std::string, int> opened;

    bool ListFolder(const std::string& f, std::vector<platform::FolderEntry>& o) override {
        if (!unlistable.empty() && f.starts_with(unlistable)) return false;
        const bool ok = target_.ListFolder(f, o);
        if (!vanishing.empty() && vanishing.starts_with(f) && vanishing.rfind('/') + 1 == f.size()) unlink(vanishing.c_str());
        return ok;
    }
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        ++opened[p];
        if (p == unopenable) return nullptr;
        auto file = target_.OpenRead(p);
        if (file && (p == readError || p == growing)) return std::make_unique<Faulty>(std::move(file), p, p == growing);
        return file;
    }

private:
    class Faulty : public platform::InputFile {
    public:
        Faulty(std::unique_ptr<platform::InputFile> inner, std::string path, bool grow)
            : inner_(std::move(inner)), path_(std::move(path)), grow_(grow) {}
        std::int64_t Read(void* buf, std::size_t n) override {
            if (!grow_) return -1;
            const auto r = inner_->Read(buf, n);
            if (!grown_) {
                grown_ = true;
                testutil::WriteFile(path_, testutil::ReadFile(path_) + "more");
            }
            return r;
        }
        bool Info(platform::FileInfo& out) override { return inner_->Info(out); }

    private:
        std::unique_ptr<platform::InputFile> inner_;
        std::string path_;
        bool grow_;
        bool grown_ = false;
    };
};

}  // namespace

// Two equal files, one of them made unusable: no group, and the unusable one gets
// the short event sequence (or none when its folder cannot be listed).
TEST(ScanFaults, UnusableFilesAndFoldersAreLeftOut) {
    const struct {
        const char* name;
        std::string FaultyFs::*field;
        bool victimIsFolder;
    } cases[] = {
        {"folder cannot be listed", &FaultyFs::unlistable, true},
        {"file cannot be opened", &FaultyFs::unopenable, false},
        {"read fails", &FaultyFs::readError, false},
        {"file grows while read", &FaultyFs::growing, false},
        {"file vanishes after listing", &FaultyFs::vanishing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "a", "same content");
        WriteFile(dir / "sub/b", "same content");
        FaultyFs faulty;
        faulty.*c.field = c.victimIsFolder ? dir / "sub" : dir / "sub/b";
        WFileList session;
        ScanRun run;
        {
            platform::ScopedFileSystem scoped(faulty);
            run = RunScan(session, dir.path());
        }
        EXPECT_EQ(run.FinalStatus(), "Found 1 files with 0 duplicate(s)");
        EXPECT_EQ(session.FileMap.Count, 0);
        EXPECT_EQ(run.EventsOf(dir / "a"), FileEvents(dir / "a", true, false));
        if (c.victimIsFolder) {
            EXPECT_EQ(AsSet(run.HashedPaths()), std::multiset<std::string>{dir / "a"});
        } else {
            EXPECT_EQ(run.EventsOf(dir / "sub/b"), FileEvents(dir / "sub/b", false, false));
        }
    }
}

// One file on disk reached by several paths is recorded once and read once; a
// real copy is still a duplicate; folder links that lead back end.
TEST(ScanIdentity, SameFileIsNeverItsOwnDuplicate) {
    TempDir dir;
    WriteFile(dir / "a", "content X");
    WriteFile(dir / "copy", "content X");
    WriteFile(dir / "sub/b", "content Y");
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "sym").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "sublink").c_str()), 0);
    ASSERT_EQ(symlink("..", (dir / "sub/loop").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "sub/root").c_str()), 0);

    FaultyFs counting;
    WFileList session;
    ScanRun run;
    {
        platform::ScopedFileSystem scoped(counting);
        run = RunScan(session, dir.path());
    }
    EXPECT_EQ(run.FinalStatus(), "Found 3 files with 1 duplicate(s)");
    ASSERT_EQ(session.FileMap.Count, 1);
    const auto groups = Groups(session);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0], dir / "copy");
    EXPECT_TRUE(groups[0][1] == dir / "a" || groups[0][1] == dir / "hard" || groups[0][1] == dir / "sym") << groups[0][1];

    // a, hard, sym, copy and b through one of its two folders.
    const auto hashed = run.HashedPaths();
    EXPECT_EQ(hashed.size(), 5u);
    EXPECT_EQ(std::count_if(hashed.begin(), hashed.end(), [](const std::string& p) { return p.ends_with("/b"); }), 1);
    // Each file on disk is opened once; later paths to it get the short sequence.
    int opens = 0;
    for (const auto& [path, n] : counting.opened) opens += n;
    EXPECT_EQ(opens, 3);
    int shortSequences = 0;
    for (const char* name : {"a", "hard", "sym"}) {
        if (run.EventsOf(dir / name) == FileEvents(dir / name, false, false)) ++shortSequences;
    }
    EXPECT_EQ(shortSequences, 2);
}

// FIFOs, devices and broken links are not files: skipped without events and without blocking.
TEST(ScanIdentity, NonRegularEntriesAreSkipped) {
    TempDir dir;
    WriteFile(dir / "real", "real");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (dir / "fifolink").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "broken").c_str()), 0);
    WFileList session;
    const ScanRun run = RunScan(session, dir.path());
    std::vector<std::string> expected = {"status:Searching for files..."};
    const auto e = FileEvents(dir / "real", true, false);
    expected.insert(expected.end(), e.begin(), e.end());
    expected.insert(expected.end(), {"status:Found 1 files with 0 duplicate(s)", "finish"});
    EXPECT_EQ(run.events, expected);
}
