#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "containers/BlockList.h"
#include "containers/CompactText.h"
#include "containers/FixedPool.h"

namespace {

// Texts around the two sizes: in place up to Bytes - 1, on the heap beyond.
template <std::size_t Bytes>
std::vector<std::string> TextsAround() {
    const std::size_t n = CompactText<Bytes>::kInPlace;
    return {"",
            "a",
            std::string(n - 1, 'x'),
            std::string(n, 'y'),
            std::string(n + 1, 'z'),
            "12/31/2023 11:59:59 pm",
            "a9993e364706816aba3e25717850c26c9cd0d89d",
            std::string(300, '\xff'),
            std::string("nul\0inside", 10)};
}

template <std::size_t Bytes>
void AnswersLikeTheText() {
    using Text = CompactText<Bytes>;
    static_assert(sizeof(Text) == Bytes);
    const auto texts = TextsAround<Bytes>();
    for (const std::string& s : texts) {
        SCOPED_TRACE(std::to_string(Bytes) + " bytes, a text of " + std::to_string(s.size()));
        const Text t(s);
        EXPECT_EQ(t.size(), s.size());
        EXPECT_EQ(t.empty(), s.empty());
        EXPECT_EQ(t.view(), s);
        EXPECT_EQ(t.str(), s);
        EXPECT_TRUE(t == s);
        EXPECT_TRUE(s == t);
        EXPECT_EQ(std::string(t.begin(), t.end()), s);
        std::ostringstream out;
        out << t;
        EXPECT_EQ(out.str(), s);

        // Copies, moves and assignments, also of a text to itself.
        Text copy(t);
        EXPECT_EQ(copy, t);
        Text moved(std::move(copy));
        EXPECT_EQ(moved.view(), s);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        Text other("something else that is rather long, longer than in place");
        other = t;
        EXPECT_EQ(other.view(), s);
        other = other;
        EXPECT_EQ(other.view(), s);
        other = std::move(moved);
        EXPECT_EQ(other.view(), s);
        // A part of itself.
        other.assign(other.view().substr(other.size() / 2));
        EXPECT_EQ(other.view(), s.substr(s.size() / 2));
        other.clear();
        EXPECT_TRUE(other.empty());
        EXPECT_EQ(other.view(), "");

        // Ordered by unsigned bytes, shorter first on a common prefix, as std::string is.
        for (const std::string& u : texts) {
            const Text tu(u);
            EXPECT_EQ(t < tu, s < u) << "against a text of " << u.size();
            EXPECT_EQ(t == tu, s == u) << "against a text of " << u.size();
            EXPECT_EQ(t <= u, s <= u) << "against a text of " << u.size();
        }
    }
}

}  // namespace

TEST(CompactText, AnswersLikeTheTextInPlaceAndOnTheHeap) {
    AnswersLikeTheText<16>();
    AnswersLikeTheText<23>();
    AnswersLikeTheText<24>();
    AnswersLikeTheText<41>();
}

TEST(CompactText, ReadsAsAStringWhereOneIsAsked) {
    const CompactText<23> key("INPUT");
    const std::string s = key;
    EXPECT_EQ(s, "INPUT");
    std::vector<std::string> keys;
    keys.push_back(key);
    EXPECT_EQ(keys.front(), "INPUT");
    EXPECT_EQ(key + "=", "INPUT=");
    EXPECT_EQ("[" + key, "[INPUT");
    EXPECT_TRUE(key == "INPUT");
    EXPECT_FALSE(key == "INPUTS");
    EXPECT_TRUE(key != std::string_view("INPU"));
}

namespace {

template <std::size_t Size>
struct Block : PooledAllocation<Block<Size>> {
    char bytes[Size];
};

struct Larger : Block<24> {
    char more[8];
};

}  // namespace

