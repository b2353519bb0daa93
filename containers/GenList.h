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
// on.  Short lists only walk, which costs no memory.  The key of a linked node
// must not be changed.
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
#include <utility>
#include <vector>

template <typename T>
class GenLinkedList {
public:
    class Node {
    public:
        explicit Node(bool inUse) : InUse(inUse) {}
        Node(std::string key, T data, bool inUse) : InUse(inUse), Data(std::move(data)), Key(std::move(key)) {}
        virtual ~Node() = default;
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Node* Next = nullptr;
        Node* Prev = nullptr;
        bool InUse = false;
        T Data{};
        std::string Key;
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
    std::string Name;
    T NullValue{};

    // Links a node in key order: after every node whose key is not greater; keyless at the tail.
    bool AddNode(NodePtr node) {
        if (!node) return false;
        if (node->Key.empty()) return LinkAtTail(std::move(node));
        BuildIndexWhenDue();
        if (indexBuilt_) {
            // The first node of the smallest greater key is the first node that sorts after this one.
            const auto after = index_.upper_bound(node->Key);
            Node* n = node.get();
            if (after == index_.end()) LinkAtTail(std::move(node));
            else LinkBefore(after->second.front(), std::move(node));
            index_[n->Key].push_back(n);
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
            } else if (indexBuilt_) {
                index_[node->Key].push_back(node.get());
            }
        }
        return LinkAtTail(std::move(node));
    }

    bool InsertNodeBefore(Node* position, NodePtr node) {
        if (position == nullptr || !node) return false;
        if (!node->Key.empty()) RetireIndex();
        return LinkBefore(position, std::move(node));
    }

    bool AddKeyValue(std::string key, T value) {
        return AddNode(std::make_unique<Node>(std::move(key), std::move(value), true));
    }
    bool AddValue(T value) { return AddNode(std::make_unique<Node>(std::string(), std::move(value), true)); }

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
        return n != nullptr ? n->Key : std::string();
    }

    // First node from the head whose key matches exactly.
    Node* FindNode(std::string_view key) const {
        if (!key.empty()) BuildIndexWhenDue();
        if (indexBuilt_ && !key.empty()) {
            const auto it = index_.find(key);
            return it == index_.end() ? nullptr : it->second.front();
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
        index_.clear();
        indexBuilt_ = false;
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
        if (!indexBuilt_ || node->Key.empty()) return;
        const auto it = index_.find(node->Key);
        if (it == index_.end()) return;
        auto& nodes = it->second;
        const auto at = std::find(nodes.begin(), nodes.end(), node);
        if (at != nodes.end()) nodes.erase(at);
        if (nodes.empty()) index_.erase(it);
    }

    void RetireIndex() {
        ordered_ = false;
        indexBuilt_ = false;
        index_.clear();
    }

    void BuildIndexWhenDue() const {
        if (indexBuilt_ || !ordered_ || Count < kIndexFrom) return;
        for (Node* n = Head; n != nullptr; n = n->Next) {
            if (!n->Key.empty()) index_[n->Key].push_back(n);
        }
        indexBuilt_ = true;
    }

    const Node* LastKeyed() const {
        if (indexBuilt_) return index_.empty() ? nullptr : index_.rbegin()->second.back();
        for (const Node* n = Tail; n != nullptr; n = n->Prev) {
            if (!n->Key.empty()) return n;
        }
        return nullptr;
    }

    // Keyed nodes by key; each key's nodes in chain order.  Built once the list is long enough.
    mutable std::map<std::string, std::vector<Node*>, std::less<>> index_;
    mutable bool indexBuilt_ = false;
    bool ordered_ = true;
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
