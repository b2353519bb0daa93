#include "core/Matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "core/RadixSort.h"

namespace {

constexpr const char* kChanged = platform::kChangedWhileRead;

// A hash of bytes that is the same in every build and run (it is kept between scans).
std::uint64_t StableHash(const char* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ULL;
    return h ^ (h >> 32);
}

// A hash of bytes for telling them apart within one scan (never kept): four
// lanes side by side, several times faster than StableHash on whole files.
std::uint64_t QuickHash(const char* p, std::size_t n) {
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    // Lanes in variables of their own: in an array the compiler keeps them in memory.
    std::uint64_t a = n, b = kMul, c = ~n, d = kMul ^ n;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        a = (a ^ w[0]) * kMul;
        b = (b ^ w[1]) * kMul;
        c = (c ^ w[2]) * kMul;
        d = (d ^ w[3]) * kMul;
        a ^= a >> 29;
        b ^= b >> 29;
        c ^= c >> 29;
        d ^= d >> 29;
    }
    const std::uint64_t h = a ^ std::rotl(b, 17) ^ std::rotl(c, 31) ^ std::rotl(d, 47);
    return StableHash(p + i, n - i) ^ (h * kMul);
}

// Room for small files' bytes on each reading thread, shared by the stages
// that read them in memory: whole-in-memory reads into it only where the
// heads stage kept no bytes in it.
std::vector<char>& InMemoryRoom() {
    thread_local std::vector<char> room;
    return room;
}

// Stands for a folder whose files are opened by their paths.
class NoFolder final : public platform::FolderHandle {
public:
    std::unique_ptr<platform::InputFile> OpenListedFile(const char*, std::int64_t) override { return nullptr; }
    bool StatListedFile(const char*, platform::FileInfo&) override { return false; }
} g_noFolder;

// Runs of equal keys in (key, file) pairs sorted by key, within keyed[from,
// to): calls each(first, end) per run.
template <typename Keyed, typename Each>
void ForEachRunIn(const std::vector<Keyed>& keyed, std::size_t from, std::size_t to, Each each) {
    for (std::size_t first = from; first < to;) {
        std::size_t end = first + 1;
        while (end < to && keyed[end].first == keyed[first].first) ++end;
        each(first, end);
        first = end;
    }
}

template <typename Keyed, typename Each>
void ForEachRun(const std::vector<Keyed>& keyed, Each each) {
    ForEachRunIn(keyed, 0, keyed.size(), each);
}

// Sorts (size, file) pairs by size, each size's in the order given, on the
// bits the largest size has (two or three passes for most trees).
void SortBySize(std::vector<std::pair<std::int64_t, std::uint32_t>>& sized) {
    std::uint64_t largest = 0;
    for (const auto& p : sized) largest = std::max(largest, static_cast<std::uint64_t>(p.first));
    RadixSort(sized, [](const std::pair<std::int64_t, std::uint32_t>& p) { return p.first; }, 0,
              static_cast<unsigned>(std::bit_width(largest)));
}

// Runs of two or more equal keys in (key, file) pairs sorted by key: the groups they make.
template <typename Keyed>
std::size_t SharedRuns(const std::vector<Keyed>& keyed) {
    std::size_t runs = 0;
    for (std::size_t k = 1; k < keyed.size(); ++k) {
        if (keyed[k].first == keyed[k - 1].first && (k == 1 || keyed[k - 1].first != keyed[k - 2].first)) ++runs;
    }
    return runs;
}

}  // namespace

namespace {
std::atomic<std::int64_t> g_splitBatches{0};
}  // namespace

std::int64_t Matcher::SplitBatchesInProcess() { return g_splitBatches.load(); }

Matcher::Sha1Value Matcher::Sha1Value::Of(platform::Sha1& sha) {
    Sha1Value value;
    value.known = sha.Digest(value.bytes);
    return value;
}

std::vector<Matcher::Sha1Value> Matcher::Sha1Value::OfEach(const unsigned char* const* data, const std::size_t* lengths,
                                                          std::size_t count) {
    std::vector<std::array<unsigned char, 20>> made(count);
    std::unique_ptr<bool[]> known(new bool[count]());
    platform::Sha1OfEach(data, lengths, count, made.data(), known.get());
    std::vector<Sha1Value> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        values[k].known = known[k];
        if (known[k]) values[k].bytes = made[k];
    }
    return values;
}

std::int64_t Matcher::WorkCounters::Opens() const {
    return lone.opens + heads.opens + tails.opens + inMemory.opens + keptTags.opens + sideBySide.opens + joins.opens;
}

std::int64_t Matcher::WorkCounters::BytesRead() const {
    return lone.bytesRead + heads.bytesRead + tails.bytesRead + inMemory.bytesRead + keptTags.bytesRead +
           sideBySide.bytesRead + joins.bytesRead;
}

Matcher::WorkCounters Matcher::Counters() const {
    WorkCounters c;
    const auto get = [this](Stage s) {
        const StageCount& n = work_[static_cast<std::size_t>(s)];
        return StageWork{n.opens.load(), n.bytesRead.load()};
    };
    c.lone = get(Stage::Lone);
    c.heads = get(Stage::Heads);
    c.tails = get(Stage::Tails);
    c.inMemory = get(Stage::InMemory);
    c.keptTags = get(Stage::KeptTags);
    c.sideBySide = get(Stage::SideBySide);
    c.joins = get(Stage::Joins);
    c.batches = batches_.load();
    return c;
}

Matcher::Matcher(const ListedTree& tree, unsigned threads, std::function<bool()> stopRequested, DigestCache* cache)
    : tree_(tree),
      slots_(tree.files.size()),
      found_(tree.files.size()),
      sharedIdentity_(tree.files.size(), false),
      folders_(tree.folders.size()),
      stopRequested_(std::move(stopRequested)),
      cache_(cache != nullptr && cache->Usable() && tree.keepStamps && tree.stamps.size() == tree.files.size() ? cache
                                                                                                               : nullptr) {
    {
        // What the cache knows is looked up while the files are put in classes.
        HelperThreads lookUp;
        bool lookedUp = false;
        if (cache_ != nullptr) {
            lookUp.Start([this, &lookedUp] {
                LookUpCached();
                lookedUp = true;
            });
        }
        GroupBySize();
        lookUp.JoinAll();
        // Where no thread could take it (or it ended early), here.
        if (cache_ != nullptr && !lookedUp) LookUpCached();
    }
    if (units_.empty()) return;
    if (threads == 0) threads = std::clamp(platform::UsableCores(), 1u, 4u);
    // A thread per unit at most, but a large class is cut into pieces that
    // several threads take: it counts as more than one unit.
    std::size_t work = units_.size();
    for (const Unit& u : units_) {
        if (u.isClass) work += u.count / kFilesPerThread;
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, work));
    for (unsigned t = 0; t < threads; ++t) {
        if (!threads_.Start([this] { Work(); })) break;
    }
}

Matcher::~Matcher() {
    cancel_ = true;
    threads_.JoinAll();
    for (auto& folder : folders_) {
        platform::FolderHandle* handle = folder.load(std::memory_order_acquire);
        if (handle != &g_noFolder) delete handle;
    }
}

// What the cache knows of the files to match, looked up at once.
void Matcher::LookUpCached() {
    if (cache_ == nullptr) return;
    // Every file, by its place in the listing (an empty one is never matched,
    // and asking for it too costs less than a list of the others).
    std::vector<DigestCache::Key> keys;
    keys.reserve(tree_.files.size());
    for (std::uint32_t m = 0; m < tree_.files.size(); ++m) keys.push_back(CacheKey(m));
    cachedAt_.assign(tree_.files.size(), 0);
    cachedEntries_.clear();
    // Room for all: a rescan finds most, and growing would copy them.
    cachedEntries_.reserve(keys.size());
    cache_->FindAll(keys, [&](std::size_t m, const DigestCache::Entry& e) {
        cachedEntries_.push_back(e);
        cachedAt_[m] = static_cast<std::uint32_t>(cachedEntries_.size());
    });
}

const DigestCache::Entry* Matcher::CachedEntry(std::uint32_t index) const {
    if (cachedAt_.empty() || cachedAt_[index] == 0) return nullptr;
    return &cachedEntries_[cachedAt_[index] - 1];
}

