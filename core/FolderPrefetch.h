// Lists folders ahead of a walk on threads of its own: each folder the walk
// queues is listed in the background (the most recently queued first, as the
// walk takes them), and the walk takes the listing when it gets there.  A
// listing not yet started is made by the taker itself; while a thread is still
// on the folder it takes, the taker lists the next one meanwhile.  At most a few
// listings wait to be taken, so memory stays small on large trees: when they
// are that many and hold that many entries, a listing of a folder queued later
// (which the walk takes sooner) replaces the one queued earliest, which goes
// back to the queue (and is listed again).
//
// Threads: Request and Take are called from one thread (the walk); the
// destructor stops and joins the listing threads.  Without listing threads
// (none could be created) the taker lists every folder itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/HelperThreads.h"
#include "platform/Platform.h"

// Lists a folder as platform::FileSystem::ListFolder does; on failure why
// (when given) receives the reason.  Never throws.
bool ListFolderOrSayWhy(const std::string& folder, std::vector<platform::FolderEntry>& out, std::string* why);

class FolderPrefetch {
public:
    // threads: listing threads (0: one per core but the walk's own, at least
    // one, at most four).  aheadEntries: entries the waiting listings may hold
    // before one is dropped (where there are also kAhead of them).
    explicit FolderPrefetch(unsigned threads = 0, std::size_t aheadEntries = kAheadEntries);
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // The walk will list this folder later.
    void Request(const std::string& folder);
    // The folder's entries, as platform::FileSystem::ListFolder gives them; on
    // failure why (when given) receives the reason.
    bool Take(const std::string& folder, std::vector<platform::FolderEntry>& out, std::string* why = nullptr);

    static constexpr int kAhead = 16;  // listings that may wait to be taken, at least
    static constexpr std::size_t kAheadEntries = 16384;

private:
    enum class State { Queued, Running, Done };
    struct Job {
        State state = State::Queued;
        std::uint64_t order = 0;  // of its request
        bool ok = false;
        std::string why;
        std::vector<platform::FolderEntry> entries;
    };
    void Work();
    // Lists the folder queued last, dropping the earliest waiting listing
    // first when as many wait as may.  Called with the lock held, where Due().
    void ListNext(std::unique_lock<std::mutex>& lock);
    // Whether there is a folder to list ahead now (for a listing thread, or
    // for the taker while a thread lists the folder it takes).
    bool Due() const;
    // Whether the listings waiting to be taken are as many as may wait.
    bool Full() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t requests_ = 0;
    std::map<std::uint64_t, std::string> queued_;  // by request; the last is listed first
    std::map<std::uint64_t, std::string> done_;    // listings not yet taken, by request
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;
    bool stop_ = false;
    std::size_t aheadEntries_;
    std::size_t doneEntries_ = 0;  // entries of the listings in done_
    HelperThreads threads_;  // last member: joined before the rest goes
};
