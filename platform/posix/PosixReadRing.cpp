#include "platform/posix/PosixReadRing.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Per file: open into a slot of the ring's own file table, read, close.
// Slots 0 .. kBatch - 1 serve the files of one call; the kept files have the others.
constexpr unsigned kOpsPerFile = 3;
constexpr unsigned kEntries = 128;
static_assert(kEntries >= kOpsPerFile * ReadRing::kBatch);
static_assert(ReadRing::kFirstKeptSlot + ReadRing::kKeptSlots <= 0xffff, "a kept number holds its slot in 16 bits");
constexpr unsigned kFirstKept = ReadRing::kFirstKeptSlot;

std::atomic<std::uint32_t> g_rings{0};

enum Op : unsigned { kOpen = 0, kRead = 1, kClose = 2 };

std::uint64_t Tag(std::size_t item, Op op) { return (static_cast<std::uint64_t>(item) << 2) | op; }

// A ring that can no longer be trusted to have finished with the caller's buffers.
[[noreturn]] void Broken(int err) {
    std::fprintf(stderr, "twinsweep: io_uring failed while files were being read (%d)\n", -err);
    std::abort();
}

}  // namespace

struct ReadRing::State {
    io_uring ring{};
};

ReadRing* ReadRing::OfThisThread() {
    thread_local std::unique_ptr<ReadRing> t_ring;
    thread_local bool t_tried = false;
    if (t_tried) return t_ring && !t_ring->broken_ ? t_ring.get() : nullptr;
    t_tried = true;
    auto state = std::make_unique<State>();
    if (io_uring_queue_init(kEntries, &state->ring, 0) != 0) return nullptr;
    bool usable = false;
    if (io_uring_probe* probe = io_uring_get_probe_ring(&state->ring)) {
        usable = io_uring_opcode_supported(probe, IORING_OP_OPENAT) && io_uring_opcode_supported(probe, IORING_OP_READ) &&
                 io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        io_uring_free_probe(probe);
    }
    // Opening into the ring's own file table needs a kernel from 5.19 on.
    if (!usable || io_uring_register_files_sparse(&state->ring, kFirstKept + kKeptSlots) != 0) {
        io_uring_queue_exit(&state->ring);
        return nullptr;
    }
    t_ring.reset(new ReadRing);
    t_ring->state_ = std::move(state);
    t_ring->id_ = g_rings.fetch_add(1, std::memory_order_relaxed) + 1;
    t_ring->busy_.assign(kKeptSlots, 0);
    t_ring->uses_.assign(kKeptSlots, 0);
    for (unsigned k = kKeptSlots; k-- > 0;) t_ring->freeSlots_.push_back(kFirstKept + k);
    return t_ring.get();
}

bool ReadRing::IsKept(int slot) { return slot >= static_cast<int>(kFirstKept); }

int ReadRing::SlotOf(std::int64_t kept) const {
    if (kept < 0 || static_cast<std::uint32_t>(kept >> 32) != id_) return -1;
    const auto slot = static_cast<unsigned>(kept & 0xffff);
    if (slot < kFirstKept || slot >= kFirstKept + kKeptSlots || busy_[slot - kFirstKept] == 0) return -1;
    return KeptNumber(slot) == kept ? static_cast<int>(slot) : -1;
}

ReadRing::~ReadRing() {
    if (state_) io_uring_queue_exit(&state_->ring);
}

