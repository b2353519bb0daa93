/*
 * Exercises GenLinkedList, a doubly linked list that owns its nodes: AddKeyValue places a keyed
 * entry by the unsigned byte order of its key, and AddValue appends a keyless one. Two helpers
 * read a list back: CheckedKeys follows the raw links both ways and holds them against Head, Tail
 * and Count, while Values goes through the enumerator. Small fixed cases pin down ordering,
 * removal, indexing, lookup and enumeration. A longer test applies random operations to a list and
 * to a plain vector side by side, once with the list's key index in use and once after it has been
 * retired.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "containers/GenList.h"

namespace {

using StrList = GenLinkedList<std::string>;

// Checks the chain's links against Count and returns the keys from head to tail.
template <typename T>
std::vector<std::string> CheckedKeys(const GenLinkedList<T>& list) {
    std::vector<std::string> keys;
    EXPECT_EQ(list.Head == nullptr, list.Count == 0);
    EXPECT_EQ(list.Tail == nullptr, list.Count == 0);
    EXPECT_EQ(list.IsEmpty(), list.Count == 0);
    if (list.Head != nullptr) {
        EXPECT_EQ(list.Head->Prev, nullptr);
    }
    if (list.Tail != nullptr) {
        EXPECT_EQ(list.Tail->Next, nullptr);
    }
    const typename GenLinkedList<T>::Node* last = nullptr;
    // The bound lets the walk take one node more than Count and then stop. A cyclic or overlong
    // chain therefore ends and fails the size check below: with Count 3 the loop quits after 4
    // keys.
    for (auto* n = list.Head; n != nullptr && keys.size() <= static_cast<std::size_t>(list.Count); n = n->Next) {
        EXPECT_EQ(n->Prev, last);
        keys.push_back(n->Key);
        last = n;
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(list.Count));
    EXPECT_EQ(last, list.Tail);
    std::vector<std::string> backwards;
    // Follows Prev from the tail, bounded the same way. Once reversed, the result must equal the
    // forward keys, which catches a Prev link that skips or repeats a node.
    for (auto* n = list.Tail; n != nullptr && backwards.size() <= keys.size(); n = n->Prev) backwards.push_back(n->Key);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, keys);
    return keys;
}

// Has no bound of its own, so it relies on an intact chain. MoveNext must come before each
// Current, since a new enumerator stands before the first node.
std::vector<std::string> Values(const StrList& list) {
    std::vector<std::string> out;
    auto e = list.GetEnumerator();
    while (e.MoveNext()) out.push_back(e.Current());
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// Bytes from 0x80 up are negative where char is signed, so a signed comparison would put "\x80"
// before "z". In the last case "c" finds no larger key and goes to the tail, behind the keyless
// node, and "a" then goes before "b".
TEST(GenListOrder, KeysStandInUnsignedByteOrder) {
    struct Case {
        const char* name;
        Strings adds;      // keys added in this order ("" adds a keyless node with AddValue)
        Strings expected;  // keys from head to tail
    } cases[] = {
        {"b a c", {"b", "a", "c"}, {"a", "b", "c"}},
        {"uppercase before lowercase", {"a", "Z"}, {"Z", "a"}},
        {"digits by byte, not by value", {"2", "10"}, {"10", "2"}},
        {"prefix first", {"abc", "ab"}, {"ab", "abc"}},
        {"high bytes after ASCII", {"\xc3\xa9", "\x7f", "\x80", "z"}, {"z", "\x7f", "\x80", "\xc3\xa9"}},
        {"high bytes among themselves", {"\xff", "\x80\x01", "\x80"}, {"\x80", "\x80\x01", "\xff"}},
        {"keyless stays where it was appended", {"", "b", "a"}, {"", "a", "b"}},
        {"b, x, c, a", {"b", "", "c", "a"}, {"a", "b", "", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrList list;
        for (const auto& k : c.adds) {
            EXPECT_TRUE(k.empty() ? list.AddValue("x") : list.AddKeyValue(k, "v" + k));
        }
        EXPECT_EQ(CheckedKeys(list), c.expected);
    }
}

// An equal key does not stop the search for a position, only a strictly larger one does. The
// second and third "b" therefore both land just before "c", and a lookup of "b" still meets the
// first one.
TEST(GenListOrder, EqualKeysKeepInsertionOrderAndEmptyKeyGoesToTail) {
    StrList list;
    list.AddKeyValue("b", "first b");
    list.AddKeyValue("a", "a");
    list.AddKeyValue("c", "c");
    list.AddKeyValue("b", "second b");
    list.AddKeyValue("", "empty key");
    list.AddKeyValue("b", "third b");
    EXPECT_EQ(Values(list), (Strings{"a", "first b", "second b", "third b", "c", "empty key"}));
    EXPECT_EQ(list.ValueOf("b"), "first b");
}

// A refused call must report failure and leave the list as it was, which the final key check
// confirms.
TEST(GenListOrder, LinkingOperationsRejectMissingNodes) {
    StrList list;
    list.AddKeyValue("a", "1");
    EXPECT_FALSE(list.AddNode(nullptr));
    EXPECT_FALSE(list.AppendNode(nullptr));
    EXPECT_FALSE(list.InsertNodeBefore(nullptr, std::make_unique<StrList::Node>("b", "2", true)));
    EXPECT_FALSE(list.InsertNodeBefore(list.Head, nullptr));
    EXPECT_EQ(list.UnlinkNode(nullptr), nullptr);
    EXPECT_EQ(CheckedKeys(list), Strings{"a"});
}

TEST(GenListOrder, InsertNodeBeforeHeadAndMiddle) {
    StrList list;
    list.AppendNode(std::make_unique<StrList::Node>("b", "", true));
    list.AppendNode(std::make_unique<StrList::Node>("d", "", true));
    EXPECT_TRUE(list.InsertNodeBefore(list.Head, std::make_unique<StrList::Node>("a", "", true)));
    // At this point the chain is a, b, d with d as Tail, so "c" is linked between b and d and Tail
    // does not change.
    EXPECT_TRUE(list.InsertNodeBefore(list.Tail, std::make_unique<StrList::Node>("c", "", true)));
    EXPECT_EQ(CheckedKeys(list), (Strings{"a", "b", "c", "d"}));
}

// Random operations on lists short and long, compared step by step with a
// plain model of the ordering rules: a keyed entry goes before the first keyed
// entry whose key sorts strictly after it; keyless entries go to the end.  Each
// round runs once with the key index (lists grow past kIndexFrom and keyed
// nodes stay in order) and once without it (two keyed nodes linked out of
// order by hand retire the index for the life of the list).
namespace {

// Returns void because the ASSERT macros leave the function with a plain return. A fatal failure
// ends only this pass, and the caller still goes on to the next one.
void RandomOperationsAgreeWithAModel(bool indexed) {
    // Also keys about the length a node holds in place (23 bytes), and longer.
    const std::string inPlace(StrList::KeyText::kInPlace, 'k');
    // A small set makes duplicate keys frequent. The long entries share a run of 'k', so telling
    // 23 bytes from 22, 24 or 40 needs a comparison over the whole length; the one ending in
    // "\x80" also checks unsigned order at byte 24.
    const Strings alphabet = {"", "a", "b", "ab", "abc", "B", "Z", "\x80", "\xff", "a\x80", "\xc3\xa9", "10", "9", "zz",
                              inPlace, inPlace + "k", inPlace + "\x80", inPlace.substr(1), std::string(40, 'k')};
    // True when a sorts strictly after b, hence the swapped ranges: it asks whether b is less than
    // a. Equal keys give false, which puts a new duplicate behind the older ones.
    const auto sortsAfter = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    };
    using Model = std::vector<std::pair<std::string, std::string>>;
    // The result points into the model and is valid only until the model changes. It is null when
    // there are no keyed entries.
    const auto lastKeyed = [](const Model& model) -> const std::string* {
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            if (!it->first.empty()) return &it->first;
        }
        return nullptr;
    };
    // The fixed seed makes each run repeat the same operations, so the round and step in a failure
    // message can be reproduced.
    std::mt19937 rng(20240307);
    int longSteps = 0;  // steps that ended with a list of kIndexFrom nodes or more
    for (int round = 0; round < 60; ++round) {
        StrList list;
        list.NullValue = "<none>";
        Model model;
        int made = 0;
        // Gives each value its own text, such as "3:17", so that entries with equal keys can be
        // told apart when order and lookups are compared.
        const auto value = [&] { return std::to_string(round) + ":" + std::to_string(made++); };
        if (!indexed) {
            // "c" sorts before "m", so the second append breaks the key order and the index is
            // gone before the first random step.
            for (const char* key : {"m", "c"}) {
                const std::string v = value();
                ASSERT_TRUE(list.AppendNode(std::make_unique<StrList::Node>(key, v, true)));
                model.emplace_back(key, v);
            }
            ASSERT_FALSE(list.Indexed());
        }
        for (int step = 0; step < 80; ++step) {
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
            const std::string& key = alphabet[rng() % alphabet.size()];
            const std::string v = value();
            // Of the twelve outcomes, 0 to 5 always add, 9 and 10 may add, 6 to 8 remove and 11
            // does nothing. Additions outweigh removals, so lists tend to grow during a round.
            switch (rng() % 12) {
                case 0: case 1: case 2: case 3: case 4: {
                    ASSERT_TRUE(list.AddKeyValue(key, v));
                    // An empty key keeps pos at the end. Otherwise keyless entries are passed
                    // over: adding "b" to "a", "", "zz" inserts it before "zz", behind the keyless
                    // entry.
                    auto pos = model.end();
                    if (!key.empty()) {
                        pos = std::find_if(model.begin(), model.end(),
                                           [&](const auto& e) { return !e.first.empty() && sortsAfter(e.first, key); });
                    }
                    model.insert(pos, {key, v});
                    break;
                }
                case 5:
                    ASSERT_TRUE(list.AddValue(v));
                    model.emplace_back("", v);
                    break;
                case 6: {
                    // The expected value is copied before pop_back destroys the entry it comes
                    // from.
                    const std::string expected = model.empty() ? "<none>" : model.back().second;
                    if (!model.empty()) model.pop_back();
                    ASSERT_EQ(list.Pop(), expected);
                    break;
                }
                case 7:
                    if (auto n = list.RemoveLast()) {
                        ASSERT_EQ(n->Data, model.back().second);
                        model.pop_back();
                    } else {
                        ASSERT_TRUE(model.empty());
                    }
                    break;
                case 8:
                    if (!model.empty()) {
                        const int at = static_cast<int>(rng() % model.size());
                        // The returned owner is a temporary, so the detached node is freed as soon
                        // as the check is done.
                        ASSERT_TRUE(list.UnlinkNode(list.NodeAt(at)));
                        model.erase(model.begin() + at);
                    }
                    break;
                case 9: {
                    // By hand at the tail: out of key order only where the index is retired anyway.
                    const std::string* last = lastKeyed(model);
                    // With "b" as the last keyed entry, "a" is skipped because appending it would
                    // retire the index, while another "b" is allowed. The break leaves only the
                    // switch, so the comparisons below still run.
                    if (indexed && !key.empty() && last != nullptr && sortsAfter(*last, key)) break;
                    ASSERT_TRUE(list.AppendNode(std::make_unique<StrList::Node>(key, v, true)));
                    model.emplace_back(key, v);
                    break;
                }
                case 10:
                    // By hand anywhere: a keyed node only where the index is retired anyway.
                    if (!model.empty() && (!indexed || key.empty())) {
                        const int at = static_cast<int>(rng() % model.size());
                        ASSERT_TRUE(list.InsertNodeBefore(list.NodeAt(at), std::make_unique<StrList::Node>(key, v, true)));
                        model.insert(model.begin() + at, {key, v});
                    }
                    break;
                default:
                    break;
            }
            Strings modelKeys, modelValues;
            for (const auto& [k, val] : model) {
                modelKeys.push_back(k);
                modelValues.push_back(val);
            }
            // The links are checked before Values walks the list, and this runs after every step,
            // so a failure points at the operation that caused it.
            ASSERT_EQ(CheckedKeys(list), modelKeys);
            ASSERT_EQ(Values(list), modelValues);
            // Looks up every key of the alphabet, present or not. With duplicates the first match
            // from the head must win. The empty key is the special case: ValueOf finds the first
            // keyless entry, but Contains stays false.
            for (const auto& k : alphabet) {
                const auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == k; });
                ASSERT_EQ(list.ValueOf(k), it == model.end() ? "<none>" : it->second) << "key '" << k << "'";
                ASSERT_EQ(list.Contains(k), !k.empty() && it != model.end()) << "key '" << k << "'";
            }
            // No operation in the indexed pass may retire the index, and none in the other pass
            // may bring it back, not even emptying the list by removals.
            ASSERT_EQ(list.Indexed(), indexed);
            if (list.Count >= StrList::kIndexFrom) ++longSteps;
        }
    }
    // Most steps ran on lists long enough to keep the index.
    EXPECT_GT(longSteps, 60 * 80 / 2);
}

}  // namespace

TEST(GenListOrder, RandomOperationsAgreeWithAModelWithAndWithoutTheIndex) {
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "with the index" : "without the index");
        RandomOperationsAgreeWithAModel(indexed);
    }
}

TEST(GenListOrder, LinkingOutOfOrderByHandRetiresTheIndexUntilCleared) {
    StrList list;
    list.AddKeyValue("b", "1");
    list.AppendNode(std::make_unique<StrList::Node>("c", "2", true));
    EXPECT_TRUE(list.Indexed());  // still in order
    list.AppendNode(std::make_unique<StrList::Node>("a", "3", true));
    EXPECT_FALSE(list.Indexed());
    list.AddKeyValue("b", "4");  // walks: lands before the first key after "b", i.e. before "c"
    EXPECT_EQ(CheckedKeys(list), (Strings{"b", "b", "c", "a"}));
    EXPECT_EQ(Values(list), (Strings{"1", "4", "2", "3"}));
    // "a" stands behind larger keys here, so a lookup that gave up at the first larger key would
    // miss it.
    EXPECT_EQ(list.ValueOf("a"), "3");
    list.Clear();
    EXPECT_TRUE(list.Indexed());
}

TEST(GenListStack, AddValueAndPopAreLastInFirstOut) {
    GStringList queue;
    queue.NullValue = "";
    queue.AddValue("x");
    queue.AddValue("y");
    queue.AddValue("z");
    EXPECT_EQ(queue.Pop(), "z");
    EXPECT_EQ(queue.Pop(), "y");
    EXPECT_EQ(queue.Pop(), "x");
    EXPECT_EQ(queue.Pop(), "");
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(CheckedKeys(queue).empty());

    // A NullValue that is not empty shows that Pop on an empty list returns that setting.
    // RemoveLast reports the same state with a null pointer instead.
    StrList withNull;
    withNull.NullValue = "nothing";
    EXPECT_EQ(withNull.Pop(), "nothing");
    EXPECT_EQ(withNull.RemoveLast(), nullptr);
}

// RemoveLast clears both links of the node it returns, unlike UnlinkNode, which leaves Next in
// place.
TEST(GenListStack, RemoveLastHandsOverADetachedNode) {
    StrList list;
    list.AddKeyValue("a", "1");
    list.AddKeyValue("b", "2");
    StrList::NodePtr n = list.RemoveLast();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Key, "b");
    EXPECT_EQ(n->Data, "2");
    EXPECT_EQ(n->Next, nullptr);
    EXPECT_EQ(n->Prev, nullptr);
    EXPECT_EQ(CheckedKeys(list), Strings{"a"});
}

TEST(GenListIndex, NodeAtAgreesWithPositionsFromBothEnds) {
    for (int n : {0, 1, 2, 3, 4, 5, 6, 17}) {
        SCOPED_TRACE("list of " + std::to_string(n));
        StrList list;
        list.NullValue = "<none>";
        std::vector<StrList::Node*> nodes;
        for (int i = 0; i < n; ++i) {
            list.AddValue(std::to_string(i));
            nodes.push_back(list.Tail);
        }
        // Runs two positions past each end. For a list of 3, index -1 is the last node, -3 the
        // first, and -4 and 3 find nothing.
        for (int i = -n - 2; i <= n + 1; ++i) {
            SCOPED_TRACE("index " + std::to_string(i));
            StrList::Node* expected = nullptr;
            if (i >= 0 && i < n) expected = nodes[static_cast<std::size_t>(i)];
            if (i < 0 && i >= -n) expected = nodes[static_cast<std::size_t>(n + i)];
            EXPECT_EQ(list.NodeAt(i), expected);
            EXPECT_EQ(list.ValueAt(i), expected ? expected->Data : "<none>");
            EXPECT_EQ(list.KeyAt(i), "");
        }
        // INT32_MIN has no positive counterpart in 32 bits, so an index calculation that negates
        // it would overflow.
        EXPECT_EQ(list.NodeAt(INT32_MIN), nullptr);
        EXPECT_EQ(list.NodeAt(INT32_MAX), nullptr);
    }
}

TEST(GenListIndex, KeyAtAndValueAtReadTheNode) {
    StrList list;
    list.AddKeyValue("b", "2");
    list.AddKeyValue("a", "1");
    EXPECT_EQ(list.KeyAt(0), "a");
    EXPECT_EQ(list.ValueAt(-1), "2");
    EXPECT_EQ(list.KeyAt(2), "");
    EXPECT_EQ(list.KeyAt(-3), "");
    EXPECT_EQ(list.ValueAt(2), "");
}

TEST(GenListUnlink, DetachesAnyPositionAndHandsOverTheNode) {
    struct Case {
        const char* name;
        int count;
        int index;  // node to detach
        Strings remaining;
    } cases[] = {
        {"only node", 1, 0, {}},
        {"head", 3, 0, {"b", "c"}},
        {"tail", 3, 2, {"a", "b"}},
        {"middle", 3, 1, {"a", "c"}},
        {"head of two", 2, 0, {"b"}},
        {"tail of two", 2, 1, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrList list;
        for (int i = 0; i < c.count; ++i) list.AddKeyValue(std::string(1, static_cast<char>('a' + i)), "v");
        StrList::Node* target = list.NodeAt(c.index);
        // Read before unlinking, to compare with the link the detached node still carries. It is
        // null when the target is the tail.
        StrList::Node* next = target->Next;
        StrList::NodePtr owned = list.UnlinkNode(target);
        ASSERT_EQ(owned.get(), target);
        EXPECT_EQ(owned->Next, next) << "the detached node keeps its links for a walking caller";
        EXPECT_EQ(CheckedKeys(list), c.remaining);
        // The list can still grow at both ends.
        list.AddKeyValue("0", "");
        list.AddValue("");
        auto keys = CheckedKeys(list);
        EXPECT_EQ(keys.front(), "0");
        EXPECT_EQ(keys.back(), "");
    }
}

TEST(GenListUnlink, WalkingAndUnlinkingEveryOtherNode) {
    StrList list;
    for (const char* k : {"a", "b", "c", "d", "e"}) list.AddKeyValue(k, k);
    int i = 0;
    for (StrList::Node* n = list.FirstNode(); n != nullptr; ++i) {
        // Must be read first: the owner returned by UnlinkNode is discarded, so n is freed at the
        // end of that statement. Positions 0, 2 and 4 go, leaving "b" and "d".
        StrList::Node* next = n->Next;
        if (i % 2 == 0) list.UnlinkNode(n);  // freed by the returned owner
        n = next;
    }
    EXPECT_EQ(CheckedKeys(list), (Strings{"b", "d"}));
}

TEST(GenListLookup, EmptyKeyIsNeverContainedButValueOfFindsFirstKeylessNode) {
    StrList list;
    list.NullValue = "<none>";
    EXPECT_FALSE(list.Contains(""));
    EXPECT_EQ(list.ValueOf(""), "<none>");
    list.AddKeyValue("k", "keyed");
    list.AddValue("first keyless");
    list.AddValue("second keyless");
    EXPECT_FALSE(list.Contains(""));
    EXPECT_EQ(list.ValueOf(""), "first keyless");
    EXPECT_EQ(list.FindNode(""), list.NodeAt(1));
    EXPECT_TRUE(list.Contains("k"));
    // Lookup is exact: neither a change of case nor a trailing space matches.
    EXPECT_FALSE(list.Contains("K"));
    EXPECT_FALSE(list.Contains("k "));
    EXPECT_EQ(list.ValueOf("missing"), "<none>");
}

TEST(GenListEnumerator, WalksTheLiveChainAndStopsForGood) {
    StrList list;
    auto empty = list.GetEnumerator();
    EXPECT_FALSE(empty.MoveNext());
    // The failed step leaves First set, so the next MoveNext still starts from Head and finds the
    // node added below.
    EXPECT_TRUE(empty.First);

    // An enumerator created on an empty list sees nodes linked before its first step.
    list.AddValue("a");
    EXPECT_TRUE(empty.MoveNext());
    EXPECT_EQ(empty.Current(), "a");

    list.AddValue("b");
    auto e = list.GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), "a");
    list.AddValue("c");  // linked after the current node: visited
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), "b");
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), "c");
    // Stepping past the end returns false without leaving the last node, so Current stays readable
    // and a repeated call changes nothing.
    EXPECT_FALSE(e.MoveNext());
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.CurrentNode, list.Tail);
    EXPECT_EQ(e.Current(), "c");
}

TEST(GenListClear, DestroysNodesButNotPointedToObjects) {
    struct Obj {
        int value;
    };
    std::vector<std::unique_ptr<Obj>> objects;
    GenLinkedList<Obj*> list;
    for (int i = 0; i < 4; ++i) {
        objects.push_back(std::make_unique<Obj>(Obj{i}));
        // The keys run "3", "2", "1", "0", so each new node goes in at the head. The list stores
        // only raw pointers, and the vector keeps ownership.
        list.AddKeyValue(std::to_string(3 - i), objects.back().get());
    }
    list.Clear();
    EXPECT_TRUE(CheckedKeys(list).empty());
    // The objects are still ours (ASan reports a use after free or a double free otherwise).
    for (int i = 0; i < 4; ++i) EXPECT_EQ(objects[static_cast<std::size_t>(i)]->value, i);
    // A cleared list can be filled again, and its count starts from zero.
    list.AddValue(objects[0].get());
    EXPECT_EQ(list.Count, 1);
}

// Reads of a new list find nothing and give the empty value of the element type.
TEST(GenListLookup, NewListFindsNothing) {
    // NullValue is left unset throughout, so the results show its default: an empty string for
    // text and a null pointer for pointer elements.
    GStringList texts;
    EXPECT_EQ(texts.Pop(), "");
    EXPECT_EQ(texts.ValueOf("a"), "");
    EXPECT_EQ(texts.ValueAt(0), "");
    EXPECT_FALSE(texts.Contains("a"));
    EXPECT_FALSE(texts.GetEnumerator().MoveNext());
    GenLinkedList<int*> pointers;
    EXPECT_EQ(pointers.Pop(), nullptr);
    EXPECT_EQ(pointers.ValueOf("a"), nullptr);
    EXPECT_EQ(pointers.ValueAt(-1), nullptr);
    EXPECT_EQ(pointers.RemoveLast(), nullptr);
}

// A list's label: empty after creation, whatever its owner sets afterwards.
TEST(GenListName, HoldsWhatTheOwnerSets) {
    StrList list;
    EXPECT_TRUE(list.Name.empty());
    EXPECT_EQ(list.Name.str(), "");
    list.Name = "hash_map";
    EXPECT_EQ(list.Name.str(), "hash_map");
    EXPECT_TRUE(list.Name == "hash_map");
    const std::string& label = list.Name;
    EXPECT_EQ(label, "hash_map");
    // Assignment replaces the whole label whatever its length: a short text, then 100 characters,
    // then nothing.
    list.Name = std::string(100, 'n');
    EXPECT_EQ(list.Name.size(), 100u);
    list.Name = "";
    EXPECT_TRUE(list.Name.empty());
}