// Stage "size": files of one size form a class; a file alone in its size is a
// unit of its own (joined with the lone files that follow it).
void Matcher::GroupBySize() {
    const auto& files = tree_.files;
    // Non-empty files by size, each size's files in the order met (sorted
    // with their sizes beside them: far quicker than looking each one up).
    Sized sized;
    sized.reserve(files.size());
    std::uint32_t index = 0;
    for (const ListedTree::File& f : files) {
        if (f.size > 0) sized.emplace_back(f.size, index);
        ++index;
    }
    SortBySize(sized);
    // Each file's place in members_ is its place in sized.  On a large tree
    // the second half's classes (from a size's first file on) are formed on
    // a helper meanwhile; what the helper did not finish is formed here.
    members_.resize(sized.size());
    std::size_t half = sized.size();
    if (sized.size() >= kClassesInTwoFrom) {
        half = sized.size() / 2;
        while (half < sized.size() && sized[half].first == sized[half - 1].first) ++half;
    }
    FormedClasses parts[2];
    bool helped = false;
    {
        HelperThreads helper;
        const bool split = half < sized.size() && helper.Start([&] {
            FormClasses(sized, half, sized.size(), parts[1]);
            helped = true;
        });
        FormClasses(sized, 0, split ? half : sized.size(), parts[0]);
        helper.JoinAll();
        if (split && !helped) {
            parts[1] = {};
            FormClasses(sized, half, sized.size(), parts[1]);
        }
    }
    units_ = std::move(parts[0].units);
    units_.insert(units_.end(), parts[1].units.begin(), parts[1].units.end());
    for (const FormedClasses& part : parts) {
        for (std::uint32_t m : part.shared) sharedIdentity_[m] = true;
    }
    // The worker goes through the files in order: match the units in the order it needs them.
    std::sort(units_.begin(), units_.end(),
              [this](const Unit& a, const Unit& b) { return members_[a.start] < members_[b.start]; });
    // Files alone in their sizes that follow one another are opened together:
    // up to kLoneTogether, and in units enough for every reading thread.
    const auto lone = static_cast<std::size_t>(std::count_if(units_.begin(), units_.end(), [](const Unit& u) { return !u.isClass; }));
    const auto together = static_cast<std::uint32_t>(std::clamp<std::size_t>(lone / 64, 1, kLoneTogether));
    if (together == 1) return;
    std::vector<std::uint32_t> members;
    members.reserve(members_.size());
    std::vector<Unit> units;
    for (const Unit& u : units_) {
        if (!u.isClass && !units.empty() && !units.back().isClass && units.back().count < together) ++units.back().count;
        else units.push_back({static_cast<std::uint32_t>(members.size()), u.count, u.isClass});
        members.insert(members.end(), members_.begin() + u.start, members_.begin() + u.start + u.count);
    }
    members_ = std::move(members);
    units_ = std::move(units);
}

// The classes and lone files of sized[from, to), which begins and ends at a
// size's first file.  Writes only members_[from, to) and out: two ranges
// are formed side by side.
void Matcher::FormClasses(const Sized& sized, std::size_t from, std::size_t to, FormedClasses& out) {
    const auto& files = tree_.files;
    std::vector<std::pair<platform::FileIdentity, std::uint32_t>> ids;  // of one size
    // Files of a class by identity: a table of at least twice as many slots
    // (1 + the file's place in ids, or 0), or for a large class a sort.
    constexpr std::size_t kHashedIds = 4096;
    std::vector<std::uint32_t> slots;
    ForEachRunIn(sized, from, to, [&](std::size_t begin, std::size_t end) {
        // Two names of one file have the same size; a class needs two different files on disk.
        bool isClass = false;
        if (end - begin > 1) {
            ids.clear();
            for (std::size_t k = begin; k < end; ++k) {
                // The files of a size lie all over the listing: fetched a few ahead.
                constexpr std::size_t kAhead = 8;
                if (k + kAhead < sized.size()) __builtin_prefetch(&files[sized[k + kAhead].second]);
                ids.emplace_back(files[sized[k].second].identity, sized[k].second);
            }
            const auto share = [&](std::size_t a, std::size_t b) {
                out.shared.push_back(ids[a].second);
                out.shared.push_back(ids[b].second);
            };
            if (ids.size() <= kHashedIds) {
                const std::size_t n = std::bit_ceil(2 * ids.size());
                const int bits = std::countr_zero(n);
                slots.assign(n, 0);
                for (std::size_t j = 0; j < ids.size(); ++j) {
                    const platform::FileIdentity& id = ids[j].first;
                    isClass = isClass || !(id == ids[0].first);
                    std::size_t h = ((id.index ^ std::rotl(id.device, 32)) * 0x9E3779B97F4A7C15ULL) >> (64 - bits);
                    for (;; h = (h + 1) & (n - 1)) {
                        if (slots[h] == 0) {
                            slots[h] = static_cast<std::uint32_t>(j + 1);
                            break;
                        }
                        if (ids[slots[h] - 1].first == id) {
                            share(slots[h] - 1, j);
                            break;
                        }
                    }
                }
            } else {
                std::sort(ids.begin(), ids.end());
                for (std::size_t k = 1; k < ids.size(); ++k) {
                    if (ids[k].first == ids[k - 1].first) share(k - 1, k);
                }
                isClass = !(ids.front().first == ids.back().first);
            }
        }
        for (std::size_t k = begin; k < end; ++k) {
            if (!isClass || k == begin) {
                out.units.push_back({static_cast<std::uint32_t>(k), isClass ? static_cast<std::uint32_t>(end - begin) : 1u, isClass});
            }
            members_[k] = sized[k].second;
        }
    });
}

void Matcher::Work() {
    for (;;) {
        if (MatchNextUnit() || HelpShared()) continue;
        // Every unit is taken: help with the classes still being matched, until the last is done.
        std::unique_lock lock(shareMutex_);
        if (Stopping() || unitsBusy_.load() == 0) return;
        shareChanged_.wait_for(lock, std::chrono::milliseconds(50),
                               [this] { return openShared_.load() > 0 || unitsBusy_.load() == 0; });
    }
}

bool Matcher::MatchNextUnit() {
    std::vector<ParkedClass> parked;
    std::size_t claims = 0;
    bool matched = false;
    while (!Stopping() && nextUnit_.load() < units_.size()) {
        // Counted before it is claimed, so that no thread sees none busy while one is about to be.
        unitsBusy_.fetch_add(1);
        ++claims;
        const std::size_t u = nextUnit_.fetch_add(1);
        if (u >= units_.size()) break;
        matched = true;
        const Unit& unit = units_[u];
        try {
            if (unit.isClass) MatchClass(&members_[unit.start], unit.count, parked);
            else OpenLone(&members_[unit.start], unit.count);
        } catch (const std::exception& e) {
            FailUndecided(&members_[unit.start], unit.count, e.what());
        } catch (...) {
            FailUndecided(&members_[unit.start], unit.count, "unknown error");
        }
        std::size_t waiting = 0;
        for (const ParkedClass& p : parked) waiting += p.run->later.size();
        if (parked.empty() || waiting >= kLaterDigests) break;
    }
    FinishParked(parked);
    if (claims == 0) return false;
    bool last = false;
    {
        std::lock_guard lock(shareMutex_);
        last = unitsBusy_.fetch_sub(claims) == claims;
    }
    // Threads that wait for shared pieces end once the last unit is done.
    if (last) shareChanged_.notify_all();
    return matched;
}

void Matcher::FailUndecided(const std::uint32_t* members, std::uint32_t count, const std::string& why) {
    // Nobody else will decide them.
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t m = members[k];
        if (slots_[m].outcome.load(std::memory_order_acquire) == Outcome::Pending) PublishUnreadable(m, why);
    }
}

void Matcher::MakeLater(ClassRun* const* runs, std::size_t count) {
    std::vector<const unsigned char*> bytes;
    std::vector<std::size_t> lengths;
    for (std::size_t r = 0; r < count; ++r) {
        for (const auto& d : runs[r]->later) {
            bytes.push_back(reinterpret_cast<const unsigned char*>(d.bytes.get()));
            lengths.push_back(d.length);
        }
    }
    const std::vector<Sha1Value> digests = Sha1Value::OfEach(bytes.data(), lengths.data(), bytes.size());
    std::size_t k = 0;
    for (std::size_t r = 0; r < count; ++r) {
        for (const auto& d : runs[r]->later) *d.into = digests[k++];
        runs[r]->later.clear();
    }
}

