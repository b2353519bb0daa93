// Read-ahead for a scan: decides, for every file of a listed tree, what the
// scan needs to know of its content, reading as little as possible and on
// threads of its own while the worker goes through the files in order.
//
// A file that shares its size with no other file cannot have a copy: it is
// not read (only opened, to know that it can be).  Within a size class, files
// whose first (and, for large files, last) 4 KiB match no other file's are
// not read further.  Every other file gets its full SHA-1.
//
// Threads: the constructor starts the reading threads; Take may be called
// from one thread (the worker), in file order or not; the destructor stops
// and joins the threads.  The file list must outlive the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

struct ListedFile {
    std::string path;
    bool statOk = false;  // info holds size, time and identity as listed
    platform::FileInfo info;
};

class ReadAhead {
public:
    enum class Outcome : std::uint8_t {
        Pending,
        Unreadable,  // cannot be opened or read, or changed size: no usable record
        Unique,      // readable, and no other file can hold the same bytes
        Hashed,      // readable; hash holds its SHA-1
    };
    struct Result {
        Outcome outcome = Outcome::Pending;
        platform::FileInfo info;  // as seen when the file was opened
        std::string hash;
    };

    explicit ReadAhead(const std::vector<ListedFile>& files, unsigned threads = 0);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The outcome for files[index]; blocks until it is known.
    Result Take(std::size_t index);

    // Bytes read from the files' content, for tests and measurements.
    std::int64_t BytesRead() const { return bytesRead_.load(); }

    static constexpr std::int64_t kEdge = 4096;             // bytes compared at each end
    static constexpr std::int64_t kSuffixFrom = 64 * 1024;  // sizes from which the end is compared too

private:
    struct Slot {
        std::atomic<Outcome> outcome{Outcome::Pending};
        platform::FileInfo info;
        std::string hash;
    };
    void Plan();
    void Work();
    void ResolveClass(const std::vector<std::size_t>& members);
    void Publish(std::size_t index, Outcome outcome, const platform::FileInfo& info, std::string hash);
    // Hash of the bytes at one end of a file; false when it cannot be read or is not the listed size.
    bool EdgeKey(std::size_t index, bool tail, std::uint64_t& key, platform::FileInfo& info);
    void FullHash(std::size_t index);
    Result Opened(std::size_t index);

    const std::vector<ListedFile>& files_;
    std::vector<Slot> slots_;
    std::vector<std::int32_t> classOf_;                // per file: its size class, -1 when it has none
    std::vector<std::vector<std::size_t>> classes_;   // members in file order, by first member
    std::atomic<std::size_t> nextClass_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<std::int64_t> bytesRead_{0};
    std::mutex mutex_;
    std::condition_variable published_;
    std::vector<std::thread> threads_;
};
