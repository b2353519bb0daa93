// POSIX implementation of the platform services.  The desktop trash goes
// through Qt Core's implementation of the freedesktop.org Trash specification.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/auxv.h>
#endif

#include "platform/Platform.h"
#include "platform/posix/DesktopTrash.h"
#include "platform/posix/PosixMove.h"
#ifdef TWINSWEEP_HAVE_URING
#include "platform/posix/PosixReadRing.h"
#endif

extern char** environ;

namespace platform {

namespace {

std::atomic<DesktopTrash> g_desktopTrash{nullptr};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// The calendar date and time of day of secs seconds since 1970, in no zone.
LocalTime CivilTime(std::int64_t secs, int millisecond) {
    const std::int64_t days = FloorDiv(secs, 86400);
    const std::int64_t inDay = secs - days * 86400;
    // Days since 0000-03-01 in 400-year eras of 146097 days; years begin in March.
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t fromMarch = (5 * dayOfYear + 2) / 153;
    LocalTime t;
    t.day = static_cast<int>(dayOfYear - (153 * fromMarch + 2) / 5 + 1);
    t.month = static_cast<int>(fromMarch < 10 ? fromMarch + 3 : fromMarch - 9);
    t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    t.millisecond = millisecond;
    return t;
}

// localtime_r's result, and its offset from UTC; false where it gives none.
bool ZoneLocalTime(std::int64_t secs, int millisecond, LocalTime& t, long& offset) {
    std::tm tm{};
    const auto at = static_cast<time_t>(secs);
    if (localtime_r(&at, &tm) == nullptr) return false;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = millisecond;
    offset = tm.tm_gmtoff;
    return true;
}

// localtime_r takes the process's lock of the zone on every call, which the
// reading threads contend for (each file with a copy is looked at after its
// read).  Files were mostly written in few hours, so each thread keeps the
// offset from UTC of the hours (of UTC) it met: an hour met again is looked up
// at its first and last second (where the offset changed within it, they
// differ) and from then on converted here.
struct HourOffset {
    enum State : std::uint8_t { Unchecked, Holds, Varies };
    std::int64_t hour = std::numeric_limits<std::int64_t>::min();
    long offset = 0;
    State state = Unchecked;
    // The zone it was looked up in: a tzset() to another zone changes these.
    const char* names[2] = {nullptr, nullptr};
    long zone = 0;