void Matcher::FinishParked(std::vector<ParkedClass>& parked) {
    if (parked.empty()) return;
    std::string failure;
    try {
        std::vector<ClassRun*> runs;
        for (ParkedClass& p : parked) runs.push_back(p.run.get());
        MakeLater(runs.data(), runs.size());
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    for (ParkedClass& p : parked) {
        std::string why = failure;
        if (why.empty()) {
            try {
                FinishClass(*p.run, p.groups, p.count);
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
                why = "unknown error";
            }
        }
        if (!why.empty()) FailUndecided(p.members, p.count, why);
    }
    parked.clear();
}

void Matcher::InPieces(std::size_t count, const std::function<void(std::size_t)>& piece) {
    Shared shared;
    shared.piece = &piece;
    shared.count = count;
    const bool share = count > 1 && threads_.Count() > 0;
    if (share) {
        {
            std::lock_guard lock(shareMutex_);
            shared_.push_back(&shared);
            openShared_.fetch_add(1);
        }
        shareChanged_.notify_all();
        if (waiting_.load()) {
            std::lock_guard lock(mutex_);
            published_.notify_all();
        }
    }
    RunPieces(shared);
    if (!share) {
        if (shared.failure) std::rethrow_exception(shared.failure);
        return;
    }
    std::unique_lock lock(shareMutex_);
    shared_.erase(std::find(shared_.begin(), shared_.end(), &shared));
    // Pieces other threads took are theirs to finish.
    shareChanged_.wait(lock, [&] { return shared.helpers == 0; });
    if (shared.failure) std::rethrow_exception(shared.failure);
}

void Matcher::RunPieces(Shared& shared) {
    for (std::size_t i; (i = shared.next.fetch_add(1)) < shared.count;) {
        try {
            (*shared.piece)(i);
        } catch (...) {
            std::lock_guard lock(shareMutex_);
            if (!shared.failure) shared.failure = std::current_exception();
        }
    }
    if (!shared.handedOut.exchange(true)) {
        std::lock_guard lock(shareMutex_);
        if (std::find(shared_.begin(), shared_.end(), &shared) != shared_.end()) openShared_.fetch_sub(1);
    }
}

bool Matcher::HelpShared() {
    if (openShared_.load() == 0) return false;
    Shared* shared = nullptr;
    {
        std::lock_guard lock(shareMutex_);
        for (Shared* s : shared_) {
            if (!s->handedOut.load()) {
                shared = s;
                ++s->helpers;
                break;
            }
        }
    }
    if (shared == nullptr) return false;
    RunPieces(*shared);
    {
        std::lock_guard lock(shareMutex_);
        --shared->helpers;
    }
    shareChanged_.notify_all();
    return true;
}

// The chain a size class goes through.  Each stage returns the groups left;
// once one was stopped, the rest find no groups or look at run.stopped.
void Matcher::MatchClass(const std::uint32_t* members, std::uint32_t count, std::vector<ParkedClass>& parked) {
    // On the heap: a parked class is finished after this returns.
    auto held = std::make_unique<ClassRun>();
    ClassRun& run = *held;
    run.owner = std::this_thread::get_id();
    // What the run kept open and did not read is closed when this returns, however it returns.
    struct CloseKept {
        ClassRun& run;
        ~CloseKept() {
            std::vector<std::int64_t> left;
            for (const auto& [file, kept] : run.kept) {
                if (kept >= 0) left.push_back(kept);
            }
            if (!left.empty()) platform::Fs().CloseKept(left);
        }
    } closeKept{run};
    run.size = tree_.files[members[0]].size;
    run.useCache = cache_ != nullptr;
    // A small class, read whole in memory, may leave its digests to be made
    // with those of the next classes (what the cache learns is kept at once).
    run.digestsLater = !run.useCache && run.size < kSuffixFrom && count < kFilesPerThread;
    Groups groups = SameFile(run, members, count);
    // Every file with a kept digest and kept hashes of its ends: the stages of
    // the ends would only look up what the digests stage looks up too.
    const bool keptAll = run.useCache && std::all_of(groups.begin(), groups.end(), [&](const Group& g) {
        return std::all_of(g.files.begin(), g.files.end(), [&](std::uint32_t m) {
            const DigestCache::Entry* c = CachedEntry(m);
            return c != nullptr && c->hasDigest && c->hasHead && (run.size < kSuffixFrom || c->hasTail);
        });
    });
    if (run.size < kSuffixFrom) {
        // Small files are read whole at once where that fits in memory.
        if (!keptAll) groups = HeadsInMemory(run, std::move(groups));
        groups = WholeInMemory(run, KeptDigests(run, std::move(groups), keptAll));
    } else {
        if (!keptAll) groups = Edges(run, std::move(groups), End::Head);
        if (!keptAll) groups = Edges(run, std::move(groups), End::Tail);
        groups = KeptDigests(run, std::move(groups), keptAll);
    }
    if (!run.later.empty()) {
        // Settled in memory, with nothing left to read: parked until more digests wait.
        const bool settled = std::all_of(groups.begin(), groups.end(), [](const Group& g) { return g.settled; });
        if (settled && !run.stopped) {
            parked.push_back({std::move(held), std::move(groups), members, count});
            return;
        }
        ClassRun* runs[] = {&run};
        MakeLater(runs, 1);
    }
    FinishClass(run, groups, count);
}

void Matcher::FinishClass(ClassRun& run, Groups& groups, std::uint32_t count) {
    // Group by group, so that the worker can take the first ones while the
    // others are read; groups hold different bytes, so other threads may take
    // some where there is reading to share, or many files to publish (the
    // stages settle a large class in a few groups of many files; waking a
    // thread costs more than publishing a small class).
    const auto finish = [&](std::size_t g) {
        Group& group = groups[g];
        if (!run.stopped && !group.settled) SideBySide(run, group);
        if (!run.stopped) JoinBatches(run, group.sets);
        if (!run.stopped) Publish(run, group.sets);
        std::vector<Copies>().swap(group.sets);  // what is published is held by file now
    };
    if (count >= kFilesPerThread || std::any_of(groups.begin(), groups.end(), [](const Group& g) { return !g.settled; })) {
        InPieces(groups.size(), finish);
    } else {
        for (std::size_t g = 0; g < groups.size(); ++g) finish(g);
    }
    if (!run.stopped) PublishAliases(run);
    // What was learned holds also when the class was left undecided.
    KeepLearned(run);
}

// Stage "same file": one path per file on disk; further paths to it share its
// outcome.
Matcher::Groups Matcher::SameFile(ClassRun& run, const std::uint32_t* members, std::uint32_t count) {
    const auto& files = tree_.files;
    Group all;
    std::vector<std::uint32_t>& reps = all.files;
    reps.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t m = members[k];
        if (!sharedIdentity_[m]) {
            reps.push_back(m);
            continue;
        }
        const auto same = std::find_if(reps.begin(), reps.end(), [&](std::uint32_t r) { return files[r].identity == files[m].identity; });
        if (same == reps.end()) reps.push_back(m);
        else run.aliases.emplace_back(m, *same);
    }
    Groups groups;
    groups.push_back(std::move(all));
    return groups;
}

template <typename SetDigest>
void Matcher::MakeDigests(ClassRun& run, std::vector<DigestDue>& due, std::size_t length, const SetDigest& setDigest,
                          bool now) {
    if (due.empty()) return;
    if (run.digestsLater && !now) {
        // Only sets here (nothing is learned for the cache): their bytes go with them.
        std::lock_guard lock(run.mutex);
        for (const DigestDue& d : due) {
            auto& later = run.later.emplace_back(ClassRun::LaterDigest{std::make_unique_for_overwrite<char[]>(length), length, &setDigest(d.set)});
            std::memcpy(later.bytes.get(), d.bytes, length);
        }
        due.clear();
        return;
    }
    std::vector<const unsigned char*> bytes(due.size());
    for (std::size_t k = 0; k < due.size(); ++k) bytes[k] = reinterpret_cast<const unsigned char*>(due[k].bytes);
    const std::vector<std::size_t> lengths(due.size(), length);
    const std::vector<Sha1Value> digests = Sha1Value::OfEach(bytes.data(), lengths.data(), due.size());
    std::unique_lock lock(run.mutex, std::defer_lock);
    for (std::size_t k = 0; k < due.size(); ++k) {
        if (due[k].set != DigestDue::kAlone) {
            setDigest(due[k].set) = digests[k];
            continue;
        }
        if (!lock.owns_lock()) lock.lock();
        DigestCache::Entry& e = run.learned[due[k].file];
        e.hasDigest = digests[k].known;
        e.digest = digests[k].bytes;
    }
    due.clear();
}

