// The scan that reads ahead only what can tell copies apart must give exactly
// what reading every file in turn gives: the same events in the same order,
// the same groups and records, the same counts.  Compared on generated trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "core/Matcher.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

struct Outcome {
    std::vector<std::string> events;
    std::vector<std::string> records;  // every record of the pruned map, in map and group order
    std::int32_t files = 0, duplicates = 0;
    std::int32_t groups = 0;
    std::vector<std::set<std::string>> groupContents;  // per group: the contents of its files
    std::vector<std::string> skipped;                  // "path|why", in the order met
    std::string cacheNote;
};

Outcome Scan(const std::string& input, bool readAhead, std::size_t stopAfter = 0, const std::string& cache = {}) {
    LoopSync sync;
    WFileList session;
    session.Options.digestCacheFile = cache;
    session.Options.digestCacheOptions.trustMarginNs = 0;  // the files are written just before
    Outcome out;
    bool finished = false;
    std::size_t started = 0;
    auto* worker = new FLThread(true, sync);
    worker->ReadAheadFiles = readAhead;
    worker->OnStatus = [&](const std::string& s) {
        out.events.push_back("status:" + s);
        if (stopAfter > 0 && s.ends_with(" - creating hash") && ++started == stopAfter) worker->Running = false;
    };
    worker->OnProgress = [&](std::int32_t p) { out.events.push_back("progress:" + std::to_string(p)); };
    worker->OnTerminate = [&] { finished = true; };
    session.StartFolder(input);
    worker->Session = &session;
    EXPECT_TRUE(worker->Start());
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    for (auto g = session.FileMap.GetEnumerator(); g.MoveNext();) {
        out.groupContents.emplace_back();
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) {
            const WFileItem* rec = r.Current();
            out.groupContents.back().insert(ReadFile(rec->FilePath()));
            out.records.push_back(rec->Hash() + "|" + rec->ToString() + "|" + std::string(rec->FileName()) + "|" + rec->MovedPath() +
                                  "|" + rec->MovedFolder() + "|" + (rec->Valid ? "valid" : "invalid"));
        }
    }
    out.groups = session.FileMap.Count;
    for (const auto& sk : session.Result.skipped) out.skipped.push_back(sk.path + "|" + sk.why);
    out.files = session.CountFiles();
    out.duplicates = session.CountDuplicates();
    out.cacheNote = session.Result.cacheNote;
    return out;
}



// A tree with the cases that matter to the read-ahead: equal sizes that differ
// only at the end, only in the middle or after a shared first 4 KiB, large
// files, empty files, hard links, links to files, hidden folders, nesting.
void MakeTree(const std::string& root, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<std::string> folders = {"", "a/", "a/b/", "c/", ".hidden/", "c/d/e/"};
    auto folder = [&] { return root + "/" + folders[rng() % folders.size()]; };
    int n = 0;
    auto name = [&] { return "f" + std::to_string(n++) + (rng() % 3 == 0 ? " copy.txt" : ".bin"); };
    for (int i = 0; i < 12; ++i) {
        const std::size_t size = std::vector<std::size_t>{1, 100, 4095, 4096, 4097, 70000, 300000}[rng() % 7];
        std::string base = RandomBytes(rng, size);
        const int copies = 1 + static_cast<int>(rng() % 3);
        for (int c = 0; c < copies; ++c) WriteFile(folder() + name(), base);
        // Same size, one byte different: last, middle, or just past the first 4 KiB.
        for (std::size_t at : {size - 1, size / 2, std::min<std::size_t>(size - 1, 4096)}) {
            if (rng() % 2 == 0) continue;
            std::string other = base;
            other[at] = static_cast<char>(other[at] ^ 0x5a);
            WriteFile(folder() + name(), other);
        }
    }
    for (int i = 0; i < 4; ++i) WriteFile(folder() + name(), "");
    for (int i = 0; i < 6; ++i) WriteFile(folder() + name(), RandomBytes(rng, 1 + rng() % 9000));
    const std::string linked = root + "/a/linked.bin";
    WriteFile(linked, RandomBytes(rng, 5000));
    ASSERT_EQ(link(linked.c_str(), (root + "/c/hardlink.bin").c_str()), 0);
    ASSERT_EQ(symlink(linked.c_str(), (root + "/symlink.bin").c_str()), 0);
    WriteFile(root + "/c/copy of linked.bin", ReadFile(linked));
}

