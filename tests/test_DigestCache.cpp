// The digest cache: a real SQLite file in a temporary folder, read by the
// read-ahead of later scans.  What it spares is counted in bytes read; what it
// must never do is make files equal that are not, or miss a change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/DigestCache.h"
#include "core/FileList.h"
#include "core/Matcher.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86400 * kSecond;

DigestCache::Options Immediate() {
    DigestCache::Options o;
    o.trustMarginNs = 0;  // test files are written just before they are scanned
    return o;
}



struct Read {
    std::vector<Matcher::Outcome> outcomes;
    std::vector<std::uint64_t> contents;
    std::vector<std::string> hashes;
    std::int64_t bytes = 0;
};

// The read-ahead over the named files, with the cache at path (kept afterwards);
// afterListing (when given) runs between the listing and the reading.
Read ReadWithCache(const TempDir& dir, const std::vector<std::string>& names, const std::string& cachePath,
                   const std::function<void()>& afterListing = {}) {
    // Stamps change within the clock's granularity: let the files' stamps fall before the scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto cache = DigestCache::Open(cachePath, platform::StampNow(), Immediate());
    EXPECT_TRUE(cache->Usable()) << cache->Note();
    const ListedTree tree = ListFiles(dir, names, true);
    if (afterListing) afterListing();
    Read out;
    {
        Matcher ahead(tree, 2, {}, cache.get());
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::unique_ptr<Matcher::Digest> d;
            out.outcomes.push_back(ahead.Take(i, &d));
            out.contents.push_back(d ? d->content : 0);
            out.hashes.push_back(d ? d->hash : "");
        }
        out.bytes = ahead.BytesRead();
    }
    cache->Finish();
    EXPECT_EQ(cache->Note(), "");
    return out;
}

// Sets a file's last-write time (the change time follows the clock).
void SetWriteTime(const std::string& path, std::int64_t stamp) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(stamp / kSecond), static_cast<long>(stamp % kSecond)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t WriteTimeOf(const std::string& path) {
    platform::FileInfo info;
    EXPECT_TRUE(platform::Fs().Stat(path, info));
    return info.writeStamp;
}

using O = Matcher::Outcome;

// Random bytes p, and q: the same but for the middle byte (the ends agree).
std::pair<std::string, std::string> MiddleDiffers(unsigned seed, std::size_t size) {
    std::mt19937 rng(seed);
    std::string p = RandomBytes(rng, size);
    std::string q = p;
    q[size / 2] ^= 1;
    return {p, q};
}

}  // namespace

// Two pairs of copies of one size that agree at both ends, cached by two scans;
// a third scan of one file of each pair needs no byte of them: their kept
// digests differ, so neither can have a copy.  Copies compared equal before
// and unchanged since are not read again either; a new copy is compared once.
TEST(DigestCache, KeptDigestsAndTagsSpareTheReads) {
    TempDir dir;
    const auto [p, q] = MiddleDiffers(3, 600 * 1024);
    for (const auto& [name, content] : {std::pair{"p1", p}, {"p2", p}, {"p3", p}, {"q1", q}, {"q2", q}}) {
        WriteFile(dir / name, content);
    }
    const std::string cachePath = dir / "cache/digests.sqlite";
    const auto size = static_cast<std::int64_t>(p.size());

    const Read cold = ReadWithCache(dir, {"p1", "q1"}, cachePath);
    EXPECT_EQ(cold.outcomes, (std::vector{O::Unique, O::Unique}));
    EXPECT_GT(cold.bytes, 4 * Matcher::kEdge);  // read until they parted
    EXPECT_EQ(ReadWithCache(dir, {"p1", "p2"}, cachePath).bytes, 2 * size + 2 * Matcher::kEdge);  // p2's ends
    ReadWithCache(dir, {"q1", "q2"}, cachePath);

    const Read warm = ReadWithCache(dir, {"p1", "q1"}, cachePath);
    EXPECT_EQ(warm.outcomes, (std::vector{O::Unique, O::Unique}));
    EXPECT_EQ(warm.bytes, 0);
    const Read copies = ReadWithCache(dir, {"p1", "p2", "q1", "q2"}, cachePath);
    EXPECT_EQ(copies.outcomes, (std::vector{O::Hashed, O::Hashed, O::Hashed, O::Hashed}));
    EXPECT_EQ(copies.bytes, 0);
    platform::Sha1 sha;
    sha.Update(p.data(), p.size());
    EXPECT_EQ(copies.hashes[0], sha.HexDigest());
    EXPECT_EQ(copies.hashes[1], copies.hashes[0]);
    EXPECT_EQ(copies.contents[0], copies.contents[1]);
    EXPECT_EQ(copies.contents[2], copies.contents[3]);
    EXPECT_NE(copies.contents[0], copies.contents[2]);

    // p3 compared with p1 alone: p1 leaves p2's tag for p3's.  One comparison
    // (a file of each tag) finds all three equal; then they share one tag.
    ReadWithCache(dir, {"p3", "p1"}, cachePath);
    const Read joined = ReadWithCache(dir, {"p1", "p2", "p3"}, cachePath);
    EXPECT_EQ(joined.outcomes, (std::vector{O::Hashed, O::Hashed, O::Hashed}));
    EXPECT_EQ(joined.contents[0], joined.contents[2]);
    EXPECT_EQ(joined.bytes, 2 * size);
    EXPECT_EQ(ReadWithCache(dir, {"p1", "p2", "p3"}, cachePath).bytes, 0);
}