// Stage "heads" for small files: a hash of the first kEdge bytes (or of the
// whole file where it is that small), from the cache where it kept one, else
// read a slice of files at a time.  Where one slice held every file whole, the
// groups keep their bytes.  Where files are read whole but in several slices,
// the files of a slice that hold equal bytes are compared there and then
// (slices go by name, so that a copy of the same name is likely read in the
// same slice); a group of equal hashes that is just such a set is settled
// without being read again.  A file left alone cannot have a copy.
Matcher::Groups Matcher::HeadsInMemory(ClassRun& run, Groups groups) {
    const auto length = static_cast<std::size_t>(run.size);
    const std::size_t head = std::min<std::size_t>(length, kEdge);
    const std::size_t fits = std::max<std::size_t>(1, kInMemory / head);  // heads a thread's room holds
    Groups narrowed;
    Group settled;  // sets compared within their slices
    settled.settled = true;
    std::vector<std::uint32_t> toRead;   // files whose heads are read
    std::vector<std::size_t> readAt;     // their positions in the group
    std::vector<char> ok;                // per position: a key was had
    std::vector<char> fromBytes;         // per position: the key was made from bytes read now
    std::vector<std::uint64_t> keys;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // (key, position in files)
    // Per position: the set of equal files its slice found it in (0: none;
    // else 1 + the slice's first file + the set's place in the slice).
    std::vector<std::uint32_t> inSet;
    // Files of a slice with equal bytes: how many, and those still as listed after the read.
    struct SliceSet {
        std::uint32_t members = 0;
        Copies copies;
    };
    std::vector<std::vector<SliceSet>> sliceSets;
    for (Group& group : groups) {
        const std::vector<std::uint32_t>& files = group.files;
        ok.assign(files.size(), 0);
        fromBytes.assign(files.size(), 0);
        keys.assign(files.size(), 0);
        toRead.clear();
        readAt.clear();
        for (std::size_t k = 0; k < files.size(); ++k) {
            const DigestCache::Entry* c = CachedEntry(files[k]);
            if (c != nullptr && c->hasHead) {
                keys[k] = c->head;
                ok[k] = 1;
                continue;
            }
            toRead.push_back(files[k]);
            readAt.push_back(k);
        }
        // A thread's room holds one slice: bytes are kept only where one group fits in it.
        // Else slices of kSliceFiles: as quick, and what the rooms hold is what the class needs.
        const bool keepAll = groups.size() == 1 && head == length && toRead.size() == files.size() && files.size() <= fits;
        const std::size_t perSlice = std::max<std::size_t>(1, keepAll ? files.size() : std::min(fits, kSliceFiles));
        const std::size_t slices = (toRead.size() + perSlice - 1) / perSlice;
        const bool settleInSlices = head == length && slices > 1;
        // Files longer than their first bytes, read in one slice (on this
        // thread), stay open: those whose first bytes match another's are read
        // whole next, without being opened again.
        const bool keepOpen = head < length && slices == 1;
        std::vector<std::int64_t> kept(keepOpen ? toRead.size() : 0, -1);
        if (settleInSlices) {
            std::vector<std::pair<std::uint64_t, std::size_t>> byName(toRead.size());
            for (std::size_t r = 0; r < toRead.size(); ++r) {
                const char* name = tree_.NameOf(toRead[r]);
                byName[r] = {StableHash(name, std::char_traits<char>::length(name)), readAt[r]};
            }
            std::sort(byName.begin(), byName.end());
            for (std::size_t r = 0; r < byName.size(); ++r) {
                readAt[r] = byName[r].second;
                toRead[r] = files[readAt[r]];
            }
            inSet.assign(files.size(), 0);
            sliceSets.assign(slices, {});
        }
        // Slice by slice, on any thread that helps: each reads into a room of its own.
        std::vector<char> got(toRead.size(), 0);
        InPieces(slices, [&](std::size_t slice) {
            const std::size_t first = slice * perSlice;
            const std::size_t count = std::min(perSlice, toRead.size() - first);
            std::vector<char>& room = InMemoryRoom();
            if (room.size() < count * head) room.resize(count * head);
            if (run.stopped || !ReadStarts(Stage::Heads, &toRead[first], count, head, room.data(), &got[first], 0,
                                           keepOpen ? &kept[first] : nullptr, keepOpen)) {
                run.stopped = true;
                return;
            }
            std::vector<std::pair<std::uint64_t, std::uint32_t>> local;  // (key, file of the slice)
            for (std::size_t k = 0; k < count; ++k) {
                if (got[first + k] == 0) continue;
                const std::size_t at = readAt[first + k];
                // What the cache keeps is the same in every run; within one run, any hash will do.
                const char* bytes = &room[k * head];
                keys[at] = run.useCache ? StableHash(bytes, head) : QuickHash(bytes, head);
                ok[at] = fromBytes[at] = 1;
                if (settleInSlices) local.emplace_back(keys[at], static_cast<std::uint32_t>(k));
            }
            if (!settleInSlices) return;
            std::sort(local.begin(), local.end());
            std::vector<SliceSet>& sets = sliceSets[slice];
            std::vector<DigestDue> due;
            std::vector<std::vector<std::uint32_t>> same;
            ForEachRun(local, [&](std::size_t from, std::size_t end) {
                if (end - from == 1) return;
                same.clear();
                for (std::size_t j = from; j < end; ++j) {
                    const char* bytes = &room[local[j].second * head];
                    const auto part = std::find_if(same.begin(), same.end(), [&](const std::vector<std::uint32_t>& p) {
                        return std::memcmp(&room[p.front() * head], bytes, head) == 0;
                    });
                    if (part != same.end()) part->push_back(local[j].second);
                    else same.push_back({local[j].second});
                }
                for (const auto& part : same) {
                    if (part.size() == 1) continue;
                    due.push_back({&room[part.front() * head], sets.size(), 0});
                    SliceSet& set = sets.emplace_back(SliceSet{static_cast<std::uint32_t>(part.size()), {}});
                    set.copies.files.reserve(part.size());
                    for (std::uint32_t k : part) {
                        const std::size_t at = readAt[first + k];
                        inSet[at] = static_cast<std::uint32_t>(1 + first + sets.size() - 1);
                        // Still the file the listing saw, and no longer than what was read;
                        // published only once its set is known to be its whole group.
                        platform::FileInfo info;
                        std::string why;
                        if (Stat(files[at], info, why) && IsAsListed(files[at], info)) set.copies.files.emplace_back(files[at], info);
                    }
                }
            });
            // Now: the sets move on from here.
            MakeDigests(run, due, head, [&](std::size_t set) -> Sha1Value& { return sets[set].copies.sha; }, true);
        });
        if (run.stopped) {
            platform::Fs().CloseKept(kept);
            return {};
        }
        keyed.clear();
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (ok[k] == 0) continue;
            keyed.emplace_back(keys[k], static_cast<std::uint32_t>(k));
            if (fromBytes[k] != 0 && run.useCache) {
                DigestCache::Entry& e = run.learned[files[k]];
                e.hasHead = true;
                e.head = keys[k];
            }
        }
        std::sort(keyed.begin(), keyed.end());
        // By position in the group (one slice: toRead is the group's files in order, less those the cache knew).
        std::vector<std::int64_t> keptAt(keepOpen ? files.size() : 0, -1);
        for (std::size_t r = 0; r < kept.size(); ++r) keptAt[readAt[r]] = kept[r];
        // The first group's (often the only one); runs settled in their slices need no group of their own.
        if (narrowed.empty() && !settleInSlices) narrowed.reserve(SharedRuns(keyed));
        // Where one slice held them all, it was read on this thread.
        const std::vector<char>& room = InMemoryRoom();
        ForEachRun(keyed, [&](std::size_t first, std::size_t end) {
            if (end - first == 1) {
                // Read now, or known from the cache for the stamps listed: no copy either way.
                Publish(files[keyed[first].second], Outcome::Unique);
                return;
            }
            if (settleInSlices) {
                // Every file of this hash found equal in one slice: no other file can hold their bytes.
                const std::uint32_t id = inSet[keyed[first].second];
                SliceSet* found = id == 0 ? nullptr : &sliceSets[(id - 1) / perSlice][(id - 1) % perSlice];
                if (found != nullptr && found->members == end - first) {
                    Copies& done = settled.sets.emplace_back(std::move(found->copies));
                    if (done.files.size() < found->members) {
                        // Looked up again where one had changed, to publish why.
                        for (std::size_t k = first; k < end; ++k) {
                            const std::uint32_t m = files[keyed[k].second];
                            platform::FileInfo info;
                            if (std::none_of(done.files.begin(), done.files.end(), [m](const SetFile& f) { return f.first == m; })) {
                                StatAsListed(m, info);
                            }
                        }
                    }
                    if (done.files.empty()) settled.sets.pop_back();
                    // Published a group at a time, on as many threads as help.
                    if (settled.sets.size() == kSliceFiles) narrowed.push_back(std::exchange(settled, Group{{}, {}, {}, true, {}}));
                    return;
                }
            }
            Group& same = narrowed.emplace_back();
            same.files.reserve(end - first);
            if (keepAll) same.held.reserve(end - first);
            for (std::size_t k = first; k < end; ++k) {
                same.files.push_back(files[keyed[k].second]);
                if (keepAll) same.held.push_back(&room[keyed[k].second * head]);
                if (keepOpen && keptAt[keyed[k].second] >= 0) {
                    run.kept.emplace_back(files[keyed[k].second], std::exchange(keptAt[keyed[k].second], -1));
                }
            }
        });
        // What a file alone in its key kept open is not needed.
        if (keepOpen) {
            std::erase(keptAt, -1);
            platform::Fs().CloseKept(keptAt);
        }
    }
    std::sort(run.kept.begin(), run.kept.end());
    if (!settled.sets.empty()) narrowed.push_back(std::move(settled));
    return narrowed;
}

