// GenLinkedList: a doubly linked list whose nodes carry an element and an
// optional text key.  Keyed nodes stand in ascending byte order of their keys
// (equal keys in the order they were added); keyless nodes go to the tail.
//
// A list owns its nodes.  A text element belongs to its node; a pointer
// element is only referred to (derived lists say who owns the objects).
// Nodes handed out by RemoveLast and UnlinkNode are owned by the caller.
// One thread at a time; no locking.
//
// Beside the chain of a longer list an index finds keys in logarithmic time.
// It is exact as long as keyed nodes stand in key order, which every keyed
// insertion keeps; linking a keyed node out of order by hand (AppendNode,
// InsertNodeBefore) retires the index and lookups walk the chain from then
// on.  Short lists only walk, and hold no index at all.  The key of a linked
// node must not be changed.
//
// A scan holds a node per grouped file and a list per group, so neither
// carries more than it must: a node's key is held in place up to KeyBytes - 1
// bytes (CompactText; 22 hold any time text of a record), a list's Name takes
// one pointer until it is set, and a node has no virtual table (nothing
// derives from it).  Nodes of pointer elements come from pools of their size
// (FixedPool), as do the records and groups of the duplicate map.
//
// GStringList: the list of texts, with joining and the key/value text file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/CompactText.h"
#include "containers/FixedPool.h"

// A text that is mostly empty (a list's Name), in one pointer.
class RareText {
public:
    RareText() = default;
    RareText(std::string_view s) { assign(s); }  // NOLINT(google-explicit-constructor)
    RareText(const RareText& o) { assign(o.str()); }
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& o) { return assign(o.str()); }
    RareText& operator=(RareText&&) noexcept = default;
    RareText& operator=(std::string_view s) { return assign(s); }
    RareText& operator=(const std::string& s) { return assign(s); }
    RareText& operator=(const char* s) { return assign(std::string_view(s)); }
    ~RareText() = default;

    RareText& assign(std::string_view s) {
        if (s.empty()) {
            text_.reset();
        } else {
            text_ = std::make_unique<std::string>(s);
        }
        return *this;
    }
    const std::string& str() const {
        static const std::string empty;
        return text_ ? *text_ : empty;
    }
    operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
    bool empty() const { return !text_; }
    std::size_t size() const { return str().size(); }
    friend bool operator==(const RareText& a, std::string_view b) { return std::string_view(a.str()) == b; }

private:
    std::unique_ptr<std::string> text_;
};

template <typename T, std::size_t KeyBytes = 23>
class GenLinkedList {
public:
    using KeyText = CompactText<KeyBytes>;

    // Nodes of pointer elements come from a pool (FixedPool): a large scan
    // holds one per grouped file and one per group.
    struct NoPooling {};
    class Node final : public std::conditional_t<std::is_pointer_v<T>, PooledAllocation<Node>, NoPooling> {
    public:
        explicit Node(bool inUse) : InUse(inUse) {}
        Node(std::string_view key, T data, bool inUse) : Data(std::move(data)), InUse(inUse), Key(key) {}
        ~Node() = default;
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Node* Next = nullptr;
        Node* Prev = nullptr;
        T Data{};
        // Next to the key, which has no alignment of its own: no padding.
        bool InUse = false;
        KeyText Key;
    };
    using NodePtr = std::unique_ptr<Node>;

    // Walks the live chain from head to tail.
    class Enumerator {
    public:
        explicit Enumerator(const GenLinkedList& list) : List(&list) {}
        bool MoveNext() {
            if (First) {
                if (List->Head == nullptr) return false;
                First = false;
                CurrentNode = List->Head;
                return true;
            }
            if (CurrentNode != nullptr && CurrentNode->Next != nullptr) {
                CurrentNode = CurrentNode->Next;
                return true;
            }
            return false;
        }
        // Defined only after a MoveNext that gave true.
        const T& Current() const { return CurrentNode->Data; }

        const GenLinkedList* List;
        Node* CurrentNode = nullptr;
        bool First = true;
    };

    GenLinkedList() = default;
    virtual ~GenLinkedList() { Clear(); }
    GenLinkedList(const GenLinkedList&) = delete;
    GenLinkedList& operator=(const GenLinkedList&) = delete;

    Node* Head = nullptr;
    Node* Tail = nullptr;
    std::int32_t Count = 0;

private:
    // Here, in the room after Count, rather than with the other private fields.
    bool ordered_ = true;

public:
    RareText Name;
    T NullValue{};

