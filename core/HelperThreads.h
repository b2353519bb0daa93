// The threads a scan starts to list folders and read files ahead of its
// worker.  A thread that cannot be created is no error: the caller goes on
// with the helpers it got, or with none and does their work itself.  A helper
// body that throws ends that helper only; the caller's own fallback catches
// what the helper did not finish.
//
// Threads: an object is used by the thread that owns it; the failure switch
// for tests may be set from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class HelperThreads {
public:
    HelperThreads() = default;
    ~HelperThreads() { JoinAll(); }
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Runs body on a new thread; false when no thread could be created.
    bool Start(std::function<void()> body);
    void JoinAll();
    std::size_t Count() const { return threads_.size(); }

    // Tests: after this many more threads have been created, creation fails
    // (negative: never).  Returns the previous setting.
    static int SetFailAfter(int threads);

private:
    std::vector<std::thread> threads_;
};
