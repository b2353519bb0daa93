#include "core/DigestCache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>

#include "core/FileItem.h"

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

constexpr int kSchema = 2;  // 1: without tags
constexpr std::int64_t kSeenGranularity = 86400LL * 1'000'000'000;  // "seen" is refreshed at most daily

std::int64_t AsSigned(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

struct DigestCache::Impl {
    Options options;
    std::int64_t scanStart = 0;
    std::string path;

    mutable std::mutex dbMutex;  // guards db and put (the writer's connection)
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;

    // Connections that look entries up, one per thread at a time.  With
    // write-ahead logging, each stays in one read transaction from its first
    // look-up until Finish (a look-up alone locks and checks the file every
    // time); what this scan writes meanwhile is not seen by them, and nothing a
    // scan looks up is written by it before.  Without, a transaction held
    // open would keep the writer out.
    bool wal = false;
    struct Reader {
        sqlite3* db = nullptr;
        sqlite3_stmt* find = nullptr;
        ~Reader() {
            sqlite3_finalize(find);
            if (db != nullptr) sqlite3_close(db);
        }
    };
    std::mutex readersMutex;  // guards idleReaders
    std::vector<std::unique_ptr<Reader>> idleReaders;

    mutable std::mutex queueMutex;  // guards what follows
    std::condition_variable wake;   // for the writer
    std::condition_variable idle;   // for Finish
    std::vector<std::pair<Key, Entry>> queue;
    bool writing = false;
    bool stopping = false;
    bool finishAsked = false;
    std::string note;
    std::atomic<bool> usable{false};
    std::atomic<std::int64_t> found{0}, written{0};
    std::thread writer;

    ~Impl() {
        {
            std::lock_guard lock(queueMutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable()) writer.join();
        idleReaders.clear();
        sqlite3_finalize(put);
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
    std::string QueryText(const char* sql) {
        sqlite3_stmt* q = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(q, 0);
            if (t != nullptr) text = reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(q);
        return text;
    }

    // The schema's version; -1 when it cannot be read.
    int ReadVersion() {
        const std::string version = QueryText("PRAGMA user_version");
        return version.empty() ? -1 : std::atoi(version.c_str());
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
        const int version = ReadVersion();
        if (version < 0) {
            Fail(DbError());
            return false;
        }
        if (version != 0 && version != 1 && version != kSchema) {
            Fail("written by another version of the program");
            return false;
        }
        // Write-ahead logging lets another scan read while this one writes; where it
        // cannot be had (a read-only folder) the default journal does.
        wal = QueryText("PRAGMA journal_mode=WAL") == "wal";
        Exec("PRAGMA synchronous=NORMAL");
        if (version == 0 &&
            !Exec("BEGIN IMMEDIATE;"
                  "CREATE TABLE IF NOT EXISTS digests(device INTEGER NOT NULL, inode INTEGER NOT NULL,"
                  " size INTEGER NOT NULL, wstamp INTEGER NOT NULL, cstamp INTEGER NOT NULL,"
                  " head INTEGER, tail INTEGER, sha1 BLOB, seen INTEGER NOT NULL, tag INTEGER,"
                  " PRIMARY KEY(device, inode)) WITHOUT ROWID;"
                  "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                  "PRAGMA user_version=2;"
                  "COMMIT;")) {
            Fail(DbError());
            Exec("ROLLBACK");
            return false;
        }
        // A cache of the version before tags gains their column; its entries stay good.
        // (Another scan may have done so meanwhile: then adding it fails and the version says so.)
        if (version == 1 && !Exec("BEGIN IMMEDIATE;"
                                  "ALTER TABLE digests ADD COLUMN tag INTEGER;"
                                  "PRAGMA user_version=2;"
                                  "COMMIT;")) {
            Exec("ROLLBACK");
            if (ReadVersion() != kSchema) {
                Fail(DbError());
                return false;
            }
        }
        if (sqlite3_prepare_v2(
                db,
                "INSERT INTO digests(device, inode, size, wstamp, cstamp, head, tail, sha1, seen, tag)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                " ON CONFLICT(device, inode) DO UPDATE SET"
                "  head = CASE WHEN size = excluded.size AND wstamp = excluded.wstamp AND cstamp = excluded.cstamp THEN coalesce(excluded.head, head) ELSE excluded.head END,"
                "  tail = CASE WHEN size = excluded.size AND wstamp = excluded.wstamp AND cstamp = excluded.cstamp THEN coalesce(excluded.tail, tail) ELSE excluded.tail END,"
                "  sha1 = CASE WHEN size = excluded.size AND wstamp = excluded.wstamp AND cstamp = excluded.cstamp THEN coalesce(excluded.sha1, sha1) ELSE excluded.sha1 END,"
                "  tag = CASE WHEN size = excluded.size AND wstamp = excluded.wstamp AND cstamp = excluded.cstamp THEN coalesce(excluded.tag, tag) ELSE excluded.tag END,"
                "  size = excluded.size, wstamp = excluded.wstamp, cstamp = excluded.cstamp, seen = excluded.seen",
                -1, &put, nullptr) != SQLITE_OK) {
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
        const bool ok =
            sqlite3_open_v2(path.c_str(), &r->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(r->db, 500) == SQLITE_OK &&
            (!wal || sqlite3_exec(r->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) &&
            sqlite3_prepare_v2(r->db,
                               "SELECT size, wstamp, cstamp, head, tail, sha1, seen, tag FROM digests"
                               " WHERE device = ?1 AND inode = ?2",
                               -1, &r->find, nullptr) == SQLITE_OK;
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

    bool WriteBatch(const std::vector<std::pair<Key, Entry>>& batch) {
        std::lock_guard lock(dbMutex);
        if (!Exec("BEGIN IMMEDIATE")) return false;
        for (const auto& [key, e] : batch) {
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
            if (e.hasDigest) sqlite3_bind_blob(put, 8, e.digest.data(), static_cast<int>(e.digest.size()), SQLITE_STATIC);
            else sqlite3_bind_null(put, 8);
            sqlite3_bind_int64(put, 9, scanStart);
            if (e.hasTag) sqlite3_bind_int64(put, 10, AsSigned(e.tag));
            else sqlite3_bind_null(put, 10);
            if (sqlite3_step(put) != SQLITE_DONE) {
                sqlite3_reset(put);
                Exec("ROLLBACK");
                return false;
            }
        }
        sqlite3_reset(put);
        sqlite3_clear_bindings(put);
        if (!Exec("COMMIT")) {
            Exec("ROLLBACK");
            return false;
        }
        written += static_cast<std::int64_t>(batch.size());
        return true;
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
            wake.wait(lock, [this] { return stopping || finishAsked || queue.size() >= options.batch; });
            if (queue.empty()) {
                finishAsked = false;
                idle.notify_all();
                if (stopping) return;
                continue;
            }
            std::vector<std::pair<Key, Entry>> batch;
            batch.swap(queue);
            writing = true;
            lock.unlock();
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
    if (!impl_->usable) return false;
    bool valid = false;
    bool touch = false;
    std::string why;
    auto reader = impl_->TakeReader();
    if (!reader) return false;
    {
        sqlite3_stmt* q = reader->find;
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, AsSigned(key.identity.device));
        sqlite3_bind_int64(q, 2, AsSigned(key.identity.index));
        const int rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            valid = sqlite3_column_int64(q, 0) == key.size && sqlite3_column_int64(q, 1) == key.writeStamp &&
                    sqlite3_column_int64(q, 2) == key.changeStamp;
            if (valid) {
                out = Entry();
                if ((out.hasHead = sqlite3_column_type(q, 3) != SQLITE_NULL)) {
                    out.head = static_cast<std::uint64_t>(sqlite3_column_int64(q, 3));
                }
                if ((out.hasTail = sqlite3_column_type(q, 4) != SQLITE_NULL)) {
                    out.tail = static_cast<std::uint64_t>(sqlite3_column_int64(q, 4));
                }
                if (sqlite3_column_type(q, 5) == SQLITE_BLOB && sqlite3_column_bytes(q, 5) == 20) {
                    out.hasDigest = true;
                    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(q, 5));
                    std::copy(p, p + 20, out.digest.begin());
                }
                if ((out.hasTag = sqlite3_column_type(q, 7) != SQLITE_NULL)) {
                    out.tag = static_cast<std::uint64_t>(sqlite3_column_int64(q, 7));
                    out.hasTag = out.tag != 0;
                }
                touch = impl_->scanStart - sqlite3_column_int64(q, 6) >= kSeenGranularity;
            }
        } else if (rc != SQLITE_DONE) {
            why = sqlite3_errmsg(reader->db);
        }
        sqlite3_reset(q);
    }
    impl_->ReturnReader(std::move(reader));
    if (!why.empty()) {
        impl_->Fail("cannot be read: " + why);
        return false;
    }
    if (!valid) return false;
    ++impl_->found;
    if (touch) Put(key, Entry());  // met again: kept from pruning
    return true;
}

void DigestCache::Put(const Key& key, const Entry& entry) {
    if (!impl_->usable) return;
    if (std::max(key.writeStamp, key.changeStamp) > impl_->scanStart - impl_->options.trustMarginNs) return;
    bool wake = false;
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->queue.emplace_back(key, entry);
        wake = impl_->queue.size() == impl_->options.batch;
    }
    if (wake) impl_->wake.notify_one();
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
    return impl_->note;
}

bool DigestCache::Usable() const { return impl_->usable; }
std::int64_t DigestCache::Found() const { return impl_->found; }
std::int64_t DigestCache::Written() const { return impl_->written; }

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
void DigestCache::Put(const Key&, const Entry&) {}
void DigestCache::Finish() {}
std::string DigestCache::Note() const { return {}; }
bool DigestCache::Usable() const { return false; }
std::int64_t DigestCache::Found() const { return 0; }
std::int64_t DigestCache::Written() const { return 0; }
bool DigestCache::Remove(const std::string&, std::string& why) {
    why.clear();
    return true;
}

#endif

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
