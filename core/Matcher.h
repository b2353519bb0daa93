// The matcher of a scan: decides, for every file of a listed tree, whether
// another file holds the same bytes, reading as little as possible, on
// threads of its own while the worker goes through the files in order.  Files
// are only ever matched by their bytes: each usable file gets a content
// number, equal exactly for files with equal bytes.
//
// The files go through a chain of stages, cheapest first.  Each stage takes
// groups of files that may still hold equal bytes (candidates) and returns
// narrower groups; a file it leaves alone in its group has no copy and is
// published as Unique then and there.
//
//   size           Files of one size form a class.  A file alone in its size
//                  cannot have a copy: it is only opened, to know that it can be
//                  (many at a time, platform::FileSystem::ReadListedFiles), unless
//                  the cache knows it was opened before with its stamps.
//   same file      Paths that lead to one file on disk are matched once; the
//                  other paths get the outcome of the one matched.
//   edges          Files of kSuffixFrom bytes or more: a hash of the first
//                  kEdge bytes (read many at a time), then one of the last
//                  kEdge bytes.
//   heads          Smaller files: a hash of the first kEdge bytes, read many
//                  at a time.  A small class read on one thread keeps its
//                  files open (where the system can), for the whole read of
//                  those whose first bytes match another's.
//   kept digests and tags
//                  With a digest cache: files whose kept digests differ hold
//                  different bytes; files of one kept tag were found equal
//                  before and have not changed since, so they are not opened.
//                  Where every file of a class has a kept digest and kept
//                  hashes of its ends (a rescan of unchanged files), the edges
//                  and heads are passed over: their kept hashes part the
//                  files here, with the digests.
//   whole in memory
//                  Small files left are read whole and compared in memory
//                  (unless too many to hold at once: then side by side).
//   side by side   The others are read whole, up to kTogether..kMaxTogether
//                  files at a time: equal files share one running SHA-1 (a copy
//                  is compared, not hashed again); a file whose bytes part from
//                  all others of its group is read no further.  Larger groups
//                  are read in batches.
//   join batches   Sets of equal files from different batches (or kept tags)
//                  with one digest: one file of each is compared byte for byte.
//   publish        Content numbers, Hashed or Unique, what the cache is to keep,
//                  and the other paths of each file.
//
// A stop request is looked at before every read of a chunk and while the
// caller waits, so a stopped matcher reads at most one more chunk per thread;
// what was not decided by then stays Pending.
//
// Threads: the constructor starts the reading threads (when none can be
// started, Take reads everything itself); Take may be called from one thread
// (the worker); the destructor stops and joins the threads.  The tree must
// outlive the object.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/DigestCache.h"
#include "core/FileItem.h"
#include "core/HelperThreads.h"
#include "platform/Platform.h"

// The first n bytes at p (at most 8) as a number, the first the most
// significant: the numbers are in the order of the bytes.
inline std::uint64_t LeadingBytesValue(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}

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

class Matcher {
public:
    enum class Outcome : std::uint8_t {
        Pending,     // not known yet; from Take: the matcher was stopped first
        Unreadable,  // cannot be opened or read, or changed size: no usable record
        Unique,      // readable, and no other file holds the same bytes
        Hashed,      // readable, and another file holds the same bytes
    };
    struct Digest {
        platform::FileInfo info;    // as seen when the file was read
        Sha1Bytes sha{};            // the SHA-1 of its bytes, where hashed
        bool hashed = false;        // false: no digest could be had
        std::uint64_t content = 0;  // equal for files with equal bytes, and only for them
        std::string why;            // for Unreadable: the reason
        // The digest as 40 lowercase hex digits, or empty.
        std::string Hash() const { return hashed ? Sha1ToHex(sha) : std::string(); }
    };
    // The work one stage did: files it opened (or tried to), bytes it read from them.
    struct StageWork {
        std::int64_t opens = 0;
        std::int64_t bytesRead = 0;
        bool operator==(const StageWork&) const = default;
    };
    // What the matcher did so far, stage by stage, for tests and measurements.
    struct WorkCounters {
        StageWork lone;        // files alone in their sizes: opened only
        StageWork heads;       // the first bytes (small files: read many at a time and hashed in memory)
        StageWork tails;       // the last bytes of large files
        StageWork inMemory;    // small files read whole and compared in memory (opened: not kept open since their heads)
        StageWork keptTags;    // files of one kept tag: neither opened nor read
        StageWork sideBySide;  // files read whole side by side
        StageWork joins;       // one file of each of two batches, compared byte for byte
        std::int64_t batches = 0;  // side-by-side reads of a group too large to read at once, one per batch
        std::int64_t Opens() const;
        std::int64_t BytesRead() const;
        bool operator==(const WorkCounters&) const = default;
    };

