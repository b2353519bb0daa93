// Helpers shared by the test suites: temporary folder trees, file writing,
// environment overrides and a hand-off that delivers worker events on the
// test's own thread.
#pragma once

#include <chrono>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/FileList.h"
#include "core/Verify.h"

namespace testutil {

// How long a test waits for a scan or another thread before it fails.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Fails appends as a full disk would, with its reason; everything else goes
// to the file system beneath.
class FullDisk : public platform::ForwardingFileSystem {
public:
    bool AppendFile(const std::string&, const std::string&) override {
        platform::SetLastFailure("No space left on device");
        return false;
    }
};

// text with every '/' as the platform's separator ('\\' on Windows): the
// POSIX form of a path or of a text that names one, as this platform shows it.
std::string NativePath(std::string text);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + rel, every '/' as the platform's separator.
    std::string operator/(const std::string& rel) const { return path_ + NativePath("/" + rel); }

private:
    std::string path_;
};

// Writes content to path, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> Names(const std::string& folder);
// Sets the modification time (seconds since the epoch).
void SetMTime(const std::string& path, std::int64_t seconds);
// Seconds since the epoch of a date and time on this machine's clock (local time).
std::int64_t LocalStamp(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
// A local date and time as the platform layer gives it.
platform::LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

#ifndef _WIN32
// Limits the size of the files this process writes (RLIMIT_FSIZE) for the
// lifetime of the object.  SIGXFSZ is ignored meanwhile, so that a write past
// the limit fails (EFBIG) where it would otherwise end the process.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    std::uint64_t oldSoft_ = 0;
    std::uint64_t oldHard_ = 0;
    void (*oldHandler_)(int) = SIG_ERR;
    bool set_ = false;
};

// Starts a program (args[0] its path) with HOME at home and the data home at
// home/data, under the offscreen Qt platform and without ASAN_OPTIONS (a
// child that is killed has nothing to report); stderr is dropped and stdout
// is readable from *out.  Its pid, or -1.
int StartKillable(const std::vector<std::string>& args, const std::string& home, std::FILE** out);

// A fresh file system of one type ("btrfs", "ext4": an image file on a loop
// device; "tmpfs"), mounted on a folder for the lifetime of the object.
// Mounting needs root: where this machine cannot mount one (not root, no
// loop device), SkipReason says why and path() is empty; a tool that fails
// otherwise fails the test.
class MountedFileSystem {
public:
    explicit MountedFileSystem(const std::string& type);
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;
    // The mount point; empty when nothing was mounted.
    const std::string& path() const { return mountPoint_; }
    const std::string& SkipReason() const { return skip_; }

private:
    TempDir dir_;
    std::string mountPoint_;
    std::string skip_;
};

// For tests of code that must never block on a FIFO: once limit has passed,
// feeds every named FIFO (opens it for writing and writes a byte, again every
// 100 ms), which lets an open or read that blocked on it go on, so that such a
// test fails at once rather than at the test runner's time limit.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<std::string> fifos, std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;
    // Whether something blocked until the limit (the FIFOs had to be fed).
    bool Fired() const { return fired_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};
#endif

// Runs the worker's hand-offs on the thread that calls Pump, as a GUI loop would.
class LoopSync : public SyncTarget {
public:
    void Synchronize(const std::function<void()>& call) override;
    // Runs queued calls until done() is true.  When it is still false after
    // timeout, fails the test and returns false.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitLimit);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<const std::function<void()>*, bool*>> queue_;
};

// Serves fixed content in chunks of at most `chunk` bytes (short reads, as a
// pipe or a network file system gives them); once failAfter bytes were
// given, every read fails, saying why (when given) as the platform's last failure.
class ScriptedInput final : public platform::InputFile {
public:
    ScriptedInput(std::string content, std::size_t chunk, std::size_t failAfter = SIZE_MAX, std::string why = {})
        : content_(std::move(content)), chunk_(chunk), failAfter_(failAfter), why_(std::move(why)) {}
    std::int64_t Read(void* buf, std::size_t n) override;
    bool Info(platform::FileInfo& out) override;

private:
    std::string content_;
    std::size_t chunk_;
    std::size_t failAfter_;
    std::string why_;
    std::size_t pos_ = 0;
};

// n pseudo-random bytes from rng.
std::string RandomBytes(std::mt19937& rng, std::size_t n);

// The listing of the named files of one folder (a name may lead into a
// folder below it), as a walk would give it; with the files' stamps when keepStamps.
ListedTree ListFiles(const TempDir& dir, const std::vector<std::string>& names, bool keepStamps = false);

}  // namespace testutil

// Names for the result enums, so that a failed check says "Unique", not "1-byte object <02>".
void PrintTo(Matcher::Outcome value, std::ostream* out);
void PrintTo(CopyCheck value, std::ostream* out);
void PrintTo(ReadResult value, std::ostream* out);
namespace platform {
void PrintTo(EntryKind value, std::ostream* out);
void PrintTo(CreateResult value, std::ostream* out);
void PrintTo(Comparison value, std::ostream* out);
}  // namespace platform
