// The hand-off of a scan run from a terminal program, and the progress line
// it draws.
//
// TerminalSync runs each of the worker's calls directly on the worker's
// thread, one at a time under a lock: the main thread only waits for the
// finish event, so there is no loop to hand the call to.  The session and
// its map are the main thread's again once WaitFinished has returned.
//
// ProgressLine keeps a one-line status on a terminal: the number of files
// met, duplicates found and the file being read.  It redraws at most a few
// times a second, with \r over the previous line, and is called only from
// inside the hand-off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "core/FileList.h"

class TerminalSync : public SyncTarget {
public:
    void Synchronize(const std::function<void()>& call) override;
    // Marks the scan as finished; call from the finish event.
    void NotifyFinished();
    // Blocks until NotifyFinished has been called.
    void WaitFinished();

private:
    std::mutex call_;
    std::mutex state_;
    std::condition_variable finished_;
    bool done_ = false;
};

class ProgressLine {
public:
    // Draws on out; draws nothing at all when enabled is false.
    ProgressLine(std::FILE* out, bool enabled, int width);
    // A status text of the worker, with the worker's counts of files and
    // duplicates met so far.
    void OnStatus(const std::string& text, std::int64_t files, std::int64_t duplicates);
    // Removes the line, if one was drawn.
    void Clear();

    std::int64_t FilesMet() const { return files_; }
    std::int64_t DuplicatesMet() const { return duplicates_; }

private:
    void Draw(const std::string& path);

    std::FILE* out_;
    bool enabled_;
    std::size_t width_;
    bool drawn_ = false;
    std::int64_t files_ = 0;
    std::int64_t duplicates_ = 0;
    std::chrono::steady_clock::time_point next_{};
};
