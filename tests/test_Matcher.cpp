// The matcher's stages, each on a small table of real files: what every file
// comes to (its outcome, and which files share its content) and the work each
// stage did for it, counted in files opened and bytes read.  A stage that
// reads more than it needs, or a file that reaches a stage it should have
// left, shows in the counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DigestCache.h"
#include "core/Matcher.h"
#include "core/RadixSort.h"
#include "platform/posix/PosixReadRing.h"
#include "tests/TestUtil.h"

void PrintTo(const Matcher::WorkCounters& c, std::ostream* os) {
    const auto stage = [os](const char* name, const Matcher::StageWork& w) {
        *os << name << " " << w.opens << "/" << w.bytesRead << "  ";
    };
    stage("lone", c.lone);
    stage("heads", c.heads);
    stage("tails", c.tails);
    stage("inMemory", c.inMemory);
    stage("keptTags", c.keptTags);
    stage("sideBySide", c.sideBySide);
    stage("joins", c.joins);
    *os << "batches " << c.batches;
}

using namespace testutil;

namespace {

// The work a case expects, stage by stage: (files opened, bytes read); none where not named.
struct W : Matcher::WorkCounters {
    W& Lone(std::int64_t opens, std::int64_t bytes) { return Set(lone, opens, bytes); }
    W& Heads(std::int64_t opens, std::int64_t bytes) { return Set(heads, opens, bytes); }
    W& Tails(std::int64_t opens, std::int64_t bytes) { return Set(tails, opens, bytes); }
    W& InMemory(std::int64_t opens, std::int64_t bytes) { return Set(inMemory, opens, bytes); }
    W& KeptTags(std::int64_t opens, std::int64_t bytes) { return Set(keptTags, opens, bytes); }
    W& SideBySide(std::int64_t opens, std::int64_t bytes) { return Set(sideBySide, opens, bytes); }
    W& Joins(std::int64_t opens, std::int64_t bytes) { return Set(joins, opens, bytes); }
    W& Batches(std::int64_t n) {
        batches = n;
        return *this;
    }

    friend void PrintTo(const W& w, std::ostream* os) { PrintTo(static_cast<const Matcher::WorkCounters&>(w), os); }

private:
    W& Set(Matcher::StageWork& stage, std::int64_t opens, std::int64_t bytes) {
        stage = {opens, bytes};
        return *this;
    }
};

std::string Bytes(unsigned seed, std::size_t n) {
    std::mt19937 rng(seed);
    return RandomBytes(rng, n);
}

std::string Flip(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
}

struct File {
    std::string name;
    std::string content;  // ignored where linkTo is set
    std::string linkTo;   // a further name (hard link) of this file
    char group;           // '-': no copy; a letter: files of one letter share their bytes
};

// What the files came to, in the table's letters: a group letter per file is
// checked to stand for one content number, and different letters for different ones.
void ExpectGroups(Matcher& matcher, const std::vector<File>& files) {
    std::map<char, std::uint64_t> contentOf;
    std::map<std::uint64_t, char> letterOf;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        std::unique_ptr<Matcher::Digest> d;
        const Matcher::Outcome o = matcher.Take(i, &d);
        if (files[i].group == '-') {
            EXPECT_EQ(o, Matcher::Outcome::Unique);
            continue;
        }
        ASSERT_EQ(o, Matcher::Outcome::Hashed);
        ASSERT_TRUE(d != nullptr);
        EXPECT_EQ(contentOf.emplace(files[i].group, d->content).first->second, d->content);
        EXPECT_EQ(letterOf.emplace(d->content, files[i].group).first->second, files[i].group);
        const std::string& content = files[i].linkTo.empty()
                                         ? files[i].content
                                         : std::find_if(files.begin(), files.end(), [&](const File& f) { return f.name == files[i].linkTo; })->content;
        platform::Sha1 sha;
        sha.Update(content.data(), content.size());
        EXPECT_EQ(d->Hash(), sha.HexDigest());
    }
}

std::vector<std::string> WriteAll(const TempDir& dir, const std::vector<File>& files) {
    std::vector<std::string> names;
    for (const File& f : files) {
        if (f.linkTo.empty()) WriteFile(dir / f.name, f.content);
        else EXPECT_EQ(link((dir / f.linkTo).c_str(), (dir / f.name).c_str()), 0);
        names.push_back(f.name);
    }
    return names;
}

constexpr std::int64_t kEdge = Matcher::kEdge;

