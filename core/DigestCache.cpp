#include "core/DigestCache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "core/FileItem.h"
#include "core/HelperThreads.h"
#include "platform/Platform.h"

#ifdef TWINSWEEP_DIGEST_CACHE
#include <sqlite3.h>
#endif

namespace {

constexpr const char* kFileName = "digests.sqlite";

}  // namespace

std::string DigestCache::DefaultPath() {
    const std::string home = platform::CacheHome();
    if (home.empty()) return {};
    const std::string sep(1, platform::kNativeSeparator);
    return home + sep + "Twinsweep" + sep + kFileName;
}

DigestCache::DigestCache(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

#ifdef TWINSWEEP_DIGEST_CACHE

namespace {

// 1: without tags; 2: without check values.  Entries of either cannot be
// checked, so they are not kept when the cache is brought to this version.
constexpr int kSchema = 3;
constexpr std::int64_t kSeenGranularity = 86400LL * 1'000'000'000;  // "seen" is refreshed at most daily
// The most entries a transaction of the writer waits for (about 25 MB queued).
constexpr std::size_t kLargestBatch = 1 << 18;
// Pages are read into each connection's own cache, not mapped: once a look-up
// of every file or a large batch has touched the mapped pages, the whole file
// counts toward the scan's memory (80 MB for a million files), and reading the
// pages instead is not measurably slower.
constexpr const char* kNoMapping = "PRAGMA mmap_size=0";

std::int64_t AsSigned(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Devices one after the other, and within one the order of the table's rows
// (inodes as the signed numbers kept).
bool BeforeInTable(const platform::FileIdentity& x, const platform::FileIdentity& y) {
    return x.device != y.device ? x.device < y.device : AsSigned(x.index) < AsSigned(y.index);
}

// A 64-bit mix in which every bit of the input moves every bit of the output
// (and which is one to one, so a change of one word always changes the result).
std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The check value of an entry: over its key, its stamps and all it holds.
// Damage to any one of them changes it; it guards against damage, not against
// someone who rewrites the cache on purpose (Delete Checked compares bytes).
std::int64_t CheckOf(const DigestCache::Key& key, const DigestCache::Entry& e) {
    std::uint64_t h = 0x7477696e73776570ULL;
    const auto add = [&h](std::uint64_t w) { h = Mix(h ^ w); };
    add(key.identity.device);
    add(key.identity.index);
    add(static_cast<std::uint64_t>(key.size));
    add(static_cast<std::uint64_t>(key.writeStamp));
    add(static_cast<std::uint64_t>(key.changeStamp));
    add((e.hasHead ? 1u : 0u) | (e.hasTail ? 2u : 0u) | (e.hasDigest ? 4u : 0u) | (e.hasTag ? 8u : 0u));
    add(e.hasHead ? e.head : 0);
    add(e.hasTail ? e.tail : 0);
    for (std::size_t i = 0; i < e.digest.size(); i += 8) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < 8 && i + k < e.digest.size(); ++k) {
            w |= static_cast<std::uint64_t>(e.hasDigest ? e.digest[i + k] : 0) << (8 * k);
        }
        add(w);
    }
    add(e.hasTag ? e.tag : 0);
    return AsSigned(h);
}

// Columns a look-up selects, in this order.
constexpr const char* kColumns = "size, wstamp, cstamp, head, tail, sha1, seen, tag, chk";

// An entry as a look-up's row holds it from column first on (key: the device
// and inode asked for; stored receives the stamps of the row); false when its
// check value does not match what it holds.
bool ReadRow(sqlite3_stmt* q, int first, const DigestCache::Key& key, DigestCache::Key& stored, DigestCache::Entry& out,
             std::int64_t& seen) {
    const auto column = [first](int c) { return first + c; };
    stored = {key.identity, sqlite3_column_int64(q, column(0)), sqlite3_column_int64(q, column(1)),
              sqlite3_column_int64(q, column(2))};
    out = DigestCache::Entry();
    if ((out.hasHead = sqlite3_column_type(q, column(3)) != SQLITE_NULL)) out.head = static_cast<std::uint64_t>(sqlite3_column_int64(q, column(3)));
    if ((out.hasTail = sqlite3_column_type(q, column(4)) != SQLITE_NULL)) out.tail = static_cast<std::uint64_t>(sqlite3_column_int64(q, column(4)));
    if (sqlite3_column_type(q, column(5)) != SQLITE_NULL) {
        if (sqlite3_column_type(q, column(5)) != SQLITE_BLOB || sqlite3_column_bytes(q, column(5)) != 20) return false;
        out.hasDigest = true;
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(q, column(5)));
        std::copy(p, p + 20, out.digest.begin());
    }
    seen = sqlite3_column_int64(q, column(6));
    if (sqlite3_column_type(q, column(7)) != SQLITE_NULL) {
        out.tag = static_cast<std::uint64_t>(sqlite3_column_int64(q, column(7)));
        if (out.tag == 0) return false;
        out.hasTag = true;
    }
    return sqlite3_column_type(q, column(8)) == SQLITE_INTEGER && sqlite3_column_int64(q, column(8)) == CheckOf(stored, out);
}