// The regular files under root (links left out), in name order.
std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ScanDifferential, ReadAheadGivesTheSameScanAsReadingEverything) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        TempDir dir;
        MakeTree(dir.path(), seed);
        const Outcome plain = Scan(dir.path(), false);
        const Outcome fast = Scan(dir.path(), true);
        ASSERT_GT(plain.duplicates, 0) << seed;
        EXPECT_EQ(fast.events, plain.events) << "seed " << seed;
        EXPECT_EQ(fast.records, plain.records) << "seed " << seed;
        EXPECT_EQ(fast.files, plain.files);
        EXPECT_EQ(fast.duplicates, plain.duplicates);
        EXPECT_EQ(fast.skipped, plain.skipped);
    }
}

#ifdef TWINSWEEP_DIGEST_CACHE
// With the digest cache cold, warm, partly stale or damaged, the scan is the
// one that reads every file in turn.
TEST(ScanDifferential, DigestCacheChangesNothingButTheReading) {
    for (unsigned seed : {1u, 2u, 3u}) {
        TempDir dir;
        const std::string root = dir / "tree";
        MakeTree(root, seed);
        // The collision pair too: equal kept digests must still be compared.
        WriteFile(root + "/a/good.pdf", ReadFile(TWINSWEEP_TEST_DATA "/good.pdf"));
        WriteFile(root + "/c/bad.pdf", ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf"));
        WriteFile(root + "/bad copy.pdf", ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf"));
        const std::string cache = dir / "cache/digests.sqlite";
        const auto same = [&](const Outcome& got, const Outcome& want, const char* when) {
            EXPECT_EQ(got.events, want.events) << when << ", seed " << seed;
            EXPECT_EQ(got.records, want.records) << when << ", seed " << seed;
            EXPECT_EQ(got.skipped, want.skipped) << when << ", seed " << seed;
            EXPECT_EQ(got.cacheNote, "") << when;
        };
        // File stamps move on a coarse clock: let each step fall on a later tick.
        const auto tick = [] { usleep(20000); };
        tick();
        const Outcome plain = Scan(root, false);
        same(Scan(root, true, 0, cache), plain, "cold");
        tick();
        same(Scan(root, true, 0, cache), plain, "warm");

        // Some files get other bytes of the same size with their old write
        // time, some are replaced by new files, some only touched.
        std::vector<std::string> files;
        for (const auto& path : ListTree(root)) {
            platform::FileInfo info;
            if (platform::Fs().Stat(path, info) && info.size > 0 && path.find("link") == std::string::npos) files.push_back(path);
        }
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < files.size(); i += 3) {
            const std::string& path = files[i];
            platform::FileInfo before;
            ASSERT_TRUE(platform::Fs().Stat(path, before));
            // Bytes of another file of the same size where there is one (a new copy), else changed bytes.
            std::string content = ReadFile(path);
            const auto other = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
                platform::FileInfo o;
                return f != path && platform::Fs().Stat(f, o) && o.size == before.size && ReadFile(f) != content;
            });
            content = other != files.end() ? ReadFile(*other) : (content[0] = static_cast<char>(content[0] ^ 1), content);
            switch (rng() % 3) {
                case 0: {  // rewritten in place, write time put back
                    WriteFile(path, content);
                    const timespec times[2] = {{0, UTIME_OMIT},
                                               {static_cast<time_t>(before.writeStamp / 1000000000),
                                                static_cast<long>(before.writeStamp % 1000000000)}};
                    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                    break;
                }
                case 1:  // a new file under the name
                    WriteFile(path + ".new", content);
                    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
                    break;
                default:  // only touched
                    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
                    break;
            }
        }
        tick();
        const Outcome changed = Scan(root, false);
        same(Scan(root, true, 0, cache), changed, "stale");
        tick();
        same(Scan(root, true, 0, cache), changed, "warm again");

        WriteFile(cache, std::string(8192, '\x17'));
        const Outcome damaged = Scan(root, true, 0, cache);
        EXPECT_EQ(damaged.events, changed.events);
        EXPECT_EQ(damaged.records, changed.records);
        EXPECT_NE(damaged.cacheNote, "");
    }
}
#endif