// Whether reads on this thread can keep files open for a later read (see
// platform::ListedRead::keepOpen): then the whole read of a file whose first
// bytes were read opens nothing.
bool KeepsFilesOpen() {
    TempDir dir;
    WriteFile(dir / "probe", "probe");
    std::string room(5, '\0');
    const std::string path = dir / "probe";
    platform::ListedRead read(nullptr, path.c_str(), room.size(), room.data());
    read.keepOpen = true;
    platform::Fs().ReadListedFiles({&read, 1});
    const std::int64_t kept[] = {read.kept};
    platform::Fs().CloseKept(kept);
    return read.kept >= 0;
}

}  // namespace

TEST(Matcher, EachStageDoesOnlyItsWork) {
    const std::string tiny = Bytes(1, 100);
    const std::string small = Bytes(2, 5000);
    const std::string wide = Bytes(3, 60 * 1024);
    const std::string large = Bytes(4, Matcher::kSuffixFrom);
    // Under kSuffixFrom: opening it again for its end would cost about what reading it whole does.
    const std::string mid = Bytes(10, 200 * 1024);
    static_assert(200 * 1024 < Matcher::kSuffixFrom && 3 * 200 * 1024 <= Matcher::kInMemory);
    const std::string twoChunks = Bytes(5, 600 * 1024);
    const std::string batched = Bytes(6, 300 * 1024);
    const auto n = [](const std::string& s) { return static_cast<std::int64_t>(s.size()); };
    // Files whose first bytes were read stay open for their whole read, where the system can.
    const std::int64_t reopened = KeepsFilesOpen() ? 0 : 1;

    std::vector<File> manyWide;
    for (int i = 0; i < 70; ++i) manyWide.push_back({"w" + std::to_string(i), wide, "", 'A'});
    std::vector<File> nineBatched;
    for (int i = 0; i < 9; ++i) nineBatched.push_back({"b" + std::to_string(i), batched, "", 'A'});
    static_assert(Matcher::kTogether < 9);
    // More small files of one size than a reading thread's room holds: read in
    // slices, with a group of more copies than a slice settled as one.
    const std::string medium = Bytes(9, 3000);
    constexpr int kMany = 1200, kSome = 300, kUnique = 10;
    static_assert(kMany > static_cast<int>(Matcher::kSliceFiles) && kMany * 3000 <= static_cast<int>(Matcher::kInMemory));
    static_assert((kMany + kSome + 2 + kUnique) * 3000 > static_cast<int>(Matcher::kInMemory));
    std::vector<File> sliced;
    for (int i = 0; i < kMany; ++i) sliced.push_back({"m" + std::to_string(i), medium, "", 'A'});
    for (int i = 0; i < kUnique; ++i) sliced.push_back({"u" + std::to_string(i), Flip(medium, 100 + i), "", '-'});
    for (int i = 0; i < kSome; ++i) sliced.push_back({"s" + std::to_string(i), Flip(medium, 2999), "", 'B'});
    // Two copies of one name (in two folders) are read in one slice and settled there.
    for (const char* side : {"p", "q"}) sliced.push_back({side + std::string(1, platform::kNativeSeparator) + "copy", Flip(medium, 0), "", 'C'});
    const std::int64_t slicedFiles = kMany + kSome + 2 + kUnique;

    const struct {
        const char* stage;
        std::vector<File> files;
        W work;
    } cases[] = {
        {"size: files alone in their sizes are opened, not read",
         {{"x1", Bytes(7, 10), "", '-'}, {"x2", Bytes(8, 20), "", '-'}, {"x3", large, "", '-'}},
         W().Lone(3, 0)},
        {"size: a class is the files of one size, not of sizes that share their lower bits",
         // The copies' size shares its lower 22 bits with a file listed between them.
         {{"c", Bytes(11, (1 << 22) + 100), "", '-'},
          {"a", Bytes(12, 100), "", '-'},
          {"d", Flip(Bytes(11, (1 << 22) + 100), 0), "", '-'},
          {"b", Bytes(13, 100 + 2048), "", '-'},
          {"e", Bytes(14, (1 << 22) + 100 + 2048), "", '-'}},
         W().Lone(3, 0).Heads(2, 2 * kEdge)},
        {"same file: two names of one file are no size class",
         {{"a", tiny, "", '-'}, {"a2", "", "a", '-'}},
         W().Lone(2, 0)},
        {"same file: a further name of a file is read once, and shares its outcome",
         {{"a", tiny, "", 'A'}, {"a2", "", "a", 'A'}, {"b", tiny, "", 'A'}, {"c", Flip(tiny, 50), "", '-'}},
         // Whole in the first bytes, and held: no second read.
         W().Heads(3, 3 * n(tiny))},
        {"heads in memory: small files that differ in their first bytes",
         {{"a", small, "", '-'}, {"b", Flip(small, 10), "", '-'}, {"c", Flip(small, 4000), "", '-'}},
         W().Heads(3, 3 * kEdge)},
        {"whole in memory: small files alike in their first bytes",
         {{"a", small, "", 'A'}, {"b", Flip(small, 4500), "", '-'}, {"c", small, "", 'A'}, {"d", Flip(small, 4999), "", '-'}},
         W().Heads(4, 4 * kEdge).InMemory(4 * reopened, 4 * n(small))},
        {"whole in memory: files of a few hundred KiB alike in their first bytes are read whole, not at their ends",
         {{"a", mid, "", 'A'}, {"b", mid, "", 'A'}, {"c", Flip(mid, mid.size() - 1), "", '-'}},
         W().Heads(3, 3 * kEdge).InMemory(3 * reopened, 3 * n(mid))},
        {"whole in memory: copies too many to hold are read side by side, in batches",
         manyWide,
         // 34 files a batch; the sets of the second and third batch are joined to the first.
         W().Heads(70, 70 * kEdge).SideBySide(70, 70 * n(wide)).Joins(4, 4 * n(wide)).Batches(3)},
        {"whole in memory: a class larger than a room is read in slices, a group larger than a slice at once",
         sliced,
         W().Heads(slicedFiles, slicedFiles * n(medium)).InMemory(kMany + kSome, (kMany + kSome) * n(medium))},
        {"edges: large files that differ in their first bytes",
         {{"a", large, "", '-'}, {"b", Flip(large, 0), "", '-'}, {"c", Flip(large, 4095), "", '-'}},
         W().Heads(3, 3 * kEdge)},
        {"edges: large files alike at the start, not at the end",
         {{"a", large, "", '-'}, {"b", Flip(large, large.size() - 1), "", '-'}, {"c", Flip(large, large.size() - kEdge), "", '-'}},
         W().Heads(3, 3 * kEdge).Tails(3, 3 * kEdge)},
        {"side by side: files alike at both ends are read whole, once",
         {{"a", large, "", 'A'}, {"b", large, "", 'A'}, {"c", Flip(large, 50000), "", '-'}},
         W().Heads(3, 3 * kEdge).Tails(3, 3 * kEdge).SideBySide(3, 3 * n(large))},
        {"side by side: files that part are read no further",
         {{"a", twoChunks, "", '-'}, {"b", Flip(twoChunks, 300 * 1024), "", '-'}},
         W().Heads(2, 2 * kEdge).Tails(2, 2 * kEdge).SideBySide(2, 2 * 2 * Matcher::kChunk)},
        {"join batches: one file of the second batch is compared with one of the first",
         nineBatched,
         W().Heads(9, 9 * kEdge).Tails(9, 9 * kEdge).SideBySide(9, 9 * n(batched)).Joins(2, 2 * n(batched)).Batches(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        TempDir dir;
        const std::vector<std::string> names = WriteAll(dir, c.files);
        const ListedTree tree = ListFiles(dir, names);
        Matcher matcher(tree);
        ExpectGroups(matcher, c.files);
        EXPECT_EQ(matcher.Counters(), c.work);
        EXPECT_EQ(matcher.BytesRead(), c.work.BytesRead());
    }
}

// The sorts behind size classes, kept digests and the order of groups give
// what sorting by comparison gives, also where many keys share their top
// bits and where equal keys must keep their order.
TEST(RadixSort, SortsAsComparingDoes) {
    std::mt19937_64 rng(5);
    for (const std::size_t n : {std::size_t{10}, std::size_t{1023}, std::size_t{1024}, std::size_t{50000}}) {
        SCOPED_TRACE(n);
        // (key, place): a few top bits for many keys, so that runs share them; some keys twice.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> items;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t key = k % 7 == 3 && k > 0 ? items[k - 1].first : (rng() % 64) << 58 | (rng() >> 6);
            items.emplace_back(key, static_cast<std::uint32_t>(k));
        }
        auto expected = items;
        std::sort(expected.begin(), expected.end());
        auto sorted = items;
        SortByLeadingBits(sorted, [](const auto& p) { return p.first; }, std::less<>());
        EXPECT_EQ(sorted, expected);
        // By the bits a size has, equal sizes in the order given (a stable sort).
        auto bySize = items;
        for (auto& p : bySize) p.first >>= 40;
        auto stable = bySize;
        std::stable_sort(stable.begin(), stable.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        RadixSort(bySize, [](const auto& p) { return p.first; }, 0, 24);
        EXPECT_EQ(bySize, stable);
    }
}

namespace {

// Reads through the native file system, but holds the first thread that
// reads until a second thread reads too (or a while has passed), and notes
// every thread that read.
class TwoReaders final : public platform::ForwardingFileSystem {
public:
    void ReadListedFiles(std::span<platform::ListedRead> reads, const std::function<bool()>& stopRequested) override {
        {
            std::unique_lock lock(mutex_);
            readers_.insert(std::this_thread::get_id());
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return readers_.size() >= 2; });
        }
        FileSystem::ReadListedFiles(reads, stopRequested);
    }
    std::size_t Readers() {
        std::lock_guard lock(mutex_);
        return readers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::thread::id> readers_;
};

}  // namespace

// A folder and its copy: pairs of files of one name in folders "a" and "b",
// each pair with bytes of its own, of the given size.
std::vector<File> FolderAndItsCopy(std::size_t pairs, std::size_t size) {
    std::vector<File> files;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string content = Bytes(static_cast<unsigned>(100 + i), size);
        for (const char* side : {"a", "b"}) {
            files.push_back({side + std::string(1, platform::kNativeSeparator) + std::to_string(i), content, "", 'A'});
        }
    }
    return files;
}