// Stage "whole in memory" for small files: each group's files are read whole
// (unless their bytes are held already) and compared in memory.  The sets of
// equal files form settled groups (one per piece read); a group too large to
// hold is left to be read side by side, and one settled already is left as it is.
Matcher::Groups Matcher::WholeInMemory(ClassRun& run, Groups groups) {
    if (run.stopped) return {};
    const auto length = static_cast<std::size_t>(run.size);
    Group settled;
    settled.settled = true;
    Groups left;
    // Groups are read many at a time, up to kInMemory bytes and (unless one
    // group has more) kSliceFiles files a piece; pieces may run on several threads.
    std::vector<Group*> toRead;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // ranges of toRead
    std::size_t pieceBytes = 0, pieceFiles = 0;
    std::vector<std::pair<std::uint32_t, const char*>> bytes;
    std::vector<DigestDue> heldDue;  // of the groups that held their bytes
    for (Group& group : groups) {
        const std::size_t need = group.files.size() * length;
        if (group.settled) {
            left.push_back(std::move(group));  // by kept tags: nothing to read
        } else if (!group.held.empty()) {
            bytes.clear();
            for (std::size_t k = 0; k < group.files.size(); ++k) bytes.emplace_back(group.files[k], group.held[k]);
            SettleInMemory(run, bytes, length, settled.sets, heldDue);
        } else if (need > kInMemory) {
            left.push_back(std::move(group));
        } else {
            if (pieces.empty() || pieceBytes + need > kInMemory || pieceFiles + group.files.size() > kSliceFiles) {
                pieces.emplace_back(toRead.size(), toRead.size());
                pieceBytes = pieceFiles = 0;
            }
            toRead.push_back(&group);
            ++pieces.back().second;
            pieceBytes += need;
            pieceFiles += group.files.size();
        }
    }
    // Made before the pieces below take this thread's room, which holds those bytes.
    MakeDigests(run, heldDue, length, [&](std::size_t set) -> Sha1Value& { return settled.sets[set].sha; });
    std::vector<Group> found(pieces.size());  // settled, one per piece
    InPieces(pieces.size(), [&](std::size_t p) {
        if (run.stopped) return;
        std::vector<std::uint32_t> files;
        for (std::size_t g = pieces[p].first; g < pieces[p].second; ++g) {
            files.insert(files.end(), toRead[g]->files.begin(), toRead[g]->files.end());
        }
        std::vector<char>& room = InMemoryRoom();
        if (room.size() < files.size() * length) room.resize(files.size() * length);
        std::vector<char> read(files.size());
        // What the heads stage kept open on this thread is read without opening it again.
        std::vector<std::int64_t> kept;
        if (!run.kept.empty() && std::this_thread::get_id() == run.owner) {
            kept.resize(files.size());
            for (std::size_t k = 0; k < files.size(); ++k) kept[k] = TakeKept(run, files[k]);
        }
        if (!ReadStarts(Stage::InMemory, files.data(), files.size(), length, room.data(), read.data(), 0,
                        kept.empty() ? nullptr : kept.data())) {
            run.stopped = true;
            return;
        }
        std::vector<std::pair<std::uint32_t, const char*>> whole;
        std::vector<DigestDue> due;
        std::size_t at = 0;
        for (std::size_t g = pieces[p].first; g < pieces[p].second; ++g) {
            whole.clear();
            for (std::size_t k = 0; k < toRead[g]->files.size(); ++k, ++at) {
                if (read[at] != 0) whole.emplace_back(files[at], &room[at * length]);
            }
            SettleInMemory(run, whole, length, found[p].sets, due);
        }
        MakeDigests(run, due, length, [&](std::size_t set) -> Sha1Value& { return found[p].sets[set].sha; });
        // What was read is settled: the candidates it came from are not needed any more.
        for (std::size_t g = pieces[p].first; g < pieces[p].second; ++g) std::vector<std::uint32_t>().swap(toRead[g]->files);
        found[p].settled = true;
    });
    if (run.stopped) return {};
    Groups().swap(groups);
    Groups out;
    if (!settled.sets.empty()) out.push_back(std::move(settled));
    for (Group& group : found) {
        if (!group.sets.empty()) out.push_back(std::move(group));
    }
    for (Group& group : left) out.push_back(std::move(group));
    return out;
}

void Matcher::SettleInMemory(ClassRun& run, const std::vector<std::pair<std::uint32_t, const char*>>& files,
                             std::size_t length, std::vector<Copies>& out, std::vector<DigestDue>& due) {
    // Files of equal bytes, in the order met.
    std::vector<std::vector<std::size_t>> same;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto part = std::find_if(same.begin(), same.end(), [&](const std::vector<std::size_t>& p) {
            return std::memcmp(files[p.front()].second, files[k].second, length) == 0;
        });
        if (part != same.end()) part->push_back(k);
        else same.push_back({k});
    }
    for (const auto& part : same) {
        if (part.size() == 1) {
            const std::uint32_t m = files[part.front()].first;
            // Kept, so that a rescan tells it from the others without reading it.
            if (run.useCache) due.push_back({files[part.front()].second, DigestDue::kAlone, m});
            Publish(m, Outcome::Unique);
            continue;
        }
        Copies done{{}, {}, 0, 0};
        done.files.reserve(part.size());
        for (std::size_t k : part) {
            // Still the file the listing saw, and no longer than what was read.
            const std::uint32_t m = files[k].first;
            platform::FileInfo info;
            if (StatAsListed(m, info)) done.files.emplace_back(m, info);
        }
        if (done.files.empty()) continue;
        due.push_back({files[part.front()].second, out.size(), 0});
        out.push_back(std::move(done));
    }
}

// Stage "edges" for large files: a hash of the first (tail: the last) kEdge
// bytes, from the cache where it kept one.  A file left alone cannot have a copy.
Matcher::Groups Matcher::Edges(ClassRun& run, Groups groups, End end) {
    const bool tail = end == End::Tail;
    constexpr std::size_t kPerPiece = 64;  // files whose ends one piece reads
    enum : char { kNoKey, kKey, kReadKey };
    Groups narrowed;
    std::vector<std::uint64_t> keys;
    std::vector<char> got;  // per file: kNoKey (unreadable), kKey, or kReadKey (from its bytes)
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // (key, file)
    for (const Group& group : groups) {
        const std::vector<std::uint32_t>& files = group.files;
        keys.assign(files.size(), 0);
        got.assign(files.size(), kNoKey);
        InPieces((files.size() + kPerPiece - 1) / kPerPiece, [&](std::size_t piece) {
            // Read many at a time: the files of a class all have their tails at one offset.
            std::array<std::uint32_t, kPerPiece> ends;
            std::array<std::size_t, kPerPiece> endAt;  // their positions in the group
            std::size_t count = 0;
            for (std::size_t k = piece * kPerPiece; k < std::min(files.size(), (piece + 1) * kPerPiece); ++k) {
                if (run.stopped || Stopping()) {
                    run.stopped = true;
                    return;
                }
                const DigestCache::Entry* c = CachedEntry(files[k]);
                if (c != nullptr && (tail ? c->hasTail : c->hasHead)) {
                    keys[k] = tail ? c->tail : c->head;
                    got[k] = kKey;
                } else {
                    ends[count] = files[k];
                    endAt[count++] = k;
                }
            }
            if (count == 0) return;
            thread_local std::vector<char> room(kPerPiece * kEdge);
            std::array<char, kPerPiece> ok{};
            if (!ReadStarts(tail ? Stage::Tails : Stage::Heads, ends.data(), count, kEdge, room.data(), ok.data(),
                            tail ? run.size - kEdge : 0)) {
                run.stopped = true;
                return;
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (ok[k] == kUnread) continue;  // published Unreadable
                if (ok[k] == kCannotSeek) {
                    // What is read here only narrows the candidates: the full read decides.
                    keys[endAt[k]] = 0;
                    got[endAt[k]] = kKey;
                    continue;
                }
                keys[endAt[k]] = StableHash(&room[k * kEdge], kEdge);
                got[endAt[k]] = kReadKey;
            }
        });
        if (run.stopped) return {};
        keyed.clear();
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (got[k] == kNoKey) continue;
            keyed.emplace_back(keys[k], files[k]);
            if (got[k] == kReadKey && run.useCache) {
                DigestCache::Entry& e = run.learned[files[k]];
                (tail ? e.hasTail : e.hasHead) = true;
                (tail ? e.tail : e.head) = keys[k];
            }
        }
        // Files of one key side by side, each key's files in the order met.
        std::sort(keyed.begin(), keyed.end());
        if (narrowed.empty()) narrowed.reserve(SharedRuns(keyed));  // the first group's (often the only one)
        ForEachRun(keyed, [&](std::size_t first, std::size_t last) {
            if (last - first == 1) {
                // Read now, or known from the cache for the stamps listed: no copy either way.
                Publish(keyed[first].second, Outcome::Unique);
                return;
            }
            Group& same = narrowed.emplace_back();
            same.files.reserve(last - first);
            for (std::size_t k = first; k < last; ++k) same.files.push_back(keyed[k].second);
        });
    }
    return narrowed;
}

