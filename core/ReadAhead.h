// Read-ahead for a scan: decides, for every file of a listed tree, what the
// scan needs to know of its content, reading as little as possible and on
// threads of its own while the worker goes through the files in order.
//
// A file that shares its size with no other file cannot have a copy: it is
// only opened, to know that it can be.  Small files (under kSuffixFrom bytes)
// are read many at a time (platform::FileSystem::ReadListedFiles): a hash of
// their first 4 KiB tells most apart, and those left are compared whole, in
// memory.  Within a size class of larger files, files whose first and last
// 4 KiB match no other file's are read no further.  The others (and small
// copies too many to hold at once) are read side by side: equal files share one running
// SHA-1 (a copy is compared, not hashed again).  Where all candidates are
// read at once (up to kTogether to kMaxTogether files, by size), a file whose
// bytes part from all the others is read no further and has no copy, even if
// its SHA-1 digest were another's; larger classes are read in batches, and
// where files of two batches have one digest, one file of each is compared
// byte for byte.  So files are only ever matched by their bytes: each usable
// file gets a content number, equal exactly for files with equal bytes.
//
// A stop request is looked at before every read of a chunk and while the
// caller waits, so a stopped read-ahead reads at most one more chunk per
// thread; what was not decided by then stays Pending.
//
// Threads: the constructor starts the reading threads (when none can be
// started, Take reads everything itself); Take may be called from one thread
// (the worker); the destructor stops and joins the threads.  The tree must
// outlive the object.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DigestCache.h"
#include "core/HelperThreads.h"
#include "platform/Platform.h"

// The files of a walk, in the order met; kept compact for large trees.
struct ListedTree {
    struct File {
        std::int64_t size = -1;  // -1: the listing could not tell size and identity
        platform::FileIdentity identity;
        std::uint32_t nameOffset = 0;  // into names
        std::uint32_t folder = 0;      // index into folders
        // Size and identity hold what the listing saw.
        bool statOk() const { return size >= 0; }
    };
    std::vector<std::string> folders;  // each ending with the separator
    std::deque<File> files;            // grows without copying what it holds
    std::string names;                 // the files' names, one after the other, each ending with a NUL
    // The files' write and change stamps as listed, kept only when keepStamps
    // is set before the first Add (a digest cache needs them).
    struct Stamps {
        std::int64_t write = 0;
        std::int64_t change = 0;
    };
    bool keepStamps = false;
    std::deque<Stamps> stamps;

    void Add(const std::string& name, std::uint32_t folder, bool statOk, const platform::FileInfo& info) {
        File f;
        f.nameOffset = static_cast<std::uint32_t>(names.size());
        f.folder = folder;
        if (statOk) {
            f.size = std::max<std::int64_t>(info.size, 0);
            f.identity = info.identity;
        }
        names += name;
        names.push_back('\0');
        files.push_back(f);
        if (keepStamps) stamps.push_back({info.writeStamp, info.changeStamp});
    }
    // The file's name, ending with a NUL.
    const char* NameOf(std::size_t i) const { return names.data() + files[i].nameOffset; }
    std::string PathOf(std::size_t i) const { return PathAt(files[i].folder, files[i].nameOffset); }
    // The path of the name at nameOffset in folder (also once files was emptied).
    std::string PathAt(std::uint32_t folder, std::uint32_t nameOffset) const {
        const std::string& prefix = folders[folder];
        const char* name = names.data() + nameOffset;
        const std::size_t length = std::char_traits<char>::length(name);
        std::string path;
        path.reserve(prefix.size() + length);
        path += prefix;
        path.append(name, length);
        return path;
    }
};

enum class ContentCompare : std::uint8_t { Same, Different, Stopped };
// Whether two open files hold the same first size bytes, compared a chunk
// (ReadAhead::kChunk) at a time; Different also when either cannot be read
// that far.  stopRequested (when given) is asked before every chunk.
// bytesRead (when given) grows by the bytes read.
ContentCompare CompareContent(platform::InputFile& a, platform::InputFile& b, std::int64_t size,
                              const std::function<bool()>& stopRequested, std::atomic<std::int64_t>* bytesRead = nullptr);