// Replaces a file with a new one of the same bytes once a read has taken
// the first file of its name.  Reads go to the native file system, which
// may keep files open from one read to the next.
class ReplacedOnceRead final : public platform::ForwardingFileSystem {
public:
    ReplacedOnceRead(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
    std::unique_ptr<platform::FolderHandle> OpenFolder(const std::string& folder) override { return target_.OpenFolder(folder); }
    void CloseKept(std::span<const std::int64_t> kept) override { target_.CloseKept(kept); }
    void ReadListedFiles(std::span<platform::ListedRead> reads, const std::function<bool()>& stopRequested) override {
        target_.ReadListedFiles(reads, stopRequested);
        std::lock_guard lock(mutex_);
        if (replaced_) return;
        for (const platform::ListedRead& r : reads) {
            if (r.got < 0 || name_ != r.name) continue;
            const std::string content = ReadFile(path_);
            WriteFile(path_ + ".new", content);
            ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
            replaced_ = true;
            return;
        }
    }

private:
    std::mutex mutex_;
    const std::string path_, name_;
    bool replaced_ = false;
};

// One size class of many small files is not read by one thread alone: its
// slices are shared with the other reading threads (and the caller, while it
// waits), whatever the size of the files.  A folder and its copy: the two
// files of a name are read in one slice and compared there, not read again.
TEST(Matcher, ALargeClassIsReadOnMoreThanOneThread) {
    TempDir dir;
    const std::size_t size = Matcher::kEdge;  // so that one slice holds kInMemory / kEdge files
    const std::size_t pairs = Matcher::kInMemory / size;
    const std::vector<File> files = FolderAndItsCopy(pairs, size);
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    TwoReaders fs;
    const platform::ScopedFileSystem use(fs);
    Matcher matcher(tree, 2);
    std::set<std::uint64_t> contents;
    for (std::size_t i = 0; i < files.size(); i += 2) {
        std::unique_ptr<Matcher::Digest> a, b;
        ASSERT_EQ(matcher.Take(i, &a), Matcher::Outcome::Hashed) << files[i].name;
        ASSERT_EQ(matcher.Take(i + 1, &b), Matcher::Outcome::Hashed) << files[i + 1].name;
        ASSERT_TRUE(a != nullptr && b != nullptr);
        // The two files of a pair, and only they, share a content number.
        EXPECT_EQ(a->content, b->content) << files[i].name;
        EXPECT_TRUE(contents.insert(a->content).second) << files[i].name;
        platform::Sha1 sha;
        sha.Update(files[i].content.data(), files[i].content.size());
        EXPECT_EQ(a->Hash(), sha.HexDigest());
    }
    EXPECT_GE(fs.Readers(), 2u);
    const auto n = static_cast<std::int64_t>(2 * pairs);
    EXPECT_EQ(matcher.Counters(), W().Heads(n, n * kEdge));
}

// A tree large enough that its size classes are formed in two halves side by
// side: the half is moved to the end of a class that straddles it (its 2,000
// copies stay one group), and further names of one file in the second half
// still share its outcome rather than count as copies.
TEST(Matcher, ClassesOfALargeTreeAreFormedInTwoHalves) {
    TempDir dir;
    constexpr int kPerSize = 1150, kSizesEachSide = 30, kCopies = 2000;
    constexpr std::size_t kMiddleSize = 8 + kSizesEachSide;
    static_assert(2 * kSizesEachSide * kPerSize + kCopies >= static_cast<int>(Matcher::kClassesInTwoFrom));
    const auto unique = [](int i, std::size_t size) {
        std::string s = std::to_string(i);
        s.resize(size, '.');
        return s;
    };
    std::vector<File> files;
    for (int i = 0; i < 2 * kSizesEachSide * kPerSize; ++i) {
        const std::size_t step = static_cast<std::size_t>(i % (2 * kSizesEachSide));
        const std::size_t size = 8 + step + (step >= kSizesEachSide ? 1 : 0);  // kMiddleSize left out
        files.push_back({"f" + std::to_string(i), unique(i, size), "", '-'});
    }
    for (int i = 0; i < kCopies; ++i) files.push_back({"a" + std::to_string(i), std::string(kMiddleSize, 'a'), "", 'A'});
    // Sizes of the second half: a copy and a further name, and a file with a further name only.
    files.push_back({"g", unique(-1, 60), "", 'B'});
    files.push_back({"g2", unique(-1, 60), "", 'B'});
    files.push_back({"g3", "", "g", 'B'});
    files.push_back({"h", unique(-2, 65), "", '-'});
    files.push_back({"h2", "", "h", '-'});
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    Matcher matcher(tree);
    ExpectGroups(matcher, files);
}

// Small classes leave their digests to be made with those of the next ones,
// from copies of their bytes: every set still gets its own, whatever its
// length, also through a further name and where a class holds two sets.
TEST(Matcher, DigestsMadeForManyClassesAtOnceAreEachSetsOwn) {
    TempDir dir;
    std::vector<File> files;
    const std::size_t sizes[] = {1, 55, 64, 65, 119, 4095, kEdge, kEdge + 1, 3 * kEdge + 7, 70000, 100003, 200000};
    for (std::size_t s = 0; s < std::size(sizes); ++s) {
        const std::string n = std::to_string(s);
        const auto letter = static_cast<char>('A' + 2 * s);
        const std::string copy = Bytes(static_cast<unsigned>(100 + s), sizes[s]);
        files.push_back({"c" + n, copy, "", letter});
        files.push_back({"c" + n + "b", copy, "", letter});
        files.push_back({"u" + n, Flip(copy, sizes[s] - 1), "", '-'});
        if (s % 3 == 0) files.push_back({"l" + n, "", "c" + n, letter});
        if (s % 2 == 0) {
            const std::string other = Bytes(static_cast<unsigned>(200 + s), sizes[s]);
            files.push_back({"o" + n, other, "", static_cast<char>(letter + 1)});
            files.push_back({"o" + n + "b", other, "", static_cast<char>(letter + 1)});
        }
    }
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        Matcher matcher(tree, threads);
        ExpectGroups(matcher, files);
    }
}

