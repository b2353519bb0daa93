#include "platform/posix/PosixReadRing.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Per file: open into a slot of the ring's own file table, read, close.
constexpr unsigned kOpsPerFile = 3;
constexpr unsigned kEntries = 128;
static_assert(kEntries >= kOpsPerFile * ReadRing::kBatch);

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
    if (!usable || io_uring_register_files_sparse(&state->ring, ReadRing::kBatch) != 0) {
        io_uring_queue_exit(&state->ring);
        return nullptr;
    }
    t_ring.reset(new ReadRing);
    t_ring->state_ = std::move(state);
    return t_ring.get();
}

ReadRing::~ReadRing() {
    if (state_) io_uring_queue_exit(&state_->ring);
}

void ReadRing::Read(Item* items, std::size_t count) {
    io_uring& ring = state_->ring;
    if (count > kBatch) count = kBatch;
    for (std::size_t k = 0; k < count; ++k) items[k].done = false;
    if (broken_) return;
    // Every call takes back all it submitted, so the ring has room for a whole batch.
    unsigned prepared = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Item& item = items[k];
        if (item.length > kMaxLength) continue;
        ++prepared;
        const auto slot = static_cast<unsigned>(k);
        // Non-blocking, so that a FIFO put in a file's place cannot hang the read.
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_openat_direct(sqe, item.folder, item.name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, slot);
        sqe->flags |= IOSQE_IO_LINK;
        io_uring_sqe_set_data64(sqe, Tag(k, kOpen));
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, static_cast<int>(slot), item.buffer, static_cast<unsigned>(item.length), item.offset);
        // Nothing that would wait (pages not in memory, a FIFO without data): the caller reads those itself.
        sqe->rw_flags = RWF_NOWAIT;
        // The close runs whether the read worked or not.
        sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, Tag(k, kRead));
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_close_direct(sqe, slot);
        io_uring_sqe_set_data64(sqe, Tag(k, kClose));
    }
    const unsigned total = kOpsPerFile * prepared;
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
        if ((tag & 3) == kRead) {
            Item& item = items[tag >> 2];
            item.done = cqe->res >= 0 && static_cast<std::size_t>(cqe->res) == item.length;
        }
        io_uring_cqe_seen(&ring, cqe);
    }
    if (refused) {
        // What was not taken is still queued: this ring is done for, the caller reads the usual way.
        for (std::size_t k = 0; k < count; ++k) items[k].done = false;
        broken_ = true;
    }
}

}  // namespace platform
