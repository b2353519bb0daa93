#include "core/FolderPrefetch.h"

#include <algorithm>

FolderPrefetch::FolderPrefetch(unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

FolderPrefetch::~FolderPrefetch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void FolderPrefetch::Request(const std::string& folder) {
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
        const bool ok = platform::Fs().ListFolder(folder, entries);
        lock.lock();
        job->ok = ok;
        job->entries = std::move(entries);
        job->state = State::Done;
        ++waiting_;
        changed_.notify_all();
    }
}

bool FolderPrefetch::Take(const std::string& folder, std::vector<platform::FolderEntry>& out) {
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
            return job->ok;
        }
        jobs_.erase(it);
        queued_.erase(std::find(queued_.begin(), queued_.end(), folder));
    }
    lock.unlock();
    return platform::Fs().ListFolder(folder, out);
}