    bool InZone() const { return names[0] == tzname[0] && names[1] == tzname[1] && zone == ::timezone; }
};

bool OffsetHoldsAllHour(std::int64_t hour, long offset) {
    for (const std::int64_t secs : {hour * 3600, hour * 3600 + 3599}) {
        LocalTime t;
        long at = 0;
        // Zones that count leap seconds are not a plain offset.
        if (!ZoneLocalTime(secs, 0, t, at) || at != offset || !(CivilTime(secs + offset, 0) == t)) return false;
    }
    return true;
}

LocalTime ToLocal(const timespec& ts) {
    thread_local std::array<HourOffset, 8> hours;
    const std::int64_t secs = ts.tv_sec;
    const int millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    const std::int64_t hour = FloorDiv(secs, 3600);
    HourOffset& h = hours[static_cast<std::uint64_t>(hour) % hours.size()];
    if (h.hour == hour && h.InZone()) {
        if (h.state == HourOffset::Unchecked) h.state = OffsetHoldsAllHour(hour, h.offset) ? HourOffset::Holds : HourOffset::Varies;
        if (h.state == HourOffset::Holds) return CivilTime(secs + h.offset, millisecond);
    }
    LocalTime t;
    long offset = 0;
    if (!ZoneLocalTime(secs, millisecond, t, offset)) return {};
    if (h.hour != hour || !h.InZone()) h = HourOffset{hour, offset, HourOffset::Unchecked, {tzname[0], tzname[1]}, ::timezone};
    return t;
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

std::int64_t Stamp(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + static_cast<std::int64_t>(ts.tv_nsec);
}

void FillInfo(const struct stat& st, FileInfo& out) {
    out.size = static_cast<std::int64_t>(st.st_size);
    out.modified = ToLocal(st.st_mtim);
    out.identity = IdentityOf(st);
    out.writeStamp = Stamp(st.st_mtim);
    out.changeStamp = Stamp(st.st_ctim);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool Reset() {
        if (fd_ < 0) return true;
        const int fd = release();
        return close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Records errno's text as the reason of the failure that just happened; returns false.
bool Failed(int err = errno) {
    char buf[256];
    SetLastFailure(strerror_r(err, buf, sizeof buf));
    return false;
}

std::string ParentOf(const std::string& path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

void SyncFolder(const std::string& folder) {
    Fd d(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) fsync(d.get());
}

// A path that a single system call may not take (PATH_MAX and longer) is
// reached step by step: the folders along it are opened one stretch of at
// most PATH_MAX - 1 bytes at a time, each relative to the one before, and the
// call is made with the rest relative to the last of them.  Shorter paths go
// to the call as they are, relative to the working folder.
class AtPath {
public:
    explicit AtPath(const std::string& path) {
        if (path.size() < PATH_MAX) {
            rel_ = path.c_str();
            return;
        }
        std::size_t pos = 0;
        while (path.size() - pos >= PATH_MAX) {
            const std::size_t cut = path.rfind('/', pos + PATH_MAX - 2);
            if (cut == std::string::npos || cut < pos) {
                errno = ENAMETOOLONG;
                ok_ = false;
                return;
            }
            // "/" alone (cut == 0 on an absolute path) is the root itself.
            const std::string stretch = cut == pos ? std::string("/") : path.substr(pos, cut - pos);
#ifdef O_PATH
            constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
            constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
            const int next = openat(dir(), stretch.c_str(), kFlags);
            if (next < 0) {
                ok_ = false;
                return;
            }
            if (fd_ >= 0) close(fd_);
            fd_ = next;
            pos = cut + 1;
            while (pos < path.size() && path[pos] == '/') ++pos;
        }
        rest_ = path.substr(pos);
        if (rest_.empty()) rest_.assign(1, '.');  // as a character: GCC 12 at -O3 warns wrongly (-Wrestrict) on assigning the text "."
        rel_ = rest_.c_str();
    }
    ~AtPath() {
        if (fd_ >= 0) close(fd_);
    }
    AtPath(const AtPath&) = delete;
    AtPath& operator=(const AtPath&) = delete;
    // False when a folder along the path could not be opened (errno says why).
    bool ok() const { return ok_; }
    int dir() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
    const char* rel() const { return rel_; }

private:
    int fd_ = -1;
    std::string rest_;
    const char* rel_ = "";
    bool ok_ = true;
};

// stat() of a path of any length, links followed.
bool StatAt(const std::string& path, struct stat& st) {
    if (path.empty()) return false;
    const AtPath at(path);
    return (at.ok() && fstatat(at.dir(), at.rel(), &st, 0) == 0) || Failed();
}

class PosixInputFile final : public InputFile {
public:
    explicit PosixInputFile(int fd) : fd_(fd), untouched_(false) {}
    // atOpen: the file's state right after opening, which answers Info until the first read.
    PosixInputFile(int fd, const struct stat& atOpen) : fd_(fd), atOpen_(atOpen) {}
    std::int64_t Read(void* buf, std::size_t n) override {
        untouched_ = false;
        for (;;) {
            const ssize_t r = read(fd_.get(), buf, n);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) Failed();
            return r;
        }
    }
    bool Info(FileInfo& out) override {
        if (untouched_) {
            FillInfo(atOpen_, out);
            return true;
        }
        struct stat st{};
        if (fstat(fd_.get(), &st) != 0) return Failed();
        FillInfo(st, out);
        return true;
    }
    bool Seek(std::int64_t offset) override { return lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) == offset; }

private:
    Fd fd_;
    struct stat atOpen_{};
    bool untouched_ = true;
};

}  // namespace

namespace {

// Renames from to to unless something is at to already.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return Failed();
    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    if (link(from.c_str(), to.c_str()) != 0) return Failed();
    if (unlink(from.c_str()) == 0) return true;
    const int err = errno;
    unlink(to.c_str());
    return Failed(err);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock of an open file without waiting; false (errno set) when another holds it.
bool TryLock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Whether the open file fd is still the one named path.
bool StillAt(int fd, const std::string& path) {
    struct stat open{}, named{};
    return fstat(fd, &open) == 0 && open.st_nlink > 0 && lstat(path.c_str(), &named) == 0 && SameFile(open, named);
}

}  // namespace

PartialCopy ClearPartialCopy(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return PartialCopy::None;
    struct stat st{};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PartialCopy::None;
    // A copy in progress holds its lock until it is renamed or removed.
    if (!TryLock(fd.get())) return errno == EWOULDBLOCK ? PartialCopy::InProgress : PartialCopy::None;
    // While the lock is held here, no new copy can take the name.
    if (!StillAt(fd.get(), path)) return PartialCopy::None;
    return unlink(path.c_str()) == 0 ? PartialCopy::Removed : PartialCopy::None;
}

PartialFile::PartialFile(const std::string& target) : target_(target), path_(PartialCopyPath(target)) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        Fd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno != EEXIST) {
                Failed();
                return;
            }
            if (ClearPartialCopy(path_) == PartialCopy::InProgress) {
                SetLastFailure("another copy to the same place is in progress");
                return;
            }
            continue;
        }
        // A clean-up may have come between the creation and the lock: then the
        // file is gone, or about to go, and the name is tried again.
        if (TryLock(fd.get()) && StillAt(fd.get(), path_)) {
            fd_ = fd.release();
            return;
        }
    }
    SetLastFailure("the partial copy " + path_ + " could not be created");
}

PartialFile::~PartialFile() {
    if (fd_ < 0) return;
    if (!committed_ && StillAt(fd_, path_)) unlink(path_.c_str());
    close(fd_);
}

bool PartialFile::Commit(bool replace) {
    if (fd_ < 0) return false;
    if (fsync(fd_) != 0) return Failed();
    // Only the file written here is ever given the target's name.
    if (!StillAt(fd_, path_)) return Failed(ENOENT);
    const bool renamed = replace ? rename(path_.c_str(), target_.c_str()) == 0 || Failed() : RenameNoReplace(path_, target_);
    if (!renamed) return false;
    committed_ = true;
    SyncFolder(ParentOf(target_));
    close(fd_);
    fd_ = -1;
    return true;
}