bool SameStamps(const DigestCache::Key& a, const DigestCache::Key& b) {
    return a.size == b.size && a.writeStamp == b.writeStamp && a.changeStamp == b.changeStamp;
}

}  // namespace

struct DigestCache::Impl {
    Options options;
    std::int64_t scanStart = 0;
    std::string path;

    mutable std::mutex dbMutex;  // guards db and the writer's statements
    sqlite3* db = nullptr;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* drop = nullptr;

    // Connections that look entries up, one per thread at a time.  With
    // write-ahead logging, each stays in one read transaction from its first
    // look-up until Finish (a look-up alone locks and checks the file every
    // time); what this scan writes meanwhile is not seen by them, and nothing a
    // scan looks up is written by it before.  Without, a transaction held
    // open would keep the writer out.
    bool wal = false;
    struct Reader {
        sqlite3* db = nullptr;
        sqlite3_stmt* from = nullptr;  // the rows of one device from one inode on, in order
        ~Reader() {
            sqlite3_finalize(from);
            if (db != nullptr) sqlite3_close(db);
        }
    };
    std::mutex readersMutex;  // guards idleReaders
    std::vector<std::unique_ptr<Reader>> idleReaders;

    // What the writer is to do with an entry: merge it in, or remove the damaged one found.
    struct Queued {
        Key key;
        Entry entry;
        bool remove = false;
        bool known = true;  // an entry for these stamps may be there to merge with
    };
    mutable std::mutex queueMutex;  // guards what follows
    std::condition_variable wake;   // for the writer
    std::condition_variable idle;   // for Finish
    std::vector<Queued> queue;
    // Entries that make the writer start a transaction: options.batch at
    // first, then half of what it took so far, up to kLargestBatch.  A batch
    // changes pages all over the table (files are learned in no order of
    // their inodes), so batches that stayed small would write most of a
    // large table again for each of them.
    std::size_t due = 0;
    std::size_t taken = 0;
    bool writing = false;
    bool stopping = false;
    bool finishAsked = false;
    std::string note;
    std::atomic<bool> usable{false};
    std::atomic<std::int64_t> found{0}, written{0}, dropped{0};
    std::thread writer;

