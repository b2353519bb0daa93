#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "core/FolderPrefetch.h"
#include "core/HelperThreads.h"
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

// The events of one file, in order: progress 0; its path followed by
// " - creating hash" as status; progress 30 before it is read and 80 after.  A
// usable file then gives 80 again and 90 as it is filed, and a copy of a file
// met before the duplicate status (a status equal to the last one is not sent
// again).  Progress 100 ends every file.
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
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) paths.push_back(r.Current()->FilePath());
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
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) EXPECT_EQ(r.Current()->Hash(), g.CurrentNode->Key);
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

// Listings made ahead are handed out right whichever way the threads got to
// them: also after one was dropped for a folder queued later and listed again
// (without a budget of entries, kAhead listings are all that may wait).
TEST(ScanOrder, PrefetchedListingsMatchTheFolders) {
    TempDir dir;
    const int wide = FolderPrefetch::kAhead + 8;
    for (int i = 0; i < wide; ++i) {
        const std::string top = dir / ("t" + std::to_string(i));
        WriteFile(top + "/f" + std::to_string(i), "x");
        for (int k = 0; k < 3; ++k) WriteFile(top + "/s" + std::to_string(k) + "/g" + std::to_string(i * 3 + k), "y");
    }
    // The walk's own order: the folder queued last is taken first.
    FolderPrefetch prefetch(2, 0);
    std::vector<std::string> stack;
    for (int i = 0; i < wide; ++i) {
        stack.push_back(dir / ("t" + std::to_string(i)) + "/");
        prefetch.Request(stack.back());
    }
    int taken = 0;
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        std::vector<platform::FolderEntry> entries;
        ASSERT_TRUE(prefetch.Take(folder, entries)) << folder;
        std::vector<std::string> names;
        for (const auto& e : entries) {
            names.push_back(e.name);
            if (e.kind == platform::EntryKind::Folder) {
                stack.push_back(folder + e.name + "/");
                prefetch.Request(stack.back());
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, Names(folder)) << folder;
        ++taken;
    }
    EXPECT_EQ(taken, wide * 4);
}

// The walk does not wait idle for a folder a listing thread is still on: it
// lists the next one meanwhile.  Here the thread's listing cannot end before
// the walk has listed something itself (or, failing that, a few seconds pass).
TEST(ScanOrder, TakerListsAnotherFolderWhileTheThreadListsItsOwn) {
    TempDir dir;
    for (const char* name : {"a/f", "b/g"}) WriteFile(dir / name, "x");
    class HeldFs : public platform::ForwardingFileSystem {
    public:
        std::thread::id taker = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable changed;
        std::string held;  // the folder the listing thread is on
        bool takerListed = false, takerListedWhileHeld = false;

        bool ListFolder(const std::string& f, std::vector<platform::FolderEntry>& o) override {
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() == taker) {
                takerListed = true;
                takerListedWhileHeld = !held.empty();
                changed.notify_all();
            } else {
                held = f;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return takerListed; });
            }
            return target_.ListFolder(f, o);
        }
    } fs;
    platform::ScopedFileSystem scoped(fs);
    FolderPrefetch prefetch(1);
    for (const char* name : {"a/", "b/"}) prefetch.Request(dir / name);
    std::string first;
    {
        std::unique_lock lock(fs.mutex);
        fs.changed.wait(lock, [&] { return !fs.held.empty(); });
        first = fs.held;
    }
    const std::string second = first == dir / "a/" ? dir / "b/" : dir / "a/";
    for (const std::string& folder : {first, second}) {
        std::vector<platform::FolderEntry> entries;
        ASSERT_TRUE(prefetch.Take(folder, entries)) << folder;
        ASSERT_EQ(entries.size(), 1u) << folder;
        EXPECT_EQ(entries[0].name, folder == dir / "a/" ? "f" : "g");
    }
    EXPECT_TRUE(fs.takerListedWhileHeld);
}

