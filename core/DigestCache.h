// What earlier scans learned about files' content, kept between scans in one
// SQLite file, so that a rescan need not read again what it read before.
//
// An entry belongs to one file on disk (device and inode) and holds what was
// learned of its bytes: hashes of its first and last bytes (as the read-ahead
// compares them), its SHA-1 where it was read whole, and, where it was found
// to hold the same bytes as other files, a tag shared by exactly those files.
// It is valid only while the file's size, last-write and last-change stamps
// are those stored with it.  An entry is only written for a file whose last
// change lies at least a margin before the scan began: writes through a shared
// mapping to pages not yet written out leave the stamps as they are, so the
// margin covers the time the system may keep such pages (DefaultTrustMarginNs).
// Each entry carries a check value over all of the above; one that does not
// match (damage SQLite cannot see) is dropped, counted in Note().  A digest
// tells files apart, never proves two files equal: equal bytes are still found
// by comparing them.
//
// A cache file that cannot be opened, read or written (locked, damaged, on a
// read-only disk) is no error: the cache goes quiet, Note() says why in one
// line, and the scan goes on reading as without it.
//
// Threads: Find and Put may be called from any thread; a Find may not see what
// a Put of the same scan wrote until Finish.  Writes are queued and
// written in batches, each in one transaction, by a thread of the cache's own;
// Finish (or the destructor) waits until the queue is written.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

class DigestCache {
public:
    // Which stamps of a file an entry is valid for.
    struct Key {
        platform::FileIdentity identity;
        std::int64_t size = 0;
        std::int64_t writeStamp = 0;
        std::int64_t changeStamp = 0;
    };
    // A rescan holds one per file: the flags go after the digest, where they take no padding.
    struct Entry {
        std::uint64_t head = 0, tail = 0;
        std::uint64_t tag = 0;  // never 0 where hasTag
        std::array<unsigned char, 20> digest{};
        bool hasHead = false, hasTail = false, hasDigest = false, hasTag = false;
    };
    struct Options {
        // An entry is written only for files last changed this long before the
        // scan began; negative: DefaultTrustMarginNs().
        std::int64_t trustMarginNs = -1;
        // Entries not met for this long are removed, at most once per pruneEveryNs.
        std::int64_t keepUnseenNs = 90LL * 86400 * 1'000'000'000;
        std::int64_t pruneEveryNs = 86400LL * 1'000'000'000;
        // Queued entries that make the writer start its first transaction;
        // later ones wait for more (half of what it took so far, at most 262,144).
        std::size_t batch = 4096;
        // FindAll takes a thread per this many keys or part of it (one per core at most, four at most).
        std::size_t keysPerThread = 1 << 15;
    };

    // The cache file of this user ("<cache home>/Twinsweep/digests.sqlite"); empty when there is no cache home.
    static std::string DefaultPath();
    // Whether this build keeps a cache at all.
    static bool Available();
    // The margin before a scan's start within which a file's stamps do not
    // vouch for its bytes: at least a minute, and twice the time the system
    // may keep changed pages of a mapped file unwritten (a fallback where it
    // does not say).
    static std::int64_t DefaultTrustMarginNs();

    // Opens (creating it and its folder when missing) the cache at path.  Never
    // null: a cache that cannot be used finds nothing, keeps nothing and says
    // why in Note().  scanStart: when the content about to be read was last
    // unknown (StampNow at the scan's start).
    static std::unique_ptr<DigestCache> Open(const std::string& path, std::int64_t scanStart, const Options& options);
    static std::unique_ptr<DigestCache> Open(const std::string& path, std::int64_t scanStart) {
        return Open(path, scanStart, Options());
    }
    // Removes the cache file at path (and what SQLite keeps beside it); false
    // when a file is left (why: the reason).
    static bool Remove(const std::string& path, std::string& why);

    ~DigestCache();
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // The entry of a file with these stamps; false when none is valid.
    bool Find(const Key& key, Entry& out);
    // The entries of many files, looked up in one pass over the cache (far
    // quicker than a Find each; many keys are looked up on several threads):
    // found(k, entry) for each keys[k] that has a valid entry, in no
    // particular order, one call at a time, on the calling thread or on one
    // of the look-up's own that has ended once FindAll returns.
    void FindAll(std::span<const Key> keys, const std::function<void(std::size_t, const Entry&)>& found);
    // Keeps what was learned of a file whose stamps the listing saw before it
    // was read (merged with what the cache holds for these stamps).  Ignored for a
    // file changed too shortly before the scan began.  known: false where a
    // look-up of this scan found no entry for these stamps; then nothing is
    // merged (what another scan wrote for them meanwhile may be replaced).
    void Put(const Key& key, const Entry& entry, bool known = true);
    // Writes what is queued and waits until it is written.  Look-ups after it
    // see what was written before it.
    void Finish();
    // One line for the user: why the cache was left out, or how many damaged
    // entries were dropped; empty while it works and nothing was dropped.
    std::string Note() const;
    bool Usable() const;

    // A tag that no earlier scan gave (random, never 0).
    static std::uint64_t NewTag();

    // Counts for tests and measurements.
    std::int64_t Found() const;
    std::int64_t Written() const;
    // Entries found damaged (their check value did not match) and not used.
    std::int64_t Dropped() const;

private:
    struct Impl;
    explicit DigestCache(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