    // threads: reading threads (0: one per core, at most 4).  stopRequested,
    // when given, is asked before every chunk read; once it says true the
    // matcher decides nothing more.  cache (when given, with the tree's
    // stamps kept): what earlier scans learned is taken from it instead of
    // being read again, and what this one learns goes into it.  The cache must
    // outlive the object.
    //
    // What a valid cache entry (one kept for the identity, size and stamps
    // the listing saw) spares: opening a file alone in its size (it was opened
    // before), the bytes at a file's ends (hashes of them are kept), so that a
    // file whose ends no other file shares is not opened, the whole read of a
    // file whose kept digest differs from the kept digest of every other
    // candidate left after the ends were compared (then no file can hold its
    // bytes; it is not opened), and the whole read of files whose entries
    // share a tag (they were compared equal and have not changed since; their
    // state is looked up, not opened).  Other files with equal digests, and
    // files without one, are read and compared as without a cache: equal
    // bytes are never taken from a digest alone.
    explicit Matcher(const ListedTree& tree, unsigned threads = 0, std::function<bool()> stopRequested = {},
                     DigestCache* cache = nullptr);
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // The outcome for file index; blocks until it is known or the matcher is
    // stopped (Pending).  For Hashed, digest receives the file's digest, and for
    // Unreadable, where known, the reason (once: a second Take gets none).
    Outcome Take(std::size_t index, std::unique_ptr<Digest>* digest = nullptr);

    // Whether another path of the listing leads to the same file on disk.
    bool SharesIdentity(std::size_t index) const { return sharedIdentity_[index]; }

    WorkCounters Counters() const;
    // Batches read side by side by all matchers of the process so far (as
    // Counters().batches), for tests of scans whose matcher they cannot see.
    static std::int64_t SplitBatchesInProcess();
    // Bytes read from the files' content, by all stages.
    std::int64_t BytesRead() const { return Counters().BytesRead(); }