// Files that cannot be read from an offset (the default InputFile) give no
// key at their tails: the whole read decides, and nothing is unreadable.
TEST(Matcher, FilesThatCannotSeekAreComparedWhole) {
    class NoSeeking final : public platform::ForwardingFileSystem {
    public:
        std::unique_ptr<platform::InputFile> OpenRead(const std::string& path) override {
            auto inner = ForwardingFileSystem::OpenRead(path);
            return inner ? std::make_unique<Unseekable>(std::move(inner)) : nullptr;
        }

    private:
        class Unseekable final : public platform::InputFile {
        public:
            explicit Unseekable(std::unique_ptr<platform::InputFile> inner) : inner_(std::move(inner)) {}
            std::int64_t Read(void* buf, std::size_t n) override { return inner_->Read(buf, n); }
            bool Info(platform::FileInfo& out) override { return inner_->Info(out); }

        private:
            std::unique_ptr<platform::InputFile> inner_;
        };
    };
    TempDir dir;
    const std::string large = Bytes(4, Matcher::kSuffixFrom);
    const std::vector<File> files = {{"a", large, "", 'A'}, {"b", large, "", 'A'}, {"c", Flip(large, large.size() - 1), "", '-'}};
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    NoSeeking fs;
    const platform::ScopedFileSystem use(fs);
    Matcher matcher(tree);
    ExpectGroups(matcher, files);
    const auto n = static_cast<std::int64_t>(large.size());
    EXPECT_EQ(matcher.Counters(), W().Heads(3, 3 * kEdge).Tails(3, 0).SideBySide(3, 3 * n));
}

