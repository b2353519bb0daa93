/*
 * Puts the conditions a test needs in place: folders, files, environment variables, limits, child
 * processes and mounted file systems. The scoped classes make their change in the constructor and
 * undo it in the destructor, so overlapping ScopedEnv or ScopedFileSizeLimit objects must end in
 * reverse order of creation. File helpers take UTF-8 paths and convert them through Native or Wide
 * on Windows. LoopSync carries a worker's calls through a queue under a mutex to the thread that
 * pumps it, while the worker waits. Some setup errors throw, others are recorded as gtest failures
 * and let the caller go on.
 */
#include "tests/TestUtil.h"

#ifdef _WIN32
#include "platform/win32/WinApi.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

namespace {
// Every test program may hand files to the desktop's trash, as the window does.
[[maybe_unused]] const bool kDesktopTrash = (platform::EnableDesktopTrash(), true);
}  // namespace

namespace {

// Paths are UTF-8 on Windows; std::filesystem would read a narrow path in the ANSI code page.
fs::path Native(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(path.begin(), path.end()));
#else
    return fs::path(path);
#endif
}

#ifdef _WIN32
std::wstring Wide(const std::string& s) {
    auto w = platform::win32::Utf8ToWide(s);
    if (!w) throw std::runtime_error("not UTF-8: " + s);
    return *w;
}
#endif

}  // namespace

std::string NativePath(std::string text) {
    if constexpr (platform::kNativeSeparator != '/') std::replace(text.begin(), text.end(), '/', platform::kNativeSeparator);
    return text;
}

#ifdef _WIN32
TempDir::TempDir() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // GetTempPathW gives 0 on failure and the size it needs when the buffer is too short, so n is
    // a usable length only between these two cases.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::wstring base(buf, n);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates test programs running at once, the counter separates objects
        // within one program, and the tick count avoids folders left by an earlier process with
        // the same id.
        const std::wstring dir = base + L"\\twinsweep-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
        if (CreateDirectoryW(dir.c_str(), nullptr)) {
            path_ = platform::win32::WideToUtf8(dir).value();
            return;
        }
        // Only a name already taken is worth another try; another error would come back with the
        // next name too.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}
#else
TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a mutable
    // string, which then holds the final path.
    std::string tmpl = (fs::temp_directory_path() / "twinsweep-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}
#endif

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that removal cannot fail on a test's permission changes.
    for (auto it = fs::recursive_directory_iterator(Native(path_), fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Deleting an entry needs rights on the folder that holds it, so only folders are changed.
        // This happens before the increment, which then can open the folder. is_directory follows
        // links, so without the symlink test the permissions of a link's target, perhaps outside
        // the tree, would change.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(Native(path_), ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(Native(path).parent_path());
    std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Native(path), std::ios::binary);
    std::ostringstream ss;
    // A file that is missing and one that is empty both give an empty string; use Exists to tell
    // them apart.
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st{};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
#endif
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Native(folder), ec), end; !ec && it != end; it.increment(ec)) {
#ifdef _WIN32
        const std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
#else
        names.push_back(it->path().filename().string());
#endif
    }
    // An error ends the loop and fails the test without throwing; the names read so far are still
    // returned.
    if (ec) ADD_FAILURE() << "cannot list " << folder;
    std::sort(names.begin(), names.end());
    return names;
}

void SetMTime(const std::string& path, std::int64_t seconds) {
#ifdef _WIN32
    // FILETIME counts 100 ns steps from 1601-01-01.
    const auto ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    // FILETIME takes the 64-bit count as two halves, low first. For example, seconds = 0 gives
    // 116444736000000000 ticks before the split.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be stamped
    // as well as files.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool ok = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, &ft, &ft);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) throw std::runtime_error("SetFileTime failed");
#else
    timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimes(path.c_str(), tv) != 0) throw std::runtime_error("utimes failed");
#endif
}

platform::LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    platform::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

std::int64_t LocalStamp(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies on that date; 0
    // would shift summer times by the saving where it is in force.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

#ifdef _WIN32
// The Windows environment block, which the platform layer reads (the C runtime keeps its own copy).
ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    old_ = platform::GetEnv(name);
    // A null value deletes the variable, which differs from setting it to an empty text. The
    // temporary wide strings live until the call returns.
    SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(Wide(name_).c_str(), old_ ? Wide(*old_).c_str() : nullptr); }
#else
ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. old_ stays empty when the variable was not set, and the destructor then
    // removes it.
    if (const char* v = std::getenv(name.c_str())) old_ = v;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}
#endif

#ifndef _WIN32

