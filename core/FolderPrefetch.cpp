#include "core/FolderPrefetch.h"

#include <algorithm>
#include <exception>
#include <iterator>

bool ListFolderOrSayWhy(const std::string& folder, std::vector<platform::FolderEntry>& out, std::string* why) {
    try {
        auto& fs = platform::Fs();
        if (fs.ListFolder(folder, out)) return true;
        if (why != nullptr) *why = fs.LastErrorText();
    } catch (const std::exception& e) {
        if (why != nullptr) *why = e.what();
    } catch (...) {
        if (why != nullptr) *why = "unknown error";
    }
    out.clear();
    return false;
}

FolderPrefetch::FolderPrefetch(unsigned threads, std::size_t aheadEntries) : aheadEntries_(aheadEntries) {
    // The walk lists what is not listed yet when it gets there: with a thread
    // per core besides it, the threads took turns on the cores (a million
    // files on two cores were listed in 3.2-3.6 s with two, 2.7-3.0 s with one).
    if (threads == 0) threads = std::clamp(platform::UsableCores() - 1, 1u, 4u);
    for (unsigned t = 0; t < threads; ++t) {
        if (!threads_.Start([this] { Work(); })) break;
    }
}

FolderPrefetch::~FolderPrefetch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    threads_.JoinAll();
}

void FolderPrefetch::Request(const std::string& folder) {
    if (threads_.Count() == 0) return;  // the taker lists it
    {
        std::lock_guard lock(mutex_);
        auto job = std::make_shared<Job>();
        job->order = ++requests_;
        if (!jobs_.emplace(folder, job).second) return;
        queued_.emplace(job->order, folder);
    }
    changed_.notify_one();
}

bool FolderPrefetch::Full() const {
    // Each listing counts as an entry too: empty folders take memory as well.
    return done_.size() >= static_cast<std::size_t>(kAhead) && doneEntries_ + done_.size() >= aheadEntries_;
}

bool FolderPrefetch::Due() const {
    if (queued_.empty()) return false;
    // The walk takes the folder queued last first: a listing of it is worth
    // more than the one of the folder queued earliest.
    return !Full() || queued_.rbegin()->first > done_.begin()->first;
}

void FolderPrefetch::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || Due(); });
        if (stop_) return;
        ListNext(lock);
    }
}

void FolderPrefetch::ListNext(std::unique_lock<std::mutex>& lock) {
    if (Full()) {
        // Back to the queue: it is listed again when its turn comes.
        const auto earliest = done_.begin();
        const std::shared_ptr<Job>& dropped = jobs_.at(earliest->second);
        doneEntries_ -= dropped->entries.size();
        dropped->state = State::Queued;
        dropped->entries = {};
        dropped->why.clear();
        queued_.emplace(earliest->first, earliest->second);
        done_.erase(earliest);
    }
    const auto last = std::prev(queued_.end());
    const std::string folder = last->second;
    queued_.erase(last);
    std::shared_ptr<Job> job = jobs_.at(folder);
    job->state = State::Running;
    lock.unlock();
    std::vector<platform::FolderEntry> entries;
    std::string why;
    const bool ok = ListFolderOrSayWhy(folder, entries, &why);
    lock.lock();
    job->ok = ok;
    job->why = std::move(why);
    job->entries = std::move(entries);
    doneEntries_ += job->entries.size();
    job->state = State::Done;
    done_.emplace(job->order, folder);
    changed_.notify_all();
}

bool FolderPrefetch::Take(const std::string& folder, std::vector<platform::FolderEntry>& out, std::string* why) {
    std::unique_lock lock(mutex_);
    const auto it = jobs_.find(folder);
    if (it != jobs_.end()) {
        std::shared_ptr<Job> job = it->second;
        // While a listing thread lists it, the taker lists one the walk takes
        // later rather than wait: the walk and the thread would otherwise
        // take turns on the same folder, one of them idle.
        for (;;) {
            changed_.wait(lock, [&] { return job->state != State::Running || Due(); });
            if (job->state != State::Running) break;
            ListNext(lock);
        }
        jobs_.erase(folder);
        if (job->state == State::Done) {
            done_.erase(job->order);
            doneEntries_ -= job->entries.size();
            changed_.notify_all();
            out = std::move(job->entries);
            if (!job->ok && why != nullptr) *why = job->why;
            return job->ok;
        }
        queued_.erase(job->order);
    }
    lock.unlock();
    return ListFolderOrSayWhy(folder, out, why);
}