    // Links a node in key order: after every node whose key is not greater; keyless at the tail.
    bool AddNode(NodePtr node) {
        if (!node) return false;
        if (node->Key.empty()) return LinkAtTail(std::move(node));
        BuildIndexWhenDue();
        if (index_) {
            // The first node of the smallest greater key is the first node that sorts after this one.
            const auto after = index_->upper_bound(node->Key.view());
            Node* n = node.get();
            if (after == index_->end()) LinkAtTail(std::move(node));
            else LinkBefore(after->second.front(), std::move(node));
            IndexNode(n);
            return true;
        }
        if (Head == nullptr || Tail == nullptr) return LinkAtTail(std::move(node));
        for (Node* n = Head; n != nullptr; n = n->Next) {
            if (KeyAfter(n->Key, node->Key)) return LinkBefore(n, std::move(node));
        }
        return LinkAtTail(std::move(node));
    }

    bool AppendNode(NodePtr node) {
        if (!node) return false;
        if (!node->Key.empty() && ordered_) {
            const Node* last = LastKeyed();
            if (last != nullptr && KeyAfter(last->Key, node->Key)) {
                RetireIndex();
            } else if (index_) {
                IndexNode(node.get());
            }
        }
        return LinkAtTail(std::move(node));
    }

    bool InsertNodeBefore(Node* position, NodePtr node) {
        if (position == nullptr || !node) return false;
        if (!node->Key.empty()) RetireIndex();
        return LinkBefore(position, std::move(node));
    }

    bool AddKeyValue(std::string_view key, T value) {
        return AddNode(std::make_unique<Node>(key, std::move(value), true));
    }
    bool AddValue(T value) { return AddNode(std::make_unique<Node>(std::string_view(), std::move(value), true)); }

    NodePtr RemoveLast() {
        if (Tail == nullptr) return nullptr;
        Node* n = Tail;
        Unindex(n);
        Tail = n->Prev;
        --Count;
        if (Count == 0) {
            Head = Tail = nullptr;
        } else {
            Tail->Next = nullptr;
        }
        n->Next = n->Prev = nullptr;
        return NodePtr(n);
    }

    T Pop() {
        NodePtr n = RemoveLast();
        if (!n) return NullValue;
        return std::move(n->Data);
    }

    // Detaches the node; the caller owns it.  Its own Next and Prev are left as they were.
    NodePtr UnlinkNode(Node* node) {
        if (node == nullptr) return nullptr;
        Unindex(node);
        if (node->Prev != nullptr) {
            node->Prev->Next = node->Next;
            if (node == Tail) Tail = node->Prev;
        }
        if (node->Next != nullptr) {
            node->Next->Prev = node->Prev;
            if (node == Head) Head = node->Next;
        }
        --Count;
        if (Count == 0) Head = Tail = nullptr;
        return NodePtr(node);
    }

    Node* FirstNode() const { return Head; }
    bool IsEmpty() const { return Head == nullptr; }

    // index from the head (0 first) or, when negative, from the tail (-1 last); walks from the nearer end.
    Node* NodeAt(std::int32_t index) const {
        const std::int64_t n = Count;
        const std::int64_t i = index;
        if (n == 0 || i < -n || i >= n) return nullptr;
        const std::int64_t a = i < 0 ? -i : i;
        bool fromHead;
        std::int64_t steps;
        if (n <= 2) {
            fromHead = i >= 0;
            steps = i >= 0 ? i : a - 1;
        } else if (a <= n / 2) {
            fromHead = i >= 0;
            steps = i >= 0 ? i : a - 1;
        } else {
            fromHead = i < 0;
            steps = i >= 0 ? n - 1 - i : n + i;
        }
        Node* p = fromHead ? Head : Tail;
        for (; steps > 0 && p != nullptr; --steps) p = fromHead ? p->Next : p->Prev;
        return p;
    }
    T ValueAt(std::int32_t index) const {
        Node* n = NodeAt(index);
        return n != nullptr ? n->Data : NullValue;
    }
    std::string KeyAt(std::int32_t index) const {
        Node* n = NodeAt(index);
        return n != nullptr ? n->Key.str() : std::string();
    }

