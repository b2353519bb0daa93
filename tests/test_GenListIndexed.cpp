// The key index beside the chain must never change what the list does: every
// lookup and every insertion position is compared, step by step, with a plain
// list that walks its chain as the ordering rules describe.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "containers/GenList.h"

namespace {

// The ordering rules, walked by hand on a vector of (key, value).
struct PlainList {
    // Kept in chain order, head first, so an index here stands for the same place in the real
    // list.
    std::vector<std::pair<std::string, int>> items;

    void Add(const std::string& key, int value) {
        // An empty key skips the ordering and goes to the end, whatever key stands there.
        if (key.empty() || items.empty()) {
            items.emplace_back(key, value);
            return;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            // An equal key does not stop the walk, so duplicates keep their order of arrival: "b"
            // added to b, c lands between the two.
            if (GenLinkedList<int>::KeyAfter(items[i].first, key)) {
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), {key, value});
                return;
            }
        }
        items.emplace_back(key, value);
    }
    int Find(const std::string& key) const {
        // The first match from the head wins, so among duplicates the oldest ordered one is
        // expected.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].first == key) return static_cast<int>(i);
        }
        return -1;
    }
};

std::vector<std::pair<std::string, int>> Chain(const GenLinkedList<int>& list) {
    std::vector<std::pair<std::string, int>> out;
    for (auto* n = list.Head; n != nullptr; n = n->Next) out.emplace_back(n->Key, n->Data);
    return out;
}

// Turns a node pointer into an index that can be compared with PlainList::Find. A null node
// matches nothing on the chain and gives -1, the same answer Find has for a missing key.
int Position(const GenLinkedList<int>& list, const GenLinkedList<int>::Node* node) {
    int i = 0;
    for (auto* n = list.Head; n != nullptr; n = n->Next, ++i) {
        if (n == node) return i;
    }
    return -1;
}

}  // namespace

TEST(GenListIndexed, AgreesWithAPlainListUnderRandomOperations) {
    // The fixed seed gives the same sequence on each run, so a failing round and step can be
    // reproduced.
    std::mt19937 rng(20261217);
    // Covers the empty key, common prefixes, digits that sort as text ("10" before "2") and bytes
    // above 0x7f. "b" is listed twice and so is drawn more often, which makes duplicates likelier.
    const std::vector<std::string> keys = {"", "a", "b", "ab", "abc", "Z", "10", "2", "\xc3\xa9", "b", "zz"};
    for (int round = 0; round < 200; ++round) {
        GenLinkedList<int> list;
        PlainList plain;
        const bool manual = round % 4 == 3;  // some rounds also link by hand, out of order
        int next = 0;
        for (int step = 0; step < 120; ++step) {
            const std::string& key = keys[rng() % keys.size()];
            switch (rng() % 8) {
                case 0:
                case 1:
                case 2:
                    list.AddKeyValue(key, next);
                    // The value moves on only after both sides have used it. Each node of a round
                    // thus has its own number, and swapped duplicates show up in the comparison.
                    plain.Add(key, next++);
                    break;
                case 3:
                    if (auto n = list.RemoveLast()) {
                        ASSERT_EQ(n->Data, plain.items.back().second);
                        plain.items.pop_back();
                    }
                    break;
                case 4:
                    if (list.Count > 0) {
                        // The guard on Count keeps the modulo from dividing by zero.
                        const int at = static_cast<int>(rng() % static_cast<unsigned>(list.Count));
                        auto n = list.UnlinkNode(list.NodeAt(at));
                        plain.items.erase(plain.items.begin() + at);
                        ASSERT_TRUE(n);
                    }
                    break;
                case 5:
                    if (manual) {
                        // Links at the tail without looking at the key, so the chain may go out of
                        // order from here on.
                        list.AppendNode(std::make_unique<GenLinkedList<int>::Node>(key, next, true));
                        plain.items.emplace_back(key, next++);
                    }
                    break;
                case 6:
                    if (manual && list.Count > 0) {
                        const int at = static_cast<int>(rng() % static_cast<unsigned>(list.Count));
                        list.InsertNodeBefore(list.NodeAt(at), std::make_unique<GenLinkedList<int>::Node>(key, next, true));
                        plain.items.insert(plain.items.begin() + at, {key, next++});
                    }
                    break;
                default:
                    break;
            }
            ASSERT_EQ(Chain(list), plain.items) << "round " << round << " step " << step;
            ASSERT_EQ(list.Count, static_cast<int>(plain.items.size()));
            for (const auto& k : keys) {
                // Checked for each key after each step, since a stale index entry may show only
                // for a key the step did not touch.
                ASSERT_EQ(Position(list, list.FindNode(k)), plain.Find(k)) << "key '" << k << "'";
                // An empty key can be found as a node, yet Contains denies it.
                ASSERT_EQ(list.Contains(k), !k.empty() && plain.Find(k) >= 0);
            }
        }
        // Hand-linked rounds are left out because chance decides whether their chain is still in
        // order.
        if (!manual) {
            EXPECT_TRUE(list.Indexed());
        }
    }
}

TEST(GenListIndexed, ManualLinkingOutOfOrderFallsBackToWalking) {
    GenLinkedList<int> list;
    list.AddKeyValue("b", 1);
    list.AppendNode(std::make_unique<GenLinkedList<int>::Node>("c", 2, true));
    EXPECT_TRUE(list.Indexed());  // still in order
    list.AppendNode(std::make_unique<GenLinkedList<int>::Node>("a", 3, true));
    EXPECT_FALSE(list.Indexed());
    list.AddKeyValue("b", 4);  // walks: lands before the first key after "b", i.e. before "c"
    EXPECT_EQ(Chain(list), (std::vector<std::pair<std::string, int>>{{"b", 1}, {"b", 4}, {"c", 2}, {"a", 3}}));
    // "a" stands behind "c", so a walk that stopped at the first larger key would miss it.
    EXPECT_EQ(list.ValueOf("a"), 3);
    list.Clear();
    // An empty chain has nothing out of order, so the index is in use again.
    EXPECT_TRUE(list.Indexed());
}