// Stage "kept digests and tags", with a digest cache: only where every file of
// a group has a kept digest (a file without could hold any bytes), files of
// different kept digests hold different bytes, and a file whose kept digest
// no other file has has no copy (it is not opened).  Equal digests prove nothing: the files are
// still compared (only their hashing is spared), unless kept tags say which
// of them were found equal before; those form settled groups (each with the
// sets of many digests), whose sets are matched byte for byte where two of
// them have one digest.
Matcher::Groups Matcher::KeptDigests(ClassRun& run, Groups groups, bool byEnds) {
    if (run.stopped || !run.useCache) return groups;
    Groups out;
    // A file's kept digest (as three numbers, so that their order is that of
    // the bytes), kept hashes of its ends where they part the files, and tag,
    // with its place in the group: read from its entry once.
    struct Kept {
        std::uint64_t digest[2];
        std::uint32_t digestEnd;
        std::uint32_t at;
        std::uint64_t head, tail;  // 0 where the groups are of one head and tail already
        std::uint64_t tag;         // 0: none
        std::uint32_t file;
        // Files of one digest and ends, which only their bytes can tell apart.
        bool SameKeys(const Kept& o) const {
            return digest[0] == o.digest[0] && digest[1] == o.digest[1] && digestEnd == o.digestEnd && head == o.head &&
                   tail == o.tail;
        }
        auto Order() const { return std::tie(digest[0], digest[1], digestEnd, head, tail, tag, at); }
        std::array<unsigned char, 20> Digest() const {
            std::array<unsigned char, 20> bytes;
            for (std::size_t k = 0; k < 8; ++k) {
                bytes[k] = static_cast<unsigned char>(digest[0] >> (56 - 8 * k));
                bytes[8 + k] = static_cast<unsigned char>(digest[1] >> (56 - 8 * k));
            }
            for (std::size_t k = 0; k < 4; ++k) bytes[16 + k] = static_cast<unsigned char>(digestEnd >> (24 - 8 * k));
            return bytes;
        }
    };
    std::vector<Kept> kept;
    // The sets of kept tags, and where the sets of each digest begin.
    std::vector<Copies> tagged;
    std::vector<std::size_t> runs;
    for (Group& group : groups) {
        if (group.settled) {
            out.push_back(std::move(group));
            continue;
        }
        kept.clear();
        const std::vector<std::uint32_t>& files = group.files;
        for (std::size_t k = 0; k < files.size(); ++k) {
            // The entries lie in the order they were found in: fetched a few files ahead.
            constexpr std::size_t kAhead = 8;
            if (k + kAhead < files.size()) __builtin_prefetch(CachedEntry(files[k + kAhead]));
            const std::uint32_t m = files[k];
            const DigestCache::Entry* c = CachedEntry(m);
            if (c == nullptr || !c->hasDigest) break;
            kept.push_back({{LeadingBytesValue(&c->digest[0], 8), LeadingBytesValue(&c->digest[8], 8)},
                            static_cast<std::uint32_t>(LeadingBytesValue(&c->digest[16], 4)),
                            static_cast<std::uint32_t>(kept.size()),
                            byEnds ? c->head : 0,
                            byEnds && c->hasTail ? c->tail : 0,
                            c->hasTag ? c->tag : 0,
                            m});
        }
        if (kept.size() != group.files.size()) {
            out.push_back(std::move(group));
            continue;
        }
        // Files of one kept digest side by side (a group may hold many
        // digests), those of one tag next to each other (tag 0: no tag, first),
        // each in the group's order.
        SortByLeadingBits(kept, [](const Kept& x) { return x.digest[0]; },
                          [](const Kept& x, const Kept& y) { return x.Order() < y.Order(); });
        for (std::size_t first = 0; first < kept.size();) {
            std::size_t last = first + 1;
            while (last < kept.size() && kept[last].SameKeys(kept[first])) ++last;
            if (Stopping()) {
                run.stopped = true;
                return {};
            }
            const Sha1Value digest{kept[first].Digest(), true};
            if (last - first == 1) {
                // Known from the cache for the stamps listed: not opened.
                Publish(kept[first].file, Outcome::Unique);
            } else if (kept[last - 1].tag == 0) {
                // Not one was found equal to another: they are compared.
                Group& g = out.emplace_back();
                g.files.reserve(last - first);
                for (std::size_t k = first; k < last; ++k) g.files.push_back(kept[k].file);
                g.kept = digest;
            } else {
                // A set per tag, and one per file without a tag.
                runs.push_back(tagged.size());
                for (std::size_t k = first; k < last; ++k) {
                    const std::uint64_t tag = kept[k].tag;
                    if (k == first || tag == 0 || tag != tagged.back().tag) tagged.push_back(Copies{digest, {}, 0, tag});
                    tagged.back().files.emplace_back(kept[k].file, Seen());
                }
            }
            first = last;
        }
    }
    Groups().swap(groups);
    // A file of a set is not looked at again: its state is the listed one,
    // which its entry held for (the time for its record is formed here, on
    // any thread that helps).  One without a tag becomes a set on its own.
    std::vector<SetFile*> listed;
    for (Copies& set : tagged) {
        for (SetFile& f : set.files) listed.push_back(&f);
    }
    constexpr std::size_t kPerPiece = 256;  // files one piece forms, and sets one settled group holds at least
    InPieces((listed.size() + kPerPiece - 1) / kPerPiece, [&](std::size_t piece) {
        for (std::size_t k = piece * kPerPiece; k < std::min(listed.size(), (piece + 1) * kPerPiece); ++k) {
            listed[k]->second = ListedState(listed[k]->first);
        }
    });
    std::vector<SetFile*>().swap(listed);
    // The sets of many digests make one settled group, so that groups are
    // published many files at a time.  Those of one digest stay together; a
    // digest met again (the same SHA-1 for other first bytes) begins another
    // group, where its sets are not compared with those of other bytes.
    runs.push_back(tagged.size());
    Group* into = nullptr;
    // The first 8 bytes of the digests in into (0 stands for 1), placed by
    // their last byte: a digest whose first 8 bytes are there begins another
    // group (also where only those agree, which only makes a group smaller).
    // into holds at most kPerPiece digests: each has a set, and it takes no
    // further digest once it holds kPerPiece sets.
    std::array<std::uint64_t, 2 * kPerPiece> digestsIn{};
    const auto slotOf = [&](std::uint64_t first) -> std::uint64_t& {
        std::size_t k = first % digestsIn.size();
        while (digestsIn[k] != 0 && digestsIn[k] != first) k = (k + 1) % digestsIn.size();
        return digestsIn[k];
    };
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        const std::uint64_t first = std::max<std::uint64_t>(LeadingBytesValue(tagged[runs[r]].sha.bytes.data(), 8), 1);
        if (into == nullptr || into->sets.size() >= kPerPiece || slotOf(first) != 0) {
            into = &out.emplace_back();
            into->settled = true;
            digestsIn.fill(0);
        }
        slotOf(first) = first;
        for (std::size_t t = runs[r]; t < runs[r + 1]; ++t) into->sets.push_back(std::move(tagged[t]));
    }
    // Every set a batch of its own: any two with one digest are compared.
    for (Group& g : out) {
        for (std::size_t b = 0; g.settled && b < g.sets.size(); ++b) g.sets[b].batch = b;
    }
    return out;
}

// Stage "side by side": the group's files are read whole, as many at a time
// as kTogether chunks of the largest size hold; each batch gives sets of equal
// files with their SHA-1.
void Matcher::SideBySide(ClassRun& run, Group& group) {
    const std::vector<std::uint32_t>& files = group.files;
    const std::size_t together =
        std::clamp(static_cast<std::size_t>(kTogether * kChunk / std::min(run.size, kChunk)), kTogether, kMaxTogether);
    for (std::size_t first = 0, batch = 0; first < files.size(); first += together, ++batch) {
        const std::size_t n = std::min(together, files.size() - first);
        const bool wholeGroup = n == files.size();
        if (!wholeGroup) {
            batches_.fetch_add(1, std::memory_order_relaxed);
            g_splitBatches.fetch_add(1, std::memory_order_relaxed);
        }
        // With the cache, a file that parts from the others is still read to its end: its
        // kept digest then tells it from them on a rescan without reading it.
        if (!ReadSideBySide(&files[first], n, run.size, wholeGroup && !run.useCache, group.kept, batch, group.sets)) {
            run.stopped = true;
            return;
        }
    }
    group.files.clear();
    group.settled = true;
}

bool Matcher::ReadSideBySide(const std::uint32_t* files, std::size_t count, std::int64_t size, bool wholeGroup,
                             const Sha1Value& kept, std::size_t batch, std::vector<Copies>& out) {
    const bool known = kept.known;
    struct Reader {
        std::uint32_t index;
        std::unique_ptr<platform::InputFile> file;
        char* chunk;
    };
    // Readers whose bytes were equal so far, and the SHA-1 of those bytes.
    struct Running {
        std::vector<Reader*> readers;
        std::unique_ptr<platform::Sha1> sha;
    };
    const auto chunkSize = static_cast<std::size_t>(std::min<std::int64_t>(size, kChunk));
    thread_local std::vector<char> buffer;
    if (buffer.size() < count * chunkSize) buffer.resize(count * chunkSize);
    std::vector<Reader> readers;
    readers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::string why;
        Reader r{files[k], Open(Stage::SideBySide, files[k], why), buffer.data() + k * chunkSize};
        if (r.file) readers.push_back(std::move(r));
        else PublishUnreadable(files[k], why);
    }
    std::vector<Running> parts(1);
    if (!known) parts[0].sha = std::make_unique<platform::Sha1>();
    bool parted = false;  // known: the files' bytes were not all equal after all
    for (auto& r : readers) parts[0].readers.push_back(&r);
    for (std::int64_t offset = 0; offset < size && !parts.empty(); offset += static_cast<std::int64_t>(chunkSize)) {
        if (Stopping()) return false;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunkSize), size - offset));
        std::vector<Running> next;
        for (auto& part : parts) {
            // The part splits where its files' bytes differ; each new part goes on
            // from the digest of the bytes they had in common.
            std::vector<Running> split;
            for (Reader* r : part.readers) {
                if (Stopping()) return false;
                std::string why;
                if (platform::ReadFully(*r->file, r->chunk, n, &why) != static_cast<std::int64_t>(n)) {
                    PublishUnreadable(r->index, why);
                    continue;
                }
                CountRead(Stage::SideBySide, static_cast<std::int64_t>(n));
                const auto same = std::find_if(split.begin(), split.end(), [&](const Running& p) {
                    return std::memcmp(p.readers.front()->chunk, r->chunk, n) == 0;
                });
                if (same != split.end()) same->readers.push_back(r);
                else split.push_back({{r}, nullptr});
            }
            if (known && split.size() > 1) {
                parted = true;
                break;
            }
            for (std::size_t s = 0; s < split.size(); ++s) {
                // A file whose bytes differ from every other file of the group has no copy: read no further.
                if (wholeGroup && split[s].readers.size() == 1) {
                    Publish(split[s].readers.front()->index, Outcome::Unique);
                    continue;
                }
                if (!known) {
                    if (s + 1 < split.size()) {
                        split[s].sha = std::make_unique<platform::Sha1>();
                        split[s].sha->CopyFrom(*part.sha);
                    } else {
                        split[s].sha = std::move(part.sha);
                    }
                    split[s].sha->Update(split[s].readers.front()->chunk, n);
                }
                next.push_back(std::move(split[s]));
            }
        }
        if (parted) break;
        parts = std::move(next);
    }
    if (parted) {
        // Equal kept digests, different bytes (a collision, or a change the stamps
        // did not show): read them again, hashing as they go.
        std::vector<std::uint32_t> again;
        for (const Reader& r : readers) {
            if (slots_[r.index].outcome.load(std::memory_order_acquire) == Outcome::Pending) again.push_back(r.index);
        }
        readers.clear();
        return again.empty() || ReadSideBySide(again.data(), again.size(), size, wholeGroup, Sha1Value(), batch, out);
    }
    for (auto& part : parts) {
        Copies done{known ? kept : Sha1Value::Of(*part.sha), {}, batch, 0};
        for (Reader* r : part.readers) {
            // Still the file the listing saw, and it did not grow while it was read.
            platform::FileInfo info;
            if (!r->file->Info(info)) {
                PublishUnreadable(r->index, platform::Fs().LastErrorText());
                continue;
            }
            if (!IsAsListed(r->index, info)) {
                PublishUnreadable(r->index, kChanged);
                continue;
            }
            done.files.emplace_back(r->index, info);
        }
        if (!done.files.empty()) out.push_back(std::move(done));
    }
    return true;
}