namespace {

// Copies every byte of the open file src (whose state at opening is st) to
// dst; false (LastFailure says why) on an error or when src changed meanwhile.
bool CopyWhole(int src, const struct stat& st, int dst) {
    std::vector<char> buf(1 << 20);
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t r = read(src, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Failed();
        if (r == 0) break;
        if (!WriteAll(dst, buf.data(), static_cast<std::size_t>(r))) return Failed();
        copied += r;
    }
    struct stat after{};
    if (!(fstat(src, &after) == 0 && after.st_size == copied && st.st_size == copied)) {
        return Failed(EAGAIN);  // the file changed while it was copied
    }
    return true;
}

}  // namespace

// Copies a regular file to a new target on another file system, keeping mode
// and modification time.  The copy is written under a partial name in the
// target's folder, flushed to disk and only then renamed to the target, so an
// interrupted copy never stands at the target; then the source is removed.
bool CopyThenRemove(const std::string& from, const std::string& to) {
    Fd src(open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (src.get() < 0) return Failed();
    struct stat st{};
    if (fstat(src.get(), &st) != 0) return Failed();
    if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
    if (access(to.c_str(), F_OK) == 0) return Failed(EEXIST);
    PartialFile partial(to);
    if (partial.fd() < 0) return false;
    const int dst = partial.fd();
    if (!CopyWhole(src.get(), st, dst)) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(dst, st.st_mode & 07777) != 0 || futimens(dst, times) != 0) return Failed();
    if (!partial.Commit()) return false;
    if (unlink(from.c_str()) != 0) {
        const int err = errno;
        unlink(to.c_str());
        return Failed(err);
    }
    return true;
}

namespace {

// Folders held open by folder handles, in the whole process.
std::atomic<long> g_openFolders{0};

// How many folders may be held open at once: what the open-file limit leaves
// after room for the files being read side by side (a few hundred at most)
// and everything else the process holds open.  The room is a quarter of the
// limit, but 512 at least and 1,024 at most: a tree of 20,000 folders under a
// limit of 20,000 has most of them held, and the rest of its files opened by
// their paths (each open and look-up walking the whole path again).
long FolderBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    return soft - std::clamp(soft / 4, 512L, 1024L);
}

// A name is one step: it may not lead out of the folder.
bool IsOneStep(const char* name) { return name[0] != '\0' && std::strchr(name, '/') == nullptr; }

class PosixFolderHandle final : public FolderHandle {
public:
    explicit PosixFolderHandle(int fd) : fd_(fd) {}
    ~PosixFolderHandle() override { g_openFolders.fetch_sub(1, std::memory_order_relaxed); }
    std::unique_ptr<InputFile> OpenListedFile(const char* name, std::int64_t listedSize) override;
    bool StatListedFile(const char* name, FileInfo& out) override {
        struct stat st{};
        if (!IsOneStep(name)) return Failed(ENOENT);
        if (fstatat(fd_.get(), name, &st, 0) != 0) return Failed();
        FillInfo(st, out);
        return true;
    }
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
};

ShareResult ShareFailed(int err = errno) {
    Failed(err);
    return ShareResult::Failed;
}

// Lets copy use source's blocks through the kernel's FIDEDUPERANGE, which
// locks both ranges, compares them and shares them only where they are equal.
ShareResult ShareSameBlocks(const std::string& source, const std::string& copy) {
#ifdef FIDEDUPERANGE
    // The most one call shares on btrfs; file systems that take less say so in bytes_deduped.
    constexpr std::uint64_t kChunk = 16 << 20;
    const auto notSupported = [](const char* why) {
        SetLastFailure(why);
        return ShareResult::NotSupported;
    };
    if (source.empty() || copy.empty()) return ShareFailed(ENOENT);
    Fd src(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (src.get() < 0) return ShareFailed();
    // Read-only is enough for the file's owner (and for root): the file is never written.
    Fd dst(open(copy.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (dst.get() < 0) return ShareFailed();
    struct stat a{}, b{};
    if (fstat(src.get(), &a) != 0 || fstat(dst.get(), &b) != 0) return ShareFailed();
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) return ShareFailed(EINVAL);
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        SetLastFailure("both paths name one file");
        return ShareResult::Failed;
    }
    if (a.st_dev != b.st_dev) return notSupported("the files are on different file systems");
    if (a.st_size != b.st_size) return ShareResult::Differs;
    // One range and one destination, in storage aligned for the kernel's struct.
    std::array<std::uint64_t, (sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info) + 7) / 8> room{};
    auto* range = reinterpret_cast<file_dedupe_range*>(room.data());
    const auto size = static_cast<std::uint64_t>(a.st_size);
    for (std::uint64_t done = 0; done < size;) {
        room.fill(0);
        range->src_offset = done;
        range->src_length = std::min(kChunk, size - done);
        range->dest_count = 1;
        range->info[0].dest_fd = dst.get();
        range->info[0].dest_offset = done;
        int err = 0;
        if (ioctl(src.get(), FIDEDUPERANGE, range) != 0) {
            err = errno;
        } else if (range->info[0].status == FILE_DEDUPE_RANGE_DIFFERS) {
            return ShareResult::Differs;
        } else if (range->info[0].status < 0) {
            err = -range->info[0].status;
        }
        if (err == EINTR) continue;
        // A file system without the call answers EINVAL (no remap operation) or EOPNOTSUPP.
        if (err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || (err == EINVAL && done == 0)) {
            return notSupported("this file system cannot share blocks between files");
        }
        if (err != 0) return ShareFailed(err);
        if (range->info[0].bytes_deduped == 0) {
            SetLastFailure("the file system shared no blocks");
            return ShareResult::Failed;
        }
        done += range->info[0].bytes_deduped;
    }
    return ShareResult::Shared;
#else
    (void)source;
    (void)copy;
    SetLastFailure("this system cannot share blocks between files");
    return ShareResult::NotSupported;
#endif
}