    ~Impl() {
        {
            std::lock_guard lock(queueMutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable()) writer.join();
        idleReaders.clear();
        for (sqlite3_stmt* q : {get, put, drop}) sqlite3_finalize(q);
        if (db != nullptr) sqlite3_close(db);
    }

    // Leaves the cache out from now on, saying why (the first reason only).
    void Fail(const std::string& what) {
        usable = false;
        std::lock_guard lock(queueMutex);
        if (note.empty()) note = "The digest cache was left out (" + what + "): " + path;
        queue.clear();
    }
    std::string DbError() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

    bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // The first column of the first row a statement gives; empty when none.
    // why (when given) receives SQLite's reason where the statement failed.
    std::string QueryText(const char* sql, std::string* why = nullptr) {
        sqlite3_stmt* q = nullptr;
        std::string text;
        int rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(q, 0);
            if (t != nullptr) text = reinterpret_cast<const char*>(t);
        } else if (rc != SQLITE_DONE && why != nullptr) {
            *why = sqlite3_errstr(rc);
            const std::string detail = sqlite3_errmsg(db);
            if (detail != *why && detail != "not an error") *why += ": " + detail;
        }
        sqlite3_finalize(q);
        return text;
    }

    // The schema's version (as the file's header holds it; damage may make it
    // negative); nullopt when it cannot be read (why: the reason).
    std::optional<std::int64_t> ReadVersion(std::string* why = nullptr) {
        const std::string version = QueryText("PRAGMA user_version", why);
        if (version.empty()) return std::nullopt;
        return std::strtoll(version.c_str(), nullptr, 10);
    }