// The child's stdout is the write end of a pipe, and the parent reads the other end through *out.
// The caller has to close *out and wait for the returned pid.
int StartKillable(const std::vector<std::string>& args, const std::string& home, std::FILE** out) {
    int fds[2];
    if (args.empty() || pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("ASAN_OPTIONS");
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // While the parent held this end open, a reader of *out would never see end of file after the
    // child's death.
    close(fds[1]);
    *out = fdopen(fds[0], "r");
    return pid;
}
FifoWatchdog::FifoWatchdog(std::vector<std::string> fifos, std::chrono::milliseconds limit)
    : thread_([this, fifos = std::move(fifos), limit] {
          std::unique_lock lock(m_);
          // True means the destructor set stop_ within the limit, so nothing is fed and Fired()
          // stays false.
          if (cv_.wait_for(lock, limit, [this] { return stop_; })) return;
          fired_ = true;
          do {
              for (const auto& fifo : fifos) {
                  // Opening for both reading and writing does not wait for a peer on Linux, and
                  // O_NONBLOCK keeps the write from hanging on a full FIFO. Without O_CREAT a path
                  // that is gone is skipped, not created.
                  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                  if (fd < 0) continue;
                  [[maybe_unused]] const ssize_t n = write(fd, "x", 1);
                  close(fd);
              }
          } while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; }));
      }) {}

FifoWatchdog::~FifoWatchdog() {
    {
        // Setting stop_ under the mutex means the thread cannot miss the wake-up between testing
        // it and going to sleep. The join must follow, as the thread uses this object's members.
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) {
        ADD_FAILURE() << "getrlimit failed";
        return;
    }
    oldSoft_ = old.rlim_cur;
    oldHard_ = old.rlim_max;
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, since a process without privileges
    // could not raise it again in the destructor.
    small.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!set_) ADD_FAILURE() << "setrlimit failed";
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    if (set_) {
        rlimit old{};
        old.rlim_cur = static_cast<rlim_t>(oldSoft_);
        old.rlim_max = static_cast<rlim_t>(oldHard_);
        if (setrlimit(RLIMIT_FSIZE, &old) != 0) ADD_FAILURE() << "the file-size limit could not be restored";
    }
    // SIG_ERR means the constructor never replaced the handler. The limit is restored first, so
    // SIGXFSZ is still ignored while the small limit is in force.
    if (oldHandler_ != SIG_ERR) signal(SIGXFSZ, oldHandler_);
}

namespace {

// Runs a program (found on PATH) with its output going to log; its exit status, or -1.
int RunTool(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier tools, so a failure message shows the whole sequence.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR tries again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Ends in one of three states: mountPoint_ set, skip_ set, or a recorded test failure with both
// empty.
MountedFileSystem::MountedFileSystem(const std::string& type) {
    if (geteuid() != 0) {
        skip_ = "mounting a " + type + " file system needs root";
        return;
    }
    const std::string log = dir_ / "tools.log";
    const std::string point = dir_ / "mnt";
    fs::create_directory(point);
    int status = 0;
    if (type == "tmpfs") {
        status = RunTool({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", point}, log);
    } else {
        if (!Exists("/dev/loop-control") && !Exists("/dev/loop0")) {
            skip_ = "this machine has no loop devices to mount a " + type + " image on";
            return;
        }
        const std::string image = dir_ / "image";
        // Sparse: only what the file system writes takes space.  btrfs wants at least about 110 MiB.
        { std::ofstream create(image); }
        // 256 << 20 is 268435456 bytes. resize_file needs an existing file, hence the empty one
        // made just before.
        fs::resize_file(image, std::uint64_t{256} << 20);
        const std::vector<std::string> mkfs = type == "btrfs" ? std::vector<std::string>{"mkfs.btrfs", "-q", "-f", image}
                                                              : std::vector<std::string>{"mkfs." + type, "-q", "-F", image};
        if (RunTool(mkfs, log) != 0) {
            ADD_FAILURE() << mkfs[0] << " failed (tools/setup.sh installs it): " << ReadFile(log);
            return;
        }
        status = RunTool({"mount", "-o", "loop", image, point}, log);
        // losetup -f only looks for an unused device. If it finds one, the mount failed for
        // another reason and is reported below as a failure, not a skip.
        if (status != 0 && RunTool({"losetup", "-f"}, log) != 0) {
            skip_ = "no free loop device to mount a " + type + " image on";
            return;
        }
    }
    if (status != 0) {
        ADD_FAILURE() << "mounting " << type << " failed: " << ReadFile(log);
        return;
    }
    mountPoint_ = point;
}

MountedFileSystem::~MountedFileSystem() {
    // Set only after a successful mount, so nothing else is unmounted. dir_ is destroyed after
    // this body, when the mount no longer covers its folder.
    if (mountPoint_.empty()) return;
    const std::string log = dir_ / "tools.log";
    // A lazy unmount as the last resort, so that the image can go with the folder.
    if (RunTool({"umount", mountPoint_}, log) != 0 && RunTool({"umount", "-l", mountPoint_}, log) != 0) {
        ADD_FAILURE() << "unmounting " << mountPoint_ << " failed: " << ReadFile(log);
    }
}
#endif

void LoopSync::Synchronize(const std::function<void()>& call) {
    bool done = false;
    std::unique_lock lock(m_);
    // Queues pointers to the caller's argument and local flag. They stay valid because this call
    // does not return before done is set, so calling it on the pumping thread would block that
    // thread.
    queue_.emplace_back(&call, &done);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done; });
}

bool LoopSync::PumpUntil(const std::function<bool()>& finished, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_);
    while (!finished()) {
        // finished is tested again only after a queued call has run, so what it reads should be
        // changed by such a call. The deadline bounds the waiting; a call already queued is run
        // even when it has passed.
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            ADD_FAILURE() << "the worker did not finish within " << timeout.count() << " ms";
            return false;
        }
        auto [call, done] = queue_.front();
        queue_.pop_front();
        // Unlocked during the call, so other workers can queue meanwhile. The flag is set under
        // the lock again, and after that the worker may return and both pointers are dead.
        lock.unlock();
        (*call)();
        lock.lock();
        *done = true;
        cv_.notify_all();
    }
    return true;
}