void ReadRing::Read(Item* items, std::size_t count) {
    io_uring& ring = state_->ring;
    if (count > kBatch) count = kBatch;
    // The slot each item went through: a kept one it came with or was given, or its own.
    std::array<int, kBatch> slots{};
    std::array<bool, kBatch> given{};
    for (std::size_t k = 0; k < count; ++k) {
        items[k].done = items[k].throughKept = false;
        slots[k] = SlotOf(items[k].kept);
        given[k] = slots[k] >= 0;
        items[k].kept = -1;
    }
    if (broken_) return;
    // Every call takes back all it submitted, so the ring has room for a whole batch.
    unsigned total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Item& item = items[k];
        if (item.length > kMaxLength) continue;
        io_uring_sqe* sqe = nullptr;
        if (!given[k]) {
            // A kept file gets a slot of its own, where one is free; the others share the call's.
            const bool keep = item.keep && !freeSlots_.empty();
            if (keep) {
                slots[k] = static_cast<int>(freeSlots_.back());
                freeSlots_.pop_back();
                busy_[slots[k] - kFirstKept] = 1;
            } else {
                slots[k] = static_cast<int>(k);
            }
            // Non-blocking, so that a FIFO put in a file's place cannot hang the read.
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat_direct(sqe, item.folder, item.name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                        static_cast<unsigned>(slots[k]));
            sqe->flags |= IOSQE_IO_LINK;
            io_uring_sqe_set_data64(sqe, Tag(k, kOpen));
            ++total;
        }
        const bool close = !IsKept(slots[k]) || given[k];
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, slots[k], item.buffer, static_cast<unsigned>(item.length), item.offset);
        // Nothing that would wait (pages not in memory, a FIFO without data): the caller reads those itself.
        sqe->rw_flags = RWF_NOWAIT;
        sqe->flags |= IOSQE_FIXED_FILE;
        // The close runs whether the read worked or not.
        if (close) sqe->flags |= IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, Tag(k, kRead));
        ++total;
        if (close) {
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(sqe, static_cast<unsigned>(slots[k]));
            io_uring_sqe_set_data64(sqe, Tag(k, kClose));
            ++total;
        }
    }
    const bool ok = Complete(items, total);
    // What went through a kept slot is closed now; what was to be kept but was not read, too.
    std::array<std::int64_t, kBatch> unread{};
    std::size_t unreadCount = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Item& item = items[k];
        if (!ok) item.done = false;
        if (!IsKept(slots[k])) continue;
        if (item.length > kMaxLength) {
            unread[unreadCount++] = KeptNumber(static_cast<unsigned>(slots[k]));  // given, and left to the caller
        } else if (given[k]) {
            item.throughKept = item.done;
            Release(static_cast<unsigned>(slots[k]));
        } else if (item.done) {
            item.kept = KeptNumber(static_cast<unsigned>(slots[k]));
        } else {
            unread[unreadCount++] = KeptNumber(static_cast<unsigned>(slots[k]));
        }
    }
    Close(unread.data(), unreadCount);
}

void ReadRing::Close(const std::int64_t* kept, std::size_t count) {
    io_uring& ring = state_->ring;
    std::array<int, kBatch> slots{};
    std::size_t n = 0;
    const auto closeSlots = [&] {
        // A broken ring is not used again: its slots close with it.
        if (!broken_ && n > 0) Complete(nullptr, static_cast<unsigned>(n));
        for (std::size_t j = 0; j < n; ++j) Release(static_cast<unsigned>(slots[j]));
        n = 0;
    };
    for (std::size_t k = 0; k < count; ++k) {
        const int slot = SlotOf(kept[k]);
        if (slot < 0) continue;
        if (!broken_) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(sqe, static_cast<unsigned>(slot));
            io_uring_sqe_set_data64(sqe, Tag(0, kClose));
        }
        slots[n++] = slot;
        if (n == slots.size()) closeSlots();
    }
    closeSlots();
}

void ReadRing::Release(unsigned slot) {
    busy_[slot - kFirstKept] = 0;
    ++uses_[slot - kFirstKept];
    freeSlots_.push_back(slot);
}

bool ReadRing::Complete(Item* items, unsigned total) {
    io_uring& ring = state_->ring;
    unsigned submitted = 0;
    bool refused = false;
    while (submitted < total) {
        const int r = io_uring_submit(&ring);
        if (r == -EINTR || r == -EAGAIN || r == -EBUSY) continue;
        if (r <= 0) {
            refused = true;
            break;
        }
        submitted += static_cast<unsigned>(r);
    }
    // Every submitted operation ends with one completion; only then is the buffer the caller's again.
    for (unsigned seen = 0; seen < submitted; ++seen) {
        io_uring_cqe* cqe = nullptr;
        int r;
        while ((r = io_uring_wait_cqe(&ring, &cqe)) == -EINTR || r == -EAGAIN) {
        }
        if (r < 0) Broken(r);
        const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        if ((tag & 3) == kRead && items != nullptr) {
            Item& item = items[tag >> 2];
            item.done = cqe->res >= 0 && static_cast<std::size_t>(cqe->res) == item.length;
        }
        io_uring_cqe_seen(&ring, cqe);
    }
    // What was not taken is still queued: this ring is done for, the caller reads the usual way.
    if (refused) broken_ = true;
    return !refused;
}

}  // namespace platform