// A tagged copy rewritten (same size) after the listing saw it: its entry held
// for what was listed, but the file is compared rather than taken from its tag.
TEST(DigestCache, TaggedFileChangedAfterTheListingIsCompared) {
    TempDir dir;
    const auto [p, q] = MiddleDiffers(5, 300 * 1024);
    WriteFile(dir / "p1", p);
    WriteFile(dir / "p2", p);
    const std::string cachePath = dir / "digests.sqlite";
    ReadWithCache(dir, {"p1", "p2"}, cachePath);
    ASSERT_EQ(ReadWithCache(dir, {"p1", "p2"}, cachePath).bytes, 0);

    const Read after = ReadWithCache(dir, {"p1", "p2"}, cachePath, [&] { WriteFile(dir / "p2", q); });
    EXPECT_EQ(after.outcomes, (std::vector{O::Unique, O::Unique}));
    EXPECT_GT(after.bytes, 0);
}

// good.pdf and bad.pdf have one SHA-1: kept digests that are equal prove
// nothing, the files are compared and stay apart.
TEST(DigestCache, EqualKeptDigestsAreComparedByBytes) {
    TempDir dir;
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf");
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf");
    for (const auto& [name, content] : {std::pair{"g1", good}, {"g2", good}, {"b1", bad}, {"b2", bad}}) {
        WriteFile(dir / name, content);
    }
    const std::string cachePath = dir / "digests.sqlite";
    ReadWithCache(dir, {"g1", "g2"}, cachePath);
    ReadWithCache(dir, {"b1", "b2"}, cachePath);
    EXPECT_EQ(ReadWithCache(dir, {"g1", "b1"}, cachePath).outcomes, (std::vector{O::Unique, O::Unique}));
    const Read all = ReadWithCache(dir, {"g1", "b1", "g2", "b2"}, cachePath);
    EXPECT_EQ(all.outcomes, (std::vector{O::Hashed, O::Hashed, O::Hashed, O::Hashed}));
    EXPECT_EQ(all.hashes[0], "d00bbe65d80f6d53d5c15da7c6b4f0a655c5a86a");
    EXPECT_EQ(all.hashes[1], all.hashes[0]);
    EXPECT_EQ(all.contents[0], all.contents[2]);
    EXPECT_EQ(all.contents[1], all.contents[3]);
    EXPECT_NE(all.contents[0], all.contents[1]);
}

// A file rewritten with other bytes of the same size is seen as changed even
// when its last-write time is put back; so is a file replaced under its name.
TEST(DigestCache, ChangesAreSeenWhateverTheWriteTimeSays) {
    const struct {
        const char* how;
        bool replace;  // a new file under the name, else rewritten in place
    } cases[] = {{"rewritten in place", false}, {"replaced", true}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto [p, q] = MiddleDiffers(9, 600 * 1024);
        for (const auto& [name, content] : {std::pair{"p1", p}, {"p2", p}, {"q1", q}, {"q2", q}}) {
            WriteFile(dir / name, content);
        }
        const std::string cachePath = dir / "digests.sqlite";
        ReadWithCache(dir, {"p1", "p2"}, cachePath);
        ReadWithCache(dir, {"q1", "q2"}, cachePath);
        ASSERT_EQ(ReadWithCache(dir, {"p1", "q1"}, cachePath).bytes, 0) << c.how;

        // p1 now holds q's bytes, with its old size and last-write time.
        const std::int64_t written = WriteTimeOf(dir / "p1");
        if (c.replace) {
            WriteFile(dir / "new", q);
            ASSERT_EQ(rename((dir / "new").c_str(), (dir / "p1").c_str()), 0);
        } else {
            WriteFile(dir / "p1", q);
        }
        SetWriteTime(dir / "p1", written);
        ASSERT_EQ(WriteTimeOf(dir / "p1"), written);
        const Read after = ReadWithCache(dir, {"p1", "q1"}, cachePath);
        EXPECT_EQ(after.outcomes, (std::vector{O::Hashed, O::Hashed})) << c.how;
        EXPECT_EQ(after.contents[0], after.contents[1]) << c.how;
    }
}