// The original place a freedesktop.org .trashinfo file records (its Path=
// line, percent-decoded); false when it cannot be read or has none.
bool TrashInfoPath(const std::string& info, std::string& path) {
    Fd fd(open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    std::string text;
    char buf[4096];
    for (ssize_t r; (r = read(fd.get(), buf, sizeof buf)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || text.size() > (1 << 20)) return false;
        text.append(buf, static_cast<std::size_t>(r));
    }
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 5, "Path=") != 0) continue;
        path.clear();
        for (std::size_t i = 5; i < line.size(); ++i) {
            const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
            if (line[i] == '%' && i + 2 < line.size() && hex(line[i + 1]) && hex(line[i + 2])) {
                path.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                path.push_back(line[i]);
            }
        }
        if (!path.empty() && path.back() == '\r') path.pop_back();
        return !path.empty();
    }
    return false;
}

class PosixFileSystem final : public FileSystem {
    // Files from this size on are announced as read from start to end.
    static constexpr off_t kSequentialFrom = 1 << 20;

    // Non-blocking, so that a FIFO put in a file's place cannot hang us.
    static int OpenNonBlocking(const std::string& path) {
        if (path.empty()) return -1;
        const AtPath at(path);
        const int fd = at.ok() ? openat(at.dir(), at.rel(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
        if (fd < 0) Failed();
        return fd;
    }

public:
    // The calls that read (existence, Stat, opening for reading, listing) take
    // paths of any length; the calls that write keep to the system's limit.
    bool FileExists(const std::string& path) override {
        struct stat st{};
        return StatAt(path, st) && S_ISREG(st.st_mode);
    }
    bool FolderExists(const std::string& path) override {
        struct stat st{};
        return StatAt(path, st) && S_ISDIR(st.st_mode);
    }
    bool CreateFolder(const std::string& path) override {
        if (path.empty()) return Failed(ENOENT);
        return mkdir(path.c_str(), 0777) == 0 || Failed();
    }
    bool Stat(const std::string& path, FileInfo& out) override {
        struct stat st{};
        if (!StatAt(path, st)) return false;
        FillInfo(st, out);
        return true;
    }
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
        // Decide from stat before opening: a FIFO would block and a device may never end.
        struct stat st{};
        if (!StatAt(path, st)) return nullptr;
        if (!S_ISREG(st.st_mode)) {
            Failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
            return nullptr;
        }
        Fd fd(OpenNonBlocking(path));
        if (fd.get() < 0) return nullptr;
        if (fstat(fd.get(), &st) != 0) {
            Failed();
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            Failed(EINVAL);
            return nullptr;
        }
        if (st.st_size >= kSequentialFrom) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::make_unique<PosixInputFile>(fd.release(), st);
    }
    std::unique_ptr<InputFile> OpenListedFile(const std::string& path, std::int64_t listedSize) override {
        return Listed(OpenNonBlocking(path), listedSize);
    }
    // The file opened for a listing; fd < 0: it could not be opened.
    static std::unique_ptr<InputFile> Listed(int opened, std::int64_t listedSize) {
        Fd fd(opened);
        if (fd.get() < 0) return nullptr;
        if (listedSize >= kSequentialFrom) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::make_unique<PosixInputFile>(fd.release());
    }
    std::unique_ptr<FolderHandle> OpenFolder(const std::string& folder) override {
        if (folder.empty()) return nullptr;
        if (g_openFolders.fetch_add(1, std::memory_order_relaxed) >= FolderBudget()) {
            g_openFolders.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
#ifdef O_PATH
        constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
        const AtPath at(folder);
        const int fd = at.ok() ? openat(at.dir(), at.rel(), kFlags) : -1;
        if (fd < 0) {
            g_openFolders.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        return std::make_unique<PosixFolderHandle>(fd);
    }
#ifdef TWINSWEEP_HAVE_URING
    // Files go to the kernel a batch at a time; whatever does not go through
    // at once is read the usual way.
    void ReadListedFiles(std::span<ListedRead> reads, const std::function<bool()>& stopRequested) override {
        ReadRing* ring = ReadRing::OfThisThread();
        if (ring == nullptr) {
            FileSystem::ReadListedFiles(reads, stopRequested);
            return;
        }
        std::array<ReadRing::Item, ReadRing::kBatch> items;
        std::array<ListedRead*, ReadRing::kBatch> of;
        for (std::size_t first = 0; first < reads.size();) {
            if (stopRequested && stopRequested()) return;
            std::size_t n = 0, next = first;
            for (; next < reads.size() && n < items.size(); ++next) {
                ListedRead& r = reads[next];
                r.got = ListedRead::kNotRead;
                r.why.clear();
                r.readThroughKept = false;
                // Read by name below, and not through a file kept open.
                const auto byName = [&] {
                    ring->Close(&r.kept, 1);
                    r.kept = -1;
                };
                if (r.length > ReadRing::kMaxLength || r.offset < 0) {
                    byName();
                    continue;
                }
                if (r.folder == nullptr) {
                    // A path: opened as OpenListedFile opens it, where it needs no walk in stretches.
                    if (std::strlen(r.name) >= PATH_MAX) {
                        byName();
                        continue;
                    }
                    items[n] = {AT_FDCWD, r.name, r.buffer, r.length, static_cast<std::uint64_t>(r.offset)};
                } else {
                    const auto* folder = dynamic_cast<const PosixFolderHandle*>(r.folder);
                    if (folder == nullptr || !IsOneStep(r.name)) {
                        byName();
                        continue;
                    }
                    items[n] = {folder->fd(), r.name, r.buffer, r.length, static_cast<std::uint64_t>(r.offset)};
                }
                items[n].kept = r.kept;
                items[n].keep = r.keepOpen;
                of[n++] = &r;
            }
            ring->Read(items.data(), n);
            for (std::size_t k = 0; k < n; ++k) {
                ListedRead& r = *of[k];
                r.kept = items[k].kept;
                r.readThroughKept = items[k].throughKept;
                if (items[k].done) r.got = static_cast<std::int64_t>(r.length);
            }
            for (std::size_t k = first; k < next; ++k) {
                if (reads[k].got == ListedRead::kNotRead) FileSystem::ReadListedFiles(reads.subspan(k, 1));
            }
            first = next;
        }
    }
    void CloseKept(std::span<const std::int64_t> kept) override {
        if (ReadRing* ring = ReadRing::OfThisThread()) ring->Close(kept.data(), kept.size());
    }
#endif
    bool ListFolder(const std::string& folder, std::vector<FolderEntry>& out) override {
        out.clear();
        if (folder.empty()) return false;
        const AtPath at(folder);
        const int fd = at.ok() ? openat(at.dir(), at.rel(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (fd < 0) return Failed();
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            Failed();
            close(fd);
            return false;
        }
        const int dfd = dirfd(dir);
        while (dirent* e = readdir(dir)) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            FolderEntry entry;
            entry.name = name;
            if (e->d_type == DT_DIR) {
                entry.kind = EntryKind::Folder;
            } else if (e->d_type == DT_REG || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                // Links followed; files get their size and identity from the same call.
                struct stat st{};
                if (fstatat(dfd, name, &st, 0) == 0) {
                    if (S_ISDIR(st.st_mode)) {
                        entry.kind = EntryKind::Folder;
                    } else if (S_ISREG(st.st_mode)) {
                        entry.kind = EntryKind::File;
                        // The time is left out: turning it into local time costs more than the listing.
                        entry.hasInfo = true;
                        entry.info.size = static_cast<std::int64_t>(st.st_size);
                        entry.info.identity = IdentityOf(st);
                        entry.info.writeStamp = Stamp(st.st_mtim);
                        entry.info.changeStamp = Stamp(st.st_ctim);
                    }
                }
            }
            out.push_back(std::move(entry));
        }
        closedir(dir);
        return true;
    }
    bool MoveFile(const std::string& from, const std::string& to) override {
        if (from.empty() || to.empty()) return Failed(ENOENT);
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EXDEV) return CopyThenRemove(from, to);
        if (errno != EINVAL && errno != ENOSYS) return Failed();
        if (link(from.c_str(), to.c_str()) == 0) {
            if (unlink(from.c_str()) == 0) return true;
            const int err = errno;
            unlink(to.c_str());
            return Failed(err);
        }
        return errno == EXDEV ? CopyThenRemove(from, to) : Failed();
    }
    bool MoveToSystemTrash(const std::string& path, std::string* inTrash) override {
        if (inTrash != nullptr) inTrash->clear();
        const DesktopTrash trash = g_desktopTrash.load();
        if (trash == nullptr) {
            SetLastFailure("no desktop trash is available to this program");
            return false;
        }
        struct stat st{};
        if (!StatAt(path, st)) return false;
        if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
        return trash(path, inTrash);
    }
    bool RestoreFromSystemTrash(const std::string& inTrash, const std::string& original) override {
        // The trash keeps a file as TRASH/files/NAME and its record as TRASH/info/NAME.trashinfo.
        const auto cut = inTrash.find_last_of('/');
        const std::string folder = cut == std::string::npos ? std::string() : inTrash.substr(0, cut + 1);
        static const std::string kFiles = "/files/";
        if (folder.size() < kFiles.size() || folder.compare(folder.size() - kFiles.size(), kFiles.size(), kFiles) != 0 ||
            cut + 1 == inTrash.size()) {
            SetLastFailure("it is not in a trash folder: " + inTrash);
            return false;
        }
        const std::string info = folder.substr(0, folder.size() - kFiles.size()) + "/info/" +
                                 inTrash.substr(cut + 1) + ".trashinfo";
        std::string recorded;
        if (!TrashInfoPath(info, recorded)) {
            SetLastFailure("the trash keeps no record of it: " + info);
            return false;
        }
        // A relative record is relative to the top of the file system the trash is on.
        const bool same = recorded == original ||
                          (!recorded.empty() && recorded.front() != '/' && original.size() > recorded.size() &&
                           original.compare(original.size() - recorded.size(), recorded.size(), recorded) == 0 &&
                           original[original.size() - recorded.size() - 1] == '/');
        if (!same) {
            SetLastFailure("the trash holds another file under that name (it came from " + recorded + ")");
            return false;
        }
        if (!MoveFile(inTrash, original)) return false;
        unlink(info.c_str());
        return true;
    }
    bool ReadLink(const std::string& path, std::string& pointsTo) override {
        pointsTo.clear();
        struct stat st{};
        if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::vector<char> buf(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n > 0) pointsTo.assign(buf.data(), static_cast<std::size_t>(std::min<ssize_t>(n, PATH_MAX)));
        return true;
    }
    std::string RealPath(const std::string& path) override {
        if (path.empty()) return {};
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            Failed();
            return {};
        }
        std::string out(real);
        std::free(real);
        return out;
    }
    bool ReplaceFile(const std::string& path, const std::string& content) override {
        if (path.empty()) return Failed(ENOENT);
        std::string tmpl = path + ".tmp-XXXXXX";
        Fd fd(mkstemp(tmpl.data()));
        if (fd.get() < 0) return Failed();
        bool ok = fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), content.data(), content.size()) &&
                  fsync(fd.get()) == 0;
        int err = errno;
        if (!fd.Reset() && ok) {
            ok = false;
            err = errno;
        }
        if (ok && rename(tmpl.c_str(), path.c_str()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            unlink(tmpl.c_str());
            return Failed(err);
        }
        SyncFolder(ParentOf(path));
        return true;
    }
    CreateResult CreateNewFile(const std::string& path, const std::string& content, bool executable) override {
        if (path.empty()) {
            Failed(ENOENT);
            return CreateResult::Failed;
        }
        const mode_t mode = executable ? 0755 : 0644;
        Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            const bool taken = errno == EEXIST;
            Failed();
            return taken ? CreateResult::Exists : CreateResult::Failed;
        }
        bool ok = WriteAll(fd.get(), content.data(), content.size()) && fchmod(fd.get(), mode) == 0;
        int err = errno;
        if (!fd.Reset() && ok) {
            ok = false;
            err = errno;
        }
        if (ok) return CreateResult::Created;
        unlink(path.c_str());
        Failed(err);
        return CreateResult::Failed;
    }
    bool AppendFile(const std::string& path, const std::string& content) override {
        if (path.empty()) return Failed(ENOENT);
        Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (fd.get() < 0) return Failed();
        struct stat st{};
        if (fstat(fd.get(), &st) != 0) return Failed();
        if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
        if (WriteAll(fd.get(), content.data(), content.size()) && fdatasync(fd.get()) == 0 && fd.Reset()) return true;
        const int err = errno;
        // A line written in part would run into the next one.
        if (fd.get() >= 0 && ftruncate(fd.get(), st.st_size) == 0) fdatasync(fd.get());
        return Failed(err);
    }
    bool RemoveFile(const std::string& path) override {
        if (path.empty()) return Failed(ENOENT);
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) return Failed();
        if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
        return unlink(path.c_str()) == 0 || Failed();
    }
    ShareResult ShareBlocks(const std::string& source, const std::string& copy) override {
        return ShareSameBlocks(source, copy);
    }
    bool ReadMeta(const std::string& path, FileMeta& out) override {
        struct stat st{};
        if (!StatAt(path, st)) return Failed();
        if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
        out.mode = st.st_mode & 07777;
        out.owner = st.st_uid;
        out.group = st.st_gid;
        out.accessStamp = Stamp(st.st_atim);
        out.writeStamp = Stamp(st.st_mtim);
        return true;
    }
    LinkResult ReplaceWithLink(const std::string& existing, const std::string& path) override {
        struct stat own{}, other{};
        if (path.empty() || existing.empty() || lstat(path.c_str(), &own) != 0 || stat(existing.c_str(), &other) != 0) {
            Failed();
            return LinkResult::Failed;
        }
        if (!S_ISREG(own.st_mode) || !S_ISREG(other.st_mode)) {
            Failed(EINVAL);
            return LinkResult::Failed;
        }
        if (own.st_dev != other.st_dev) {
            Failed(EXDEV);
            return LinkResult::OtherFileSystem;
        }
        if (SameFile(own, other)) return LinkResult::Linked;
        const std::string temp = ReplacementPath(path);
        unlink(temp.c_str());  // a leftover of a run that was stopped between its two steps
        if (link(existing.c_str(), temp.c_str()) != 0) {
            const int err = errno;
            Failed(err);
            if (err == EXDEV) return LinkResult::OtherFileSystem;
            if (err == EPERM || err == EOPNOTSUPP) return LinkResult::NotSupported;
            return LinkResult::Failed;
        }
        // The file at path is still the one looked at, and the new name the link to existing.
        struct stat now{}, made{};
        if (lstat(path.c_str(), &now) != 0 || !SameFile(now, own) || lstat(temp.c_str(), &made) != 0 ||
            !SameFile(made, other)) {
            unlink(temp.c_str());
            Failed(EAGAIN);
            return LinkResult::Failed;
        }
        if (rename(temp.c_str(), path.c_str()) != 0) {
            const int err = errno;
            unlink(temp.c_str());
            Failed(err);
            return LinkResult::Failed;
        }
        SyncFolder(ParentOf(path));
        return LinkResult::Linked;
    }
    bool ReplaceWithCopy(const std::string& path, const FileMeta& meta) override {
        if (path.empty()) return Failed(ENOENT);
        Fd src(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (src.get() < 0) return Failed();
        struct stat st{};
        if (fstat(src.get(), &st) != 0) return Failed();
        if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
        PartialFile partial(path);
        if (partial.fd() < 0) return false;
        const int dst = partial.fd();
        if (!CopyWhole(src.get(), st, dst)) return false;
        // The owner first (a change of owner clears set-id bits), where this process may give it.
        if (meta.owner >= 0 || meta.group >= 0) {
            if (fchown(dst, static_cast<uid_t>(meta.owner), static_cast<gid_t>(meta.group)) != 0) {
                (void)!fchown(dst, static_cast<uid_t>(-1), static_cast<gid_t>(meta.group));
            }
        }
        const timespec times[2] = {{static_cast<time_t>(meta.accessStamp / 1000000000), static_cast<long>(meta.accessStamp % 1000000000)},
                                   {static_cast<time_t>(meta.writeStamp / 1000000000), static_cast<long>(meta.writeStamp % 1000000000)}};
        if (fchmod(dst, static_cast<mode_t>(meta.mode & 07777)) != 0 || futimens(dst, times) != 0) return Failed();
        return partial.Commit(true);
    }
};