    static constexpr std::int64_t kEdge = 4096;             // bytes compared at each end
    // Sizes from which the end is compared too.  A smaller file is read whole
    // in one call where its first bytes match another's: about what opening it
    // once more for its end would cost.
    static constexpr std::int64_t kSuffixFrom = 256 * 1024;
    static constexpr std::int64_t kChunk = 256 * 1024;      // bytes read at a time from each file
    static constexpr std::size_t kTogether = 8;             // files of kChunk bytes or more read side by side
    static constexpr std::size_t kMaxTogether = 64;         // smaller files read side by side, at most
    static constexpr std::size_t kInMemory = 4 << 20;       // bytes of small files a reading thread holds at once
    static constexpr std::size_t kSliceFiles = 1024;        // small files of a larger class read at a time, at most
    static constexpr std::uint32_t kLoneTogether = 32;      // files alone in their sizes opened together, at most
    static constexpr std::uint32_t kFilesPerThread = 1024;  // files of one class that make another reading thread worth starting
    static constexpr std::size_t kClassesInTwoFrom = 1 << 16;  // listed files whose size classes are formed in two halves at once

private:
    // A SHA-1 as its 20 bytes; its text is formed only where a digest is handed over.
    struct Sha1Value {
        std::array<unsigned char, 20> bytes{};
        bool known = false;  // false: none could be had (its text is empty)
        bool operator==(const Sha1Value&) const = default;
        // Finishes sha (which is reset).
        static Sha1Value Of(platform::Sha1& sha);
        // The digests of count messages (lengths[k] bytes at data[k]), made at once.
        static std::vector<Sha1Value> OfEach(const unsigned char* const* data, const std::size_t* lengths, std::size_t count);
        // The bytes as a key (empty when not known).
        std::string_view Key() const {
            return {reinterpret_cast<const char*>(bytes.data()), known ? bytes.size() : 0};
        }
    };
    // A file's state as seen when it was read, in less room than
    // platform::FileInfo (one is held per file with a copy until the worker
    // takes it): its stamps and time.  Its size and identity are the listed
    // ones, which the state was checked against (InfoOf).
    struct Seen {
        std::int64_t writeStamp = 0;
        std::int64_t changeStamp = 0;
        CompactTime modified;
        Seen() = default;
        Seen(const platform::FileInfo& info)  // NOLINT(google-explicit-constructor)
            : writeStamp(info.writeStamp), changeStamp(info.changeStamp), modified(info.modified) {}
    };
    // A listed file's state: its listed size and identity, with the stamps and time seen.
    platform::FileInfo InfoOf(std::uint32_t index, const Seen& seen) const {
        const ListedTree::File& f = tree_.files[index];
        return {f.size, seen.modified.Get(), f.identity, seen.writeStamp, seen.changeStamp};
    }
    // The state the listing saw.
    Seen ListedState(std::uint32_t index) const {
        const ListedTree::Stamps& st = tree_.stamps[index];
        Seen seen;
        seen.writeStamp = st.write;
        seen.changeStamp = st.change;
        seen.modified = CompactTime(platform::LocalTimeOfStamp(st.write));
        return seen;
    }
    // What is held for a file found to have a copy until Take hands it over
    // (as a Digest, whose texts are formed then).
    struct Found {
        Seen seen;
        Sha1Value sha;
        std::uint64_t content = 0;
    };
    // A file of a set, with its state as seen when it was read.
    using SetFile = std::pair<std::uint32_t, Seen>;
    struct Slot {
        std::atomic<Outcome> outcome{Outcome::Pending};
    };
    // Files matched together: a size class (two or more files on disk), or
    // files alone in their sizes that the worker meets one after another.
    struct Unit {
        std::uint32_t start = 0;  // into members_
        std::uint32_t count = 0;
        bool isClass = false;
    };
    // Files found to hold equal bytes, with the SHA-1 of those bytes.
    struct Copies {
        Sha1Value sha;
        std::vector<SetFile> files;
        std::size_t batch = 0;   // sets of one batch hold different bytes
        std::uint64_t tag = 0;   // the kept tag its files share, or 0
    };
    // Files of one size that may still hold equal bytes; files of two groups
    // hold different bytes.  Once settled, the group is split into sets of
    // files found equal (files is empty then).
    struct Group {
        std::vector<std::uint32_t> files;
        Sha1Value kept;                 // where known: every file has this kept SHA-1: compared, not hashed
        std::vector<const char*> held;  // where not empty: each file's whole bytes, in memory
        bool settled = false;
        std::vector<Copies> sets;
    };
    using Groups = std::vector<Group>;
    // A size class on its way through the stages.
    struct ClassRun {
        std::int64_t size = 0;
        bool useCache = false;  // the cache is used for this class
        std::atomic<bool> stopped{false};  // a stage saw the stop request: nothing more is decided
        std::vector<std::pair<std::uint32_t, std::uint32_t>> aliases;  // (path, the path matched for its file)
        // Written by the groups' publishing, which may run on several threads.
        std::mutex mutex;
        std::unordered_map<std::uint32_t, Found> aliasDigests;          // what the other paths of a file get
        std::unordered_map<std::uint32_t, DigestCache::Entry> learned;  // what this run learned, for the cache
        // Files kept open on the run's own thread since their first bytes were
        // read, for their whole read: (file index, ascending; kept number or -1 once taken).
        std::thread::id owner;
        std::vector<std::pair<std::uint32_t, std::int64_t>> kept;
        // Where set: the digests of its sets are made later, with those of
        // other classes (MakeLater), from copies of the bytes they were read into.
        bool digestsLater = false;
        struct LaterDigest {
            std::unique_ptr<char[]> bytes;
            std::size_t length = 0;
            Sha1Value* into = nullptr;  // in a set of the run's groups, which stay where they are
        };
        std::vector<LaterDigest> later;  // under mutex while the stages run
    };
    // A class matched but for its digests, and what finishes it once they are made.
    struct ParkedClass {
        std::unique_ptr<ClassRun> run;
        Groups groups;
        const std::uint32_t* members = nullptr;
        std::uint32_t count = 0;
    };
    // Small classes read whole in memory hold a set or two each, and one
    // digest alone keeps a core's SHA instructions waiting on each round: a
    // thread matches classes until this many digests wait, and makes them at once.
    static constexpr std::size_t kLaterDigests = 8;
    enum class Stage : std::uint8_t { Lone, Heads, Tails, InMemory, KeptTags, SideBySide, Joins };
    static constexpr std::size_t kStages = 7;
    struct StageCount {
        std::atomic<std::int64_t> opens{0};
        std::atomic<std::int64_t> bytesRead{0};
    };