// A file of a pair settled in its slice that is replaced after the read is
// unreadable, and its copy left alone is Unique; the other pairs stay copies.
TEST(Matcher, ACopyReplacedAfterItsSliceWasReadIsNoCopy) {
    TempDir dir;
    const std::size_t pairs = Matcher::kInMemory / Matcher::kEdge;
    const std::vector<File> files = FolderAndItsCopy(pairs, Matcher::kEdge);
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    ReplacedOnceRead fs(dir / files[14].name, "7");
    const platform::ScopedFileSystem use(fs);
    Matcher matcher(tree);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::unique_ptr<Matcher::Digest> d;
        const Matcher::Outcome expected = i == 14 ? Matcher::Outcome::Unreadable : i == 15 ? Matcher::Outcome::Unique : Matcher::Outcome::Hashed;
        ASSERT_EQ(matcher.Take(i, &d), expected) << files[i].name;
        if (i == 14) {
            EXPECT_EQ(d->why, platform::kChangedWhileRead);
        }
    }
}

// A copy replaced after its first bytes were read is read whole through the
// file kept open since, which holds the old bytes: the look at its name after
// the read finds another file there, so it is unreadable, and its copy left
// alone is Unique.
TEST(Matcher, ACopyReplacedAfterItsFirstBytesWereReadIsNoCopy) {
    TempDir dir;
    const std::string small = Bytes(2, 5000);
    const std::vector<File> files = {{"x", small, "", '-'}, {"y", small, "", '-'}, {"z", Flip(small, 10), "", '-'}};
    const std::vector<std::string> names = WriteAll(dir, files);
    const ListedTree tree = ListFiles(dir, names);
    ReplacedOnceRead fs(dir / "x", "x");
    const platform::ScopedFileSystem use(fs);
    Matcher matcher(tree);
    std::unique_ptr<Matcher::Digest> d;
    ASSERT_EQ(matcher.Take(0, &d), Matcher::Outcome::Unreadable);
    EXPECT_EQ(d->why, platform::kChangedWhileRead);
    EXPECT_EQ(matcher.Take(1), Matcher::Outcome::Unique);
    EXPECT_EQ(matcher.Take(2), Matcher::Outcome::Unique);
    const std::int64_t reopened = KeepsFilesOpen() ? 0 : 1;
    EXPECT_EQ(matcher.Counters(), W().Heads(3, 3 * kEdge).InMemory(2 * reopened, 2 * 5000));
}

