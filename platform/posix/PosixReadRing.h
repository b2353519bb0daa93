// Opens, reads and closes many small files with one call into the kernel
// (io_uring), where a call per open, read and close would cost more than the
// work itself.  Only the quick way through: anything that does not go through
// at once is left for the caller to do the usual way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class ReadRing {
public:
    // Files handed over in one call, at most.
    static constexpr std::size_t kBatch = 32;
    // Bytes read from one file, at most: larger reads gain nothing from going together.
    static constexpr std::size_t kMaxLength = 1 << 20;
    // Files a thread's ring keeps open between reads, at most.  They are held
    // in the ring's own table, not among the process's open files.
    static constexpr std::size_t kKeptSlots = 256;
    // The ring's table: a call's files in the slots before, the kept ones from here on.
    static constexpr unsigned kFirstKeptSlot = kBatch;

    struct Item {
        int folder = -1;             // open folder the name is in, or AT_FDCWD
        const char* name = nullptr;  // in folder, ending with a NUL
        char* buffer = nullptr;
        std::size_t length = 0;
        std::uint64_t offset = 0;  // where the bytes wanted begin
        // In: a file this ring kept open (see keep), read through it and
        // closed, not opened by name; -1 (or a number of another ring): opened
        // by name.  Out: where keep is set, the number the file is kept open
        // as once it was read (-1: it was not kept; no slot was free).
        std::int64_t kept = -1;
        // A file opened by name stays open after the read, where that worked.
        bool keep = false;
        // Filled in: read through the file kept open (and done).
        bool throughKept = false;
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
    // Closes files this ring kept open (numbers of other rings are left alone).
    void Close(const std::int64_t* kept, std::size_t count);

private:
    ReadRing() = default;
    // The slot of the ring's table a kept number stands for, or -1 where it is not this ring's.
    int SlotOf(std::int64_t kept) const;
    // A kept number: the ring, the slot's use (a number once closed is not taken for the slot's next file), the slot.
    std::int64_t KeptNumber(unsigned slot) const {
        return static_cast<std::int64_t>(id_) << 32 | static_cast<std::int64_t>(uses_[slot - kFirstKeptSlot]) << 16 | slot;
    }
    static bool IsKept(int slot);  // a slot of a kept file (not one of a call's)
    void Release(unsigned slot);   // a kept slot is free again
    // Submits the total operations prepared and takes back the completion of
    // every one that was submitted.  False where the kernel refused some.
    bool Complete(Item* items, unsigned total);
    struct State;
    std::unique_ptr<State> state_;
    std::uint32_t id_ = 0;               // tells this ring's kept numbers from those of others
    std::vector<unsigned> freeSlots_;    // slots for kept files, free now
    std::vector<unsigned char> busy_;    // by kept slot: holds a kept file
    std::vector<std::uint16_t> uses_;    // by kept slot: files it held
    bool broken_ = false;
};

}  // namespace platform