    void Work();
    bool Stopping() const { return cancel_.load(std::memory_order_relaxed) || (stopRequested_ && stopRequested_()); }
    // Claims and matches the next unit (or, where small classes leave their
    // digests for later, units until kLaterDigests wait); false when none is
    // left or when stopping.
    bool MatchNextUnit();
    // Makes the digests of the parked classes at once, then finishes each.
    void FinishParked(std::vector<ParkedClass>& parked);
    // Makes the digests the runs left for later, at once, into their sets.
    static void MakeLater(ClassRun* const* runs, std::size_t count);
    // Publishes every file of the unit still undecided as unreadable, for why.
    void FailUndecided(const std::uint32_t* members, std::uint32_t count, const std::string& why);

    // A stage's work on a large class, cut into pieces that other threads
    // take one at a time while they have no unit of their own: reading
    // threads once every unit is taken, and the worker while it waits.
    struct Shared {
        const std::function<void(std::size_t)>* piece = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> handedOut{false};  // every piece was taken
        std::size_t helpers = 0;             // threads in RunPieces besides the owner; guarded by shareMutex_
        std::exception_ptr failure;          // of the first piece that threw; guarded by shareMutex_
    };
    // Runs piece(0) .. piece(count - 1) on this thread and on any that help;
    // returns once all have run (rethrowing what one of them threw).  Pieces
    // of one call may run at the same time: each writes only its own results.
    void InPieces(std::size_t count, const std::function<void(std::size_t)>& piece);
    void RunPieces(Shared& shared);
    // Runs pieces that another thread shared; false when none is left to take.
    bool HelpShared();