bool AsciiEqualNoCase(const char* a, std::size_t n, const std::string& b) {
    if (n != b.size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

void MakeParents(const std::string& folder) {
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') mkdir(folder.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

void SetDesktopTrash(DesktopTrash trash) { g_desktopTrash = trash; }

void ShareOneHeap() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void TuneAllocator(char** argv, bool largePages) {
#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    static constexpr const char* kTunables = "GLIBC_TUNABLES";
    static constexpr const char* kLargePages = "glibc.malloc.hugetlb";
    static constexpr const char* kCacheCount = "glibc.malloc.tcache_count";
    // What GLIBC_TUNABLES was ("=" and its text, or "-" when unset) while the program starts again.
    static constexpr const char* kCallers = "TWINSWEEP_CALLER_TUNABLES";
    const auto restore = [](const std::string& was) {
        if (was[0] == '=') setenv(kTunables, was.c_str() + 1, 1);
        else unsetenv(kTunables);
        unsetenv(kCallers);
    };
    if (const char* was = std::getenv(kCallers)) {
        restore(was);
        return;
    }
    // Started through the dynamic loader by hand (or linked statically): then
    // /proc/self/exe is the loader, which would take the first argument for the program.
    if (getauxval(AT_BASE) == 0) return;
    const char* tunables = std::getenv(kTunables);
    // What the caller set is the caller's choice.
    const auto callerSets = [tunables](const char* name) { return tunables != nullptr && std::strstr(tunables, name) != nullptr; };
    std::string added;
    const auto add = [&added](const char* name, const char* value) {
        if (!added.empty()) added += ':';
        added += std::string(name) + "=" + value;
    };
    // The worker frees what the reading threads allocate: 7 blocks of a size,
    // glibc's default, send most of their allocations to the shared heap's lock.
    if (!callerSets(kCacheCount)) add(kCacheCount, "128");
    if (largePages && !callerSets(kLargePages)) {
        // "always" needs no asking, "never" refuses it.
        char mode[128] = {};
        const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, mode, sizeof mode - 1) : -1;
        if (fd >= 0) close(fd);
        if (n > 0 && std::strstr(mode, "[madvise]") != nullptr) add(kLargePages, "1");
    }
    if (added.empty()) return;
    const std::string was = tunables != nullptr ? std::string("=") + tunables : std::string("-");
    const std::string with = tunables != nullptr && *tunables != 0 ? std::string(tunables) + ":" + added : added;
    setenv(kCallers, was.c_str(), 1);
    setenv(kTunables, with.c_str(), 1);
    // By its own path where that can be had: started as /proc/self/exe, the
    // process would be named "exe" (in ps and top, and for pkill).
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        execv(self, argv);
    }
    execv("/proc/self/exe", argv);
    restore(was);  // not started again: on as before
#else
    (void)argv;
    (void)largePages;
#endif
}

unsigned UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails where the system has more cores than the set holds: then its count.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    }
    // The kernel doubles the table of open files as it fills, and while threads
    // share it each doubling waits for an RCU grace period (10-20 ms seen): a
    // scan that opens its folders' handles under one lock stalled every reader
    // for each.  The table is grown once now, before any thread is started, to
    // the handles a large tree's scan holds (a table of 32,768 takes 256 KiB).
    constexpr rlim_t kRoom = 1 << 15;
    const rlim_t room = std::min(limit.rlim_cur, kRoom);
    if (room <= 64) return;
    const int any = open("/", O_RDONLY | O_CLOEXEC);
    if (any < 0) return;
    const int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(room - 1));
    if (high >= 0) close(high);
    close(any);
}