// Blocks come from slabs and go back to them; the slabs go once every block
// of their size is free again; a derived object of another size comes from
// the heap.
TEST(FixedPool, ReusesBlocksAndGivesTheSlabsBackOnceAllAreFree) {
#ifdef TWINSWEEP_POOL_HEAP
    GTEST_SKIP() << "a build with a sanitizer uses the heap for every object";
#else
    using Pool = FixedPool<sizeof(Block<24>)>;
    ASSERT_EQ(Pool::Live(), 0u);
    ASSERT_EQ(Pool::Slabs(), 0u);
    std::vector<std::unique_ptr<Block<24>>> blocks;
    // More than fit into one slab.
    for (int i = 0; i < 5000; ++i) {
        blocks.push_back(std::make_unique<Block<24>>());
        std::fill(std::begin(blocks.back()->bytes), std::end(blocks.back()->bytes), static_cast<char>(i));
    }
    EXPECT_EQ(Pool::Live(), 5000u);
    const std::size_t slabs = Pool::Slabs();
    EXPECT_GT(slabs, 1u);
    EXPECT_LT(slabs, 10u);  // slabs of many blocks each
    // Each block holds its own bytes: none overlaps another.
    for (int i = 0; i < 5000; ++i) {
        const auto& b = blocks[static_cast<std::size_t>(i)]->bytes;
        EXPECT_TRUE(std::all_of(std::begin(b), std::end(b), [i](char c) { return c == static_cast<char>(i); })) << i;
    }
    // A freed block is the next one handed out.
    Block<24>* freed = blocks[10].get();
    blocks[10].reset();
    blocks[10] = std::make_unique<Block<24>>();
    EXPECT_EQ(blocks[10].get(), freed);
    EXPECT_EQ(Pool::Slabs(), slabs);

    auto larger = std::make_unique<Larger>();
    EXPECT_EQ(Pool::Live(), 5000u);
    larger.reset();
    EXPECT_EQ(Pool::Live(), 5000u);
    blocks.clear();
    EXPECT_EQ(Pool::Live(), 0u);
    EXPECT_EQ(Pool::Slabs(), 0u);
#endif
}

// Objects made on one thread may be freed on another while both make more.
TEST(FixedPool, ThreadsMakeAndFreeTogether) {
    using Pool = FixedPool<sizeof(Block<40>)>;
    const std::size_t before = Pool::Live();
    std::vector<std::unique_ptr<Block<40>>> made(20000);
    for (auto& b : made) b = std::make_unique<Block<40>>();
    std::thread freer([&made] {
        for (std::size_t i = 0; i < made.size(); i += 2) made[i].reset();
    });
    std::vector<std::unique_ptr<Block<40>>> more;
    for (int i = 0; i < 20000; ++i) more.push_back(std::make_unique<Block<40>>());
    freer.join();
    for (std::size_t i = 1; i < made.size(); i += 2) made[i].reset();
#ifndef TWINSWEEP_POOL_HEAP
    EXPECT_EQ(Pool::Live(), before + 20000);
#endif
    more.clear();
#ifndef TWINSWEEP_POOL_HEAP
    EXPECT_EQ(Pool::Live(), before);
#else
    (void)before;
#endif
}

namespace {

// Counts the elements alive, so that a block's going shows.
struct Counted {
    static inline int alive = 0;
    int value = -1;
    Counted() { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};

}  // namespace

// Elements come back in the order they went in, also across blocks; a block
// goes once its last element was taken from the front.
TEST(BlockList, KeepsOrderAndFreesEachBlockOnceTaken) {
    {
        BlockList<Counted, 4> list;
        EXPECT_TRUE(list.empty());
        for (int i = 0; i < 10; ++i) {
            Counted c;
            c.value = i;
            list.push_back(c);
        }
        EXPECT_EQ(list.size(), 10u);
        EXPECT_EQ(Counted::alive, 12);  // three blocks of four
        for (int i = 0; i < 10; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)].value, i);
        list[9].value = 90;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list.front().value, i);
            list.pop_front();
        }
        EXPECT_EQ(Counted::alive, 8);
        EXPECT_EQ(list.size(), 6u);
        EXPECT_EQ(list[0].value, 4);
        EXPECT_EQ(list[5].value, 90);
        // Taken to its end while more come in behind.
        std::vector<int> taken;
        for (int i = 10; i < 13; ++i) {
            Counted c;
            c.value = i;
            list.push_back(c);
            taken.push_back(list.front().value);
            list.pop_front();
        }
        while (!list.empty()) {
            taken.push_back(list.front().value);
            list.pop_front();
        }
        EXPECT_EQ(taken, (std::vector<int>{4, 5, 6, 7, 8, 90, 10, 11, 12}));
        EXPECT_EQ(Counted::alive, 0);
        list.pop_front();  // nothing to take
        EXPECT_TRUE(list.empty());
        Counted c;
        c.value = 7;
        list.push_back(c);
        EXPECT_EQ(list.front().value, 7);
        EXPECT_EQ(Counted::alive, 5);
        list.clear();
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(Counted::alive, 0);
}