// What makes an entry invalid, and the margin before the scan's start.
TEST(DigestCache, EntriesHoldOnlyForTheStampsTheyWereWrittenFor) {
    TempDir dir;
    const std::string path = dir / "digests.sqlite";
    const std::int64_t start = platform::StampNow();
    const DigestCache::Key key{{7, 42}, 1000, start - 10 * kSecond, start - 5 * kSecond};
    DigestCache::Entry entry;
    entry.hasHead = true;
    entry.head = 0x8000000000000001ULL;  // above the signed range of SQLite's integers
    entry.hasDigest = true;
    entry.digest.fill(0xab);
    {
        auto cache = DigestCache::Open(path, start);
        cache->Put(key, entry);
        // Changed one second before the scan began: not kept.
        cache->Put({{7, 43}, 1000, start - kSecond, start - kSecond}, entry);
        cache->Finish();
        EXPECT_EQ(cache->Written(), 1);
    }
    auto cache = DigestCache::Open(path, start + kSecond);
    DigestCache::Entry found;
    ASSERT_TRUE(cache->Find(key, found));
    EXPECT_TRUE(found.hasHead && !found.hasTail && found.hasDigest);
    EXPECT_EQ(found.head, entry.head);
    EXPECT_EQ(found.digest, entry.digest);
    EXPECT_FALSE(cache->Find({{7, 43}, 1000, start - kSecond, start - kSecond}, found));
    const DigestCache::Key changed[] = {
        {{7, 42}, 1001, key.writeStamp, key.changeStamp},
        {{7, 42}, 1000, key.writeStamp + 1, key.changeStamp},
        {{7, 42}, 1000, key.writeStamp, key.changeStamp + 1},
        {{8, 42}, 1000, key.writeStamp, key.changeStamp},
    };
    for (const auto& k : changed) EXPECT_FALSE(cache->Find(k, found)) << k.size << " " << k.identity.device;

    // What a later scan learns is added to what was kept for the same stamps.
    DigestCache::Entry tail;
    tail.hasTail = true;
    tail.tail = 5;
    cache->Put(key, tail);
    cache->Finish();
    ASSERT_TRUE(cache->Find(key, found));
    EXPECT_TRUE(found.hasHead && found.hasTail && found.hasDigest);
}

// A cache written before entries had tags keeps its entries and gains tags.
TEST(DigestCache, CacheWithoutTagsIsKeptAndGainsThem) {
    TempDir dir;
    const std::string path = dir / "digests.sqlite";
    const std::int64_t start = platform::StampNow();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string sql =
            "CREATE TABLE digests(device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
            " wstamp INTEGER NOT NULL, cstamp INTEGER NOT NULL, head INTEGER, tail INTEGER, sha1 BLOB,"
            " seen INTEGER NOT NULL, PRIMARY KEY(device, inode)) WITHOUT ROWID;"
            "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
            "INSERT INTO digests VALUES(7, 42, 1000, " + std::to_string(start - 10 * kSecond) + ", " +
            std::to_string(start - 5 * kSecond) + ", 11, NULL, NULL, " + std::to_string(start) + ");"
            "PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const DigestCache::Key key{{7, 42}, 1000, start - 10 * kSecond, start - 5 * kSecond};
    auto cache = DigestCache::Open(path, start);
    ASSERT_TRUE(cache->Usable()) << cache->Note();
    DigestCache::Entry found;
    ASSERT_TRUE(cache->Find(key, found));
    EXPECT_TRUE(found.hasHead && !found.hasTag);
    EXPECT_EQ(found.head, 11u);
    DigestCache::Entry tagged;
    tagged.hasTag = true;
    tagged.tag = DigestCache::NewTag();
    cache->Put(key, tagged);
    cache->Finish();
    ASSERT_TRUE(cache->Find(key, found));
    EXPECT_TRUE(found.hasHead && found.hasTag);
    EXPECT_EQ(found.tag, tagged.tag);
}

