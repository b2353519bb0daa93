/*
 * Holds the parts of the platform layer that need no system calls of their own: the choice of the
 * active file system, fallback answers for optional services, and the shared read, compare and
 * naming routines. Callers reach the file system through Fs(), which looks the instance up anew on
 * each call. Failure reasons travel beside the return values in a per-thread text that
 * LastErrorText reads back. Both listed reads and comparisons go through ReadFully, so a short
 * read is not mistaken for the end of a file.
 */
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

namespace platform {

namespace {
// Null stands for the native instance. The pointer is not owned: whoever installs an instance
// keeps it alive while any thread may still use a reference got from Fs().
std::atomic<FileSystem*> g_override{nullptr};
}  // namespace

FileSystem& Fs() {
    FileSystem* fs = g_override.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : NativeFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fs) { return g_override.exchange(fs, std::memory_order_acq_rel); }

namespace {
// Per thread, so one thread's failure cannot overwrite the reason another is about to show.
// Nothing here clears it on success, so it means something only right after a failure.
thread_local std::string t_lastError;
}  // namespace

std::string LastFailure() { return t_lastError; }
void SetLastFailure(std::string text) { t_lastError = std::move(text); }

bool FileSystem::RestoreFromSystemTrash(const std::string&, const std::string&) {
    SetLastFailure("this system offers no way to take a file back from its trash");
    return false;
}

// Clears pointsTo so that a caller reusing the string does not see an earlier link's text.
bool FileSystem::ReadLink(const std::string&, std::string& pointsTo) {
    pointsTo.clear();
    return false;
}

std::string FileSystem::RealPath(const std::string& path) { return path; }

bool FileSystem::ReadMeta(const std::string&, FileMeta&) {
    SetLastFailure("this system does not say a file's permissions and times");
    return false;
}

LinkResult FileSystem::ReplaceWithLink(const std::string&, const std::string&) {
    SetLastFailure("this system keeps no hard links");
    return LinkResult::NotSupported;
}

bool FileSystem::ReplaceWithCopy(const std::string&, const FileMeta&) {
    SetLastFailure("this system cannot copy a file in place");
    return false;
}

std::string FileSystem::LastErrorText() {
    std::string text = LastFailure();
    return text.empty() ? "unknown error" : text;
}

namespace {

// Opens the files of a folder by their full paths.
class PathFolderHandle final : public FolderHandle {
public:
    // Keeps a reference to fs, so the handle must not outlive it. Names are appended to folder as
    // they are, which is why folder has to end with its separator.
    PathFolderHandle(FileSystem& fs, std::string folder) : fs_(fs), folder_(std::move(folder)) {}
    std::unique_ptr<InputFile> OpenListedFile(const char* name, std::int64_t listedSize) override {
        return fs_.OpenListedFile(folder_ + name, listedSize);
    }
    bool StatListedFile(const char* name, FileInfo& out) override { return fs_.Stat(folder_ + name, out); }

private:
    FileSystem& fs_;
    std::string folder_;
};

}  // namespace

std::unique_ptr<FolderHandle> FileSystem::OpenFolder(const std::string& folder) {
    return std::make_unique<PathFolderHandle>(*this, folder);
}

namespace {

// Reads one listed file for ReadListedFiles.
void ReadListed(FileSystem& fs, ListedRead& r) {
    const auto hint = static_cast<std::int64_t>(r.length);
    const auto file = r.folder != nullptr ? r.folder->OpenListedFile(r.name, hint) : fs.OpenListedFile(r.name, hint);
    // Seeks only for a nonzero offset: InputFile::Seek refuses by default, and such files can
    // still be read from their start.
    if (file && r.offset != 0 && !file->Seek(r.offset)) {
        r.got = ListedRead::kCannotSeek;
        return;
    }
    r.got = file ? ReadFully(*file, r.buffer, r.length) : -1;
    if (r.got < 0) {
        r.got = ListedRead::kFailed;
        r.why = fs.LastErrorText();
    }
}

}  // namespace

void FileSystem::ReadListedFiles(std::span<ListedRead> reads, const std::function<bool()>& stopRequested) {
    for (ListedRead& r : reads) {
        if (stopRequested && stopRequested()) return;
        r.why.clear();
        // Opened by name, and closed again.
        r.kept = -1;
        r.readThroughKept = false;
        // What throws fails that one file.
        try {
            ReadListed(*this, r);
        } catch (const std::exception& e) {
            r.got = ListedRead::kFailed;
            r.why = e.what();
        } catch (...) {
            r.got = ListedRead::kFailed;
            r.why = "unknown error";
        }
    }
}

// Asking for 10 bytes and receiving 4, 4 and then 0 returns 8 and sets why to kChangedWhileRead.
// After a read error the result is -1 even if earlier bytes already reached buf. When all n bytes
// come, why is left untouched.
std::int64_t ReadFully(InputFile& file, void* buf, std::size_t n, std::string* why) {
    auto* bytes = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const std::int64_t r = file.Read(bytes + got, n - got);
        if (r < 0) {
            if (why != nullptr) *why = Fs().LastErrorText();
            return -1;
        }
        if (r == 0) {
            if (why != nullptr) *why = kChangedWhileRead;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

Comparison CompareFiles(InputFile& a, InputFile& b, std::int64_t size, const std::function<bool()>& stopRequested,
                        std::int64_t* bytesRead) {
    const bool toTheEnd = size < 0;
    // The lower bound of 1 only matters for size 0, where the loop does not run and the result is
    // Same. A size of 600 KiB is compared as 256, 256 and 88 KiB.
    const std::size_t chunk = toTheEnd ? kCompareChunk : static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kCompareChunk));
    // Kept per thread and only ever grown, so comparing many files does not allocate buffers each
    // time.
    thread_local std::vector<char> bufA, bufB;
    if (bufA.size() < chunk) bufA.resize(chunk);
    if (bufB.size() < chunk) bufB.resize(chunk);
    for (std::int64_t offset = 0; toTheEnd || offset < size;) {
        if (stopRequested && stopRequested()) return Comparison::Stopped;
        const auto n = toTheEnd ? chunk : static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), size - offset));
        const std::int64_t ra = ReadFully(a, bufA.data(), n);
        if (ra < 0) return Comparison::Unreadable;
        // A file that ends before the bytes asked for cannot hold them.
        if (!toTheEnd && static_cast<std::size_t>(ra) < n) return Comparison::Different;
        const std::int64_t rb = ReadFully(b, bufB.data(), n);
        if (rb < 0) return Comparison::Unreadable;
        if (rb != ra) return Comparison::Different;
        if (bytesRead != nullptr) *bytesRead += ra + rb;
        // Reached only when comparing to the end: with a given size, n is at least 1 and a shorter
        // read has already returned Different.
        if (ra == 0) return Comparison::Same;  // both at their ends
        if (std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(ra)) != 0) return Comparison::Different;
        offset += ra;
    }
    return Comparison::Same;
}

std::string Sha1::HexDigest() {
    std::array<unsigned char, 20> md;
    if (!Digest(md)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * md.size());
    for (unsigned char b : md) {
        // High half first, so the byte 0xAF becomes "af".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string PartialCopyPath(const std::string& target) {
    const auto cut = target.find_last_of(kNativeSeparator == '/' ? "/" : "\\/");
    const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    // A fixed-length name from the target's digest fits wherever the target's own name fits.
    Sha1 sha;
    sha.Update(target.data(), target.size());
    // The digest covers the whole target path, so the same target text gives the same name each
    // time, and a leftover partial copy can be found again. The name is always 32 characters long.
    return folder + ".twinsweep-" + sha.HexDigest().substr(0, 16) + ".part";
}

std::string ReplacementPath(const std::string& target) {
    const std::string partial = PartialCopyPath(target);
    // Cuts the four letters "part" and keeps the dot, so the name ends in ".link". The 4 must
    // change together with the suffix in PartialCopyPath.
    return partial.substr(0, partial.size() - 4) + "link";
}

}  // namespace platform
