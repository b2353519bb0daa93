// The digest cache: a real SQLite file in a temporary folder, read by the
// read-ahead of later scans.  What it spares is counted in bytes read; what it
// must never do is make files equal that are not, or miss a change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/DigestCache.h"
#include "core/FileList.h"
#include "core/HelperThreads.h"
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
    std::string note;  // the cache's
    std::int64_t dropped = 0;
};

// The read-ahead over the named files, with the cache at path (kept afterwards);
// afterListing (when given) runs between the listing and the reading.  The
// scan begins clockAhead after now (a scan that began later), with options.
// The cache must stay usable unless mayBeLeftOut.
Read ReadWithCache(const TempDir& dir, const std::vector<std::string>& names, const std::string& cachePath,
                   const std::function<void()>& afterListing = {}, const DigestCache::Options& options = Immediate(),
                   std::int64_t clockAhead = 0, bool mayBeLeftOut = false) {
    // Stamps change within the clock's granularity: let the files' stamps fall before the scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto cache = DigestCache::Open(cachePath, platform::StampNow() + clockAhead, options);
    EXPECT_TRUE(mayBeLeftOut || cache->Usable()) << cache->Note();
    const ListedTree tree = ListFiles(dir, names, true);
    if (afterListing) afterListing();
    Read out;
    {
        Matcher ahead(tree, 2, {}, cache.get());
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::unique_ptr<Matcher::Digest> d;
            out.outcomes.push_back(ahead.Take(i, &d));
            out.contents.push_back(d ? d->content : 0);
            out.hashes.push_back(d ? d->Hash() : "");
        }
        out.bytes = ahead.BytesRead();
    }
    cache->Finish();
    EXPECT_TRUE(mayBeLeftOut || cache->Usable()) << cache->Note();
    out.note = cache->Note();
    out.dropped = cache->Dropped();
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

// The groups a read found: per file, 0 for no copy, else the number of its
// group in the order groups are first met.
std::vector<int> GroupsOf(const Read& r) {
    std::vector<int> out;
    std::vector<std::uint64_t> seen;
    for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
        if (r.outcomes[i] != O::Hashed) {
            out.push_back(0);
            continue;
        }
        auto at = std::find(seen.begin(), seen.end(), r.contents[i]);
        if (at == seen.end()) at = seen.insert(seen.end(), r.contents[i]);
        out.push_back(static_cast<int>(at - seen.begin()) + 1);
    }
    return out;
}