std::int64_t ScriptedInput::Read(void* buf, std::size_t n) {
    if (pos_ >= failAfter_) {
        if (!why_.empty()) platform::SetLastFailure(why_);
        return -1;
    }
    // With 10 bytes of content, chunk 4 and failAfter 6, reads of 100 give 4, 2, then -1. Without
    // failAfter they give 4, 4, 2, then 0 for the end.
    const std::size_t k = std::min({n, chunk_, content_.size() - pos_, failAfter_ - pos_});
    std::memcpy(buf, content_.data() + pos_, k);
    pos_ += k;
    return static_cast<std::int64_t>(k);
}

bool ScriptedInput::Info(platform::FileInfo& out) {
    // Reports the full size even when failAfter stops the reads earlier.
    out.size = static_cast<std::int64_t>(content_.size());
    return true;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

ListedTree ListFiles(const TempDir& dir, const std::vector<std::string>& names, bool keepStamps) {
    ListedTree tree;
    tree.keepStamps = keepStamps;
    tree.folders.push_back(dir.path() + platform::kNativeSeparator);
    for (const auto& n : names) {
        // A name with a separator is in a folder below, listed once.
        const auto slash = n.rfind(platform::kNativeSeparator);
        std::uint32_t folder = 0;
        if (slash != std::string::npos) {
            const std::string path = tree.folders[0] + n.substr(0, slash + 1);
            // A folder not seen before yields the list's size, which is the index it gets when
            // pushed. For "sub/a.txt" the folder is the root plus "sub/" and the name added is
            // "a.txt".
            folder = static_cast<std::uint32_t>(std::find(tree.folders.begin(), tree.folders.end(), path) - tree.folders.begin());
            if (folder == tree.folders.size()) tree.folders.push_back(path);
        }
        platform::FileInfo info;
        const bool ok = platform::Fs().Stat(tree.folders[0] + n, info);
        // A file whose Stat failed is still added, with ok false, so the listing has one entry for
        // each name given.
        tree.Add(slash == std::string::npos ? n : n.substr(slash + 1), folder, ok, info);
    }
    return tree;
}

}  // namespace testutil

namespace {

// The name of value among names (in the enum's order), or its number.
template <typename Enum, std::size_t N>
void PrintName(Enum value, const char* const (&names)[N], std::ostream* out) {
    const auto n = static_cast<std::size_t>(value);
    // The names must follow the enumerators' order, counted from 0. With three names, 1 prints the
    // second and 5 prints "(value 5)".
    if (n < N) *out << names[n];
    else *out << "(value " << n << ")";
}

}  // namespace

void PrintTo(Matcher::Outcome value, std::ostream* out) {
    PrintName(value, {"Pending", "Unreadable", "Unique", "Hashed"}, out);
}
void PrintTo(CopyCheck value, std::ostream* out) {
    PrintName(value, {"Identical", "SameFile", "Different", "Unreadable"}, out);
}
void PrintTo(ReadResult value, std::ostream* out) { PrintName(value, {"Done", "Failed", "Stopped"}, out); }
namespace platform {
// gtest finds PrintTo through the namespace of the argument's type, so these overloads must be in
// platform.
void PrintTo(EntryKind value, std::ostream* out) { PrintName(value, {"File", "Folder", "Other"}, out); }
void PrintTo(CreateResult value, std::ostream* out) { PrintName(value, {"Created", "Exists", "Failed"}, out); }
void PrintTo(Comparison value, std::ostream* out) { PrintName(value, {"Same", "Different", "Unreadable", "Stopped"}, out); }
}  // namespace platform
