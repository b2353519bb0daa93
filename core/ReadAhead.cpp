#include "core/ReadAhead.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/FileItem.h"

ReadAhead::ReadAhead(const std::vector<ListedFile>& files, unsigned threads)
    : files_(files), slots_(files.size()), classOf_(files.size(), -1) {
    Plan();
    if (classes_.empty()) return;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(classes_.size()));
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

ReadAhead::~ReadAhead() {
    cancel_ = true;
    for (auto& t : threads_) t.join();
}

void ReadAhead::Plan() {
    // Size classes of readable-looking, non-empty files; a class needs two different files.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> bySize;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].statOk && files_[i].info.size > 0) bySize[files_[i].info.size].push_back(i);
    }
    for (auto& [size, members] : bySize) {
        if (members.size() < 2) continue;
        const auto& first = files_[members.front()].info.identity;
        const bool distinct = std::any_of(members.begin(), members.end(),
                                          [&](std::size_t m) { return !(files_[m].info.identity == first); });
        if (distinct) classes_.push_back(std::move(members));
    }
    // The worker goes through the files in order: resolve the classes in the order it will need them.
    std::sort(classes_.begin(), classes_.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    for (std::size_t c = 0; c < classes_.size(); ++c) {
        for (std::size_t m : classes_[c]) classOf_[m] = static_cast<std::int32_t>(c);
    }
}

void ReadAhead::Work() {
    for (;;) {
        const std::size_t c = nextClass_.fetch_add(1);
        if (c >= classes_.size() || cancel_) return;
        ResolveClass(classes_[c]);
    }
}

void ReadAhead::Publish(std::size_t index, Outcome outcome, const platform::FileInfo& info, std::string hash) {
    Slot& s = slots_[index];
    s.info = info;
    s.hash = std::move(hash);
    {
        std::lock_guard lock(mutex_);
        s.outcome.store(outcome, std::memory_order_release);
    }
    published_.notify_all();
}

bool ReadAhead::EdgeKey(std::size_t index, bool tail, std::uint64_t& key, platform::FileInfo& info) {
    const ListedFile& f = files_[index];
    auto file = platform::Fs().OpenRead(f.path);
    if (!file || !file->Info(info) || info.size != f.info.size) return false;
    if (tail && !file->Seek(info.size - kEdge)) {
        key = 0;  // no seeking here: leave the decision to the full digest
        return true;
    }
    char buf[kEdge];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const std::int64_t r = file->Read(buf + got, sizeof buf - got);
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytesRead_ += static_cast<std::int64_t>(got);
    key = std::hash<std::string_view>()(std::string_view(buf, got));
    return true;
}

void ReadAhead::FullHash(std::size_t index) {
    std::string hash;
    platform::FileInfo info;
    if (HashFile(files_[index].path, hash, info) && info.size == files_[index].info.size) {
        bytesRead_ += info.size;
        Publish(index, Outcome::Hashed, info, std::move(hash));
    } else {
        Publish(index, Outcome::Unreadable, {}, {});
    }
}

void ReadAhead::ResolveClass(const std::vector<std::size_t>& members) {
    // One path per file on disk; further paths to it share its outcome.
    std::vector<std::size_t> reps;
    std::vector<std::pair<std::size_t, std::size_t>> aliases;  // (path, its representative)
    for (std::size_t m : members) {
        const auto same = std::find_if(reps.begin(), reps.end(),
                                       [&](std::size_t r) { return files_[r].info.identity == files_[m].info.identity; });
        if (same == reps.end()) reps.push_back(m);
        else aliases.emplace_back(m, *same);
    }

    const std::int64_t size = files_[members.front()].info.size;
    std::vector<std::vector<std::size_t>> candidates{reps};
    // Narrow the candidates by the bytes at each end; a file left alone cannot have a copy.
    for (bool tail : {false, true}) {
        if (size <= kEdge || (tail && size < kSuffixFrom)) break;
        std::vector<std::vector<std::size_t>> narrowed;
        for (const auto& group : candidates) {
            std::unordered_map<std::uint64_t, std::vector<std::size_t>> byKey;
            std::unordered_map<std::size_t, platform::FileInfo> seen;
            for (std::size_t m : group) {
                if (cancel_) return;
                std::uint64_t key = 0;
                platform::FileInfo info;
                if (!EdgeKey(m, tail, key, info)) {
                    Publish(m, Outcome::Unreadable, {}, {});
                    continue;
                }
                seen[m] = info;
                byKey[key].push_back(m);
            }
            for (auto& [key, same] : byKey) {
                if (same.size() == 1) Publish(same.front(), Outcome::Unique, seen[same.front()], {});
                else narrowed.push_back(std::move(same));
            }
        }
        candidates = std::move(narrowed);
    }
    for (const auto& group : candidates) {
        for (std::size_t m : group) {
            if (cancel_) return;
            FullHash(m);
        }
    }
    for (auto [alias, rep] : aliases) {
        const Slot& r = slots_[rep];
        Publish(alias, r.outcome.load(std::memory_order_acquire), r.info, r.hash);
    }
}

ReadAhead::Result ReadAhead::Opened(std::size_t index) {
    // Alone in its size: only whether it can be opened, and is still the size listed, matters.
    const ListedFile& f = files_[index];
    Result r;
    r.outcome = Outcome::Unreadable;
    auto file = platform::Fs().OpenRead(f.path);
    if (file && file->Info(r.info) && r.info.size == f.info.size && r.info.size > 0) r.outcome = Outcome::Unique;
    return r;
}

ReadAhead::Result ReadAhead::Take(std::size_t index) {
    if (classOf_[index] < 0) return Opened(index);
    Slot& s = slots_[index];
    if (s.outcome.load(std::memory_order_acquire) == Outcome::Pending) {
        std::unique_lock lock(mutex_);
        published_.wait(lock, [&] { return s.outcome.load(std::memory_order_acquire) != Outcome::Pending; });
    }
    Result r;
    r.outcome = s.outcome.load(std::memory_order_acquire);
    r.info = s.info;
    r.hash = s.hash;
    return r;
}
