// CompactText: a text held in a fixed number of bytes.  A text shorter than
// that number is kept in place; a longer one on the heap, in a block of
// exactly its length.  A large scan keeps a key text per node, mostly short
// (a time text), and the heap block and the unused capacity of a
// std::string would cost more than the text itself.
//
// Reads as a std::string_view (and converts to std::string where one is
// asked for); compares as unsigned bytes, as std::string does.  The bytes
// are not followed by a terminating zero.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

template <std::size_t Bytes>
class CompactText {
    static_assert(Bytes >= 16 && Bytes <= 128, "room for a pointer, a length and a tag");

public:
    // The longest text kept in place.
    static constexpr std::size_t kInPlace = Bytes - 1;

    CompactText() noexcept { bytes_[kTag] = 0; }
    CompactText(std::string_view s) { Init(s); }        // NOLINT(google-explicit-constructor)
    CompactText(const std::string& s) { Init(s); }      // NOLINT(google-explicit-constructor)
    CompactText(const char* s) { Init(std::string_view(s)); }  // NOLINT(google-explicit-constructor)
    CompactText(const CompactText& o) { Init(o.view()); }
    CompactText(CompactText&& o) noexcept {
        std::memcpy(bytes_, o.bytes_, Bytes);
        o.bytes_[kTag] = 0;
    }
    ~CompactText() { Release(); }

    CompactText& operator=(const CompactText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    CompactText& operator=(CompactText&& o) noexcept {
        if (this != &o) {
            Release();
            std::memcpy(bytes_, o.bytes_, Bytes);
            o.bytes_[kTag] = 0;
        }
        return *this;
    }
    CompactText& operator=(std::string_view s) { return assign(s); }
    CompactText& operator=(const std::string& s) { return assign(s); }
    CompactText& operator=(const char* s) { return assign(std::string_view(s)); }

    CompactText& assign(std::string_view s) {
        // s may lie in this text: the new text is made before the old one goes.
        CompactText made(s);
        return *this = std::move(made);
    }
    void clear() noexcept {
        Release();
        bytes_[kTag] = 0;
    }

    std::size_t size() const noexcept {
        if (!OnHeap()) return static_cast<unsigned char>(bytes_[kTag]);
        std::uint32_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return OnHeap() ? HeapPointer() : bytes_; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    operator std::string() const { return str(); }                // NOLINT(google-explicit-constructor)

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CompactText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const CompactText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const CompactText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CompactText& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const CompactText& a, std::string_view b) {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a.view()).append(b);
        return s;
    }
    friend std::string operator+(std::string_view a, const CompactText& b) {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a).append(b.view());
        return s;
    }
    friend std::ostream& operator<<(std::ostream& os, const CompactText& t) { return os << t.view(); }

private:
    static constexpr std::size_t kTag = Bytes - 1;
    // The tag byte: the length of a text in place, or this for one on the heap.
    static constexpr unsigned char kHeap = 0xff;
    static_assert(kInPlace < kHeap);

    bool OnHeap() const noexcept { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    char* HeapPointer() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void Init(std::string_view s) {
        if (s.size() <= kInPlace) {
            if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
            bytes_[kTag] = static_cast<char>(s.size());
            return;
        }
        if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("CompactText");
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        const auto n = static_cast<std::uint32_t>(s.size());
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &n, sizeof n);
        bytes_[kTag] = static_cast<char>(kHeap);
    }
    void Release() noexcept {
        if (OnHeap()) delete[] HeapPointer();
    }

    // No alignment of its own (the pointer is copied in and out): a text of
    // 23 bytes and a flag fill the last 24 bytes of a node.
    char bytes_[Bytes];
};