// Stage "join batches": sets of one batch hold different bytes; sets of
// different batches with one digest are compared, one file of each, byte for
// byte, and those found equal become one set.
void Matcher::JoinBatches(ClassRun& run, std::vector<Copies>& sets) {
    // Sets of one batch (all read together, or all settled in memory) have nothing to join.
    if (std::all_of(sets.begin(), sets.end(), [&](const Copies& c) { return c.batch == sets.front().batch; })) return;
    // The sets side by side by digest (the first 8 bytes as a number settle
    // almost every comparison), those of one digest in their order.
    std::vector<std::pair<std::uint64_t, std::size_t>> byDigest(sets.size());
    for (std::size_t p = 0; p < sets.size(); ++p) {
        const std::string_view key = sets[p].sha.Key();
        byDigest[p] = {key.empty() ? 0 : LeadingBytesValue(sets[p].sha.bytes.data(), 8), p};
    }
    SortByLeadingBits(byDigest, [](const auto& p) { return p.first; }, [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        const std::string_view ka = sets[a.second].sha.Key(), kb = sets[b.second].sha.Key();
        return ka != kb ? ka < kb : a.second < b.second;
    });
    const auto sameDigest = [&](std::size_t k, std::size_t l) {
        return byDigest[k].first == byDigest[l].first && sets[byDigest[k].second].sha.Key() == sets[byDigest[l].second].sha.Key();
    };
    std::vector<std::size_t> root(sets.size());
    for (std::size_t p = 0; p < sets.size(); ++p) root[p] = p;
    bool anyJoined = false;
    std::vector<std::size_t> roots;  // of the digest at hand, in their order
    for (std::size_t first = 0, last; first < byDigest.size(); first = last) {
        for (last = first + 1; last < byDigest.size() && sameDigest(first, last);) ++last;
        if (last - first == 1) continue;
        roots.clear();
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t p = byDigest[k].second;
            for (std::size_t r : roots) {
                if (sets[r].batch == sets[p].batch) continue;
                const platform::Comparison c = SameBytes(sets[r].files.front().first, sets[p].files.front().first);
                if (c == platform::Comparison::Stopped) {
                    run.stopped = true;
                    return;
                }
                if (c == platform::Comparison::Same) {
                    root[p] = r;
                    anyJoined = true;
                    break;
                }
            }
            if (root[p] == p) roots.push_back(p);
        }
    }
    if (!anyJoined) return;
    std::vector<Copies> joined;
    std::vector<std::size_t> at(sets.size());  // per root: its place in joined
    for (std::size_t p = 0; p < sets.size(); ++p) {
        if (root[p] == p) {
            at[p] = joined.size();
            joined.push_back(std::move(sets[p]));
            continue;
        }
        Copies& into = joined[at[root[p]]];
        if (into.tag == 0) into.tag = sets[p].tag;
        for (auto& f : sets[p].files) into.files.push_back(std::move(f));
    }
    sets = std::move(joined);
}

platform::Comparison Matcher::SameBytes(std::uint32_t a, std::uint32_t b) {
    std::string why;
    auto fa = Open(Stage::Joins, a, why);
    auto fb = Open(Stage::Joins, b, why);
    if (!fa || !fb) return platform::Comparison::Different;
    std::int64_t bytes = 0;
    const platform::Comparison c = platform::CompareFiles(*fa, *fb, tree_.files[a].size, [this] { return Stopping(); }, &bytes);
    CountRead(Stage::Joins, bytes);
    return c == platform::Comparison::Unreadable ? platform::Comparison::Different : c;
}

// Stage "publish": a set of two or more files has copies and gets a content
// number of its own; a file alone in its set has none.  With the cache, the
// digest (and for copies a tag) is kept for each file still in the state the
// listing saw.
void Matcher::Publish(ClassRun& run, std::vector<Copies>& sets) {
    for (Copies& set : sets) {
        // Only bytes held by another file of the class make a copy.
        const bool copies = set.files.size() >= 2;
        if (run.useCache) {
            if (copies && set.tag == 0) set.tag = DigestCache::NewTag();
            std::lock_guard lock(run.mutex);
            for (auto& f : set.files) {
                // Kept only for the state it was read in.
                if (!HasListedStamps(f.first, f.second)) continue;
                auto learned = run.learned.find(f.first);
                if (learned == run.learned.end()) {
                    // Nothing new where the kept entry says this already (as on a rescan).
                    const DigestCache::Entry* c = CachedEntry(f.first);
                    if (c != nullptr && (!set.sha.known || (c->hasDigest && c->digest == set.sha.bytes)) &&
                        (!copies || (c->hasTag && c->tag == set.tag))) {
                        continue;
                    }
                    learned = run.learned.try_emplace(f.first).first;
                }
                DigestCache::Entry& e = learned->second;
                e.hasDigest = set.sha.known;
                e.digest = set.sha.bytes;
                if (copies) {
                    e.hasTag = true;
                    e.tag = set.tag;
                }
            }
        }
        if (!copies) {
            for (auto& f : set.files) Publish(f.first, Outcome::Unique);
            continue;
        }
        const std::uint64_t content = nextContent_.fetch_add(1);
        for (const auto& [m, seen] : set.files) {
            auto found = std::make_unique<Found>(Found{seen, set.sha, content});
            // Other paths to this file get the same digest; the worker may take this one at once.
            if (!run.aliases.empty()) {
                std::lock_guard lock(run.mutex);
                run.aliasDigests.emplace(m, *found);
            }
            Publish(m, Outcome::Hashed, std::move(found));
        }
    }
}

void Matcher::PublishAliases(const ClassRun& run) {
    for (auto [alias, rep] : run.aliases) {
        const Outcome o = slots_[rep].outcome.load(std::memory_order_acquire);
        if (o == Outcome::Hashed) {
            Publish(alias, o, std::make_unique<Found>(run.aliasDigests.at(rep)));
        } else if (o == Outcome::Unreadable) {
            std::string why;
            {
                std::lock_guard lock(reasonsMutex_);
                const auto known = reasons_.find(rep);
                if (known != reasons_.end()) why = known->second;
            }
            PublishUnreadable(alias, why);
        } else {
            Publish(alias, o);
        }
    }
}

void Matcher::KeepLearned(const ClassRun& run) {
    if (!run.useCache) return;
    for (const auto& [m, entry] : run.learned) {
        // Only what was learned of a file that could be read to its end.
        if (slots_[m].outcome.load(std::memory_order_acquire) == Outcome::Unreadable) continue;
        // Nothing new: nothing to write.
        const DigestCache::Entry* c = CachedEntry(m);
        if (c != nullptr && (!entry.hasHead || (c->hasHead && c->head == entry.head)) &&
            (!entry.hasTail || (c->hasTail && c->tail == entry.tail)) &&
            (!entry.hasDigest || (c->hasDigest && c->digest == entry.digest)) &&
            (!entry.hasTag || (c->hasTag && c->tag == entry.tag))) {
            continue;
        }
        cache_->Put(CacheKey(m), entry, c != nullptr);
    }
}