std::unique_ptr<InputFile> PosixFolderHandle::OpenListedFile(const char* name, std::int64_t listedSize) {
    if (!IsOneStep(name)) {
        Failed(ENOENT);
        return nullptr;
    }
    const int fd = openat(fd_.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Failed();
    return PosixFileSystem::Listed(fd, listedSize);
}

FileSystem& NativeFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

std::optional<std::string> GetEnv(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr && AsciiEqualNoCase(*e, static_cast<std::size_t>(eq - *e), name)) return std::string(eq + 1);
    }
    return std::nullopt;
}

LocalTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocal(ts);
}

LocalTime LocalTimeOfStamp(std::int64_t writeStamp) {
    // Seconds rounded down, so that nanoseconds stay in [0, 1e9) before 1970 too.
    constexpr std::int64_t kSecond = 1000000000;
    const std::int64_t secs = FloorDiv(writeStamp, kSecond);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs);
    ts.tv_nsec = static_cast<long>(writeStamp - secs * kSecond);
    return ToLocal(ts);
}

namespace {

// The home folder of the user running the program, from the password database.
std::string PasswordHome() {
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || pw.pw_dir == nullptr) {
        return {};
    }
    return pw.pw_dir;
}

}  // namespace

std::int64_t StampNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Stamp(ts);
}

