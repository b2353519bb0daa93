// Opens, reads and closes many small files with one call into the kernel
// (io_uring), where a call per open, read and close would cost more than the
// work itself.  Only the quick way through: anything that does not go through
// at once is left for the caller to do the usual way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class ReadRing {
public:
    // Files handed over in one call, at most.
    static constexpr std::size_t kBatch = 32;
    // Bytes read from one file, at most: larger reads gain nothing from going together.
    static constexpr std::size_t kMaxLength = 1 << 20;

    struct Item {
        int folder = -1;             // open folder the name is in, or AT_FDCWD
        const char* name = nullptr;  // in folder, ending with a NUL
        char* buffer = nullptr;
        std::size_t length = 0;
        std::uint64_t offset = 0;  // where the bytes wanted begin
        // Filled in: true when the file was opened and length bytes were read
        // at once; false for anything else (it could not be opened or read,
        // is shorter, would have waited for the disk or a writer, or more than
        // kMaxLength bytes were asked for).
        bool done = false;
    };

    // The calling thread's ring, made on first use; null where the system
    // offers none (an old kernel, or io_uring switched off or filtered).
    static ReadRing* OfThisThread();

    ~ReadRing();
    ReadRing(const ReadRing&) = delete;
    ReadRing& operator=(const ReadRing&) = delete;

    // Opens, reads and closes up to kBatch files.  Returns once the kernel
    // has finished with every one of them (nothing is written into a buffer
    // afterwards).  Where the kernel refuses the batch, no item is done and
    // the thread has no ring from then on.
    void Read(Item* items, std::size_t count);

private:
    ReadRing() = default;
    struct State;
    std::unique_ptr<State> state_;
    bool broken_ = false;
};

}  // namespace platform