// Entries not met for the kept time go, checked at most once per interval.
TEST(DigestCache, UnseenEntriesArePrunedAtMostOnceADay) {
    TempDir dir;
    const std::string path = dir / "digests.sqlite";
    const std::int64_t t0 = platform::StampNow();
    const DigestCache::Key old{{1, 1}, 10, t0 - kDay, t0 - kDay};
    const DigestCache::Key met{{1, 2}, 10, t0 - kDay, t0 - kDay};
    DigestCache::Entry e;
    e.hasHead = true;
    {
        auto cache = DigestCache::Open(path, t0);
        cache->Put(old, e);
        cache->Put(met, e);
        cache->Finish();
    }
    DigestCache::Entry found;
    // 89 days on, met is met again; 91 days on the check is due: only old goes.
    {
        auto cache = DigestCache::Open(path, t0 + 89 * kDay);
        cache->Finish();
        EXPECT_TRUE(cache->Find(met, found));
        cache->Finish();
    }
    {
        auto cache = DigestCache::Open(path, t0 + 91 * kDay);
        cache->Finish();
        EXPECT_FALSE(cache->Find(old, found));
        EXPECT_TRUE(cache->Find(met, found));
    }
    // Pruned at day 91: with a short keep time, not again before day 92.
    DigestCache::Options keepShort;
    keepShort.keepUnseenNs = kDay / 2;
    {
        auto cache = DigestCache::Open(path, t0 + 91 * kDay + kDay / 2 + 1, keepShort);
        cache->Finish();
        EXPECT_TRUE(cache->Find(met, found));
    }
    {
        auto cache = DigestCache::Open(path, t0 + 92 * kDay + 1, keepShort);
        cache->Finish();
        EXPECT_FALSE(cache->Find(met, found));
    }
}

// A cache that cannot be used is left out with one line, and the scan's
// results are those of a scan without it.
TEST(DigestCache, UnusableCacheIsLeftOutAndTheScanGoesOn) {
    TempDir dir;
    WriteFile(dir / "tree/a", "same bytes");
    WriteFile(dir / "tree/b", "same bytes");
    WriteFile(dir / "tree/c", "other byte");
    const std::string garbage(4096, '\x5a');
    WriteFile(dir / "damaged/digests.sqlite", garbage);
    WriteFile(dir / "not-a-folder", "x");

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "locked.sqlite").c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
              SQLITE_OK);

    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"damaged", dir / "damaged/digests.sqlite"},
        {"folder cannot be made", dir / "not-a-folder/Twinsweep/digests.sqlite"},
        {"locked by another", dir / "locked.sqlite"},
    };
    for (const auto& c : cases) {
        WFileList session;
        session.DigestCacheFile = c.path;
        session.DigestCacheOptions = Immediate();
        LoopSync sync;
        bool finished = false;
        auto* worker = new FLThread(true, sync);
        worker->OnTerminate = [&] { finished = true; };
        session.StartFolder(dir / "tree");
        worker->Session = &session;
        ASSERT_TRUE(worker->Start());
        sync.PumpUntil([&] { return finished; });
        FLThread::WaitForReleasedWorkers();
        EXPECT_EQ(session.CountFiles(), 2) << c.what;  // the two copies
        EXPECT_EQ(session.CountDuplicates(), 1) << c.what;
        EXPECT_TRUE(session.ScanFailure.empty()) << c.what;
        EXPECT_NE(session.DigestCacheNote.find("The digest cache was left out"), std::string::npos) << c.what;
        EXPECT_EQ(session.DigestCacheNote.find('\n'), std::string::npos) << c.what;
    }
    EXPECT_EQ(ReadFile(dir / "damaged/digests.sqlite"), garbage);  // left as it was
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
}

// A folder the user may not write to (CI runs as root: the check runs in a
// child with the privileges of nobody).
TEST(DigestCache, ReadOnlyFolderIsLeftOut) {
    TempDir dir;
    const std::string folder = dir / "ro";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        auto cache = DigestCache::Open(folder + "/Twinsweep/digests.sqlite", platform::StampNow());
        _exit(!cache->Usable() && !cache->Note().empty() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DigestCache, EmptyingRemovesTheFiles) {
    TempDir dir;
    const std::string path = dir / "digests.sqlite";
    {
        auto cache = DigestCache::Open(path, platform::StampNow());
        ASSERT_TRUE(cache->Usable()) << cache->Note();
    }
    ASSERT_TRUE(platform::Fs().FileExists(path));
    std::string why;
    EXPECT_TRUE(DigestCache::Remove(path, why)) << why;
    EXPECT_FALSE(platform::Fs().FileExists(path));
    EXPECT_FALSE(platform::Fs().FileExists(path + "-wal"));
    EXPECT_TRUE(DigestCache::Remove(path, why));  // nothing there: nothing to do
}

TEST(DigestCache, DefaultPathFollowsTheCacheHome) {
    const struct {
        std::optional<std::string> xdg;
        std::string expected;
    } cases[] = {
        {std::string("/somewhere/cache/"), "/somewhere/cache/Twinsweep/digests.sqlite"},
        {std::string("relative/cache"), "/home/ann/.cache/Twinsweep/digests.sqlite"},  // never the working folder
        {std::nullopt, "/home/ann/.cache/Twinsweep/digests.sqlite"},
    };
    ScopedEnv home("HOME", "/home/ann");
    for (const auto& c : cases) {
        ScopedEnv env("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(DigestCache::DefaultPath(), c.expected) << c.xdg.value_or("(unset)");
    }
}