// A file kept open since its first bytes were read, whose whole read does not
// come (its first bytes are its own, or its group is too large to hold and is
// read side by side), is closed when its class is done with it: after more
// such files than the reading threads have slots, the copies of the classes
// that follow are still read whole without being opened again.
TEST(Matcher, FilesKeptOpenButNotReadAgainAreClosed) {
    if (!KeepsFilesOpen()) GTEST_SKIP() << "this system keeps no file open between reads";
    constexpr std::size_t kCopies = 20, kCopySize = 10000;
    // Two reading threads (one besides the caller), so at most two tables of kept files.
    constexpr std::size_t kSlotsInAll = 2 * platform::ReadRing::kKeptSlots;
    // Sizes a group of which is too large to hold: read side by side.
    constexpr std::size_t kWide = 100 * 1024, kWidePerClass = Matcher::kInMemory / kWide + 1;
    static_assert(kWide < Matcher::kSuffixFrom && kWidePerClass * kWide > Matcher::kInMemory);
    static_assert(kSlotsInAll / kWidePerClass + 2 <= 26 && kCopies <= 26, "a letter per group");
    const struct {
        const char* what;
        std::size_t classes, perClass, size;
        bool equal;  // the files of a class hold equal bytes
    } cases[] = {
        {"first bytes of their own", kSlotsInAll + 100, 2, 5000, false},
        {"a group read side by side", kSlotsInAll / kWidePerClass + 2, kWidePerClass, kWide, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<File> files;
        char letter = 'A';
        for (std::size_t k = 0; k < c.classes; ++k) {
            const std::string content = Bytes(static_cast<unsigned>(1000 + k), c.size + k);
            for (std::size_t j = 0; j < c.perClass; ++j) {
                files.push_back({"w" + std::to_string(k) + "-" + std::to_string(j), c.equal ? content : Flip(content, j), "",
                                 c.equal ? letter : '-'});
            }
            if (c.equal) ++letter;
        }
        // Listed last, so matched after the others.
        for (std::size_t k = 0; k < kCopies; ++k) {
            const std::string content = Bytes(static_cast<unsigned>(5000 + k), kCopySize + k);
            for (const char* side : {"x", "y"}) files.push_back({side + std::to_string(k), content, "", static_cast<char>('a' + k)});
        }
        TempDir dir;
        const std::vector<std::string> names = WriteAll(dir, files);
        const ListedTree tree = ListFiles(dir, names);
        Matcher matcher(tree, 1);
        ExpectGroups(matcher, files);
        const Matcher::WorkCounters work = matcher.Counters();
        // Every whole read of a copy went through the file kept open.
        EXPECT_EQ(work.inMemory.opens, 0);
        EXPECT_EQ(work.inMemory.bytesRead, static_cast<std::int64_t>(2 * kCopies * kCopySize + kCopies * (kCopies - 1)));
    }
}

#ifdef TWINSWEEP_DIGEST_CACHE
// Stage "kept digests and tags": on a later scan, the ends come from the
// cache, files of one kept tag are not opened, nor is a file whose kept
// digest no other file has; a file changed since is read again, and with it
// the files it may be a copy of.
TEST(Matcher, KeptDigestsAndTagsSpareOpening) {
    TempDir dir;
    const std::string p = Bytes(9, Matcher::kSuffixFrom);
    const std::string q = Flip(p, 50000);  // alike at both ends
    const File p1{"p1", p, "", 'A'}, p2{"p2", p, "", 'A'}, q1{"q1", q, "", 'B'}, q2{"q2", q, "", 'B'};
    WriteAll(dir, {p1, p2, q1, q2});
    const std::string cachePath = dir / "cache/digests.sqlite";
    DigestCache::Options options;
    options.trustMarginNs = 0;  // the files are written just before
    const auto scan = [&](const std::vector<File>& files) {
        // Stamps move on a coarse clock: let the files' stamps fall before the scan.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto cache = DigestCache::Open(cachePath, platform::StampNow(), options);
        EXPECT_TRUE(cache->Usable()) << cache->Note();
        std::vector<std::string> names;
        for (const File& f : files) names.push_back(f.name);
        const ListedTree tree = ListFiles(dir, names, true);
        Matcher::WorkCounters work;
        {
            Matcher matcher(tree, 0, {}, cache.get());
            ExpectGroups(matcher, files);
            work = matcher.Counters();
        }
        cache->Finish();
        return work;
    };
    const auto n = static_cast<std::int64_t>(p.size());
    SCOPED_TRACE("cold");
    EXPECT_EQ(scan({p1, p2, q1, q2}), W().Heads(4, 4 * kEdge).Tails(4, 4 * kEdge).SideBySide(4, 4 * n));
    SCOPED_TRACE("warm");
    EXPECT_EQ(scan({p1, p2, q1, q2}), W());
    SCOPED_TRACE("one of each: kept digests differ");
    EXPECT_EQ(scan({{"p1", p, "", '-'}, {"q1", q, "", '-'}}), W());
    SCOPED_TRACE("p2 rewritten");
    WriteFile(dir / "p2", p);
    EXPECT_EQ(scan({p1, p2, q1, q2}), W().Heads(1, kEdge).Tails(1, kEdge).SideBySide(4, 4 * n));
}

namespace {

// Counts the files opened, by path (the matcher opens through OpenRead when it
// has no folder handles).
class CountingOpens final : public platform::ForwardingFileSystem {
public:
    std::unique_ptr<platform::FolderHandle> OpenFolder(const std::string&) override { return nullptr; }
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& path) override {
        {
            std::lock_guard lock(mutex_);
            opened_.insert(path.substr(path.find_last_of('/') + 1));
        }
        return ForwardingFileSystem::OpenRead(path);
    }
    std::set<std::string> Opened() {
        std::lock_guard lock(mutex_);
        std::set<std::string> out;
        out.swap(opened_);
        return out;
    }

private:
    std::mutex mutex_;
    std::set<std::string> opened_;
};

// The table's files with group letters as their contents make them: files of
// one content are one group, a file whose content no other file has is '-'.
std::vector<File> Grouped(std::vector<File> files) {
    std::map<std::string, char> letterOf;
    for (File& f : files) {
        const auto same = std::count_if(files.begin(), files.end(), [&](const File& o) { return o.content == f.content; });
        if (same == 1) f.group = '-';
        else f.group = letterOf.emplace(f.content, static_cast<char>('A' + letterOf.size())).first->second;
    }
    return files;
}

}  // namespace

