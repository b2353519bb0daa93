// FixedPool: memory for many objects of one size.  A large scan holds a
// record, a node and a share of a group per grouped file; the heap would add
// a header and rounding to each of them, a tenth of their size and more.
// Blocks are cut from slabs of about 64 KiB; a freed block is reused by the
// next object of its size; the slabs go back to the heap once every block of
// their size is free again.  Any thread may allocate and free (one lock per
// size).  Objects of one size share a pool, whatever their type.
//
// Builds with a sanitizer use the heap for every object, so that it still
// sees each one come and go.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TWINSWEEP_POOL_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TWINSWEEP_POOL_HEAP 1
#endif
#endif

template <std::size_t Size>
class FixedPool {
    static_assert(Size >= sizeof(void*) && Size % alignof(void*) == 0, "a free block holds the next one");

public:
    static void* Allocate() {
#ifdef TWINSWEEP_POOL_HEAP
        return ::operator new(Size);
#else
        State& s = Get();
        std::lock_guard lock(s.mutex);
        if (s.free == nullptr) Grow(s);
        void* p = s.free;
        s.free = *static_cast<void**>(p);
        ++s.live;
        return p;
#endif
    }

    static void Free(void* p) noexcept {
#ifdef TWINSWEEP_POOL_HEAP
        ::operator delete(p);
#else
        if (p == nullptr) return;
        State& s = Get();
        std::lock_guard lock(s.mutex);
        *static_cast<void**>(p) = s.free;
        s.free = p;
        if (--s.live == 0) {
            for (void* slab : s.slabs) ::operator delete(slab);
            s.slabs.clear();
            s.free = nullptr;
        }
#endif
    }

    // Objects of this size now alive, and slabs held (for tests).
    static std::size_t Live() {
        State& s = Get();
        std::lock_guard lock(s.mutex);
        return s.live;
    }
    static std::size_t Slabs() {
        State& s = Get();
        std::lock_guard lock(s.mutex);
        return s.slabs.size();
    }

private:
    // A slab the heap serves from its own room without rounding it up to a page.
    static constexpr std::size_t kSlabBytes = 65536 - 2 * sizeof(void*);
    static constexpr std::size_t kPerSlab = kSlabBytes / Size > 0 ? kSlabBytes / Size : 1;

    struct State {
        std::mutex mutex;
        void* free = nullptr;  // free blocks, each holding the next
        std::vector<void*> slabs;
        std::size_t live = 0;
    };
    // Never destroyed: objects may still be freed while the program ends.
    static State& Get() {
        static State* const state = new State;
        return *state;
    }
    static void Grow(State& s) {
        s.slabs.reserve(s.slabs.size() + 1);
        auto* slab = static_cast<char*>(::operator new(kPerSlab * Size));
        s.slabs.push_back(slab);
        for (std::size_t i = kPerSlab; i-- > 0;) {
            void* block = slab + i * Size;
            *static_cast<void**>(block) = s.free;
            s.free = block;
        }
    }
};

// A base that gives a class allocation from the pool of its size; objects
// of a derived class of another size come from the heap as usual.
template <typename Derived>
struct PooledAllocation {
    static void* operator new(std::size_t size) {
        static_assert(alignof(Derived) <= alignof(void*), "blocks are aligned for pointers");
        return size == sizeof(Derived) ? FixedPool<sizeof(Derived)>::Allocate() : ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size) noexcept {
        if (size == sizeof(Derived)) {
            FixedPool<sizeof(Derived)>::Free(p);
        } else {
            ::operator delete(p);
        }
    }
};