TEST(ScanDifferential, StoppedScansAgreeToo) {
    TempDir dir;
    MakeTree(dir.path(), 11);
    for (std::size_t stopAfter : {1u, 7u, 20u}) {
        const Outcome plain = Scan(dir.path(), false, stopAfter);
        const Outcome fast = Scan(dir.path(), true, stopAfter);
        EXPECT_EQ(fast.events, plain.events) << "stop after " << stopAfter;
        EXPECT_EQ(fast.records, plain.records) << "stop after " << stopAfter;
    }
}

TEST(ScanDifferential, ReadsOnlyWhatCanTellFilesApart) {
    TempDir dir;
    std::mt19937 rng(7);
    const std::string big = RandomBytes(rng, 1 << 20);
    WriteFile(dir / "big1", big);
    WriteFile(dir / "big2", big);
    std::string other = big;
    other[100] = 'x';  // differs in the first 4 KiB: read no further
    WriteFile(dir / "big3", other);
    WriteFile(dir / "alone", RandomBytes(rng, 3 << 20));  // no file of its size: never read
    const ListedTree tree = ListFiles(dir, {"big1", "big2", "big3", "alone"});
    Matcher ahead(tree);
    std::unique_ptr<Matcher::Digest> d0, d1;
    EXPECT_EQ(ahead.Take(0, &d0), Matcher::Outcome::Hashed);
    EXPECT_EQ(ahead.Take(1, &d1), Matcher::Outcome::Hashed);
    EXPECT_EQ(ahead.Take(2), Matcher::Outcome::Unique);
    EXPECT_EQ(ahead.Take(3), Matcher::Outcome::Unique);
    ASSERT_TRUE(d0 != nullptr && d1 != nullptr);
    EXPECT_EQ(d0->Hash(), d1->Hash());
    // At most three first blocks, two last blocks, two whole files.
    EXPECT_LE(ahead.BytesRead(), 3 * Matcher::kEdge + 2 * Matcher::kEdge + 2 * (1 << 20));
}

// Files of one size that agree at both ends are read side by side: copies get
// the digest of their shared bytes, and a file that parts from the others
// (even in a later batch of files read together) gets the digest of its own.
TEST(ScanDifferential, FilesReadTogetherGetTheirOwnDigests) {
    TempDir dir;
    std::mt19937 rng(11);
    const std::string base = RandomBytes(rng, 700 * 1024);  // three chunks
    const auto variant = [&](std::size_t at, char c) {
        std::string s = base;
        s[at] = c;
        return s;
    };
    const struct {
        const char* name;
        std::string content;
        Matcher::Outcome outcome;
    } files[] = {
        {"f0", base, Matcher::Outcome::Hashed},
        {"f1", base, Matcher::Outcome::Hashed},
        {"f2", base, Matcher::Outcome::Hashed},
        {"f3", base, Matcher::Outcome::Hashed},
        {"f4", base, Matcher::Outcome::Hashed},
        {"g0", variant(300 * 1024, 'A'), Matcher::Outcome::Hashed},  // parts in the second chunk
        {"g1", variant(300 * 1024, 'A'), Matcher::Outcome::Hashed},
        {"h0", variant(600 * 1024, 'B'), Matcher::Outcome::Unique},  // parts in the third chunk
        {"h1", variant(300 * 1024, 'C'), Matcher::Outcome::Unique},  // read in the second batch
        {"f5", base, Matcher::Outcome::Hashed},
        {"f6", base, Matcher::Outcome::Hashed},
    };
    static_assert(std::size(files) > Matcher::kTogether);
    std::vector<std::string> names;
    for (const auto& f : files) {
        WriteFile(dir / f.name, f.content);
        names.push_back(f.name);
    }
    const ListedTree tree = ListFiles(dir, names);
    Matcher ahead(tree);
    for (std::size_t i = 0; i < std::size(files); ++i) {
        std::unique_ptr<Matcher::Digest> d;
        ASSERT_EQ(ahead.Take(i, &d), files[i].outcome) << files[i].name;
        if (files[i].outcome != Matcher::Outcome::Hashed) continue;
        ASSERT_TRUE(d != nullptr) << files[i].name;
        platform::Sha1 sha;
        sha.Update(files[i].content.data(), files[i].content.size());
        EXPECT_EQ(d->Hash(), sha.HexDigest()) << files[i].name;
        EXPECT_EQ(d->info.size, static_cast<std::int64_t>(base.size())) << files[i].name;
    }
    // Both ends of every file, then every file once in full; the copies of the
    // second batch share their digest with those of the first, so one file of
    // each is compared once more, byte for byte.
    EXPECT_LE(ahead.BytesRead(),
              static_cast<std::int64_t>(std::size(files) * (2 * Matcher::kEdge + base.size()) + 2 * base.size()));
}

