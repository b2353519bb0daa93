#include "core/FolderPrefetch.h"

#include <algorithm>
#include <exception>
#include <thread>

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

FolderPrefetch::FolderPrefetch(unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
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
        if (!jobs_.emplace(folder, std::make_shared<Job>()).second) return;
        queued_.push_back(folder);
    }
    changed_.notify_one();
}

void FolderPrefetch::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || (!queued_.empty() && waiting_ < kAhead); });
        if (stop_) return;
        const std::string folder = std::move(queued_.back());
        queued_.pop_back();
        const auto it = jobs_.find(folder);
        if (it == jobs_.end()) continue;
        std::shared_ptr<Job> job = it->second;
        job->state = State::Running;
        lock.unlock();
        std::vector<platform::FolderEntry> entries;
        std::string why;
        const bool ok = ListFolderOrSayWhy(folder, entries, &why);
        lock.lock();
        job->ok = ok;
        job->why = std::move(why);
        job->entries = std::move(entries);
        job->state = State::Done;
        ++waiting_;
        changed_.notify_all();
    }
}

bool FolderPrefetch::Take(const std::string& folder, std::vector<platform::FolderEntry>& out, std::string* why) {
    std::unique_lock lock(mutex_);
    const auto it = jobs_.find(folder);
    if (it != jobs_.end()) {
        std::shared_ptr<Job> job = it->second;
        if (job->state != State::Queued) {
            changed_.wait(lock, [&] { return job->state == State::Done; });
            jobs_.erase(folder);
            --waiting_;
            changed_.notify_all();
            out = std::move(job->entries);
            if (!job->ok && why != nullptr) *why = job->why;
            return job->ok;
        }
        jobs_.erase(it);
        queued_.erase(std::find(queued_.begin(), queued_.end(), folder));
    }
    lock.unlock();
    return ListFolderOrSayWhy(folder, out, why);
}
