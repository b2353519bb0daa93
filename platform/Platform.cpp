#include "platform/Platform.h"

#include <atomic>
#include <exception>

namespace platform {

namespace {
std::atomic<FileSystem*> g_override{nullptr};
}  // namespace

FileSystem& Fs() {
    FileSystem* fs = g_override.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : NativeFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fs) { return g_override.exchange(fs, std::memory_order_acq_rel); }

namespace {
thread_local std::string t_lastError;
}  // namespace

std::string LastFailure() { return t_lastError; }
void SetLastFailure(std::string text) { t_lastError = std::move(text); }

bool FileSystem::RestoreFromSystemTrash(const std::string&, const std::string&) {
    SetLastFailure("this system offers no way to take a file back from its trash");
    return false;
}

bool FileSystem::ReadLink(const std::string&, std::string& pointsTo) {
    pointsTo.clear();
    return false;
}

std::string FileSystem::RealPath(const std::string& path) { return path; }

std::string FileSystem::LastErrorText() {
    std::string text = LastFailure();
    return text.empty() ? "unknown error" : text;
}

namespace {

// Opens the files of a folder by their full paths.
class PathFolderHandle final : public FolderHandle {
public:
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
    std::size_t got = 0;
    std::int64_t n = 1;
    while (file && got < r.length && (n = file->Read(r.buffer + got, r.length - got)) > 0) got += static_cast<std::size_t>(n);
    if (!file || n < 0) {
        r.got = ListedRead::kFailed;
        r.why = fs.LastErrorText();
        return;
    }
    r.got = static_cast<std::int64_t>(got);
}

}  // namespace

void FileSystem::ReadListedFiles(std::span<ListedRead> reads, const std::function<bool()>& stopRequested) {
    for (ListedRead& r : reads) {
        if (stopRequested && stopRequested()) return;
        r.why.clear();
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

std::string PartialCopyPath(const std::string& target) {
    const auto cut = target.find_last_of(kNativeSeparator == '/' ? "/" : "\\/");
    const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    // A fixed-length name from the target's digest fits wherever the target's own name fits.
    Sha1 sha;
    sha.Update(target.data(), target.size());
    return folder + ".twinsweep-" + sha.HexDigest().substr(0, 16) + ".part";
}

}  // namespace platform