// Runs sql on the cache file at path (no scan has it open).  flipped(blob)
// gives the blob with the lowest bit of its last byte flipped.
void AlterCache(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const auto flipped = [](sqlite3_context* context, int, sqlite3_value** args) {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(args[0]));
        std::string blob(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
        if (!blob.empty()) blob.back() = static_cast<char>(blob.back() ^ 1);
        sqlite3_result_blob(context, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    };
    ASSERT_EQ(sqlite3_create_function(db, "flipped", 1, SQLITE_UTF8, nullptr, flipped, nullptr, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string InodeOf(const std::string& path) {
    platform::FileInfo info;
    EXPECT_TRUE(platform::Fs().Stat(path, info));
    return std::to_string(static_cast<std::int64_t>(info.identity.index));
}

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
    EXPECT_LE(ReadWithCache(dir, {"p1", "p2"}, cachePath).bytes, 2 * size + 2 * Matcher::kEdge);  // p2's ends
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
    EXPECT_EQ(joined.bytes, 2 * size);  // one file of each tag, whole
    EXPECT_EQ(ReadWithCache(dir, {"p1", "p2", "p3"}, cachePath).bytes, 0);
}

// A tagged copy rewritten (same size) after the listing saw it: a rescan
// trusts the listing, so the pair is still given as the listing found it (no
// byte read), but nothing is kept for the new state: the next scan sees the
// change, also where the last-write time was put back (the change time moved).
TEST(DigestCache, TaggedFileChangedAfterTheListingIsComparedByTheNextScan) {
    for (const bool putBack : {false, true}) {
        SCOPED_TRACE(putBack ? "write time put back" : "write time moved");
        TempDir dir;
        const auto [p, q] = MiddleDiffers(5, 300 * 1024);
        WriteFile(dir / "p1", p);
        WriteFile(dir / "p2", p);
        const std::string cachePath = dir / "digests.sqlite";
        ReadWithCache(dir, {"p1", "p2"}, cachePath);
        ASSERT_EQ(ReadWithCache(dir, {"p1", "p2"}, cachePath).bytes, 0);

        const std::int64_t written = WriteTimeOf(dir / "p2");
        const Read during = ReadWithCache(dir, {"p1", "p2"}, cachePath, [&] {
            WriteFile(dir / "p2", q);
            if (putBack) {
                SetWriteTime(dir / "p2", written);
                EXPECT_EQ(WriteTimeOf(dir / "p2"), written);
            }
        });
        EXPECT_EQ(GroupsOf(during), (std::vector{1, 1}));
        EXPECT_EQ(during.bytes, 0);
        const Read after = ReadWithCache(dir, {"p1", "p2"}, cachePath);
        EXPECT_EQ(after.outcomes, (std::vector{O::Unique, O::Unique}));
        EXPECT_GT(after.bytes, 0);
    }
}

// Many pairs of small copies, each pair of one kept tag: a rescan takes them
// from the cache (forming their records on several threads, many files at a
// time) instead of opening them, and publishes the class (large enough to
// share) on several threads too.  A copy rewritten since (its last-write time
// put back) is compared with its pair and parts from it, a copy removed since
// is unreadable and leaves its pair without a copy; every other pair stays.
TEST(DigestCache, ManyTaggedCopiesAreTakenFromTheCacheNotOpened) {
    TempDir dir;
    constexpr std::size_t kPairs = Matcher::kFilesPerThread / 2 + 8;
    constexpr std::size_t kSize = 512;
    std::mt19937 rng(17);
    std::vector<std::string> names, contents;
    for (std::size_t k = 0; k < 2 * kPairs; ++k) {
        names.push_back("f" + std::to_string(1000 + k));
        contents.push_back(k % 2 == 0 ? RandomBytes(rng, kSize) : contents.back());
        WriteFile(dir / names.back(), contents.back());
    }
    const std::string cachePath = dir / "digests.sqlite";
    std::vector<int> pairs;
    for (std::size_t k = 0; k < 2 * kPairs; ++k) pairs.push_back(static_cast<int>(k / 2) + 1);
    ASSERT_EQ(GroupsOf(ReadWithCache(dir, names, cachePath)), pairs);
    const Read warm = ReadWithCache(dir, names, cachePath);
    EXPECT_EQ(GroupsOf(warm), pairs);
    EXPECT_EQ(warm.bytes, 0);

    const std::size_t rewritten = 301, removed = 451;
    const std::int64_t written = WriteTimeOf(dir / names[rewritten]);
    WriteFile(dir / names[rewritten], RandomBytes(rng, kSize));
    SetWriteTime(dir / names[rewritten], written);
    ASSERT_EQ(unlink((dir / names[removed]).c_str()), 0);
    const Read after = ReadWithCache(dir, names, cachePath);
    std::vector<int> want;
    for (std::size_t k = 0, group = 0; k < 2 * kPairs; ++k) {
        const std::size_t pair = k / 2;
        if (pair == rewritten / 2 || pair == removed / 2) want.push_back(0);
        else want.push_back(static_cast<int>(k % 2 == 0 ? ++group : group));
    }
    EXPECT_EQ(GroupsOf(after), want);
    EXPECT_EQ(after.outcomes[removed], O::Unreadable);
    EXPECT_EQ(after.outcomes[rewritten - 1], O::Unique);
    EXPECT_EQ(after.outcomes[rewritten], O::Unique);
    EXPECT_GT(after.bytes, 0);  // the rewritten copy was compared with its pair
}

// A folder and its copy, its small files of one size read in several slices:
// the pairs compared within their slices are groups on the first scan with
// the cache too, and a rescan takes them from the cache without reading.
TEST(DigestCache, PairsSettledInTheirSlicesAreKeptAndTakenAgain) {
    TempDir dir;
    constexpr std::size_t kSize = Matcher::kEdge;  // a slice holds kInMemory / kEdge files
    constexpr std::size_t kPairs = Matcher::kInMemory / kSize;
    std::mt19937 rng(23);
    std::vector<std::string> names;
    std::vector<int> pairs;
    for (std::size_t k = 0; k < kPairs; ++k) {
        const std::string content = RandomBytes(rng, kSize);
        for (const char* side : {"a", "b"}) {
            names.push_back(side + std::string(1, platform::kNativeSeparator) + std::to_string(k));
            WriteFile(dir / names.back(), content);
            pairs.push_back(static_cast<int>(k) + 1);
        }
    }
    const std::string cachePath = dir / "digests.sqlite";
    const Read cold = ReadWithCache(dir, names, cachePath);
    EXPECT_EQ(GroupsOf(cold), pairs);
    EXPECT_EQ(cold.bytes, static_cast<std::int64_t>(2 * kPairs * kSize));  // each file read once
    const Read warm = ReadWithCache(dir, names, cachePath);
    EXPECT_EQ(GroupsOf(warm), pairs);
    EXPECT_EQ(warm.bytes, 0);
}

// Writes through a shared mapping to a page it already made dirty move
// neither the last-write nor the last-change time until the system has
// written the page out.  Copies scanned ten seconds after such a write (the
// clock of the scan set ahead) are kept in no entry, so that further writes
// through the mapping are seen by the next scan.
TEST(DigestCache, FilesWrittenThroughASharedMappingAreNotTakenFromTheCache) {
    TempDir dir;
    const std::size_t size = 300 * 1024;
    const auto [p, q] = MiddleDiffers(11, size);
    WriteFile(dir / "p1", p);
    WriteFile(dir / "p2", p);
    const std::string cachePath = dir / "digests.sqlite";
    const int fd = open((dir / "p2").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* bytes = static_cast<char*>(mapped);
    bytes[size / 2] = p[size / 2];  // the same byte: the page is dirty now, the times moved

    const std::int64_t later = 10 * kSecond;
    const Read first = ReadWithCache(dir, {"p1", "p2"}, cachePath, {}, DigestCache::Options(), later);
    EXPECT_EQ(first.outcomes, (std::vector{O::Hashed, O::Hashed}));
    bytes[size / 2] = q[size / 2];  // now p2 holds q
    const Read second = ReadWithCache(dir, {"p1", "p2"}, cachePath, {}, DigestCache::Options(), later);
    EXPECT_EQ(second.outcomes, (std::vector{O::Unique, O::Unique}));
    munmap(mapped, size);
    close(fd);
}

// The margin covers twice the time the system's settings let changed pages
// stay unwritten, and never less than a minute; settings that cannot be read
// or make no sense leave Linux's defaults (30 s + 5 s).
TEST(DigestCache, TheMarginCoversTheSystemsWriteBack) {
    struct Settings final : platform::ForwardingFileSystem {
        std::optional<std::string> expire, every;  // nullopt: cannot be opened
        std::unique_ptr<platform::InputFile> OpenRead(const std::string& path) override {
            const std::optional<std::string>* text = path == "/proc/sys/vm/dirty_expire_centisecs"    ? &expire
                                                     : path == "/proc/sys/vm/dirty_writeback_centisecs" ? &every
                                                                                                        : nullptr;
            if (text == nullptr) return target_.OpenRead(path);
            if (!*text) return nullptr;
            WriteFile(dir / "setting", **text);
            return target_.OpenRead(dir / "setting");
        }
        TempDir dir;
    };
    const struct {
        std::optional<std::string> expire, every;
        std::int64_t margin;
    } cases[] = {
        {"3000\n", "500\n", 70 * kSecond},
        {"6000\n", "1500\n", 150 * kSecond},
        {"1000\n", "100\n", 60 * kSecond},  // never under a minute
        {"0\n", "0\n", 60 * kSecond},
        {std::nullopt, "500\n", 70 * kSecond},
        {"30 00\n", "500\n", 70 * kSecond},
        {"-5\n", "500\n", 70 * kSecond},
        {"99999999999999999999\n", "500\n", 2 * (kDay + 5 * kSecond)},  // at most a day each
        {"360000\n", "500\n", 2 * (3600 + 5) * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expire.value_or("(none)") + " " + c.every.value_or("(none)"));
        Settings settings;
        settings.expire = c.expire;
        settings.every = c.every;
        platform::ScopedFileSystem scoped(settings);
        EXPECT_EQ(DigestCache::DefaultTrustMarginNs(), c.margin);
    }
    // This machine's own settings.
    const std::int64_t own = platform::DirtyPageWriteBackNs();
    EXPECT_GE(DigestCache::DefaultTrustMarginNs(), std::max(60 * kSecond, 2 * own));
}

// The entry a scan would keep for a file as it is now, holding only a digest
// (and a tag where given).
void PutDigest(DigestCache& cache, const std::string& path, const std::string& sha1Hex, std::uint64_t tag = 0) {
    platform::FileInfo info;
    ASSERT_TRUE(platform::Fs().Stat(path, info));
    DigestCache::Entry e;
    ASSERT_EQ(sha1Hex.size(), 40u);
    for (std::size_t i = 0; i < 20; ++i) e.digest[i] = static_cast<unsigned char>(std::stoi(sha1Hex.substr(2 * i, 2), nullptr, 16));
    e.hasDigest = true;
    e.hasTag = tag != 0;
    e.tag = tag;
    cache.Put({info.identity, info.size, info.writeStamp, info.changeStamp}, e);
}

std::string Sha1Hex(const std::string& bytes) {
    platform::Sha1 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

// A rescan of a class of a few thousand files that share their first bytes
// puts their kept digests in order by their first bits before the rest: two
// pairs whose digests share their first 22 bits, listed crosswise (a, b, a,
// b), are still two groups.
TEST(DigestCache, DigestsThatShareTheirFirstBitsStayApartInALargeClass) {
    constexpr std::size_t kSize = Matcher::kEdge + 100, kOthers = 1200;
    // Contents alike in their first kEdge bytes, and in the first 22 bits of
    // their digests for a and b (a few thousand tries).
    const auto content = [](std::size_t i) {
        std::string c(kSize, '.');
        const std::string tag = "content " + std::to_string(i);
        c.replace(Matcher::kEdge, tag.size(), tag);
        return c;
    };
    const auto firstBits = [](const std::string& hex) { return std::stoul(hex.substr(0, 6), nullptr, 16) >> 2; };
    std::map<unsigned long, std::size_t> byBits;
    std::string a, b;
    for (std::size_t i = 0; a.empty(); ++i) {
        const std::string c = content(i);
        const auto [at, fresh] = byBits.emplace(firstBits(Sha1Hex(c)), i);
        if (!fresh) {
            a = content(at->second);
            b = c;
        }
    }
    ASSERT_NE(Sha1Hex(a), Sha1Hex(b));
    TempDir dir;
    std::vector<std::string> names;
    std::vector<int> want;
    for (std::size_t k = 0; k < 4 + kOthers; ++k) {
        names.push_back("f" + std::to_string(1000 + k));
        WriteFile(dir / names.back(), k < 4 ? (k % 2 == 0 ? a : b) : content(k << 32));
        want.push_back(k < 4 ? static_cast<int>(k % 2) + 1 : 0);
    }
    const std::string cachePath = dir / "digests.sqlite";
    ASSERT_EQ(GroupsOf(ReadWithCache(dir, names, cachePath)), want);
    const Read warm = ReadWithCache(dir, names, cachePath);
    EXPECT_EQ(GroupsOf(warm), want);
    EXPECT_EQ(warm.bytes, 0);
}

// good.pdf and bad.pdf have one SHA-1, and keep it with the same bytes after
// both (SHA-1 goes block by block): files large enough for the cache stay two
// groups in a cold scan, a warm one, one after each pair had a tag of its own,
// and one whose entries hold the one digest without tags.  (The pair parts in
// its first 4 KiB, so the kept hashes of the first bytes tell it apart before
// the digests do; the rule for equal digests is shown by the next test.)
TEST(DigestCache, LargeCollidingFilesStayTwoGroups) {
    TempDir dir;
    std::mt19937 rng(17);
    const std::string after = RandomBytes(rng, 300 * 1024);
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf") + after;
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf") + after;
    ASSERT_NE(good, bad);
    const std::string digest = Sha1Hex(good);
    ASSERT_EQ(Sha1Hex(bad), digest);
    for (const auto& [name, content] : {std::pair{"g1", good}, {"b1", bad}, {"g2", good}, {"b2", bad}}) {
        WriteFile(dir / name, content);
    }
    const std::vector<std::string> all = {"g1", "b1", "g2", "b2"};
    const std::vector<int> twoGroups = {1, 2, 1, 2};
    const std::string cachePath = dir / "cache/digests.sqlite";
    const Read cold = ReadWithCache(dir, all, cachePath);
    EXPECT_EQ(GroupsOf(cold), twoGroups);
    EXPECT_EQ(cold.hashes, (std::vector<std::string>(4, digest)));
    const Read warm = ReadWithCache(dir, all, cachePath);
    EXPECT_EQ(GroupsOf(warm), twoGroups);
    EXPECT_EQ(warm.bytes, 0);  // each pair by its tag
    // Each pair of one content in a scan of its own, then together: tags of both.
    for (const auto& pair : {std::vector<std::string>{"g1", "g2"}, {"b1", "b2"}}) {
        EXPECT_EQ(GroupsOf(ReadWithCache(dir, pair, dir / "pairs/digests.sqlite")), (std::vector{1, 1}));
    }
    EXPECT_EQ(GroupsOf(ReadWithCache(dir, all, dir / "pairs/digests.sqlite")), twoGroups);
    // Digests kept without tags.
    const std::string untagged = dir / "untagged/digests.sqlite";
    {
        auto cache = DigestCache::Open(untagged, platform::StampNow(), Immediate());
        for (const auto& name : all) PutDigest(*cache, dir / name, digest);
        cache->Finish();
    }
    EXPECT_EQ(GroupsOf(ReadWithCache(dir, all, untagged)), twoGroups);
}

// Equal kept digests prove nothing, whatever the tags: files whose kept
// digests are equal but whose bytes are not (as a SHA-1 collision past the
// first 4 KiB would make; here entries that say so) are compared byte for
// byte where their tags differ or are missing, and stay apart.
TEST(DigestCache, EqualKeptDigestsWithoutOneTagAreComparedByBytes) {
    const std::uint64_t tagP = DigestCache::NewTag(), tagQ = DigestCache::NewTag();
    const struct {
        const char* what;
        std::uint64_t p1, p2, q1;  // kept tags (0: none)
    } cases[] = {
        {"no tags", 0, 0, 0},
        {"copies tagged, the other file not", tagP, tagP, 0},
        {"one copy tagged", tagP, 0, 0},
        {"two tags", tagP, tagP, tagQ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto [p, q] = MiddleDiffers(23, 300 * 1024);  // the ends agree
        for (const auto& [name, content] : {std::pair{"p1", p}, {"q1", q}, {"p2", p}}) WriteFile(dir / name, content);
        const std::string cachePath = dir / "cache/digests.sqlite";
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto cache = DigestCache::Open(cachePath, platform::StampNow(), Immediate());
            const std::string digest = Sha1Hex(p);
            PutDigest(*cache, dir / "p1", digest, c.p1);
            PutDigest(*cache, dir / "q1", digest, c.q1);
            PutDigest(*cache, dir / "p2", digest, c.p2);
            cache->Finish();
        }
        const Read r = ReadWithCache(dir, {"p1", "q1", "p2"}, cachePath);
        EXPECT_EQ(r.outcomes, (std::vector{O::Hashed, O::Unique, O::Hashed}));
        EXPECT_EQ(GroupsOf(r), (std::vector{1, 0, 1}));
    }
}

// Files with one kept digest and no tags, more than are read side by side: the
// batches are compared with one another byte for byte (a batch of files that
// are not copies of the first batch's gets a content of its own).
TEST(DigestCache, EqualKeptDigestsInTwoBatchesAreComparedByBytes) {
    TempDir dir;
    const auto [p, q] = MiddleDiffers(27, static_cast<std::size_t>(Matcher::kChunk));  // kTogether at a time
    std::vector<std::string> names;
    std::vector<int> groups;
    for (std::size_t i = 0; i < 2 * Matcher::kTogether; ++i) {
        const bool first = i < Matcher::kTogether;
        names.push_back((first ? "p" : "q") + std::to_string(i));
        groups.push_back(first ? 1 : 2);
        WriteFile(dir / names.back(), first ? p : q);
    }
    const std::string cachePath = dir / "cache/digests.sqlite";
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto cache = DigestCache::Open(cachePath, platform::StampNow(), Immediate());
        for (const auto& name : names) PutDigest(*cache, dir / name, Sha1Hex(p));
        cache->Finish();
    }
    const std::int64_t batchesBefore = Matcher::SplitBatchesInProcess();
    const Read r = ReadWithCache(dir, names, cachePath);
    EXPECT_EQ(Matcher::SplitBatchesInProcess() - batchesBefore, 2);
    EXPECT_EQ(GroupsOf(r), groups);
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
// Many files looked up at once find what single look-ups find: keys close
// together (read in one pass), far apart (looked up afresh), on several
// devices, with inodes beyond the signed range, with stale stamps, or missing.
TEST(DigestCache, LookingManyUpAtOnceFindsWhatEachLookUpFinds) {
    TempDir dir;
    const std::string path = dir / "digests.sqlite";
    const std::int64_t start = platform::StampNow();
    const auto keyOf = [&](std::uint64_t device, std::uint64_t inode) {
        return DigestCache::Key{{device, inode}, static_cast<std::int64_t>(inode % 977) + 1, start - 10 * kSecond,
                                start - 9 * kSecond};
    };
    std::vector<DigestCache::Key> kept;
    for (std::uint64_t inode = 1; inode <= 300; ++inode) kept.push_back(keyOf(1, inode));
    for (std::uint64_t inode = 1000; inode <= 100000; inode += 1000) kept.push_back(keyOf(1, inode));
    for (std::uint64_t inode : {5ULL, 6ULL, 0x8000000000000005ULL, 0xfffffffffffffff0ULL}) kept.push_back(keyOf(2, inode));
    {
        // Written in many transactions, each at least as large as the one before.
        DigestCache::Options smallBatches = Immediate();
        smallBatches.batch = 16;
        auto cache = DigestCache::Open(path, start, smallBatches);
        for (const auto& k : kept) {
            DigestCache::Entry e;
            e.hasHead = true;
            e.head = k.identity.device * 1000003 + k.identity.index;
            cache->Put(k, e);
        }
        cache->Finish();
        ASSERT_EQ(cache->Written(), static_cast<std::int64_t>(kept.size()));
    }
    std::vector<DigestCache::Key> asked;
    for (std::uint64_t inode = 290; inode <= 320; ++inode) asked.push_back(keyOf(1, inode));      // the end of a run, and past it
    for (std::uint64_t inode = 500; inode <= 100000; inode += 500) asked.push_back(keyOf(1, inode));  // every other one kept
    for (std::uint64_t inode : {6ULL, 7ULL, 0x8000000000000005ULL, 0xfffffffffffffff0ULL}) asked.push_back(keyOf(2, inode));
    asked.push_back(keyOf(3, 6));
    DigestCache::Key stale = keyOf(1, 3);
    stale.changeStamp += 1;
    asked.push_back(stale);
    asked.push_back(keyOf(1, 150));  // asked twice
    asked.push_back(keyOf(1, 150));
    std::mt19937 rng(3);
    std::shuffle(asked.begin(), asked.end(), rng);

    // Looked up on as many threads as there are cores (four at most), and on
    // this thread alone where no other can be started.
    DigestCache::Options severalThreads = Immediate();
    severalThreads.keysPerThread = 40;
    auto cache = DigestCache::Open(path, start + kSecond, severalThreads);
    std::map<std::size_t, std::uint64_t> many;
    std::set<std::thread::id> threads;
    cache->FindAll(asked, [&](std::size_t k, const DigestCache::Entry& e) {
        EXPECT_TRUE(many.emplace(k, e.head).second) << "found twice: " << k;
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads.size(), std::min(platform::UsableCores(), 4u));
    {
        const int before = HelperThreads::SetFailAfter(0);
        std::map<std::size_t, std::uint64_t> alone;
        cache->FindAll(asked, [&](std::size_t k, const DigestCache::Entry& e) { alone.emplace(k, e.head); });
        HelperThreads::SetFailAfter(before);
        EXPECT_EQ(alone, many);
    }
    std::map<std::size_t, std::uint64_t> each;
    for (std::size_t k = 0; k < asked.size(); ++k) {
        DigestCache::Entry e;
        if (cache->Find(asked[k], e)) each.emplace(k, e.head);
    }
    EXPECT_EQ(many, each);
    std::size_t expected = 0;
    for (const auto& k : asked) {
        const bool isKept = std::any_of(kept.begin(), kept.end(), [&](const DigestCache::Key& x) {
            return x.identity == k.identity && x.changeStamp == k.changeStamp;
        });
        expected += isKept ? 1 : 0;
    }
    EXPECT_EQ(many.size(), expected);
    EXPECT_EQ(expected, 11u + 100u + 3u + 2u);
    for (const auto& [k, head] : many) EXPECT_EQ(head, asked[k].identity.device * 1000003 + asked[k].identity.index);

    // A few keys more than one thread takes make a second thread (the cut is rounded up).
    cache.reset();
    DigestCache::Options justOver = Immediate();
    justOver.keysPerThread = asked.size() - 1;
    cache = DigestCache::Open(path, start + kSecond, justOver);
    std::map<std::size_t, std::uint64_t> twoRuns;
    threads.clear();
    cache->FindAll(asked, [&](std::size_t k, const DigestCache::Entry& e) {
        twoRuns.emplace(k, e.head);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads.size(), std::min(platform::UsableCores(), 2u));
    EXPECT_EQ(twoRuns, many);
}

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
    DigestCache::Options margin;
    margin.trustMarginNs = 4 * kSecond;
    {
        auto cache = DigestCache::Open(path, start, margin);
        cache->Put(key, entry);
        // Written, or changed, within the margin before the scan began: not kept.
        cache->Put({{7, 43}, 1000, start - kSecond, start - kSecond}, entry);
        cache->Put({{7, 44}, 1000, start - 10 * kSecond, start - 3 * kSecond}, entry);
        cache->Finish();
        EXPECT_EQ(cache->Written(), 1);
    }
    auto cache = DigestCache::Open(path, start + kSecond, margin);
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

// A cache of an earlier version (without tags; without check values) is
// brought to this one without its entries: they cannot be checked.  It is
// used from then on.
TEST(DigestCache, CacheOfAnEarlierVersionStartsEmpty) {
    const struct {
        int version;
        const char* extraColumns;
        const char* extraValues;
    } cases[] = {{1, "", ""}, {2, ", tag INTEGER", ", 99"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        const std::string path = dir / "digests.sqlite";
        const std::int64_t start = platform::StampNow();
        const DigestCache::Key key{{7, 42}, 1000, start - 100 * kSecond, start - 100 * kSecond};
        AlterCache(path,
                   std::string("CREATE TABLE digests(device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
                               " wstamp INTEGER NOT NULL, cstamp INTEGER NOT NULL, head INTEGER, tail INTEGER, sha1 BLOB,"
                               " seen INTEGER NOT NULL") + c.extraColumns + ", PRIMARY KEY(device, inode)) WITHOUT ROWID;"
                   "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                   "INSERT INTO digests VALUES(7, 42, 1000, " + std::to_string(key.writeStamp) + ", " +
                       std::to_string(key.changeStamp) + ", 11, NULL, NULL, " + std::to_string(start) + c.extraValues + ");"
                   "PRAGMA user_version=" + std::to_string(c.version) + ";");
        auto cache = DigestCache::Open(path, start, Immediate());
        ASSERT_TRUE(cache->Usable()) << cache->Note();
        DigestCache::Entry found;
        EXPECT_FALSE(cache->Find(key, found));
        DigestCache::Entry tagged;
        tagged.hasHead = true;
        tagged.head = 12;
        tagged.hasTag = true;
        tagged.tag = DigestCache::NewTag();
        cache->Put(key, tagged);
        cache->Finish();
        ASSERT_TRUE(cache->Find(key, found));
        EXPECT_TRUE(found.hasHead && found.hasTag);
        EXPECT_EQ(found.head, 12u);
        EXPECT_EQ(found.tag, tagged.tag);
        EXPECT_EQ(cache->Note(), "");
    }
}

// Damage SQLite cannot see (a stored digest, tag, hash or stamp changed, the
// check value gone): the entry is dropped, the file read, and the groups are
// those of a scan without the cache; the note counts what was dropped, and
// the damaged entry is written anew.
TEST(DigestCache, DamagedEntriesAreDroppedAndCounted) {
    TempDir dir;
    const auto [p, q] = MiddleDiffers(21, 300 * 1024);
    for (const auto& [name, content] : {std::pair{"p1", p}, {"p2", p}, {"q1", q}, {"q2", q}}) {
        WriteFile(dir / name, content);
    }
    const std::vector<std::string> all = {"p1", "p2", "q1", "q2"};
    const std::vector<int> groups = {1, 1, 2, 2};
    const std::string p2 = "inode = " + InodeOf(dir / "p2");
    const std::string q1 = "inode = " + InodeOf(dir / "q1");
    const std::string ofP1 = "(SELECT %s FROM digests WHERE inode = " + InodeOf(dir / "p1") + ")";
    const auto fromP1 = [&](const char* column) {
        std::string sql = ofP1;
        sql.replace(sql.find("%s"), 2, column);
        return sql;
    };
    const struct {
        const char* what;
        std::string sql;
        std::int64_t dropped;
    } cases[] = {
        {"a bit of a digest", "UPDATE digests SET sha1 = flipped(sha1) WHERE " + p2, 1},
        {"the digest and tag of a file of other bytes",
         "UPDATE digests SET sha1 = " + fromP1("sha1") + ", tag = " + fromP1("tag") + " WHERE " + q1, 1},
        {"a tag", "UPDATE digests SET tag = tag + 1 WHERE " + p2, 1},
        {"a hash of the first bytes", "UPDATE digests SET head = head + 1 WHERE " + p2, 1},
        {"a stamp", "UPDATE digests SET wstamp = wstamp - 1 WHERE " + p2, 1},
        {"the check values", "UPDATE digests SET chk = NULL", 4},
    };
    const std::string soundPath = dir / "sound/digests.sqlite";
    ReadWithCache(dir, {"p1", "p2"}, soundPath);
    ReadWithCache(dir, {"q1", "q2"}, soundPath);
    ASSERT_EQ(GroupsOf(ReadWithCache(dir, all, soundPath)), groups);
    const std::string sound = ReadFile(soundPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cachePath = dir / (std::string("cache ") + c.what + "/digests.sqlite");
        WriteFile(cachePath, sound);
        AlterCache(cachePath, c.sql);
        const Read damaged = ReadWithCache(dir, all, cachePath);
        EXPECT_EQ(GroupsOf(damaged), groups);
        EXPECT_EQ(damaged.dropped, c.dropped);
        EXPECT_NE(damaged.note.find("The digest cache held " + std::to_string(c.dropped) + " damaged entr"), std::string::npos)
            << damaged.note;
        EXPECT_NE(damaged.note.find(cachePath), std::string::npos) << damaged.note;
        const Read again = ReadWithCache(dir, all, cachePath);
        EXPECT_EQ(GroupsOf(again), groups);
        EXPECT_EQ(again.dropped, 0);
        EXPECT_EQ(again.note, "");
    }
}

// Random bytes of the cache file damaged: whatever SQLite makes of it (an
// error that leaves the cache out, entries it cannot tell are damaged), the
// groups are those of a scan without the cache.
TEST(DigestCache, RandomDamageToTheFileNeverChangesTheGroups) {
    TempDir dir;
    std::mt19937 rng(31);
    std::vector<std::string> names;
    for (int k = 0; k < 12; ++k) {
        const auto [p, q] = MiddleDiffers(40 + static_cast<unsigned>(k), 70 * 1024);
        for (const auto& [suffix, content] : {std::pair{"a", p}, {"b", p}, {"c", q}}) {
            names.push_back(std::to_string(k) + suffix);
            WriteFile(dir / names.back(), content);
        }
    }
    const std::string cachePath = dir / "cache/digests.sqlite";
    const std::vector<int> reference = [&] {
        const ListedTree tree = ListFiles(dir, names);
        Matcher ahead(tree);
        Read r;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::unique_ptr<Matcher::Digest> d;
            r.outcomes.push_back(ahead.Take(i, &d));
            r.contents.push_back(d ? d->content : 0);
        }
        return GroupsOf(r);
    }();
    ReadWithCache(dir, names, cachePath);
    ASSERT_EQ(GroupsOf(ReadWithCache(dir, names, cachePath)), reference);
    const std::string sound = ReadFile(cachePath);
    int droppedSome = 0;
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        std::string damaged = sound;
        // A few bytes past SQLite's file header, each set to a random value.
        for (int k = 0; k < 3; ++k) damaged[100 + rng() % (damaged.size() - 100)] = static_cast<char>(rng());
        std::string why;
        ASSERT_TRUE(DigestCache::Remove(cachePath, why)) << why;
        WriteFile(cachePath, damaged);
        const Read r = ReadWithCache(dir, names, cachePath, {}, Immediate(), 0, true);
        EXPECT_EQ(GroupsOf(r), reference);
        if (r.dropped > 0) ++droppedSome;
    }
    EXPECT_GT(droppedSome, 0);  // the damage reached entries, not only SQLite's own pages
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

    // Sound caches whose header's schema version (four bytes at 60) was damaged.
    for (const auto& [name, byte] : {std::pair{"negative", '\xff'}, {"large", '\x5a'}}) {
        const std::string path = dir / (std::string(name) + "/digests.sqlite");
        DigestCache::Open(path, platform::StampNow(), Immediate());
        std::string bytes = ReadFile(path);
        ASSERT_GT(bytes.size(), 100u);
        bytes[60] = byte;
        WriteFile(path, bytes);
    }

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "locked.sqlite").c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
              SQLITE_OK);

    const struct {
        const char* what;
        std::string path;
        const char* why;  // in the note
    } cases[] = {
        {"damaged", dir / "damaged/digests.sqlite", "(file is not a database)"},
        {"version in the header damaged", dir / "negative/digests.sqlite", "(its header is damaged: schema version -16"},
        {"version in the header too large", dir / "large/digests.sqlite",
         "(schema version 1509949443: written by a later version of the program, or its header is damaged)"},
        {"folder cannot be made", dir / "not-a-folder/Twinsweep/digests.sqlite", "(its folder cannot be created)"},
        {"locked by another", dir / "locked.sqlite", "database is locked"},
    };
    for (const auto& c : cases) {
        WFileList session;
        session.Options.digestCacheFile = c.path;
        session.Options.digestCacheOptions = Immediate();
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
        EXPECT_TRUE(session.Result.failure.empty()) << c.what;
        EXPECT_TRUE(session.Result.cacheNote.starts_with("The digest cache was left out (")) << session.Result.cacheNote;
        EXPECT_NE(session.Result.cacheNote.find(c.why), std::string::npos) << session.Result.cacheNote;
        EXPECT_TRUE(session.Result.cacheNote.ends_with("): " + c.path)) << session.Result.cacheNote;
        EXPECT_EQ(session.Result.cacheNote.find('\n'), std::string::npos) << c.what;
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