class ReadAhead {
public:
    enum class Outcome : std::uint8_t {
        Pending,     // not known yet; from Take: the read-ahead was stopped first
        Unreadable,  // cannot be opened or read, or changed size: no usable record
        Unique,      // readable, and no other file holds the same bytes
        Hashed,      // readable, and another file holds the same bytes
    };
    struct Digest {
        platform::FileInfo info;    // as seen when the file was read
        std::string hash;
        std::uint64_t content = 0;  // equal for files with equal bytes, and only for them
        std::string why;            // for Unreadable: the reason
    };

    // threads: reading threads (0: one per core, at most 4).  stopRequested,
    // when given, is asked before every chunk read; once it says true the
    // read-ahead decides nothing more.  cache (when given, with the tree's
    // stamps kept): what earlier scans learned is taken from it instead of
    // being read again, and what this one learns goes into it.  The cache must
    // outlive the object.
    //
    // The cache is used for files of kCacheFrom bytes or more.  What a valid
    // cache entry spares: the bytes at a file's ends (hashes of
    // them are kept), and the whole read of a file whose kept digest differs
    // from the kept digest of every other candidate left after the ends were
    // compared (then no file can hold its bytes; it is only opened), and the
    // whole read of files whose entries share a tag (they were compared equal
    // and have not changed since; they are only opened).  Other files with
    // equal digests, and files without one, are read and compared as without a
    // cache: equal bytes are never taken from a digest alone.
    explicit ReadAhead(const ListedTree& tree, unsigned threads = 0, std::function<bool()> stopRequested = {},
                       DigestCache* cache = nullptr);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The outcome for file index; blocks until it is known or the read-ahead is
    // stopped (Pending).  For Hashed, digest receives the file's digest, and for
    // Unreadable, where known, the reason (once: a second Take gets none).
    Outcome Take(std::size_t index, std::unique_ptr<Digest>* digest = nullptr);

    // Whether another path of the listing leads to the same file on disk.
    bool SharesIdentity(std::size_t index) const { return sharedIdentity_[index]; }

    // Bytes read from the files' content, for tests and measurements.
    std::int64_t BytesRead() const { return bytesRead_.load(); }
    // Batches read side by side of size classes too large to be read at once
    // (by this object, and by all objects of the process so far), for tests and
    // measurements.
    std::int64_t SplitBatches() const { return splitBatches_.load(); }
    static std::int64_t SplitBatchesInProcess();

    static constexpr std::int64_t kEdge = 4096;             // bytes compared at each end
    static constexpr std::int64_t kSuffixFrom = 64 * 1024;  // sizes from which the end is compared too
    static constexpr std::int64_t kChunk = 256 * 1024;      // bytes read at a time from each file
    static constexpr std::size_t kTogether = 8;             // files of kChunk bytes or more read side by side
    static constexpr std::size_t kMaxTogether = 64;         // smaller files read side by side, at most
    static constexpr std::int64_t kCacheFrom = 64 * 1024;   // sizes from which the digest cache is used
    static constexpr std::size_t kInMemory = 4 << 20;       // bytes of small files a reading thread holds at once
    static constexpr std::uint32_t kLoneTogether = 32;      // files alone in their sizes opened together, at most

private:
    struct Slot {
        std::atomic<Outcome> outcome{Outcome::Pending};
    };
    // Files read together: a size class (two or more files on disk), or files
    // alone in their sizes that the worker meets one after another.
    struct Unit {
        std::uint32_t start = 0;  // into members_
        std::uint32_t count = 0;
        bool isClass = false;
    };
    // Files of one batch that hold equal bytes, with their digest.
    struct Part {
        std::string hash;
        std::vector<std::pair<std::uint32_t, std::unique_ptr<Digest>>> files;
    };