    // First node from the head whose key matches exactly.
    Node* FindNode(std::string_view key) const {
        if (!key.empty()) BuildIndexWhenDue();
        if (index_ && !key.empty()) {
            const auto it = index_->find(key);
            return it == index_->end() ? nullptr : it->second.front();
        }
        for (Node* n = Head; n != nullptr; n = n->Next) {
            if (n->Key == key) return n;
        }
        return nullptr;
    }
    T ValueOf(std::string_view key) const {
        Node* n = FindNode(key);
        return n != nullptr ? n->Data : NullValue;
    }
    bool Contains(std::string_view key) const { return !key.empty() && FindNode(key) != nullptr; }

    // Destroys every node; pointer elements are not destroyed.
    void Clear() {
        while (Count > 0) RemoveLast();
        Head = Tail = nullptr;
        Count = 0;
        index_.reset();
        ordered_ = true;  // an empty chain is in order
    }

    Enumerator GetEnumerator() const { return Enumerator(*this); }

    // Whether key a sorts strictly after key b: unsigned bytes, shorter first on a common prefix.
    static bool KeyAfter(std::string_view a, std::string_view b) {
        const std::size_t m = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < m; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x > y;
        }
        return a.size() > b.size();
    }

    // Whether keyed nodes stand in key order, so that the index may serve
    // (true until keyed nodes were linked out of order by hand).
    bool Indexed() const { return ordered_; }
    // Lists from this length on keep the index.
    static constexpr std::int32_t kIndexFrom = 8;

private:
    bool LinkAtTail(NodePtr node) {
        Node* n = node.release();
        if (Head == nullptr || Tail == nullptr) {
            Head = Tail = n;
        } else {
            Tail->Next = n;
            n->Prev = Tail;
            Tail = n;
        }
        ++Count;
        return true;
    }

    bool LinkBefore(Node* position, NodePtr node) {
        Node* n = node.release();
        if (position == Head) {
            Head->Prev = n;
            n->Next = Head;
            Head = n;
        } else {
            Node* p = position->Prev;
            p->Next = n;
            n->Prev = p;
            position->Prev = n;
            n->Next = position;
        }
        ++Count;
        return true;
    }

    void Unindex(Node* node) {
        if (!index_ || node->Key.empty()) return;
        const auto it = index_->find(node->Key.view());
        if (it == index_->end()) return;
        auto& nodes = it->second;
        const auto at = std::find(nodes.begin(), nodes.end(), node);
        if (at != nodes.end()) nodes.erase(at);
        if (nodes.empty()) index_->erase(it);
    }

    void IndexNode(Node* node) const {
        const std::string_view key = node->Key.view();
        auto it = index_->find(key);
        if (it == index_->end()) it = index_->emplace(std::string(key), std::vector<Node*>()).first;
        it->second.push_back(node);
    }

    void RetireIndex() {
        ordered_ = false;
        index_.reset();
    }

    void BuildIndexWhenDue() const {
        if (index_ || !ordered_ || Count < kIndexFrom) return;
        index_ = std::make_unique<Index>();
        for (Node* n = Head; n != nullptr; n = n->Next) {
            if (!n->Key.empty()) IndexNode(n);
        }
    }

    const Node* LastKeyed() const {
        if (index_) return index_->empty() ? nullptr : index_->rbegin()->second.back();
        for (const Node* n = Tail; n != nullptr; n = n->Prev) {
            if (!n->Key.empty()) return n;
        }
        return nullptr;
    }

    // Keyed nodes by key; each key's nodes in chain order.  Made once the list
    // is long enough (a lookup or keyed insertion finds it due).
    using Index = std::map<std::string, std::vector<Node*>, std::less<>>;
    mutable std::unique_ptr<Index> index_;
};

class GStringList : public GenLinkedList<std::string> {
public:
    GStringList() = default;
    ~GStringList() override = default;

    // Elements head to tail, a separator between non-empty text and the next element.
    std::string Join(const std::string& separator, bool leading, bool trailing) const;
    // Cuts line at the first occurrence of separator; false for an empty line or no separator.
    static bool SplitKeyValue(const std::string& line, const std::string& separator, std::string& key,
                              std::string& value);
    // Adds the lines of a key/value text file; true when at least one line was added.
    // Throws std::ios_base::failure on a read error after the file was opened.
    bool LoadFromFile(const std::string& fileName, bool valuesOnly);
    // Adds the lines of text read from such a file, by the same rules.
    bool LoadFromText(std::string content, bool valuesOnly);
    // Writes the list, replacing the file atomically; false when it cannot be written.
    bool SaveToFile(const std::string& fileName, bool valuesOnly) const;
    // The text SaveToFile writes.
    std::string SaveToText(bool valuesOnly) const;
};