// Folders held open for reading never take the descriptors the files being
// read need: with more folders than the open-file limit, every file is read.
TEST(ScanLoad, MoreFoldersThanOpenFiles) {
    TempDir dir;
    const int folders = 1000;
    for (int i = 0; i < folders; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%04d/f", i);
        WriteFile(dir / name, "content " + std::to_string(i % (folders / 2)));
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 700);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    WFileList session;
    RunScan(session, dir.path());
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(session.Result.skipped.empty()) << session.SkippedText() << ": " << session.Result.skipped.front().why;
    EXPECT_EQ(session.CountDuplicates(), folders / 2);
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

// A size class with more files than the read-ahead reads side by side is read
// in batches and matched by bytes.  With one file more than a batch holds, the
// last batch is that file alone, and every copy of it was read in the first.
TEST(ScanLoad, SizeClassLargerThanOneReadBatch) {
    TempDir dir;
    const int kFiles = static_cast<int>(Matcher::kTogether) + 1;  // of kChunk bytes: kTogether at a time
    const int kDuplicates = kFiles - 2;
    std::mt19937 rng(7);
    std::string a = RandomBytes(rng, static_cast<std::size_t>(Matcher::kChunk));
    std::string b = a;
    b[b.size() / 2] ^= 1;  // the ends agree: one class to read
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(dir / ("d" + std::to_string(i % 4) + "/f" + std::to_string(i)), i % 2 == 0 ? a : b);
    }
    WFileList session;
    const std::int64_t batchesBefore = Matcher::SplitBatchesInProcess();
    const ScanRun run = RunScan(session, dir.path());
    EXPECT_EQ(Matcher::SplitBatchesInProcess() - batchesBefore, 2);
    EXPECT_EQ(run.FinalStatus(), "Found " + std::to_string(kFiles) + " files with " + std::to_string(kDuplicates) + " duplicate(s)");
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(), [](const std::string& e) { return e.starts_with("progress:"); }),
              6 * kFiles);
    EXPECT_EQ(run.Statuses().size(), static_cast<std::size_t>(1 + kFiles + kDuplicates + 1));
    std::vector<std::size_t> sizes;
    for (const auto& group : Groups(session)) sizes.push_back(group.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{static_cast<std::size_t>(kFiles / 2), static_cast<std::size_t>(kFiles - kFiles / 2)}));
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

namespace {

// Set once the thread of a SlowToEndWorker has run its thread-local
// destructors, which is after the worker has given up its work.
std::atomic<bool> g_slowThreadEnded{false};

struct SlowThreadExit {
    ~SlowThreadExit() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_slowThreadEnded = true;
    }
};

class SlowToEndWorker : public FLThread {
public:
    using FLThread::FLThread;

protected:
    void Execute() override {
        thread_local SlowThreadExit atExit;
        (void)atExit;
        FLThread::Execute();
    }
};

}  // namespace

// A worker that does not release itself stays usable after its finish event.
// A program may end as soon as WaitForReleasedWorkers returns: the workers'
// threads have ended by then, their own exit included.
TEST(ScanWorker, KeptWorkerIsOwnedByCaller) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    LoopSync sync;
    WFileList session;
    session.StartFolder(dir.path());
    bool finished = false;
    g_slowThreadEnded = false;
    auto* worker = new SlowToEndWorker(true, sync);
    worker->FreeOnTerminate = false;
    worker->OnTerminate = [&] { finished = true; };
    worker->Session = &session;
    ASSERT_TRUE(worker->Start());
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    EXPECT_TRUE(g_slowThreadEnded);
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
    // Files opened after their listing pass through the same faults.
    std::unique_ptr<platform::InputFile> OpenListedFile(const std::string& p, std::int64_t) override { return OpenRead(p); }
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
    ASSERT_EQ(groups.size(), 1u);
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
    FifoWatchdog watch({dir / "fifo"});
    const ScanRun run = RunScan(session, dir.path());
    EXPECT_FALSE(watch.Fired()) << "the scan blocked on a FIFO";
    std::vector<std::string> expected = {"status:Searching for files..."};
    const auto e = FileEvents(dir / "real", true, false);
    expected.insert(expected.end(), e.begin(), e.end());
    expected.insert(expected.end(), {"status:Found 1 files with 0 duplicate(s)", "finish"});
    EXPECT_EQ(run.events, expected);
}