// Stage "size", for files alone in their sizes: only whether they can be
// opened, and are still the files listed, matters.  With the cache, a file it
// knows for the stamps listed was opened before and is not opened again; one
// opened now is made known to it.
void Matcher::OpenLone(const std::uint32_t* files, std::uint32_t count) {
    std::vector<std::uint32_t> unknown;
    if (cache_ != nullptr) {
        for (std::uint32_t k = 0; k < count; ++k) {
            if (CachedEntry(files[k]) != nullptr) Publish(files[k], Outcome::Unique);
            else unknown.push_back(files[k]);
        }
        files = unknown.data();
        count = static_cast<std::uint32_t>(unknown.size());
    }
    std::vector<char> opened(count);
    char none = 0;  // room for the no bytes read of each
    if (count == 0 || !ReadStarts(Stage::Lone, files, count, 0, &none, opened.data())) return;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (opened[k] == 0) continue;
        platform::FileInfo info;
        std::string why;
        if (!Stat(files[k], info, why)) {
            PublishUnreadable(files[k], why);
        } else if (!IsAsListed(files[k], info)) {
            PublishUnreadable(files[k], kChanged);
        } else {
            if (cache_ != nullptr && HasListedStamps(files[k], info)) cache_->Put(CacheKey(files[k]), DigestCache::Entry(), false);
            Publish(files[k], Outcome::Unique);
        }
    }
}

void Matcher::Publish(std::uint32_t index, Outcome outcome, std::unique_ptr<Found> found) {
    found_[index] = std::move(found);
    // In one order with the waiter's waiting_ and its look at the outcome:
    // either it sees this outcome, or it is woken here (under the lock, so
    // that it is waiting by then).
    slots_[index].outcome.store(outcome);
    if (waiting_.load()) {
        std::lock_guard lock(mutex_);
        published_.notify_all();
    }
}

void Matcher::PublishUnreadable(std::uint32_t index, std::string why) {
    {
        std::lock_guard lock(reasonsMutex_);
        reasons_[index] = std::move(why);
    }
    Publish(index, Outcome::Unreadable);
}

std::int64_t Matcher::TakeKept(ClassRun& run, std::uint32_t index) {
    const auto at = std::lower_bound(run.kept.begin(), run.kept.end(), std::pair<std::uint32_t, std::int64_t>(index, -1));
    return at != run.kept.end() && at->first == index ? std::exchange(at->second, -1) : -1;
}

bool Matcher::ReadStarts(Stage stage, const std::uint32_t* files, std::size_t count, std::size_t length, char* room,
                         char* ok, std::int64_t offset, std::int64_t* kept, bool keepOpen) {
    std::vector<platform::ListedRead> reads(count);
    std::vector<std::string> paths;  // of files opened by path
    paths.reserve(count);            // never moved: reads point into them
    // The files of a class lie all over the listing: their entries are
    // fetched a few ahead, and their names once the entries are there.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + 2 * kAhead < count) __builtin_prefetch(&tree_.files[files[k + 2 * kAhead]]);
        if (k + kAhead < count) __builtin_prefetch(tree_.NameOf(files[k + kAhead]));
        platform::FolderHandle* folder = FolderOf(tree_.files[files[k]].folder);
        const char* name = folder != nullptr ? tree_.NameOf(files[k]) : paths.emplace_back(tree_.PathOf(files[k])).c_str();
        reads[k] = {folder, name, length, room + k * length, offset};
        if (kept != nullptr) {
            reads[k].kept = std::exchange(kept[k], -1);
            reads[k].keepOpen = keepOpen;
        }
    }
    platform::Fs().ReadListedFiles(reads, [this] { return Stopping(); });
    std::int64_t opens = 0, bytes = 0;
    bool stopped = false;
    std::vector<std::int64_t> unused;  // kept open, but not to be read again
    for (std::size_t k = 0; k < count; ++k) {
        const platform::ListedRead& r = reads[k];
        ok[k] = kUnread;
        if (stopped || r.got == platform::ListedRead::kNotRead) {
            if (r.kept >= 0) unused.push_back(r.kept);
            stopped = true;
            continue;
        }
        if (!r.readThroughKept) ++opens;
        if (r.got == platform::ListedRead::kCannotSeek) {
            ok[k] = kCannotSeek;
        } else if (r.got == platform::ListedRead::kFailed) {
            PublishUnreadable(files[k], r.why);
        } else if (static_cast<std::size_t>(r.got) < length) {
            PublishUnreadable(files[k], kChanged);
        } else {
            bytes += r.got;
            ok[k] = kRead;
        }
        if (r.kept < 0) continue;
        if (keepOpen && ok[k] == kRead) kept[k] = r.kept;
        else unused.push_back(r.kept);
    }
    if (!unused.empty()) platform::Fs().CloseKept(unused);
    CountOf(stage).opens.fetch_add(opens, std::memory_order_relaxed);
    CountRead(stage, bytes);
    return !stopped;
}

platform::FolderHandle* Matcher::FolderOf(std::uint32_t folder) const {
    std::atomic<platform::FolderHandle*>& slot = folders_[folder];
    platform::FolderHandle* handle = slot.load(std::memory_order_acquire);
    if (handle == nullptr) {
        std::lock_guard lock(foldersMutex_);
        handle = slot.load(std::memory_order_relaxed);
        if (handle == nullptr) {
            std::unique_ptr<platform::FolderHandle> opened;
            try {
                opened = platform::Fs().OpenFolder(tree_.folders[folder]);
            } catch (...) {
                opened.reset();  // its files are opened by their paths
            }
            handle = opened ? opened.release() : &g_noFolder;
            slot.store(handle, std::memory_order_release);
        }
    }
    return handle == &g_noFolder ? nullptr : handle;
}

std::unique_ptr<platform::InputFile> Matcher::Open(Stage stage, std::uint32_t index, std::string& why) {
    CountOf(stage).opens.fetch_add(1, std::memory_order_relaxed);
    try {
        auto& fs = platform::Fs();
        const ListedTree::File& f = tree_.files[index];
        platform::FolderHandle* folder = FolderOf(f.folder);
        auto file = folder != nullptr ? folder->OpenListedFile(tree_.NameOf(index), f.size)
                                      : fs.OpenListedFile(tree_.PathOf(index), f.size);
        if (!file) why = fs.LastErrorText();
        return file;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    return nullptr;
}

bool Matcher::StatAsListed(std::uint32_t index, platform::FileInfo& info) {
    std::string why;
    if (!Stat(index, info, why)) {
        PublishUnreadable(index, why);
        return false;
    }
    if (!IsAsListed(index, info)) {
        PublishUnreadable(index, kChanged);
        return false;
    }
    return true;
}

bool Matcher::Stat(std::uint32_t index, platform::FileInfo& info, std::string& why) const {
    try {
        auto& fs = platform::Fs();
        platform::FolderHandle* folder = FolderOf(tree_.files[index].folder);
        if (folder != nullptr ? folder->StatListedFile(tree_.NameOf(index), info) : fs.Stat(tree_.PathOf(index), info)) return true;
        why = fs.LastErrorText();
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    return false;
}

bool Matcher::IsAsListed(std::uint32_t index, const platform::FileInfo& info) const {
    const ListedTree::File& f = tree_.files[index];
    return info.size == f.size && info.identity == f.identity;
}

bool Matcher::HasListedStamps(std::uint32_t index, std::int64_t writeStamp, std::int64_t changeStamp) const {
    const ListedTree::Stamps& st = tree_.stamps[index];
    return writeStamp == st.write && changeStamp == st.change;
}

DigestCache::Key Matcher::CacheKey(std::uint32_t index) const {
    const ListedTree::File& f = tree_.files[index];
    return {f.identity, f.size, tree_.stamps[index].write, tree_.stamps[index].change};
}

Matcher::Outcome Matcher::Take(std::size_t index, std::unique_ptr<Digest>* digest) {
    if (tree_.files[index].size <= 0) return Outcome::Unreadable;
    Slot& s = slots_[index];
    Outcome o = s.outcome.load(std::memory_order_acquire);
    while (o == Outcome::Pending) {
        // Rather than wait, the caller matches the next unit itself, or helps with a large class.
        if (MatchNextUnit() || HelpShared()) {
            o = s.outcome.load(std::memory_order_acquire);
            continue;
        }
        std::unique_lock lock(mutex_);
        waiting_.store(true);
        // A stop request comes without a signal: look at it now and then.
        while ((o = s.outcome.load()) == Outcome::Pending && !Stopping() && openShared_.load() == 0) {
            published_.wait_for(lock, std::chrono::milliseconds(50));
        }
        waiting_.store(false);
        if (Stopping()) break;
    }
    if (digest == nullptr || o == Outcome::Pending) return o;
    // The worker takes the files in order, but what is held for them lies where
    // each was published: fetched into the cache a few files ahead.
    constexpr std::size_t kAhead = 8;
    if (index + kAhead < slots_.size() && slots_[index + kAhead].outcome.load(std::memory_order_acquire) == Outcome::Hashed) {
        __builtin_prefetch(found_[index + kAhead].get());
    }
    // Handed over once: what was held goes.
    digest->reset();
    if (o == Outcome::Hashed && found_[index]) {
        const std::unique_ptr<Found> found = std::move(found_[index]);
        const platform::FileInfo info = InfoOf(static_cast<std::uint32_t>(index), found->seen);
        *digest = std::make_unique<Digest>(Digest{info, found->sha.bytes, found->sha.known, found->content, {}});
    } else if (o == Outcome::Unreadable) {
        std::lock_guard lock(reasonsMutex_);
        auto reason = reasons_.extract(static_cast<std::uint32_t>(index));
        if (!reason.empty()) *digest = std::make_unique<Digest>(Digest{{}, {}, false, 0, std::move(reason.mapped())});
    }
    return o;
}
