#include "platform/Platform.h"

#include <atomic>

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

private:
    FileSystem& fs_;
    std::string folder_;
};

}  // namespace

std::unique_ptr<FolderHandle> FileSystem::OpenFolder(const std::string& folder) {
    return std::make_unique<PathFolderHandle>(*this, folder);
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
