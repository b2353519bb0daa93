// Sorting many items quicker than by comparing them, where a number held by
// each item orders them (or mostly does).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sorts items by bits [from, to) of key(item), items of equal bits in the
// order given: a radix sort, 11 bits a pass.
template <typename T, typename Key>
void RadixSort(std::vector<T>& items, const Key& key, unsigned from, unsigned to) {
    constexpr unsigned kBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kBits;
    std::vector<T> other(items.size());
    for (unsigned shift = from; shift < to; shift += kBits) {
        const std::uint64_t mask = (std::uint64_t{1} << std::min(kBits, to - shift)) - 1;
        std::array<std::size_t, kDigits> at{};
        const auto digit = [&](const T& item) { return (static_cast<std::uint64_t>(key(item)) >> shift) & mask; };
        for (const T& item : items) ++at[digit(item)];
        std::size_t next = 0;
        for (std::size_t& a : at) next += std::exchange(a, next);
        for (const T& item : items) other[at[digit(item)]++] = item;
        items.swap(other);
    }
}

// Sorts items by less, where leading(item) is a 64-bit number whose order
// agrees with less and whose bits are as good as random (the first bytes of
// digests): many items by the top 22 bits first, then each run that shares
// them by less.
template <typename T, typename Leading, typename Less>
void SortByLeadingBits(std::vector<T>& items, const Leading& leading, const Less& less) {
    constexpr unsigned kTopBits = 22;
    constexpr std::size_t kRadixFrom = 1024;
    if (items.size() < kRadixFrom) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    const auto top = [&](const T& item) { return static_cast<std::uint64_t>(leading(item)) >> (64 - kTopBits); };
    RadixSort(items, top, 0, kTopBits);
    for (std::size_t first = 0, last; first < items.size(); first = last) {
        for (last = first + 1; last < items.size() && top(items[last]) == top(items[first]);) ++last;
        if (last - first > 1) std::sort(items.begin() + first, items.begin() + last, less);
    }
}