// Two different files with the same SHA-1 (tests/data) are never grouped,
// and copies of each make two groups under the one digest, in both scans.
TEST(ScanDifferential, ContentNotDigestMakesAGroup) {
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf");
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf");
    ASSERT_NE(good, bad);
    const struct {
        std::vector<std::pair<std::string, std::string>> files;
        int groups;  // of two files each
    } cases[] = {
        {{{"a.pdf", good}, {"b.pdf", bad}}, 0},
        {{{"a.pdf", good}, {"a copy.pdf", good}, {"b.pdf", bad}, {"b copy.pdf", bad}}, 2},
        {{{"b.pdf", bad}, {"a.pdf", good}, {"sub/b.pdf", bad}}, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, content] : c.files) WriteFile(dir / name, content);
        const Outcome plain = Scan(dir.path(), false);
        const Outcome fast = Scan(dir.path(), true);
        EXPECT_EQ(fast.events, plain.events);
        EXPECT_EQ(fast.records, plain.records);
        EXPECT_EQ(plain.events.back(), "status:Found " + std::to_string(c.files.size()) + " files with " +
                                           std::to_string(c.groups) + " duplicate(s)");
        EXPECT_EQ(plain.groups, c.groups);
        EXPECT_EQ(plain.records.size(), 2u * static_cast<std::size_t>(c.groups));
        // Each group holds the files of one content.
        for (std::size_t g = 0; g < plain.groupContents.size(); ++g) EXPECT_EQ(plain.groupContents[g].size(), 1u) << g;
    }
}

// A size class with more files than are read side by side is read in
// batches; copies met in two batches are compared byte for byte and get one
// content, and colliding files (one SHA-1, the same bytes appended to both)
// get their own.  (Files that collide part within their first 4 KiB, so they
// are never in one batch: the rule for digests met in two batches is shown
// with kept digests, in the digest cache's tests.)
TEST(ScanDifferential, BatchesAreMatchedByBytesNotDigest) {
    TempDir dir;
    std::mt19937 rng(29);
    const std::string after = RandomBytes(rng, static_cast<std::size_t>(Matcher::kChunk));
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf") + after;
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf") + after;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < Matcher::kTogether; ++i) names.push_back("good" + std::to_string(100 + i));
    names.insert(names.end(), {"x-bad1", "x-bad2", "x-good"});  // x-good: in the second batch of the goods
    for (const auto& n : names) WriteFile(dir / n, n.find("bad") != std::string::npos ? bad : good);
    const ListedTree tree = ListFiles(dir, names);
    Matcher ahead(tree);
    std::vector<std::uint64_t> content;
    platform::Sha1 sha;
    sha.Update(good.data(), good.size());
    const std::string digest = sha.HexDigest();
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<Matcher::Digest> d;
        ASSERT_EQ(ahead.Take(i, &d), Matcher::Outcome::Hashed) << names[i];
        ASSERT_TRUE(d != nullptr) << names[i];
        EXPECT_EQ(d->Hash(), digest) << names[i];
        content.push_back(d->content);
    }
    EXPECT_EQ(ahead.Counters().batches, 2);
    const std::uint64_t goodContent = content[0], badContent = content[names.size() - 3];
    EXPECT_NE(goodContent, badContent);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(content[i], names[i].find("bad") != std::string::npos ? badContent : goodContent) << names[i];
    }
}