namespace {

// A whole number of a /proc/sys setting (one too large for 64 bits: the
// largest); -1 when it cannot be read.
std::int64_t SystemSetting(const std::string& path) {
    auto file = Fs().OpenRead(path);
    if (!file) return -1;
    char buf[32];
    std::size_t got = 0;
    for (std::int64_t r; got < sizeof buf - 1 && (r = file->Read(buf + got, sizeof buf - 1 - got)) > 0;) {
        got += static_cast<std::size_t>(r);
    }
    buf[got] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(buf, &end, 10);
    if (end == buf || (errno != 0 && errno != ERANGE) || value < 0 || (*end != '\0' && *end != '\n')) return -1;
    return value;
}

}  // namespace

// A dirty page is written out by the first flusher run after it is older than
// dirty_expire_centisecs; the flusher runs every dirty_writeback_centisecs.
std::int64_t DirtyPageWriteBackNs() {
    const std::int64_t expire = SystemSetting("/proc/sys/vm/dirty_expire_centisecs");
    const std::int64_t every = SystemSetting("/proc/sys/vm/dirty_writeback_centisecs");
    if (expire < 0 || every < 0) return -1;
    constexpr std::int64_t kDay = 86400LL * 100;  // longer settings count as a day (and cannot overflow)
    return (std::min(expire, kDay) + std::min(every, kDay)) * 10'000'000;
}