    // The stages, in the order files go through them.
    void GroupBySize();
    // Files by size: (size, file), sorted by size.
    using Sized = std::vector<std::pair<std::int64_t, std::uint32_t>>;
    struct FormedClasses {
        std::vector<Unit> units;            // their starts are places in sized (and members_)
        std::vector<std::uint32_t> shared;  // files that share their identity with another
    };
    void FormClasses(const Sized& sized, std::size_t from, std::size_t to, FormedClasses& out);
    void LookUpCached();
    // What the cache knew of a file for the stamps listed; null when nothing.
    const DigestCache::Entry* CachedEntry(std::uint32_t index) const;
    // Matches one class; where the class leaves its digests for later, it
    // ends up in parked instead of being finished.
    void MatchClass(const std::uint32_t* members, std::uint32_t count, std::vector<ParkedClass>& parked);
    // What follows the stages: each group's sets compared side by side where
    // still unsettled, joined and published; the class's other paths too.
    void FinishClass(ClassRun& run, Groups& groups, std::uint32_t count);
    Groups SameFile(ClassRun& run, const std::uint32_t* members, std::uint32_t count);
    Groups HeadsInMemory(ClassRun& run, Groups groups);
    Groups WholeInMemory(ClassRun& run, Groups groups);
    enum class End : std::uint8_t { Head, Tail };
    Groups Edges(ClassRun& run, Groups groups, End end);
    // byEnds: the groups were not parted by their ends; the kept hashes of the ends part them here.
    Groups KeptDigests(ClassRun& run, Groups groups, bool byEnds);
    void SideBySide(ClassRun& run, Group& group);
    void JoinBatches(ClassRun& run, std::vector<Copies>& sets);
    void Publish(ClassRun& run, std::vector<Copies>& sets);
    void PublishAliases(const ClassRun& run);
    void KeepLearned(const ClassRun& run);

    // Files alone in their sizes: Unique once opened and found as listed (or
    // known to the cache).
    void OpenLone(const std::uint32_t* files, std::uint32_t count);
    // Reads count files of one size side by side and adds the sets of equal
    // bytes it finds to out, each with its SHA-1 and batch.  wholeGroup: these
    // are all the candidates, so a file that parts from all others is Unique at
    // once and read no further.  kept (where known): every file has this kept digest;
    // their bytes are compared but not hashed (where they part after all, they
    // are read again and hashed).  False when stopped.
    bool ReadSideBySide(const std::uint32_t* files, std::size_t count, std::int64_t size, bool wholeGroup,
                        const Sha1Value& kept, std::size_t batch, std::vector<Copies>& out);
    // Digests left to be made many at once (Sha1OfEach), all of one length:
    // of the bytes of one file of a set (set: its place) or, with the cache, of
    // a file alone (set kAlone).  The bytes must still be there when they are made.
    struct DigestDue {
        static constexpr std::size_t kAlone = SIZE_MAX;
        const char* bytes = nullptr;
        std::size_t set = kAlone;
        std::uint32_t file = 0;
    };
    // Splits files (read whole, with their bytes) into sets of equal bytes:
    // a file alone is Unique, the others are checked to be as listed and go to
    // out, their digest left in due.  With the cache, the digest of a file
    // alone is left in due too.
    void SettleInMemory(ClassRun& run, const std::vector<std::pair<std::uint32_t, const char*>>& files, std::size_t length,
                        std::vector<Copies>& out, std::vector<DigestDue>& due);
    // Makes what due holds, and empties it: each set's digest goes to
    // setDigest(set) (a Sha1Value&), each file alone's is kept as learned.
    // Where the run's digests come later (and not now), it copies their bytes
    // instead, for sets that stay where they are.
    template <typename SetDigest>
    void MakeDigests(ClassRun& run, std::vector<DigestDue>& due, std::size_t length, const SetDigest& setDigest,
                     bool now = false);
    // Whether two files of the listed size hold the same bytes.
    platform::Comparison SameBytes(std::uint32_t a, std::uint32_t b);

    void Publish(std::uint32_t index, Outcome outcome, std::unique_ptr<Found> found = nullptr);
    void PublishUnreadable(std::uint32_t index, std::string why);