// A rescan of an unchanged tree opens no file: files alone in their sizes,
// files whose first bytes differ, files told apart by their kept digests and
// copies of one kept tag are all known from the cache.  A file changed in any
// way that moves its stamps (new bytes with the old write time, a new file
// under the name, a change of its permissions, a touch) is opened and read
// again, and the groups are those of its bytes now.
TEST(Matcher, RescanOpensOnlyWhatChanged) {
    const std::string big = Bytes(20, Matcher::kSuffixFrom);
    const std::string mid = Bytes(21, 6000);
    const std::vector<File> tree = {
        {"alone", Bytes(22, 3000), "", '-'},                                         // no other file of its size
        {"h1", Bytes(23, 2000), "", '-'},      {"h2", Bytes(24, 2000), "", '-'},     // first bytes differ
        {"c1", Bytes(25, 5000), "", 'C'},      {"c2", Bytes(25, 5000), "", 'C'},     // copies
        {"d1", mid, "", '-'},                  {"d2", Flip(mid, 5000), "", '-'},     // differ after the first 4 KiB
        {"L1", big, "", 'L'},                  {"L2", big, "", 'L'},                 // large copies
        {"M", Flip(big, 50000), "", '-'},                                            // alike at both ends
    };
    std::vector<std::string> names;
    for (const File& f : tree) names.push_back(f.name);
    enum class Change { NewBytesOldWriteTime, Replaced, Chmod, Touched };
    const struct {
        const char* name;
        Change change;
        bool flip;  // the file's bytes change (else they stay as they were)
    } cases[] = {
        {"c2", Change::NewBytesOldWriteTime, true},
        {"L2", Change::NewBytesOldWriteTime, true},
        {"alone", Change::Replaced, true},
        {"c1", Change::Replaced, false},
        {"h1", Change::Chmod, false},
        {"d2", Change::Chmod, false},
        {"M", Change::Touched, false},
        {"L1", Change::Touched, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteAll(dir, tree);
        const std::string cachePath = dir / "cache/digests.sqlite";
        DigestCache::Options options;
        options.trustMarginNs = 0;  // the files are written just before
        CountingOpens fs;
        const auto scan = [&](const std::vector<File>& files) {
            // Stamps move on a coarse clock: let the files' stamps fall before the scan.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto cache = DigestCache::Open(cachePath, platform::StampNow(), options);
            EXPECT_TRUE(cache->Usable()) << cache->Note();
            const ListedTree listed = ListFiles(dir, names, true);
            {
                const platform::ScopedFileSystem use(fs);
                Matcher matcher(listed, 0, {}, cache.get());
                ExpectGroups(matcher, files);
            }
            cache->Finish();
            return fs.Opened();
        };
        EXPECT_EQ(scan(tree).size(), tree.size()) << "cold: every file opened";
        EXPECT_EQ(scan(tree), std::set<std::string>()) << "warm";

        std::vector<File> now = tree;
        File& f = *std::find_if(now.begin(), now.end(), [&](const File& x) { return x.name == c.name; });
        if (c.flip) f.content = Flip(f.content, f.content.size() / 3);
        const std::string path = dir / c.name;
        platform::FileInfo before;
        ASSERT_TRUE(platform::Fs().Stat(path, before));
        switch (c.change) {
            case Change::NewBytesOldWriteTime: {
                WriteFile(path, f.content);
                const timespec times[2] = {{0, UTIME_OMIT},
                                           {static_cast<time_t>(before.writeStamp / 1000000000),
                                            static_cast<long>(before.writeStamp % 1000000000)}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                break;
            }
            case Change::Replaced:
                WriteFile(path + ".new", f.content);
                ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
                break;
            case Change::Chmod:
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                break;
            case Change::Touched:
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
                break;
        }
        now = Grouped(now);
        const std::set<std::string> opened = scan(now);
        EXPECT_EQ(opened.count(c.name), 1u) << "the changed file is read again";
        // What the others were is still known; at most the files it may equal are read with it.
        EXPECT_EQ(opened.count("alone"), std::string(c.name) == "alone" ? 1u : 0u);
        EXPECT_EQ(scan(now), std::set<std::string>()) << "warm again";
    }
}
#endif