namespace {

// Slows reads, listings or openings down and counts what was started after
// the scan was stopped.  stopAfter: the read (or listing) after which the
// worker is stopped, from the thread that does it.
class SlowFs : public platform::ForwardingFileSystem {
public:
    enum class Slow { Reads, Listings, Openings };
    SlowFs(Slow slow, int stopAfter, std::chrono::milliseconds delay) : slow_(slow), stopAfter_(stopAfter), delay_(delay) {}

    std::atomic<FLThread*> worker{nullptr};
    std::atomic<int> started{0}, startedAfterStop{0}, opensAfterStop{0};
    std::atomic<bool> stopped{false};

    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        if (stopped) ++opensAfterStop;
        if (slow_ == Slow::Openings) Tick();
        auto file = target_.OpenRead(p);
        if (!file || slow_ != Slow::Reads) return file;
        return std::make_unique<SlowFile>(std::move(file), *this);
    }
    bool ListFolder(const std::string& f, std::vector<platform::FolderEntry>& o) override {
        if (slow_ == Slow::Listings) Tick();
        return target_.ListFolder(f, o);
    }

private:
    void Tick() {
        if (stopped) ++startedAfterStop;
        std::this_thread::sleep_for(delay_);
        if (++started == stopAfter_) {
            stopped = true;
            worker.load()->Running = false;
        }
    }
    class SlowFile : public platform::InputFile {
    public:
        SlowFile(std::unique_ptr<platform::InputFile> inner, SlowFs& fs) : inner_(std::move(inner)), fs_(fs) {}
        std::int64_t Read(void* buf, std::size_t n) override {
            fs_.Tick();
            return inner_->Read(buf, n);
        }
        bool Info(platform::FileInfo& out) override { return inner_->Info(out); }
        bool Seek(std::int64_t offset) override { return inner_->Seek(offset); }

    private:
        std::unique_ptr<platform::InputFile> inner_;
        SlowFs& fs_;
    };
    Slow slow_;
    int stopAfter_;
    std::chrono::milliseconds delay_;
};

// Threads that may each have started one read just before they saw the stop:
// the reading threads and the worker.
int ReadersAtMost() { return static_cast<int>(std::clamp(platform::UsableCores(), 1u, 4u)) + 1; }

}  // namespace

// On slow storage (every read 100 ms) a Stop is answered within a read: in
// the read-ahead's batches of one large class, in the worker's own reading,
// and in the plain scan's reading of one large file.  Counted in reads
// started after the Stop, not in time.
TEST(ScanStop, SlowReadsStopWithinOneReadPerThread) {
    TempDir dir;
    const std::string big(1 << 20, 'x');  // four chunks
    for (int i = 0; i < 12; ++i) WriteFile(dir / ("same/f" + std::to_string(i)), big);
    WriteFile(dir / "one/large", std::string(4 << 20, 'y'));
    const struct {
        const char* name;
        std::string folder;
        bool readAhead;
        int stopAfter;
    } cases[] = {
        {"read-ahead, large class", dir / "same", true, 8},
        {"read-ahead, first reads", dir / "same", true, 1},
        {"plain scan, one large file", dir / "one", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowFs slow(SlowFs::Slow::Reads, c.stopAfter, std::chrono::milliseconds(100));
        WFileList session;
        ScanRun run;
        {
            platform::ScopedFileSystem scoped(slow);
            run = RunScan(
                session, c.folder, true, [&](FLThread& worker, const std::string&) { slow.worker = &worker; }, c.readAhead);
        }
        ASSERT_TRUE(slow.stopped);
        EXPECT_LE(slow.startedAfterStop, c.readAhead ? ReadersAtMost() : 1);
        EXPECT_EQ(run.FinalStatus(), "Found 0 files with 0 duplicate(s)");
        EXPECT_EQ(run.events.back(), "finish");
        EXPECT_TRUE(session.Result.skipped.empty());  // a stopped read is no unreadable file
    }
}

// A Stop during the walk ends it within a listing per thread, and nothing
// listed is read.
TEST(ScanStop, SlowListingStopsTheWalkWithoutReading) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) WriteFile(dir / ("d" + std::to_string(i) + "/f"), "same");
    SlowFs slow(SlowFs::Slow::Listings, 3, std::chrono::milliseconds(100));
    WFileList session;
    ScanRun run;
    {
        platform::ScopedFileSystem scoped(slow);
        run = RunScan(session, dir.path(), true, [&](FLThread& worker, const std::string&) { slow.worker = &worker; });
    }
    ASSERT_TRUE(slow.stopped);
    EXPECT_LE(slow.startedAfterStop, ReadersAtMost());
    EXPECT_EQ(slow.opensAfterStop, 0);
    EXPECT_TRUE(run.HashedPaths().empty());
    EXPECT_EQ(run.FinalStatus(), "Found 0 files with 0 duplicate(s)");
}