    // Brings a cache of an earlier version (or a new file) to this one.  The
    // entries of earlier versions have no check values: they are not kept.
    bool MakeCurrent() {
        if (!Exec("BEGIN IMMEDIATE")) return false;
        const auto version = ReadVersion();  // another scan may have done it meanwhile
        const bool ok = version == kSchema ||
                        (version && *version >= 0 && *version < kSchema &&
                         Exec("DROP TABLE IF EXISTS digests;"
                              "CREATE TABLE digests(device INTEGER NOT NULL, inode INTEGER NOT NULL,"
                              " size INTEGER NOT NULL, wstamp INTEGER NOT NULL, cstamp INTEGER NOT NULL,"
                              " head INTEGER, tail INTEGER, sha1 BLOB, seen INTEGER NOT NULL, tag INTEGER,"
                              " chk INTEGER, PRIMARY KEY(device, inode)) WITHOUT ROWID;"
                              "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                              "PRAGMA user_version=3;"));
        if (ok && Exec("COMMIT")) return true;
        const std::string why = DbError();
        Exec("ROLLBACK");
        Fail(why);
        return false;
    }

    bool OpenDb() {
        const std::string folder = path.substr(0, path.find_last_of(platform::kNativeSeparator));
        if (!MakeFolders(folder)) {
            Fail("its folder cannot be created");
            return false;
        }
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            Fail(DbError());
            return false;
        }
        sqlite3_busy_timeout(db, 500);
        std::string why;
        const auto version = ReadVersion(&why);
        if (!version) {
            Fail(why.empty() ? DbError() : why);
            return false;
        }
        // The version is four bytes of the file's header: no version of this
        // program writes a negative one.
        if (*version < 0) {
            Fail("its header is damaged: schema version " + std::to_string(*version));
            return false;
        }
        if (*version > kSchema) {
            Fail("schema version " + std::to_string(*version) +
                 ": written by a later version of the program, or its header is damaged");
            return false;
        }
        // Write-ahead logging lets another scan read while this one writes; where it
        // cannot be had (a read-only folder) the default journal does.
        wal = QueryText("PRAGMA journal_mode=WAL") == "wal";
        Exec("PRAGMA synchronous=NORMAL");
        Exec(kNoMapping);
        Exec("PRAGMA cache_size=-8192");
        if (*version != kSchema && !MakeCurrent()) return false;
        const std::string get_sql = std::string("SELECT ") + kColumns + " FROM digests WHERE device = ?1 AND inode = ?2";
        if (sqlite3_prepare_v2(db, get_sql.c_str(), -1, &get, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db,
                               "INSERT OR REPLACE INTO digests(device, inode, size, wstamp, cstamp, head, tail, sha1, seen, tag, chk)"
                               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                               -1, &put, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "DELETE FROM digests WHERE device = ?1 AND inode = ?2", -1, &drop, nullptr) !=
                SQLITE_OK) {
            Fail(DbError());
            return false;
        }
        return true;
    }

    // A connection to look entries up with, in its read transaction; null (and the
    // cache left out) when none can be opened.
    std::unique_ptr<Reader> TakeReader() {
        {
            std::lock_guard lock(readersMutex);
            if (!idleReaders.empty()) {
                auto r = std::move(idleReaders.back());
                idleReaders.pop_back();
                return r;
            }
        }
        auto r = std::make_unique<Reader>();
        const std::string sql =
            std::string("SELECT inode, ") + kColumns + " FROM digests WHERE device = ?1 AND inode >= ?2 ORDER BY inode";
        const bool ok =
            sqlite3_open_v2(path.c_str(), &r->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(r->db, 500) == SQLITE_OK &&
            sqlite3_exec(r->db, kNoMapping, nullptr, nullptr, nullptr) == SQLITE_OK &&
            (!wal || sqlite3_exec(r->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) &&
            sqlite3_prepare_v2(r->db, sql.c_str(), -1, &r->from, nullptr) == SQLITE_OK;
        if (!ok) {
            Fail(std::string("cannot be read: ") + (r->db != nullptr ? sqlite3_errmsg(r->db) : "out of memory"));
            return nullptr;
        }
        return r;
    }
    void ReturnReader(std::unique_ptr<Reader> r) {
        std::lock_guard lock(readersMutex);
        idleReaders.push_back(std::move(r));
    }

    // Removes entries not met for a long time, unless that was done lately.
    bool PruneIfDue() {
        std::lock_guard lock(dbMutex);
        sqlite3_stmt* q = nullptr;
        std::int64_t last = 0;
        bool ok = sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE name = 'pruned'", -1, &q, nullptr) == SQLITE_OK;
        if (ok) {
            const int rc = sqlite3_step(q);
            if (rc == SQLITE_ROW) last = sqlite3_column_int64(q, 0);
            ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
        sqlite3_finalize(q);
        if (!ok) return false;
        if (last != 0 && scanStart - last < options.pruneEveryNs) return true;
        q = nullptr;
        ok = Exec("BEGIN IMMEDIATE") &&
             sqlite3_prepare_v2(db, "DELETE FROM digests WHERE seen < ?1", -1, &q, nullptr) == SQLITE_OK &&
             sqlite3_bind_int64(q, 1, scanStart - options.keepUnseenNs) == SQLITE_OK && sqlite3_step(q) == SQLITE_DONE;
        sqlite3_finalize(q);
        q = nullptr;
        ok = ok &&
             sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta(name, value) VALUES('pruned', ?1)", -1, &q, nullptr) ==
                 SQLITE_OK &&
             sqlite3_bind_int64(q, 1, scanStart) == SQLITE_OK && sqlite3_step(q) == SQLITE_DONE;
        sqlite3_finalize(q);
        ok = ok && Exec("COMMIT");
        if (!ok) Exec("ROLLBACK");
        return ok;
    }

    // The entry of a file as stored now, where it is sound (stored: its stamps);
    // false when there is none or it is damaged; rc: SQLite's result.
    bool Stored(const Key& key, Key& stored, Entry& e, bool& damaged, int& rc) {
        sqlite3_reset(get);
        sqlite3_bind_int64(get, 1, AsSigned(key.identity.device));
        sqlite3_bind_int64(get, 2, AsSigned(key.identity.index));
        rc = sqlite3_step(get);
        std::int64_t seen = 0;
        damaged = rc == SQLITE_ROW && !ReadRow(get, 0, key, stored, e, seen);
        const bool ok = rc == SQLITE_ROW && !damaged;
        sqlite3_reset(get);
        if (rc == SQLITE_ROW) rc = SQLITE_DONE;
        return ok;
    }

    // Writes one queued item; false on a failure of SQLite.
    bool WriteOne(const Queued& item) {
        Key stored;
        Entry old;
        bool damaged = false;
        int rc = SQLITE_DONE;
        // Where nothing was known for these stamps, a row there is replaced as it is.
        const bool has = (item.remove || item.known) && Stored(item.key, stored, old, damaged, rc);
        if (rc != SQLITE_DONE) return false;
        if (item.remove) {
            // Only what is still damaged: another scan may have written it anew.
            if (!damaged) return true;
            sqlite3_reset(drop);
            sqlite3_bind_int64(drop, 1, AsSigned(item.key.identity.device));
            sqlite3_bind_int64(drop, 2, AsSigned(item.key.identity.index));
            rc = sqlite3_step(drop);
            sqlite3_reset(drop);
            return rc == SQLITE_DONE;
        }
        // What is learned of the same stamps adds to what was kept for them.
        Entry e = item.entry;
        if (has && SameStamps(stored, item.key)) {
            const auto keep = [](bool& known, auto& value, bool oldKnown, const auto& oldValue) {
                if (known) return;
                known = oldKnown;
                value = oldValue;
            };
            keep(e.hasHead, e.head, old.hasHead, old.head);
            keep(e.hasTail, e.tail, old.hasTail, old.tail);
            keep(e.hasDigest, e.digest, old.hasDigest, old.digest);
            keep(e.hasTag, e.tag, old.hasTag, old.tag);
        }
        if (e.hasTag && e.tag == 0) e.hasTag = false;
        const Key& key = item.key;
        sqlite3_reset(put);
        sqlite3_bind_int64(put, 1, AsSigned(key.identity.device));
        sqlite3_bind_int64(put, 2, AsSigned(key.identity.index));
        sqlite3_bind_int64(put, 3, key.size);
        sqlite3_bind_int64(put, 4, key.writeStamp);
        sqlite3_bind_int64(put, 5, key.changeStamp);
        if (e.hasHead) sqlite3_bind_int64(put, 6, AsSigned(e.head));
        else sqlite3_bind_null(put, 6);
        if (e.hasTail) sqlite3_bind_int64(put, 7, AsSigned(e.tail));
        else sqlite3_bind_null(put, 7);
        // Not copied: e outlives the step, and the bindings are cleared right after it.
        if (e.hasDigest) sqlite3_bind_blob(put, 8, e.digest.data(), static_cast<int>(e.digest.size()), SQLITE_STATIC);
        else sqlite3_bind_null(put, 8);
        sqlite3_bind_int64(put, 9, scanStart);
        if (e.hasTag) sqlite3_bind_int64(put, 10, AsSigned(e.tag));
        else sqlite3_bind_null(put, 10);
        sqlite3_bind_int64(put, 11, CheckOf(key, e));
        rc = sqlite3_step(put);
        sqlite3_reset(put);
        sqlite3_clear_bindings(put);
        return rc == SQLITE_DONE;
    }

    bool WriteBatch(const std::vector<Queued>& batch) {
        std::lock_guard lock(dbMutex);
        if (!Exec("BEGIN IMMEDIATE")) return false;
        std::int64_t entries = 0;
        for (const Queued& item : batch) {
            if (!WriteOne(item)) {
                Exec("ROLLBACK");
                return false;
            }
            if (!item.remove) ++entries;
        }
        if (!Exec("COMMIT")) {
            Exec("ROLLBACK");
            return false;
        }
        written += entries;
        return true;
    }

    void Enqueue(Queued item) {
        bool full = false;
        {
            std::lock_guard lock(queueMutex);
            queue.push_back(std::move(item));
            full = queue.size() == due;
        }
        if (full) wake.notify_one();
    }

    void Write() {
        if (!PruneIfDue()) {
            std::string why;
            {
                std::lock_guard lock(dbMutex);
                why = DbError();
            }
            Fail("cannot be written: " + why);
        }
        std::unique_lock lock(queueMutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || finishAsked || queue.size() >= due; });
            if (queue.empty()) {
                finishAsked = false;
                idle.notify_all();
                if (stopping) return;
                continue;
            }
            std::vector<Queued> batch;
            batch.swap(queue);
            taken += batch.size();
            due = std::max({options.batch, std::size_t{1}, std::min(taken / 2, kLargestBatch)});
            // In one piece rather than grown by doubling: grown, it left the
            // window's peak after a first scan of a million files 30 MiB higher
            // (258-273 MiB against 228-241 MiB).
            queue.reserve(due);
            writing = true;
            lock.unlock();
            // In the table's order, so that one batch changes as few pages as it
            // can; what was queued for one file keeps its order.
            std::stable_sort(batch.begin(), batch.end(),
                             [](const Queued& a, const Queued& b) { return BeforeInTable(a.key.identity, b.key.identity); });
            bool ok = usable && WriteBatch(batch);
            std::string why;
            if (!ok && usable) {
                std::lock_guard dbLock(dbMutex);
                why = DbError();
            }
            if (!ok && usable) Fail("cannot be written: " + why);
            lock.lock();
            writing = false;
        }
    }
};

bool DigestCache::Available() { return true; }

std::unique_ptr<DigestCache> DigestCache::Open(const std::string& path, std::int64_t scanStart, const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->due = std::max<std::size_t>(options.batch, 1);
    if (impl->options.trustMarginNs < 0) impl->options.trustMarginNs = DefaultTrustMarginNs();
    impl->scanStart = scanStart;
    impl->path = path;
    if (path.empty()) {
        impl->note = "The digest cache was left out: there is no cache folder";
    } else if (impl->OpenDb()) {
        impl->usable = true;
        try {
            Impl* raw = impl.get();
            impl->writer = std::thread([raw] { raw->Write(); });
        } catch (...) {
            impl->Fail("no thread to write it");
        }
    }
    return std::unique_ptr<DigestCache>(new DigestCache(std::move(impl)));
}

bool DigestCache::Find(const Key& key, Entry& out) {
    bool valid = false;
    FindAll(std::span<const Key>(&key, 1), [&](std::size_t, const Entry& e) {
        out = e;
        valid = true;
    });
    return valid;
}

void DigestCache::FindAll(std::span<const Key> keys, const std::function<void(std::size_t, const Entry&)>& found) {
    if (!impl_->usable || keys.empty()) return;
    // In the table's order: the rows of one device are read in one pass where
    // the keys lie close together, and looked up afresh where they do not.
    // The devices (few) by number, in their order.
    std::vector<std::uint64_t> devices;
    for (const Key& key : keys) {
        if (devices.empty() || devices.back() != key.identity.device) devices.push_back(key.identity.device);
    }
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    struct InTable {
        std::int64_t inode = 0;
        std::uint32_t device = 0;  // into devices
        std::uint32_t k = 0;
    };
    std::vector<InTable> order(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto device = std::lower_bound(devices.begin(), devices.end(), keys[k].identity.device) - devices.begin();
        order[k] = {AsSigned(keys[k].identity.index), static_cast<std::uint32_t>(device), static_cast<std::uint32_t>(k)};
    }
    std::sort(order.begin(), order.end(), [](const InTable& a, const InTable& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    // What one run of the table's order found.
    struct Part {
        std::string why;
        std::int64_t damaged = 0, valid = 0;
        std::vector<std::pair<Key, bool>> toQueue;  // (key, damaged: else seen again)
        bool done = false;
    };
    // Entries are handed to found a batch at a time, one thread at a time.
    std::mutex handing;
    constexpr std::size_t kBatch = 512;
    const auto handOver = [&](std::vector<std::pair<std::uint32_t, Entry>>& batch) {
        std::lock_guard lock(handing);
        for (const auto& [k, e] : batch) found(k, e);
        batch.clear();
    };
    constexpr int kStepsBeforeSeek = 16;
    const auto findRun = [&](std::span<const InTable> run, Part& part) {
        auto reader = impl_->TakeReader();
        if (!reader) return;
        std::vector<std::pair<std::uint32_t, Entry>> batch;
        batch.reserve(kBatch);
        sqlite3_stmt* q = reader->from;
        int rc = SQLITE_DONE;
        bool bound = false;
        std::uint64_t boundDevice = 0;
        std::int64_t rowInode = 0;  // of the row q is on, where rc is SQLITE_ROW
        const auto seek = [&](const Key& key) {
            sqlite3_reset(q);
            sqlite3_bind_int64(q, 1, AsSigned(key.identity.device));
            sqlite3_bind_int64(q, 2, AsSigned(key.identity.index));
            bound = true;
            boundDevice = key.identity.device;
            rc = sqlite3_step(q);
            if (rc == SQLITE_ROW) rowInode = sqlite3_column_int64(q, 0);
        };
        for (const InTable& at : run) {
            const Key& key = keys[at.k];
            if (!bound || boundDevice != key.identity.device) seek(key);
            for (int steps = 0; rc == SQLITE_ROW && rowInode < at.inode; ++steps) {
                if (steps == kStepsBeforeSeek) {
                    seek(key);
                    break;
                }
                rc = sqlite3_step(q);
                if (rc == SQLITE_ROW) rowInode = sqlite3_column_int64(q, 0);
            }
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                part.why = sqlite3_errmsg(reader->db);
                break;
            }
            if (rc != SQLITE_ROW || rowInode != at.inode) continue;
            Key stored;
            Entry e;
            std::int64_t seen = 0;
            if (!ReadRow(q, 1, key, stored, e, seen)) {
                ++part.damaged;
                part.toQueue.emplace_back(key, true);
                continue;
            }
            if (!SameStamps(stored, key)) continue;
            ++part.valid;
            // Met again: kept from pruning.
            if (impl_->scanStart - seen >= kSeenGranularity) part.toQueue.emplace_back(key, false);
            batch.emplace_back(at.k, e);
            if (batch.size() == kBatch) handOver(batch);
        }
        sqlite3_reset(q);
        impl_->ReturnReader(std::move(reader));
        handOver(batch);
    };
    // A large look-up is cut into runs of the table's order, each read with a
    // reader of its own on a thread of its own.
    const std::size_t perRun = std::max<std::size_t>(1, impl_->options.keysPerThread);
    const std::size_t runs = std::clamp<std::size_t>((keys.size() + perRun - 1) / perRun, 1, std::clamp(platform::UsableCores(), 1u, 4u));
    std::vector<Part> parts(runs);
    const auto runOf = [&](std::size_t r) {
        const std::size_t from = order.size() * r / runs;
        return std::span<const InTable>(order).subspan(from, order.size() * (r + 1) / runs - from);
    };
    {
        HelperThreads helpers;
        for (std::size_t r = 1; r < runs; ++r) {
            helpers.Start([&, r] {
                findRun(runOf(r), parts[r]);
                parts[r].done = true;
            });
        }
        findRun(runOf(0), parts[0]);
    }
    for (std::size_t r = 1; r < runs; ++r) {
        // A run whose thread could not start, or ended early, is read here
        // (an entry handed over twice is taken twice: the same entry).
        if (!parts[r].done) {
            parts[r] = Part();
            findRun(runOf(r), parts[r]);
        }
    }
    for (const Part& part : parts) {
        if (!part.why.empty()) {
            impl_->Fail("cannot be read: " + part.why);
            return;
        }
    }
    for (const Part& part : parts) {
        impl_->dropped += part.damaged;
        impl_->found += part.valid;
        for (const auto& [key, isDamaged] : part.toQueue) {
            if (isDamaged) impl_->Enqueue({key, Entry(), true});
            else Put(key, Entry());
        }
    }
}

void DigestCache::Put(const Key& key, const Entry& entry, bool known) {
    if (!impl_->usable) return;
    if (std::max(key.writeStamp, key.changeStamp) > impl_->scanStart - impl_->options.trustMarginNs) return;
    impl_->Enqueue({key, entry, false, known});
}

void DigestCache::Finish() {
    {
        std::lock_guard lock(impl_->readersMutex);
        impl_->idleReaders.clear();  // ends their read transactions
    }
    if (!impl_->writer.joinable()) return;
    std::unique_lock lock(impl_->queueMutex);
    impl_->finishAsked = true;
    impl_->wake.notify_one();
    impl_->idle.wait(lock, [this] { return !impl_->finishAsked; });
}

std::string DigestCache::Note() const {
    std::lock_guard lock(impl_->queueMutex);
    if (!impl_->note.empty()) return impl_->note;
    const std::int64_t n = impl_->dropped;
    if (n == 0) return {};
    return "The digest cache held " + std::to_string(n) + (n == 1 ? " damaged entry" : " damaged entries") +
           " (dropped; the files were read): " + impl_->path;
}

bool DigestCache::Usable() const { return impl_->usable; }
std::int64_t DigestCache::Found() const { return impl_->found; }
std::int64_t DigestCache::Written() const { return impl_->written; }
std::int64_t DigestCache::Dropped() const { return impl_->dropped; }

bool DigestCache::Remove(const std::string& path, std::string& why) {
    bool ok = true;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string p = path + suffix;
        if (platform::Fs().FileExists(p) && !platform::Fs().RemoveFile(p)) {
            if (ok) why = platform::Fs().LastErrorText();
            ok = false;
        }
    }
    return ok;
}

#else  // no cache in this build: nothing is found or kept

struct DigestCache::Impl {};

bool DigestCache::Available() { return false; }

std::unique_ptr<DigestCache> DigestCache::Open(const std::string&, std::int64_t, const Options&) {
    return std::unique_ptr<DigestCache>(new DigestCache(std::make_unique<Impl>()));
}

bool DigestCache::Find(const Key&, Entry&) { return false; }
void DigestCache::FindAll(std::span<const Key>, const std::function<void(std::size_t, const Entry&)>&) {}
void DigestCache::Put(const Key&, const Entry&, bool) {}
void DigestCache::Finish() {}
std::string DigestCache::Note() const { return {}; }
bool DigestCache::Usable() const { return false; }
std::int64_t DigestCache::Found() const { return 0; }
std::int64_t DigestCache::Written() const { return 0; }
std::int64_t DigestCache::Dropped() const { return 0; }
bool DigestCache::Remove(const std::string&, std::string& why) {
    why.clear();
    return true;
}

#endif

std::int64_t DigestCache::DefaultTrustMarginNs() {
    constexpr std::int64_t kSecond = 1'000'000'000;
    constexpr std::int64_t kLeast = 60 * kSecond;
    constexpr std::int64_t kUnsaid = 35 * kSecond;  // Linux's defaults: 30 s to expire, flushed every 5 s
    std::int64_t writeBack = platform::DirtyPageWriteBackNs();
    if (writeBack < 0) writeBack = kUnsaid;
    // Twice: the write-out itself takes time on a busy disk.
    return std::max(kLeast, 2 * writeBack);
}

std::uint64_t DigestCache::NewTag() {
    static std::mutex mutex;
    static std::mt19937_64 rng = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), static_cast<unsigned>(platform::StampNow())};
        return std::mt19937_64(seed);
    }();
    std::lock_guard lock(mutex);
    std::uint64_t tag = 0;
    while (tag == 0) tag = rng();
    return tag;
}

DigestCache::~DigestCache() = default;
