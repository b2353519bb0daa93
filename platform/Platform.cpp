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

}  // namespace platform
