// BlockList: a sequence that grows at its end and shrinks at its front, held
// in blocks of PerBlock elements.  What it holds stays together in memory: a
// std::deque's blocks of 512 bytes end up spread among the pages of the other
// allocations of their time and keep those pages from going back to the
// system once the others are freed.  A block goes as soon as its last
// element was taken from the front.  One thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

template <typename T, std::size_t PerBlock>
class BlockList {
    static_assert(PerBlock > 0);

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(const T& value) {
        const std::size_t at = first_ + size_;
        if (at / PerBlock >= blocks_.size()) blocks_.push_back(std::make_unique<T[]>(PerBlock));
        blocks_[at / PerBlock][at % PerBlock] = value;
        ++size_;
    }
    // The element i places behind the front.
    T& operator[](std::size_t i) {
        const std::size_t at = first_ + i;
        return blocks_[at / PerBlock][at % PerBlock];
    }
    const T& operator[](std::size_t i) const {
        const std::size_t at = first_ + i;
        return blocks_[at / PerBlock][at % PerBlock];
    }
    T& front() { return (*this)[0]; }
    void pop_front() {
        if (size_ == 0) return;
        --size_;
        if (++first_ == PerBlock || size_ == 0) {
            blocks_.pop_front();
            first_ = 0;
        }
    }
    // Empties the list and gives back all of its memory.
    void clear() {
        std::deque<std::unique_ptr<T[]>>().swap(blocks_);
        first_ = size_ = 0;
    }

private:
    std::deque<std::unique_ptr<T[]>> blocks_;
    std::size_t first_ = 0;  // of the front element, in the first block
    std::size_t size_ = 0;
};