namespace {

// The activity texts of a whole scan of folder through fs.
std::vector<std::string> ActivityOf(const std::string& folder, platform::FileSystem& fs) {
    LoopSync sync;
    WFileList session;
    std::vector<std::string> activity;
    bool finished = false;
    auto* worker = new FLThread(true, sync);
    worker->OnActivity = [&](const std::string& text) { activity.push_back(text); };
    worker->OnTerminate = [&] { finished = true; };
    session.StartFolder(folder);
    worker->Session = &session;
    platform::ScopedFileSystem scoped(fs);
    if (!worker->Start()) {
        ADD_FAILURE() << "the worker did not start";
        delete worker;
        return activity;
    }
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    return activity;
}

}  // namespace

// The whole scan's advance, a few times a second: files listed during the
// walk, then files and bytes done of all listed.
TEST(ScanActivity, ListingThenReadingIsReported) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) WriteFile(dir / ("d" + std::to_string(i % 6) + "/f" + std::to_string(i)), std::string(100 + i, 'a'));
    SlowFs slow(SlowFs::Slow::Openings, -1, std::chrono::milliseconds(100));
    const std::vector<std::string> activity = ActivityOf(dir.path(), slow);
    ASSERT_FALSE(activity.empty());
    for (const auto& text : activity) {
        EXPECT_TRUE(text.starts_with("Reading ") && text.find(" of 30 files, ") != std::string::npos && text.ends_with(" of 3.4 KB"))
            << text;
    }
    // Every file is opened once, 100 ms each: the walk is quick, the reading is not.
    EXPECT_GE(activity.size(), 2u);
}

TEST(ScanActivity, WalkReportsFilesListedSoFar) {
    TempDir dir;
    for (int i = 0; i < 8; ++i) WriteFile(dir / ("d" + std::to_string(i) + "/f"), "x");
    SlowFs slow(SlowFs::Slow::Listings, -1, std::chrono::milliseconds(80));
    const std::vector<std::string> activity = ActivityOf(dir.path(), slow);
    ASSERT_FALSE(activity.empty());
    EXPECT_TRUE(activity.front().starts_with("Listing folders: ") && activity.front().ends_with(" files so far")) << activity.front();
}

namespace {

// Throws from chosen calls, on whichever thread makes them.
class ThrowingFs : public platform::ForwardingFileSystem {
public:
    std::string listThrows, openThrows, statThrows;
    bool ListFolder(const std::string& f, std::vector<platform::FolderEntry>& o) override {
        if (f == listThrows) throw std::runtime_error("listing exploded");
        return target_.ListFolder(f, o);
    }
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        if (p == openThrows) throw std::runtime_error("opening exploded");
        return target_.OpenRead(p);
    }
    bool Stat(const std::string& p, platform::FileInfo& o) override {
        if (p == statThrows) throw std::runtime_error("stat exploded");
        return target_.Stat(p, o);
    }
};

}  // namespace

