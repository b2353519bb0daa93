#include "core/ReadAhead.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

constexpr const char* kChanged = "changed while it was read";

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

std::string BytesToHex(const std::array<unsigned char, 20>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

bool HexToBytes(const std::string& hex, std::array<unsigned char, 20>& out) {
    if (hex.size() != 40) return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 20; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

namespace {
std::atomic<std::int64_t> g_splitBatches{0};
}  // namespace

std::int64_t ReadAhead::SplitBatchesInProcess() { return g_splitBatches.load(); }

ReadAhead::ReadAhead(const ListedTree& tree, unsigned threads, std::function<bool()> stopRequested, DigestCache* cache)
    : tree_(tree),
      slots_(tree.files.size()),
      digests_(tree.files.size()),
      sharedIdentity_(tree.files.size(), false),
      folders_(tree.folders.size()),
      stopRequested_(std::move(stopRequested)),
      cache_(cache != nullptr && cache->Usable() && tree.keepStamps && tree.stamps.size() == tree.files.size() ? cache
                                                                                                               : nullptr) {
    Plan();
    if (units_.empty()) return;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(units_.size()));
    for (unsigned t = 0; t < threads; ++t) {
        if (!threads_.Start([this] { Work(); })) break;
    }
}

namespace {
// Stands for a folder whose files are opened by their paths.
class NoFolder final : public platform::FolderHandle {
public:
    std::unique_ptr<platform::InputFile> OpenListedFile(const char*, std::int64_t) override { return nullptr; }
    bool StatListedFile(const char*, platform::FileInfo&) override { return false; }
} g_noFolder;
}  // namespace

ReadAhead::~ReadAhead() {
    cancel_ = true;
    threads_.JoinAll();
    for (auto& folder : folders_) {
        platform::FolderHandle* handle = folder.load(std::memory_order_acquire);
        if (handle != &g_noFolder) delete handle;
    }
}

void ReadAhead::Plan() {
    const auto& files = tree_.files;
    // Non-empty files by size, each size's files in the order met (sorted
    // with their sizes beside them: far quicker than looking each one up).
    std::vector<std::pair<std::int64_t, std::uint32_t>> sized;
    sized.reserve(files.size());
    std::uint32_t index = 0;
    for (const ListedTree::File& f : files) {
        if (f.size > 0) sized.emplace_back(f.size, index);
        ++index;
    }
    std::sort(sized.begin(), sized.end());
    members_.reserve(sized.size());
    std::vector<std::pair<platform::FileIdentity, std::uint32_t>> ids;  // of one size
    for (std::size_t begin = 0; begin < sized.size();) {
        std::size_t end = begin + 1;
        while (end < sized.size() && sized[end].first == sized[begin].first) ++end;
        // Two names of one file have the same size; a class needs two different files on disk.
        bool isClass = false;
        if (end - begin > 1) {
            ids.clear();
            for (std::size_t k = begin; k < end; ++k) ids.emplace_back(files[sized[k].second].identity, sized[k].second);
            std::sort(ids.begin(), ids.end());
            for (std::size_t k = 1; k < ids.size(); ++k) {
                if (ids[k].first == ids[k - 1].first) sharedIdentity_[ids[k].second] = sharedIdentity_[ids[k - 1].second] = true;
            }
            isClass = !(ids.front().first == ids.back().first);
        }
        for (std::size_t k = begin; k < end; ++k) {
            if (!isClass || k == begin) {
                units_.push_back({static_cast<std::uint32_t>(members_.size()),
                                  isClass ? static_cast<std::uint32_t>(end - begin) : 1u, isClass});
            }
            members_.push_back(sized[k].second);
        }
        begin = end;
    }
    // The worker goes through the files in order: resolve the units in the order it needs them.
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

void ReadAhead::Work() {
    while (ResolveNextUnit()) {
    }
}

bool ReadAhead::ResolveNextUnit() {
    if (Stopping()) return false;
    const std::size_t u = nextUnit_.fetch_add(1);
    if (u >= units_.size()) return false;
    const Unit& unit = units_[u];
    std::string failure;
    try {
        if (unit.isClass) ResolveClass(&members_[unit.start], unit.count);
        else ResolveLone(&members_[unit.start], unit.count);
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Whatever the unit left undecided cannot be read: nobody else will decide it.
    for (std::uint32_t k = 0; k < unit.count; ++k) {
        const std::uint32_t m = members_[unit.start + k];
        if (slots_[m].outcome.load(std::memory_order_acquire) == Outcome::Pending) PublishUnreadable(m, failure);
    }
    return true;
}

void ReadAhead::Publish(std::uint32_t index, Outcome outcome, std::unique_ptr<Digest> digest) {
    digests_[index] = std::move(digest);
    slots_[index].outcome.store(outcome, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (waiting_) published_.notify_all();
}

void ReadAhead::PublishUnreadable(std::uint32_t index, std::string why) {
    auto d = std::make_unique<Digest>();
    d->why = std::move(why);
    Publish(index, Outcome::Unreadable, std::move(d));
}

platform::FolderHandle* ReadAhead::FolderOf(std::uint32_t folder) const {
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

std::unique_ptr<platform::InputFile> ReadAhead::Open(std::uint32_t index, std::string& why) const {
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

bool ReadAhead::Stat(std::uint32_t index, platform::FileInfo& info, std::string& why) const {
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

bool ReadAhead::IsAsListed(std::uint32_t index, const platform::FileInfo& info) const {
    const ListedTree::File& f = tree_.files[index];
    return info.size == f.size && info.identity == f.identity;
}

void ReadAhead::ResolveLone(const std::uint32_t* files, std::uint32_t count) {
    // Alone in their sizes: only whether they can be opened, and are still the files listed, matters.
    std::vector<char> opened(count);
    char none = 0;  // room for the no bytes read of each
    if (!ReadStarts(files, count, 0, &none, opened.data())) return;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (opened[k] == 0) continue;
        platform::FileInfo info;
        std::string why;
        if (!Stat(files[k], info, why)) PublishUnreadable(files[k], why);
        else if (!IsAsListed(files[k], info)) PublishUnreadable(files[k], kChanged);
        else Publish(files[k], Outcome::Unique);
    }
}

bool ReadAhead::EdgeKey(std::uint32_t index, bool tail, std::uint64_t& key, bool& exact) {
    exact = false;
    // What is read here only narrows the candidates; the full read checks the file.
    std::string why;
    auto file = Open(index, why);
    if (!file) {
        PublishUnreadable(index, why);
        return false;
    }
    if (tail && !file->Seek(tree_.files[index].size - kEdge)) {
        key = 0;  // no seeking here: leave the decision to the full digest
        return true;
    }
    char buf[kEdge];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const std::int64_t r = file->Read(buf + got, sizeof buf - got);
        if (r < 0) {
            PublishUnreadable(index, platform::Fs().LastErrorText());
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytesRead_ += static_cast<std::int64_t>(got);
    key = StableHash(buf, got);
    exact = true;
    return true;
}

DigestCache::Key ReadAhead::CacheKey(std::uint32_t index) const {
    const ListedTree::File& f = tree_.files[index];
    return {f.identity, f.size, tree_.stamps[index].write, tree_.stamps[index].change};
}

std::unique_ptr<ReadAhead::Digest> ReadAhead::OpenAsListed(std::uint32_t index) {
    std::string why;
    auto file = Open(index, why);
    if (!file) {
        PublishUnreadable(index, why);
        return nullptr;
    }
    auto digest = std::make_unique<Digest>();
    if (!file->Info(digest->info)) {
        PublishUnreadable(index, platform::Fs().LastErrorText());
        return nullptr;
    }
    if (!IsAsListed(index, digest->info)) {
        PublishUnreadable(index, kChanged);
        return nullptr;
    }
    return digest;
}

bool ReadAhead::HasListedStamps(std::uint32_t index, const platform::FileInfo& info) const {
    const ListedTree::Stamps& st = tree_.stamps[index];
    return info.writeStamp == st.write && info.changeStamp == st.change;
}

void ReadAhead::ResolveClass(const std::uint32_t* members, std::uint32_t count) {
    Known known;
    // Smaller files are read about as fast as their entries are looked up.
    known.use = cache_ != nullptr && tree_.files[members[0]].size >= kCacheFrom;
    ResolveClass(members, count, known);
    // What was learned holds also when the class was left undecided.
    if (!known.use) return;
    for (const auto& [m, entry] : known.learned) {
        // Nothing new: nothing to write.
        const auto c = known.cached.find(m);
        if (c != known.cached.end() && (!entry.hasHead || (c->second.hasHead && c->second.head == entry.head)) &&
            (!entry.hasTail || (c->second.hasTail && c->second.tail == entry.tail)) &&
            (!entry.hasDigest || (c->second.hasDigest && c->second.digest == entry.digest)) &&
            (!entry.hasTag || (c->second.hasTag && c->second.tag == entry.tag))) {
            continue;
        }
        cache_->Put(CacheKey(m), entry);
    }
}

void ReadAhead::ResolveClass(const std::uint32_t* members, std::uint32_t count, Known& known) {
    const auto& files = tree_.files;
    // One path per file on disk; further paths to it share its outcome.
    std::vector<std::uint32_t> reps;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> aliases;  // (path, its representative)
    reps.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t m = members[k];
        if (!sharedIdentity_[m]) {
            reps.push_back(m);
            continue;
        }
        const auto same = std::find_if(reps.begin(), reps.end(), [&](std::uint32_t r) { return files[r].identity == files[m].identity; });
        if (same == reps.end()) reps.push_back(m);
        else aliases.emplace_back(m, *same);
    }

    if (known.use) {
        for (std::uint32_t m : reps) {
            DigestCache::Entry e;
            if (cache_->Find(CacheKey(m), e)) known.cached.emplace(m, e);
        }
    }
    const auto cachedEntry = [&](std::uint32_t m) -> const DigestCache::Entry* {
        const auto it = known.cached.find(m);
        return it == known.cached.end() ? nullptr : &it->second;
    };

    const bool hasAliases = !aliases.empty();
    std::unordered_map<std::uint32_t, Digest> repDigests;  // what the other paths of a file get
    const std::int64_t size = files[members[0]].size;
    std::vector<std::vector<std::uint32_t>> candidates;
    std::vector<Part> settled;  // compared whole in memory
    // Small files are read whole at once where that fits in memory.
    const bool inMemory = !known.use && size < kSuffixFrom;
    if (inMemory) {
        if (!NarrowInMemory(reps, size, candidates, settled)) return;
    } else {
        candidates.push_back(reps);
    }
    // Narrow the candidates by the bytes at each end; a file left alone cannot have a copy.
    for (bool tail : {false, true}) {
        if (inMemory || (tail && size < kSuffixFrom)) break;
        std::vector<std::vector<std::uint32_t>> narrowed;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // (key, file)
        for (const auto& group : candidates) {
            keyed.clear();
            for (std::uint32_t m : group) {
                if (Stopping()) return;
                const DigestCache::Entry* c = cachedEntry(m);
                if (c != nullptr && (tail ? c->hasTail : c->hasHead)) {
                    keyed.emplace_back(tail ? c->tail : c->head, m);
                    continue;
                }
                std::uint64_t key = 0;
                bool exact = false;
                if (EdgeKey(m, tail, key, exact)) keyed.emplace_back(key, m);
                if (exact && known.use) {
                    DigestCache::Entry& e = known.learned[m];
                    (tail ? e.hasTail : e.hasHead) = true;
                    (tail ? e.tail : e.head) = key;
                }
            }
            // Files of one key side by side, each key's files in the order met.
            std::sort(keyed.begin(), keyed.end());
            for (std::size_t first = 0; first < keyed.size();) {
                std::size_t end = first + 1;
                while (end < keyed.size() && keyed[end].first == keyed[first].first) ++end;
                if (end - first == 1) {
                    const std::uint32_t m = keyed[first].second;
                    // Taken from the cache, the file was not opened yet.
                    if (known.cached.count(m) != 0) ResolveLone(&m, 1);
                    else Publish(m, Outcome::Unique);
                } else {
                    auto& same = narrowed.emplace_back();
                    for (std::size_t k = first; k < end; ++k) same.push_back(keyed[k].second);
                }
                first = end;
            }
        }
        candidates = std::move(narrowed);
    }
    // What is read side by side, and the SHA-1 its files were found to have when
    // every one of them has that one kept digest (empty: unknown).  Where some of
    // them have kept tags, nothing is read side by side: each set of files of one
    // tag holds equal bytes, and the sets (and the files without a tag, each a set
    // of its own, tag 0) are compared one file against one file.
    // settled: parts already compared whole (of different bytes each).
    struct Work {
        std::vector<std::uint32_t> files;
        std::string knownHash;
        std::vector<std::pair<std::uint64_t, std::vector<std::uint32_t>>> tagged;
        std::vector<Part> settled;
    };
    std::vector<Work> work;
    if (!settled.empty()) work.push_back({{}, {}, {}, std::move(settled)});
    for (auto& group : candidates) {
        // Only when every candidate has a kept digest (a file without could hold any bytes):
        // files of different kept digests hold different bytes, and a file whose kept
        // digest no other candidate has has no copy.  Equal digests prove nothing: the
        // files are read and compared, only the hashing is spared, unless kept tags say
        // which of them were found equal before.
        const bool allCached = known.use && std::all_of(group.begin(), group.end(), [&](std::uint32_t m) {
                                   const DigestCache::Entry* c = cachedEntry(m);
                                   return c != nullptr && c->hasDigest;
                               });
        if (!allCached) {
            work.push_back({std::move(group), {}, {}, {}});
            continue;
        }
        std::vector<std::pair<const std::array<unsigned char, 20>*, std::vector<std::uint32_t>>> byDigest;
        for (std::uint32_t m : group) {
            const auto& d = known.cached.at(m).digest;
            const auto same = std::find_if(byDigest.begin(), byDigest.end(), [&](const auto& e) { return *e.first == d; });
            if (same != byDigest.end()) same->second.push_back(m);
            else byDigest.push_back({&d, {m}});
        }
        for (auto& [digest, sameDigest] : byDigest) {
            if (sameDigest.size() == 1) {
                if (Stopping()) return;
                ResolveLone(&sameDigest.front(), 1);
                continue;
            }
            Work w{{}, BytesToHex(*digest), {}, {}};
            for (std::uint32_t m : sameDigest) {
                const DigestCache::Entry& c = known.cached.at(m);
                const std::uint64_t tag = c.hasTag ? c.tag : 0;
                const auto same = std::find_if(w.tagged.begin(), w.tagged.end(), [&](const auto& t) { return tag != 0 && t.first == tag; });
                if (same != w.tagged.end()) same->second.push_back(m);
                else w.tagged.push_back({tag, {m}});
            }
            const bool anyTag = std::any_of(w.tagged.begin(), w.tagged.end(), [](const auto& t) { return t.first != 0; });
            if (!anyTag) {
                w.files = std::move(sameDigest);
                w.tagged.clear();
            }
            work.push_back(std::move(w));
        }
    }
    for (auto& [group, knownHash, tagged, compared] : work) {
        std::vector<Part> parts;
        std::vector<std::size_t> batchOf;    // per part
        std::vector<std::uint64_t> tagOf;    // per part: the kept tag its files share, or 0
        if (!compared.empty()) {
            parts = std::move(compared);
            batchOf.assign(parts.size(), 0);
            tagOf.assign(parts.size(), 0);
        } else if (!tagged.empty()) {
            // Files of one tag that are still as the cache knew them need no reading;
            // one whose stamps moved since the listing is compared on its own.
            for (auto& [tag, sameTag] : tagged) {
                Part part{knownHash, {}};
                for (std::uint32_t m : sameTag) {
                    if (Stopping()) return;
                    auto d = OpenAsListed(m);
                    if (!d) continue;
                    const bool unchanged = HasListedStamps(m, d->info);
                    if (tag != 0 && unchanged) {
                        part.files.emplace_back(m, std::move(d));
                        continue;
                    }
                    parts.push_back({knownHash, {}});
                    parts.back().files.emplace_back(m, std::move(d));
                    tagOf.push_back(0);
                }
                if (!part.files.empty()) {
                    parts.push_back(std::move(part));
                    tagOf.push_back(tag);
                }
            }
            for (std::size_t p = 0; p < parts.size(); ++p) batchOf.push_back(p);
        } else {
            // As many files side by side as kTogether chunks of the largest size hold.
            const std::size_t together =
                std::clamp(static_cast<std::size_t>(kTogether * kChunk / std::min(size, kChunk)), kTogether, kMaxTogether);
            for (std::size_t first = 0, batch = 0; first < group.size(); first += together, ++batch) {
                const std::size_t n = std::min(together, group.size() - first);
                if (n < group.size()) {
                    ++splitBatches_;
                    g_splitBatches.fetch_add(1, std::memory_order_relaxed);
                }
                if (!DigestTogether(&group[first], n, size, n == group.size(), parts, knownHash)) return;
                batchOf.resize(parts.size(), batch);
            }
            tagOf.resize(parts.size(), 0);
        }
        // Parts of one batch hold different bytes.  Parts of different batches
        // with one digest are compared: one file of each, byte for byte.
        std::vector<std::size_t> root(parts.size());
        std::unordered_map<std::string_view, std::vector<std::size_t>> rootsByHash;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            root[p] = p;
            auto& roots = rootsByHash[parts[p].hash];
            for (std::size_t r : roots) {
                if (batchOf[r] == batchOf[p]) continue;
                const ContentCompare c = SameBytes(parts[r].files.front().first, parts[p].files.front().first);
                if (c == ContentCompare::Stopped) return;
                if (c == ContentCompare::Same) {
                    root[p] = r;
                    break;
                }
            }
            if (root[p] == p) roots.push_back(p);
        }
        std::vector<std::size_t> classSize(parts.size(), 0);
        std::vector<std::uint64_t> classTag(parts.size(), 0);  // per root: the tag its files are to keep
        for (std::size_t p = 0; p < parts.size(); ++p) {
            classSize[root[p]] += parts[p].files.size();
            if (classTag[root[p]] == 0) classTag[root[p]] = tagOf[p];
        }
        std::vector<std::uint64_t> content(parts.size(), 0);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const std::size_t r = root[p];
            // Only bytes held by another file of the class make a copy.
            const bool copies = classSize[r] >= 2;
            if (known.use) {
                if (copies && classTag[r] == 0) classTag[r] = DigestCache::NewTag();
                for (auto& f : parts[p].files) {
                    // Kept only for the state it was read in.
                    if (!HasListedStamps(f.first, f.second->info)) continue;
                    DigestCache::Entry& e = known.learned[f.first];
                    e.hasDigest = HexToBytes(parts[p].hash, e.digest);
                    if (copies) {
                        e.hasTag = true;
                        e.tag = classTag[r];
                    }
                }
            }
            if (!copies) {
                for (auto& f : parts[p].files) Publish(f.first, Outcome::Unique);
                continue;
            }
            if (content[r] == 0) content[r] = nextContent_.fetch_add(1);
            for (auto& [m, d] : parts[p].files) {
                d->hash = parts[p].hash;
                d->content = content[r];
                // Other paths to this file get the same digest; the worker may take this one at once.
                if (hasAliases) repDigests.emplace(m, *d);
                Publish(m, Outcome::Hashed, std::move(d));
            }
        }
    }
    for (auto [alias, rep] : aliases) {
        const Outcome o = slots_[rep].outcome.load(std::memory_order_acquire);
        if (o == Outcome::Hashed) {
            Publish(alias, o, std::make_unique<Digest>(repDigests.at(rep)));
        } else if (o == Outcome::Unreadable) {
            PublishUnreadable(alias, digests_[rep] ? digests_[rep]->why : std::string());
        } else {
            Publish(alias, o);
        }
    }
}

bool ReadAhead::ReadStarts(const std::uint32_t* files, std::size_t count, std::size_t length, char* room, char* ok) {
    std::vector<platform::ListedRead> reads(count);
    std::vector<std::string> paths;  // of files opened by path
    paths.reserve(count);            // never moved: reads point into them
    for (std::size_t k = 0; k < count; ++k) {
        platform::FolderHandle* folder = FolderOf(tree_.files[files[k]].folder);
        const char* name = folder != nullptr ? tree_.NameOf(files[k]) : paths.emplace_back(tree_.PathOf(files[k])).c_str();
        reads[k] = {folder, name, length, room + k * length};
    }
    platform::Fs().ReadListedFiles(reads, [this] { return Stopping(); });
    for (std::size_t k = 0; k < count; ++k) {
        const platform::ListedRead& r = reads[k];
        ok[k] = 0;
        if (r.got == platform::ListedRead::kNotRead) return false;
        if (r.got == platform::ListedRead::kFailed) {
            PublishUnreadable(files[k], r.why);
        } else if (static_cast<std::size_t>(r.got) < length) {
            PublishUnreadable(files[k], kChanged);
        } else {
            bytesRead_ += r.got;
            ok[k] = 1;
        }
    }
    return true;
}

bool ReadAhead::NarrowInMemory(const std::vector<std::uint32_t>& files, std::int64_t size,
                               std::vector<std::vector<std::uint32_t>>& readTogether, std::vector<Part>& settled) {
    const auto length = static_cast<std::size_t>(size);
    const std::size_t head = std::min<std::size_t>(length, kEdge);
    // Heads are read a slice of files at a time; where the first slice holds
    // all the files whole, their bytes are kept and compared right away.
    const std::size_t perSlice = std::max<std::size_t>(1, kInMemory / head);
    const bool keepAll = head == length && files.size() <= perSlice;
    thread_local std::vector<char> room;
    std::vector<char> ok(files.size());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // (key, position in files)
    keyed.reserve(files.size());
    for (std::size_t first = 0; first < files.size(); first += perSlice) {
        const std::size_t count = std::min(perSlice, files.size() - first);
        if (room.size() < count * head) room.resize(count * head);
        if (!ReadStarts(&files[first], count, head, room.data(), &ok[first])) return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (ok[first + k] != 0) keyed.emplace_back(QuickHash(&room[k * head], head), static_cast<std::uint32_t>(first + k));
        }
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> run;
    std::vector<std::pair<std::uint32_t, const char*>> bytes;
    for (std::size_t first = 0; first < keyed.size();) {
        std::size_t end = first + 1;
        while (end < keyed.size() && keyed[end].first == keyed[first].first) ++end;
        if (end - first == 1) {
            Publish(files[keyed[first].second], Outcome::Unique);
            first = end;
            continue;
        }
        bytes.clear();
        if (keepAll) {
            for (std::size_t k = first; k < end; ++k) bytes.emplace_back(files[keyed[k].second], &room[keyed[k].second * head]);
        } else {
            run.clear();
            for (std::size_t k = first; k < end; ++k) run.push_back(files[keyed[k].second]);
            if (run.size() * length > kInMemory) {
                readTogether.push_back(run);
                first = end;
                continue;
            }
            if (room.size() < run.size() * length) room.resize(run.size() * length);
            std::vector<char> read(run.size());
            if (!ReadStarts(run.data(), run.size(), length, room.data(), read.data())) return false;
            for (std::size_t k = 0; k < run.size(); ++k) {
                if (read[k] != 0) bytes.emplace_back(run[k], &room[k * length]);
            }
        }
        SettleInMemory(bytes, length, settled);
        first = end;
    }
    return true;
}

void ReadAhead::SettleInMemory(const std::vector<std::pair<std::uint32_t, const char*>>& files, std::size_t length,
                               std::vector<Part>& settled) {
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
            Publish(files[part.front()].first, Outcome::Unique);
            continue;
        }
        platform::Sha1 sha;
        sha.Update(files[part.front()].second, length);
        Part done{sha.HexDigest(), {}};
        for (std::size_t k : part) {
            // Still the file the listing saw, and no longer than what was read.
            const std::uint32_t m = files[k].first;
            auto digest = std::make_unique<Digest>();
            std::string why;
            if (!Stat(m, digest->info, why)) PublishUnreadable(m, why);
            else if (!IsAsListed(m, digest->info)) PublishUnreadable(m, kChanged);
            else done.files.emplace_back(m, std::move(digest));
        }
        settled.push_back(std::move(done));
    }
}

namespace {

// Reads n bytes; false when the file ends before or cannot be read (short says which).
bool ReadFully(platform::InputFile& file, char* buf, std::size_t n, bool& shortFile) {
    std::size_t got = 0;
    shortFile = false;
    while (got < n) {
        const std::int64_t r = file.Read(buf + got, n - got);
        if (r < 0) return false;
        if (r == 0) {
            shortFile = true;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

bool ReadAhead::DigestTogether(const std::uint32_t* members, std::size_t count, std::int64_t size, bool wholeGroup,
                               std::vector<Part>& out, const std::string& knownHash) {
    const bool known = !knownHash.empty();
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
        Reader r{members[k], Open(members[k], why), buffer.data() + k * chunkSize};
        if (r.file) readers.push_back(std::move(r));
        else PublishUnreadable(members[k], why);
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
                bool shortFile = false;
                if (!ReadFully(*r->file, r->chunk, n, shortFile)) {
                    PublishUnreadable(r->index, shortFile ? std::string(kChanged) : platform::Fs().LastErrorText());
                    continue;
                }
                bytesRead_ += static_cast<std::int64_t>(n);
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
                // A file whose bytes differ from every other file of the class has no copy: read no further.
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
        return again.empty() || DigestTogether(again.data(), again.size(), size, wholeGroup, out);
    }
    for (auto& part : parts) {
        Part done;
        done.hash = known ? knownHash : part.sha->HexDigest();
        for (Reader* r : part.readers) {
            // Still the file the listing saw, and it did not grow while it was read.
            auto digest = std::make_unique<Digest>();
            if (!r->file->Info(digest->info)) {
                PublishUnreadable(r->index, platform::Fs().LastErrorText());
                continue;
            }
            if (!IsAsListed(r->index, digest->info)) {
                PublishUnreadable(r->index, kChanged);
                continue;
            }
            done.files.emplace_back(r->index, std::move(digest));
        }
        if (!done.files.empty()) out.push_back(std::move(done));
    }
    return true;
}

ContentCompare CompareContent(platform::InputFile& a, platform::InputFile& b, std::int64_t size,
                              const std::function<bool()>& stopRequested, std::atomic<std::int64_t>* bytesRead) {
    thread_local std::vector<char> bufA, bufB;
    const auto chunkSize = static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, ReadAhead::kChunk));
    if (bufA.size() < chunkSize) bufA.resize(chunkSize);
    if (bufB.size() < chunkSize) bufB.resize(chunkSize);
    for (std::int64_t offset = 0; offset < size; offset += static_cast<std::int64_t>(chunkSize)) {
        if (stopRequested && stopRequested()) return ContentCompare::Stopped;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunkSize), size - offset));
        bool shortFile = false;
        if (!ReadFully(a, bufA.data(), n, shortFile) || !ReadFully(b, bufB.data(), n, shortFile)) {
            return ContentCompare::Different;
        }
        if (bytesRead != nullptr) *bytesRead += 2 * static_cast<std::int64_t>(n);
        if (std::memcmp(bufA.data(), bufB.data(), n) != 0) return ContentCompare::Different;
    }
    return ContentCompare::Same;
}

ContentCompare ReadAhead::SameBytes(std::uint32_t a, std::uint32_t b) {
    std::string why;
    auto fa = Open(a, why);
    auto fb = Open(b, why);
    if (!fa || !fb) return ContentCompare::Different;
    return CompareContent(*fa, *fb, tree_.files[a].size, [this] { return Stopping(); }, &bytesRead_);
}

ReadAhead::Outcome ReadAhead::Take(std::size_t index, std::unique_ptr<Digest>* digest) {
    if (tree_.files[index].size <= 0) return Outcome::Unreadable;
    Slot& s = slots_[index];
    Outcome o = s.outcome.load(std::memory_order_acquire);
    // Rather than wait, the caller reads the next unit itself while any is left.
    while (o == Outcome::Pending && ResolveNextUnit()) o = s.outcome.load(std::memory_order_acquire);
    if (o == Outcome::Pending) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        // A stop request comes without a signal: look at it now and then.
        while ((o = s.outcome.load(std::memory_order_acquire)) == Outcome::Pending && !Stopping()) {
            published_.wait_for(lock, std::chrono::milliseconds(50));
        }
        waiting_ = false;
    }
    if (digest != nullptr && o != Outcome::Pending) *digest = std::move(digests_[index]);
    return o;
}