// Two files of one size that agree at both ends: reading stops where they part.
TEST(ScanDifferential, FilesThatPartAreReadNoFurther) {
    TempDir dir;
    std::mt19937 rng(5);
    const std::string a = RandomBytes(rng, 1 << 20);
    std::string b = a;
    b[300 * 1024] ^= 1;  // in the second chunk
    WriteFile(dir / "a", a);
    WriteFile(dir / "b", b);
    const ListedTree tree = ListFiles(dir, {"a", "b"});
    Matcher ahead(tree);
    EXPECT_EQ(ahead.Take(0), Matcher::Outcome::Unique);
    EXPECT_EQ(ahead.Take(1), Matcher::Outcome::Unique);
    EXPECT_LE(ahead.BytesRead(), 2 * 2 * Matcher::kEdge + 2 * 2 * Matcher::kChunk);
}

// Files under 64 KiB are told apart by their first 4 KiB and compared whole
// in memory: copies get the SHA-1 of their bytes and one content number, a
// file that parts from the others at any byte is Unique, and each file is
// read once (one whose first 4 KiB match another's: twice).  Copies too many
// to hold at once are read side by side instead.
TEST(ScanDifferential, SmallFilesAreComparedWholeInMemory) {
    std::mt19937 rng(13);
    const auto flip = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x5a);
        return s;
    };
    const std::string tiny = RandomBytes(rng, 100), mid = RandomBytes(rng, 5000), wide = RandomBytes(rng, 60 * 1024);
    struct File {
        std::string content;
        int group;  // -1: no copy
    };
    std::vector<File> many;
    for (int i = 0; i < 70; ++i) many.push_back({wide, 0});  // 4.2 MB
    many.push_back({flip(wide, 30000), -1});
    const struct {
        const char* name;
        std::vector<File> files;
        std::int64_t mostRead;  // bytes; -1: not checked
    } cases[] = {
        {"whole at once",
         {{tiny, 0}, {tiny, 0}, {flip(tiny, 99), -1}, {flip(tiny, 0), 1}, {flip(tiny, 0), 1}, {tiny, 0}},
         6 * 100},
        {"first 4 KiB, then whole", {{mid, 0}, {flip(mid, 4500), -1}, {mid, 0}, {flip(mid, 10), -1}}, 4 * Matcher::kEdge + 3 * 5000},
        {"too many copies to hold", many, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            names.push_back("f" + std::to_string(i));
            WriteFile(dir / names.back(), c.files[i].content);
        }
        const ListedTree tree = ListFiles(dir, names);
        Matcher ahead(tree);
        std::map<int, std::uint64_t> contentOf;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::unique_ptr<Matcher::Digest> d;
            const int group = c.files[i].group;
            ASSERT_EQ(ahead.Take(i, &d), group < 0 ? Matcher::Outcome::Unique : Matcher::Outcome::Hashed);
            if (group < 0) continue;
            ASSERT_TRUE(d != nullptr);
            platform::Sha1 sha;
            sha.Update(c.files[i].content.data(), c.files[i].content.size());
            EXPECT_EQ(d->Hash(), sha.HexDigest());
            EXPECT_EQ(d->info.size, static_cast<std::int64_t>(c.files[i].content.size()));
            EXPECT_EQ(contentOf.emplace(group, d->content).first->second, d->content);
        }
        std::set<std::uint64_t> distinct;
        for (const auto& [group, content] : contentOf) distinct.insert(content);
        EXPECT_EQ(distinct.size(), contentOf.size());
        if (c.mostRead >= 0) {
            EXPECT_LE(ahead.BytesRead(), c.mostRead);
        }
    }
}