// Nothing a helper or the file system throws ends the program: a folder or
// file whose call threw counts as unreadable, and an error that reaches the
// worker ends the scan as a Stop would, with the reason.
TEST(ScanFaults, ExceptionsNeverEndTheProgram) {
    for (bool readAhead : {true, false}) {
        SCOPED_TRACE(readAhead);
        TempDir dir;
        for (const char* name : {"a/1", "a/2", "b/1", "b/2", "c/1", "c/2"}) WriteFile(dir / name, std::string(5000, 'z'));
        ThrowingFs throwing;
        throwing.listThrows = dir / "b/";
        throwing.openThrows = dir / "c/2";
        WFileList session;
        ScanRun run;
        {
            platform::ScopedFileSystem scoped(throwing);
            run = RunScan(session, dir.path(), true, {}, readAhead);
        }
        EXPECT_EQ(run.FinalStatus(), "Found 3 files with 2 duplicate(s)");
        ASSERT_EQ(session.Result.skipped.size(), 2u);
        EXPECT_EQ(session.SkippedText(), "1 folder and 1 file could not be read");
        for (const auto& s : session.Result.skipped) {
            EXPECT_EQ(s.why, s.folder ? "listing exploded" : "opening exploded") << s.path;
            EXPECT_EQ(s.path, s.folder ? dir / "b" : dir / "c/2");
        }

        throwing.statThrows = dir / "c";
        WFileList failed;
        {
            platform::ScopedFileSystem scoped(throwing);
            run = RunScan(failed, dir.path(), true, {}, readAhead);
        }
        EXPECT_EQ(run.events.back(), "finish");
        EXPECT_TRUE(run.FinalStatus().starts_with("Found ")) << run.FinalStatus();
        EXPECT_EQ(failed.Result.failure, "stat exploded");
        EXPECT_TRUE(failed.SkippedText().ends_with("The scan ended early: stat exploded")) << failed.SkippedText();
    }
}

// Without the helper threads (none, or fewer than asked for, can be created)
// the scan does their work itself and gives the same result, also where a
// helper would finish the digest cache (each scan writes a cache of its own).
TEST(ScanFaults, HelperThreadsThatCannotStartChangeNothing) {
    TempDir dir, caches;
    for (int i = 0; i < 40; ++i) WriteFile(dir / ("d" + std::to_string(i % 5) + "/f" + std::to_string(i)), std::string(3000 + i % 4, 'q'));
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with a digest cache" : "without a digest cache");
        int scans = 0;
        const auto useCache = [&](WFileList& session) {
            if (cached) session.Options.digestCacheFile = caches / ("cache" + std::to_string(scans++));
        };
        WFileList reference;
        useCache(reference);
        const ScanRun expected = RunScan(reference, dir.path());
        if (cached) {
            ASSERT_FALSE(ReadFile(reference.Options.digestCacheFile).empty()) << "no cache was written";
        }
        for (int allowed : {0, 1, 2}) {
            SCOPED_TRACE(allowed);
            const int previous = HelperThreads::SetFailAfter(allowed);
            WFileList session;
            useCache(session);
            const ScanRun run = RunScan(session, dir.path());
            HelperThreads::SetFailAfter(previous);
            EXPECT_EQ(run.events, expected.events);
            EXPECT_EQ(Groups(session), Groups(reference));
            EXPECT_EQ(session.Result.cacheNote, reference.Result.cacheNote);
            if (cached) {
                EXPECT_EQ(ReadFile(session.Options.digestCacheFile).size(), ReadFile(reference.Options.digestCacheFile).size());
            }
        }
    }
}

// The one line the memo shows about what could not be read.
TEST(ScanFaults, SkippedText) {
    const struct {
        int folders, files;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "1 folder could not be read"},
        {0, 1, "1 file could not be read"},
        {3, 12, "3 folders and 12 files could not be read"},
        {2, 1, "2 folders and 1 file could not be read"},
    };
    for (const auto& c : cases) {
        WFileList session;
        session.StartFolder("/nowhere-at-all");
        for (int i = 0; i < c.folders; ++i) session.AddSkipped("/f" + std::to_string(i), "Permission denied", true);
        for (int i = 0; i < c.files; ++i) session.AddSkipped("/g" + std::to_string(i), "Input/output error", false);
        EXPECT_EQ(session.SkippedText(), c.text);
    }
    // An input folder that cannot be read is named.
    WFileList session;
    session.StartFolder("/in");
    session.AddSkipped("/in", "Permission denied", true);
    EXPECT_EQ(session.SkippedText(), "The input folder /in could not be read: Permission denied");
}