    void Plan();
    void Work();
    bool Stopping() const { return cancel_.load(std::memory_order_relaxed) || (stopRequested_ && stopRequested_()); }
    // Claims and resolves the next unit; false when none is left or when stopping.
    bool ResolveNextUnit();
    // What the cache knows and what this read-ahead learned of a class's files.
    struct Known {
        bool use = false;  // the cache is used for this class
        std::unordered_map<std::uint32_t, DigestCache::Entry> cached;
        std::unordered_map<std::uint32_t, DigestCache::Entry> learned;
    };
    void ResolveClass(const std::uint32_t* members, std::uint32_t count);
    void ResolveClass(const std::uint32_t* members, std::uint32_t count, Known& known);
    DigestCache::Key CacheKey(std::uint32_t index) const;
    // Opens a listed file and checks that it is still the file listed: its
    // state (info) then, else null once it is published Unreadable.
    std::unique_ptr<Digest> OpenAsListed(std::uint32_t index);
    // Whether a file's stamps are those listed (what the cache's entries are valid for).
    bool HasListedStamps(std::uint32_t index, const platform::FileInfo& info) const;
    // Files known to have no copy (alone in their sizes, or told apart by what
    // the cache kept): Unique once opened and found as listed.
    void ResolveLone(const std::uint32_t* files, std::uint32_t count);
    void Publish(std::uint32_t index, Outcome outcome, std::unique_ptr<Digest> digest = nullptr);
    void PublishUnreadable(std::uint32_t index, std::string why);
    // Reads count files of one size side by side and adds the parts of equal
    // bytes it finds to parts, each with its SHA-1.  Files whose bytes are equal
    // share one running digest, so a copy is compared rather than hashed again.
    // wholeGroup: these are all the candidates, so a file that parts from all
    // others is Unique at once and read no further.  False when stopped.
    // knownHash: every file has this kept digest; their bytes are compared
    // but not hashed (where they part after all, they are read again and hashed).
    bool DigestTogether(const std::uint32_t* members, std::size_t count, std::int64_t size, bool wholeGroup,
                        std::vector<Part>& parts, const std::string& knownHash = {});
    // Reads the first length bytes of count files into room (count * length
    // bytes); ok[k] says whether file k was read that far.  One that cannot be,
    // is published Unreadable.  False when stopped.
    bool ReadStarts(const std::uint32_t* files, std::size_t count, std::size_t length, char* room, char* ok);
    // For files under kSuffixFrom bytes: tells them apart by a hash of their
    // first kEdge bytes, then compares those left with another in memory,
    // whole; adds the parts of equal bytes to settled.  Files whose bytes do
    // not fit in memory together go to readTogether.  False when stopped.
    bool NarrowInMemory(const std::vector<std::uint32_t>& files, std::int64_t size,
                        std::vector<std::vector<std::uint32_t>>& readTogether, std::vector<Part>& settled);
    // Splits files (read whole, with their bytes) into parts of equal bytes:
    // a file alone is Unique, the others are checked to be as listed and go to settled.
    void SettleInMemory(const std::vector<std::pair<std::uint32_t, const char*>>& files, std::size_t length,
                        std::vector<Part>& settled);
    // Whether two files of the listed size hold the same bytes.
    ContentCompare SameBytes(std::uint32_t a, std::uint32_t b);
    // Opens a listed file; null (why: the reason) when it cannot be.  Never throws.
    std::unique_ptr<platform::InputFile> Open(std::uint32_t index, std::string& why) const;
    // The open handle of a listed folder, opened on first use; null when files
    // of that folder are opened by their paths.
    platform::FolderHandle* FolderOf(std::uint32_t folder) const;
    // A listed file's state as the file system tells it now (links followed);
    // false (why: the reason) when it cannot.  Never throws.
    bool Stat(std::uint32_t index, platform::FileInfo& info, std::string& why) const;
    // Whether a file's state is the one the listing saw.
    bool IsAsListed(std::uint32_t index, const platform::FileInfo& info) const;
    // A hash of the bytes at one end of a file; false when it cannot be read or is not the size listed.
    // exact: the key was made from the file's bytes (not a fallback).
    bool EdgeKey(std::uint32_t index, bool tail, std::uint64_t& key, bool& exact);

    const ListedTree& tree_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Digest>> digests_;  // for Hashed files
    std::vector<std::uint32_t> members_;
    std::vector<Unit> units_;  // ordered by their first file
    std::vector<bool> sharedIdentity_;
    // By folder index: null until first needed, then the folder's handle or
    // a stand-in for "open by path".  Any reading thread may open one.
    mutable std::vector<std::atomic<platform::FolderHandle*>> folders_;
    mutable std::mutex foldersMutex_;
    std::atomic<std::size_t> nextUnit_{0};
    std::atomic<std::uint64_t> nextContent_{1};
    std::atomic<bool> cancel_{false};
    std::function<bool()> stopRequested_;
    DigestCache* cache_ = nullptr;
    std::atomic<std::int64_t> bytesRead_{0};
    std::atomic<std::int64_t> splitBatches_{0};
    std::mutex mutex_;
    std::condition_variable published_;
    bool waiting_ = false;  // guarded by mutex_
    HelperThreads threads_;  // last member: joined before the rest goes
};