    // Reading, counted for the stage that reads.
    // Reads length bytes from offset of count files into room (count * length
    // bytes); ok[k] says whether file k was read that far (kRead).  One that
    // cannot be is published Unreadable (kUnread), unless it only cannot be
    // read from offset (kCannotSeek: nothing is published).  False when stopped.
    // kept (where given, one per file): in, files kept open on this thread
    // (or -1), read through them and closed; out, where keepOpen is set, the
    // files read that far, kept open (or -1).
    enum : char { kUnread = 0, kRead = 1, kCannotSeek = 2 };
    bool ReadStarts(Stage stage, const std::uint32_t* files, std::size_t count, std::size_t length, char* room, char* ok,
                    std::int64_t offset = 0, std::int64_t* kept = nullptr, bool keepOpen = false);
    // The number of a file the run kept open, for this thread (once: later calls get -1).
    std::int64_t TakeKept(ClassRun& run, std::uint32_t index);
    // Opens a listed file; null (why: the reason) when it cannot be.  Never throws.
    std::unique_ptr<platform::InputFile> Open(Stage stage, std::uint32_t index, std::string& why);
    // Looks a listed file's state up (into info) and checks that it is still
    // the file listed; false once it is published Unreadable.
    bool StatAsListed(std::uint32_t index, platform::FileInfo& info);
    StageCount& CountOf(Stage stage) { return work_[static_cast<std::size_t>(stage)]; }
    void CountRead(Stage stage, std::int64_t bytes) { CountOf(stage).bytesRead.fetch_add(bytes, std::memory_order_relaxed); }

    // The open handle of a listed folder, opened on first use; null when files
    // of that folder are opened by their paths.
    platform::FolderHandle* FolderOf(std::uint32_t folder) const;
    // A listed file's state as the file system tells it now (links followed);
    // false (why: the reason) when it cannot.  Never throws.
    bool Stat(std::uint32_t index, platform::FileInfo& info, std::string& why) const;
    // Whether a file's state is the one the listing saw.
    bool IsAsListed(std::uint32_t index, const platform::FileInfo& info) const;
    // Whether a file's stamps are those listed (what the cache's entries are valid for).
    bool HasListedStamps(std::uint32_t index, std::int64_t writeStamp, std::int64_t changeStamp) const;
    bool HasListedStamps(std::uint32_t index, const platform::FileInfo& info) const {
        return HasListedStamps(index, info.writeStamp, info.changeStamp);
    }
    bool HasListedStamps(std::uint32_t index, const Seen& seen) const {
        return HasListedStamps(index, seen.writeStamp, seen.changeStamp);
    }
    DigestCache::Key CacheKey(std::uint32_t index) const;

    const ListedTree& tree_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Found>> found_;  // for Hashed files, until taken
    // For Unreadable files, where known, until taken: why.
    std::mutex reasonsMutex_;
    std::unordered_map<std::uint32_t, std::string> reasons_;
    std::vector<std::uint32_t> members_;
    std::vector<Unit> units_;  // ordered by their first file
    std::vector<bool> sharedIdentity_;
    // With the cache: by file, 1 + its place in cachedEntries_, or 0.
    std::vector<std::uint32_t> cachedAt_;
    std::vector<DigestCache::Entry> cachedEntries_;
    // By folder index: null until first needed, then the folder's handle or
    // a stand-in for "open by path".  Any reading thread may open one.
    mutable std::vector<std::atomic<platform::FolderHandle*>> folders_;
    mutable std::mutex foldersMutex_;
    std::atomic<std::size_t> nextUnit_{0};
    std::atomic<std::size_t> unitsBusy_{0};  // claimed and not done yet
    std::mutex shareMutex_;
    std::condition_variable shareChanged_;   // a stage was shared, a helper left one, or a unit was done
    std::vector<Shared*> shared_;            // guarded by shareMutex_
    std::atomic<std::size_t> openShared_{0}; // shared stages with pieces not yet taken
    std::atomic<std::uint64_t> nextContent_{1};
    std::atomic<bool> cancel_{false};
    std::function<bool()> stopRequested_;
    DigestCache* cache_ = nullptr;
    std::array<StageCount, kStages> work_;  // by Stage
    std::atomic<std::int64_t> batches_{0};
    std::mutex mutex_;
    std::condition_variable published_;
    // Set under mutex_ while the worker waits for an outcome; read without it.
    std::atomic<bool> waiting_{false};
    HelperThreads threads_;  // last member: joined before the rest goes
};