// The trash folder of the settings and the desktop's trash, inside the
// scanned tree, are not entered (and not counted as unreadable); a trash
// folder chosen as the input folder is scanned.
TEST(ScanTrash, TrashFoldersAreNotScanned) {
    TempDir dir;
    WriteFile(dir / "photo", "picture");
    WriteFile(dir / "trash/home/photo", "picture");  // moved out by an earlier Delete Checked
    WriteFile(dir / "trash/home/other", "picture");
    WriteFile(dir / "share/Trash/files/photo", "picture");
    WriteFile(dir / "share/kept", "picture");
    ScopedEnv data("XDG_DATA_HOME", dir / "share");
    WFileList session;
    session.SetTrashFolder(dir / "trash");
    ScanRun run = RunScan(session, dir.path());
    EXPECT_EQ(AsSet(run.HashedPaths()), (std::multiset<std::string>{dir / "photo", dir / "share/kept"}));
    EXPECT_TRUE(session.Result.skipped.empty());

    WFileList inTrash;
    inTrash.SetTrashFolder(dir / "trash");
    run = RunScan(inTrash, dir / "trash");
    EXPECT_EQ(run.FinalStatus(), "Found 2 files with 1 duplicate(s)");
}

namespace {

// Makes the folders of rel (relative, '/'-separated) one at a time below
// base, so that the whole path may be longer than the system takes at once.
int OpenDeep(const std::string& base, const std::string& rel, bool create) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::size_t start = 0;
    while (fd >= 0 && start < rel.size()) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string part = rel.substr(start, end - start);
        if (create) mkdirat(fd, part.c_str(), 0755);
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        start = end + 1;
    }
    return fd;
}

void WriteDeep(const std::string& base, const std::string& rel, const std::string& name, const std::string& content) {
    const int dirFd = OpenDeep(base, rel, true);
    ASSERT_GE(dirFd, 0);
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    close(dirFd);
}

// Removes everything below the folder open as fd (the temporary folder's own
// removal goes by whole paths).
void RemoveBelow(int fd) {
    DIR* d = fdopendir(fd);
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            RemoveBelow(sub);
            unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

}  // namespace

// Files whose full path is longer than the system takes in one call are
// listed, read and grouped like any other; moving one out fails cleanly and
// leaves it where it is.
TEST(ScanDeep, PathsLongerThanTheSystemLimit) {
    TempDir dir;
    std::string rel;
    for (int i = 0; i < 20; ++i) rel += (i ? "/" : "") + std::string(240, static_cast<char>('a' + i));
    ASSERT_GT(dir.path().size() + rel.size(), static_cast<std::size_t>(PATH_MAX));
    const std::string content(70000, 'd');
    WriteDeep(dir.path(), rel, "deep1", content);
    WriteDeep(dir.path(), rel, "deep2", content);
    WriteFile(dir / "top", content);
    const std::string deep1 = dir / (rel + "/deep1");
    for (bool readAhead : {true, false}) {
        SCOPED_TRACE(readAhead);
        WFileList session;
        const ScanRun run = RunScan(session, dir.path(), true, {}, readAhead);
        EXPECT_EQ(run.FinalStatus(), "Found 3 files with 2 duplicate(s)");
        EXPECT_EQ(Groups(session), (std::vector<std::vector<std::string>>{{deep1, dir / (rel + "/deep2"), dir / "top"}}));
        EXPECT_TRUE(session.Result.skipped.empty());
    }
    TempDir trash;
    WFileItem record(deep1, trash.path());
    ASSERT_TRUE(record.Valid);
    EXPECT_FALSE(record.MoveToTrash());
    EXPECT_TRUE(platform::Fs().FileExists(deep1));
    RemoveBelow(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
}