// A small file that changed, or went, between the listing and the reading is
// not taken for a copy of what it was.
TEST(ScanDifferential, SmallFileChangedAfterTheListingIsNoCopy) {
    TempDir dir;
    const std::string same(100, 's');
    for (const char* name : {"a", "b", "shrunk", "grown", "gone"}) WriteFile(dir / name, same);
    const ListedTree tree = ListFiles(dir, {"a", "b", "shrunk", "grown", "gone"});
    WriteFile(dir / "shrunk", same.substr(50));
    WriteFile(dir / "grown", same + "more");
    ASSERT_EQ(unlink((dir / "gone").c_str()), 0);
    Matcher ahead(tree);
    EXPECT_EQ(ahead.Take(0), Matcher::Outcome::Hashed);
    EXPECT_EQ(ahead.Take(1), Matcher::Outcome::Hashed);
    const struct {
        std::size_t index;
        const char* why;
    } unreadable[] = {{2, "changed while it was read"}, {3, "changed while it was read"}, {4, "No such file or directory"}};
    for (const auto& u : unreadable) {
        std::unique_ptr<Matcher::Digest> d;
        EXPECT_EQ(ahead.Take(u.index, &d), Matcher::Outcome::Unreadable) << u.index;
        ASSERT_TRUE(d != nullptr);
        EXPECT_EQ(d->why, u.why);
    }
}

// Files alone in their sizes are only opened, many at a time where there are
// many, and found to be the files listed: one that went or changed size since
// the listing is unreadable, with the reason; nothing is read.
TEST(ScanDifferential, LoneFilesAreOpenedNotRead) {
    TempDir dir;
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= 300; ++i) {
        names.push_back("f" + std::to_string(i));
        WriteFile(dir / names.back(), std::string(i, 'x'));
    }
    const ListedTree tree = ListFiles(dir, names);
    ASSERT_EQ(unlink((dir / "f10").c_str()), 0);
    WriteFile(dir / "f200", std::string(7, 'y'));
    Matcher ahead(tree);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<Matcher::Digest> d;
        const Matcher::Outcome o = ahead.Take(i, &d);
        if (names[i] == "f10" || names[i] == "f200") {
            ASSERT_EQ(o, Matcher::Outcome::Unreadable) << names[i];
            ASSERT_TRUE(d != nullptr);
            EXPECT_EQ(d->why, names[i] == "f10" ? "No such file or directory" : "changed while it was read");
        } else {
            EXPECT_EQ(o, Matcher::Outcome::Unique) << names[i];
        }
    }
    EXPECT_EQ(ahead.BytesRead(), 0);
}

// Failed checks name results, not their bytes.
TEST(TestMessages, ResultsArePrintedByName) {
    EXPECT_EQ(testing::PrintToString(Matcher::Outcome::Unique), "Unique");
    EXPECT_EQ(testing::PrintToString(std::vector{Matcher::Outcome::Hashed, Matcher::Outcome::Pending}), "{ Hashed, Pending }");
    EXPECT_EQ(testing::PrintToString(platform::Comparison::Unreadable), "Unreadable");
    EXPECT_EQ(testing::PrintToString(CopyCheck::SameFile), "SameFile");
    EXPECT_EQ(testing::PrintToString(ReadResult::Failed), "Failed");
    EXPECT_EQ(testing::PrintToString(platform::EntryKind::Folder), "Folder");
    EXPECT_EQ(testing::PrintToString(platform::CreateResult::Exists), "Exists");
    EXPECT_EQ(testing::PrintToString(static_cast<Matcher::Outcome>(9)), "(value 9)");
}