namespace {

// A freedesktop.org base folder: the variable when it holds a full path, else
// the folder below the home folder; empty when there is no home either.
std::string BaseFolder(const char* variable, const char* belowHome) {
    std::string home;
    if (auto x = GetEnv(variable); x && IsFullPath(*x)) {
        home = *x;
    } else if (auto h = std::getenv("HOME"); h != nullptr && IsFullPath(h)) {
        home = std::string(h) + belowHome;
    } else if (auto p = PasswordHome(); IsFullPath(p)) {
        home = p + belowHome;
    } else {
        return {};
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

}  // namespace

std::string CacheHome() { return BaseFolder("XDG_CACHE_HOME", "/.cache"); }

std::string DataHome() {
    std::string home = BaseFolder("XDG_DATA_HOME", "/.local/share");
    if (!home.empty()) MakeParents(home);
    return home;
}

bool IsFullPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

namespace {

class FlockLock final : public FileLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}

private:
    Fd fd_;
};

}  // namespace

std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs) {
    Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        Failed();
        return nullptr;
    }
    // flock belongs to the open file, so a second open in this process is refused too.
    for (int waited = 0; flock(fd.get(), LOCK_EX | LOCK_NB) != 0; waited += 10) {
        if (errno != EWOULDBLOCK || waited >= waitMs) {
            Failed();
            return nullptr;
        }
        usleep(10000);
    }
    return std::make_unique<FlockLock>(fd.release());
}

std::string DesktopTrashFolder() {
    std::string home;
    if (auto x = GetEnv("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') {
        home = *x;
    } else if (auto h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = std::string(h) + "/.local/share";
    } else {
        return {};
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/Trash";
}

std::string DefaultTrashText() { return "%HOME%/Desktop/Twinsweep"; }

std::string UndoScriptSuffix() { return ".sh"; }

// Single quotes keep every byte literal in sh; an embedded quote closes, escapes and reopens.
std::string UndoScriptQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string UndoScriptText(const std::string& original, const std::string& moved) {
    return "#!/bin/sh\n"
           "ORIGINAL=" + UndoScriptQuote(original) + "\n"
           "MOVED_LOC=" + UndoScriptQuote(moved) + "\n"
           "if [ -e \"$ORIGINAL\" ] || [ -L \"$ORIGINAL\" ]; then printf 'Not restored: %s exists\\n' \"$ORIGINAL\" >&2; "
           "exit 1; fi; mv -n -- \"$MOVED_LOC\" \"$ORIGINAL\" && [ ! -e \"$MOVED_LOC\" ]\n";
}

}  // namespace platform
