// Operating-system services used by the engine: file system, moves, the
// system trash, environment, clock and SHA-1.  One implementation per
// platform is chosen by the build; nothing above this layer talks to the
// operating system directly.
//
// Paths are byte strings as the file system gives them (UTF-8 on Windows,
// arbitrary bytes on POSIX).  Every call is safe to make from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// A local calendar time.  year == 0 means "no date".
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool operator==(const LocalTime&) const = default;
};

// Identity of a file on disk: two paths with the same identity are one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;

    bool operator==(const FileIdentity&) const = default;
    bool operator<(const FileIdentity& o) const {
        return device != o.device ? device < o.device : index < o.index;
    }
};

struct FileInfo {
    std::int64_t size = 0;
    LocalTime modified;
    FileIdentity identity;
    // Last write and last change of the file or its attributes, in nanoseconds
    // since 1970 as the system keeps them; 0 where it keeps none.
    std::int64_t writeStamp = 0;
    std::int64_t changeStamp = 0;
};

enum class EntryKind { File, Folder, Other };

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;  // links followed; Other: FIFO, device, broken link...
    // Size and identity of a File entry (not its time), when the listing could give them cheaply.
    bool hasInfo = false;
    FileInfo info;
};

enum class CreateResult { Created, Exists, Failed };

// What FileSystem::ShareBlocks did.
enum class ShareResult {
    Shared,        // the copy now uses the source's blocks; both files are as they were
    Differs,       // the system compared the files and found different bytes; nothing shared
    NotSupported,  // this file system (or platform) cannot share blocks between these files
    Failed,        // another failure (LastFailure says why)
};

// What FileSystem::ReplaceWithLink did.
enum class LinkResult {
    Linked,           // the path now names the same file as the existing one
    OtherFileSystem,  // the two paths are on different file systems; nothing changed
    NotSupported,     // this file system (or platform) keeps no hard links; nothing changed
    Failed,           // another failure (LastFailure says why); nothing changed
};

// Permissions, owner and times of a file as its system keeps them, so that a
// file written anew can be given them back.
struct FileMeta {
    std::uint32_t mode = 0;        // permission bits (POSIX) or attributes (Windows)
    std::int64_t owner = -1;       // user and group; -1 where the system keeps none
    std::int64_t group = -1;
    std::int64_t accessStamp = 0;  // last access and last write, nanoseconds since 1970
    std::int64_t writeStamp = 0;

    bool operator==(const FileMeta&) const = default;
};

class InputFile;

// A folder kept open so that the files a listing found in it can be opened by
// name, without the folder's path being looked up again for every file.
class FolderHandle {
public:
    virtual ~FolderHandle() = default;
    // As FileSystem::OpenListedFile for the file of that name (one step, no
    // separator; ending with a NUL) in this folder.
    virtual std::unique_ptr<InputFile> OpenListedFile(const char* name, std::int64_t listedSize) = 0;
    // Size, time and identity of the file of that name in this folder (links
    // followed), as FileSystem::Stat would give them.
    virtual bool StatListedFile(const char* name, FileInfo& out) = 0;
};

// One file for FileSystem::ReadListedFiles: opened as OpenListedFile opens it,
// read from offset up to length bytes, closed again (or kept open for a later
// read on the same thread, where the system can).
struct ListedRead {
    static constexpr std::int64_t kFailed = -1;      // why says why
    static constexpr std::int64_t kNotRead = -2;     // a stop came first
    static constexpr std::int64_t kCannotSeek = -3;  // opened, but the file cannot be read from offset
    ListedRead() = default;
    ListedRead(FolderHandle* in, const char* file, std::size_t bytes, char* room, std::int64_t from = 0)
        : folder(in), name(file), length(bytes), buffer(room), offset(from) {}
    FolderHandle* folder = nullptr;  // the file's folder; null: name is the file's path
    const char* name = nullptr;      // in folder (one step), or the path; ending with a NUL
    std::size_t length = 0;          // bytes wanted
    char* buffer = nullptr;          // room for length bytes
    std::int64_t offset = 0;         // where the bytes wanted begin
    // Bytes read (fewer than length only where the file ends first), or kFailed, kNotRead or kCannotSeek.
    std::int64_t got = kNotRead;
    std::string why;
    // In: a file kept open by an earlier read on this thread: read through
    // it, and closed; readThroughKept says whether that worked (else the file
    // was opened by name after all).  Out, where keepOpen is set: the number
    // the file is kept open as once it was read whole as asked, or -1 (not
    // kept); FileSystem::CloseKept closes it where no read takes it.
    std::int64_t kept = -1;
    bool keepOpen = false;
    bool readThroughKept = false;
};

// A file opened read-only.  Opening never blocks (FIFOs and devices are refused).
class InputFile {
public:
    virtual ~InputFile() = default;
    // Bytes read into buf; 0 at end of file; -1 on a read error.
    virtual std::int64_t Read(void* buf, std::size_t n) = 0;
    // Size, modification time and identity of the open file.
    virtual bool Info(FileInfo& out) = 0;
    // Moves the read position to offset bytes from the start; false where that is not possible.
    virtual bool Seek(std::int64_t /*offset*/) { return false; }
};

// Why a file is not read as it was listed or opened: it ended before the
// bytes it was known to hold, or grew or shrank while it was read.
inline constexpr const char* kChangedWhileRead = "changed while it was read";

// Reads n bytes into buf from the file's read position, going on after short
// reads.  The count read: n, or fewer where the file ended first; -1 on a read
// error.  why (when given) says why fewer than n came: kChangedWhileRead
// where the file ended, else the system's words.  Every reader of file
// content goes through here.
std::int64_t ReadFully(InputFile& file, void* buf, std::size_t n, std::string* why = nullptr);

enum class Comparison : std::uint8_t { Same, Different, Unreadable, Stopped };
// Bytes compared at a time by CompareFiles, from each file.
inline constexpr std::size_t kCompareChunk = 256 * 1024;
// Whether two open files hold the same bytes from their read positions on:
// the next size bytes of each, or with size < 0 everything up to the end of
// both.  Different where either ends before size, or before the other;
// Unreadable on a read error.  stopRequested (when given) is asked before
// every chunk; bytesRead (when given) grows by the bytes read from both.
Comparison CompareFiles(InputFile& a, InputFile& b, std::int64_t size, const std::function<bool()>& stopRequested = {},
                        std::int64_t* bytesRead = nullptr);

// The file-system services.  Tests replace the active instance (SetFileSystem)
// with one that injects failures; production code uses Fs().
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // A regular file (links followed).
    virtual bool FileExists(const std::string& path) = 0;
    // A folder (links followed).
    virtual bool FolderExists(const std::string& path) = 0;
    // Creates one folder level; false when it could not be created.
    virtual bool CreateFolder(const std::string& path) = 0;
    // Size, local last-write time and identity of the file or folder at path (links followed).
    virtual bool Stat(const std::string& path, FileInfo& out) = 0;
    // Opens a regular file for reading; null when it cannot be opened.
    virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
    // Opens a path that a listing has just reported as a regular file of
    // listedSize bytes, without looking at it first and without blocking.  The
    // caller compares Info with what the listing saw (identity, size) before it
    // trusts what it read.
    virtual std::unique_ptr<InputFile> OpenListedFile(const std::string& path, std::int64_t listedSize) {
        (void)listedSize;
        return OpenRead(path);
    }
    // Keeps a folder (its path ending with the separator) open for opening its
    // files by name.  Null when it cannot be opened or the process may not hold
    // more folders open; the caller then opens the files by their paths.  The
    // default handle opens folder + name through this object's OpenListedFile.
    virtual std::unique_ptr<FolderHandle> OpenFolder(const std::string& folder);
    // Entries of a folder in the order the file system gives them, without "." and "..".
    // false when the folder cannot be enumerated.
    virtual bool ListFolder(const std::string& folder, std::vector<FolderEntry>& out) = 0;
    // Reads listed files (see ListedRead), one file after another
    // through OpenListedFile or the file's folder handle.  stopRequested (when
    // given) is asked before each file; once it says yes the rest stay
    // kNotRead.  A file whose opening or reading throws is kFailed, with the
    // exception's text as why.  The native implementation may hand many files to the system
    // at once, which saves most of the cost of asking it file by file.
    virtual void ReadListedFiles(std::span<ListedRead> reads, const std::function<bool()>& stopRequested = {});
    // Closes files that ReadListedFiles kept open on this thread.  The default
    // keeps none (it reads every file by name).
    virtual void CloseKept(std::span<const std::int64_t> /*kept*/) {}
    // Moves a file; never replaces an existing target; may cross file systems.
    // On failure the source is where it was and no partial target remains.
    virtual bool MoveFile(const std::string& from, const std::string& to) = 0;
    // Hands a file to the desktop's trash, from which the user can restore it.
    // inTrash (when given) receives where the file now is in the trash, or
    // empty where the system does not say.
    virtual bool MoveToSystemTrash(const std::string& path, std::string* inTrash = nullptr) = 0;
    // Moves a file that MoveToSystemTrash put at inTrash back to original,
    // never replacing anything there, and removes what the trash kept about
    // it.  Refused when the trash's own record of the file names another
    // original place.  Fails where the system offers no way back.
    virtual bool RestoreFromSystemTrash(const std::string& inTrash, const std::string& original);
    // True when path is a symbolic link; pointsTo receives its text as written.
    virtual bool ReadLink(const std::string& path, std::string& pointsTo);
    // The path with every link along it resolved; empty when that cannot be
    // done (a dangling link, a missing folder).
    virtual std::string RealPath(const std::string& path);
    // Replaces the file's content atomically (temporary file, flush, rename over).
    virtual bool ReplaceFile(const std::string& path, const std::string& content) = 0;
    // Creates a new file holding content; never opens or replaces anything that
    // is already at path (a link included).  executable sets the execute bits
    // where they exist.  A file that could not be written completely is removed.
    virtual CreateResult CreateNewFile(const std::string& path, const std::string& content, bool executable) = 0;
    // Appends content to the file (created when missing) and flushes it to disk
    // before returning.  On failure the file keeps its former length.
    virtual bool AppendFile(const std::string& path, const std::string& content) = 0;
    // Removes a file (not a folder).
    virtual bool RemoveFile(const std::string& path) = 0;
    // Lets copy use the disk blocks of source where the file system keeps
    // copy-on-write extents, so that the blocks copy held alone are freed.
    // The system compares the bytes itself and refuses where they differ.
    // Both files keep their paths, bytes, identity and times; where a later
    // part of the files differs, the parts before it may stay shared (they
    // were equal).  On NotSupported and Failed, LastFailure says why.
    virtual ShareResult ShareBlocks(const std::string& source, const std::string& copy) = 0;
    // Permissions, owner and times of the regular file at path (links followed).
    virtual bool ReadMeta(const std::string& path, FileMeta& out);
    // Makes path (a regular file, not a link) a second name of the file at
    // existing: a hard link is made under a temporary name in path's folder
    // (ReplacementPath), renamed over path, and the folder flushed to disk.
    // At every instant path names either its own file or the linked one; on
    // any failure path is as it was and the temporary name is gone.
    virtual LinkResult ReplaceWithLink(const std::string& existing, const std::string& path);
    // Makes path a file of its own again (after ReplaceWithLink): its bytes are
    // copied to a partial file in its folder, which gets meta's permissions,
    // owner (where the system allows it) and times, is flushed, renamed over
    // path, and the folder flushed.  On failure path is as it was.
    virtual bool ReplaceWithCopy(const std::string& path, const FileMeta& meta);
    // Why the calling thread's last failed call of this object (or read of one
    // of its files) failed, as the system words it ("Permission denied");
    // "unknown error" when it cannot say.  Ask right after the failure.
    virtual std::string LastErrorText();
};

// The real implementation for this platform.
FileSystem& NativeFileSystem();

// Programs that hand files to the desktop's trash call this once at start.
// Where the system has no call of its own for it (POSIX), it installs the
// implementation of a library (link twinsweep_desktoptrash); until then
// MoveToSystemTrash fails.  Elsewhere it does nothing.
void EnableDesktopTrash();
// How many cores this process may run on: on Linux those its CPU affinity
// allows (taskset, a container's CPU set), where the count of cores the
// system has would start more threads than can run at once.  Elsewhere the
// system's count.  At least 1.
unsigned UsableCores();
// Lets the process hold as many files open at once as the system allows it
// (POSIX: the soft limit is raised to the hard one, and the process's table of
// open files is grown for them at once), so that a scan can keep more folders
// open.  Programs call it once at start, before any thread is started;
// elsewhere it does nothing.
void RaiseOpenFileLimit();
// Lets every thread allocate from one heap where the allocator would give
// threads heaps of their own: memory one thread frees is then reused by the
// others, so a program whose threads hand their allocations on peaks lower.
// Call once at start, before any thread is started.
void ShareOneHeap();
// Where glibc's allocator is used, starts this program again, once, with
// the allocator's settings: each thread's cache holds up to 128 freed blocks
// of a size (glibc keeps 7; where one thread frees what others allocate, the
// rest go through the shared heap's lock), and with largePages, where the
// kernel backs memory with huge pages only when asked (transparent huge pages
// in "madvise" mode), the allocator asks for them: each first touch of a 4 KiB
// page costs a fault, and on virtual machines a fault can cost 15 us (a view
// laying out half a million rows touches 22 MB anew).  In the program started
// again, and where it does not start it again (another system, GLIBC_TUNABLES
// already naming every setting, a start through the dynamic loader by hand,
// exec failing), it returns, with GLIBC_TUNABLES as the caller had it so that
// programs this one starts see the caller's.  Call first in main, before any
// thread is started; argv as main got it.  Elsewhere it does nothing.
void TuneAllocator(char** argv, bool largePages);
// Hands memory that was freed back to the system where the allocator keeps
// it for reuse (free pages of other threads' heaps).  Takes a few
// milliseconds on a large heap: call it now and then, not per allocation.
void ReleaseFreeMemory();
// The instance in use (the native one unless a test replaced it).
FileSystem& Fs();
// Replaces the instance in use; nullptr restores the native one.  Returns the previous one.
FileSystem* SetFileSystem(FileSystem* fs);

// Forwards every call to another instance; tests derive from it and override
// only the calls whose failure they want to show.
class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& target = NativeFileSystem()) : target_(target) {}
    bool FileExists(const std::string& p) override { return target_.FileExists(p); }
    bool FolderExists(const std::string& p) override { return target_.FolderExists(p); }
    bool CreateFolder(const std::string& p) override { return target_.CreateFolder(p); }
    bool Stat(const std::string& p, FileInfo& o) override { return target_.Stat(p, o); }
    std::unique_ptr<InputFile> OpenRead(const std::string& p) override { return target_.OpenRead(p); }
    bool ListFolder(const std::string& f, std::vector<FolderEntry>& o) override { return target_.ListFolder(f, o); }
    bool MoveFile(const std::string& a, const std::string& b) override { return target_.MoveFile(a, b); }
    bool MoveToSystemTrash(const std::string& p, std::string* inTrash = nullptr) override {
        return target_.MoveToSystemTrash(p, inTrash);
    }
    bool RestoreFromSystemTrash(const std::string& t, const std::string& o) override {
        return target_.RestoreFromSystemTrash(t, o);
    }
    bool ReadLink(const std::string& p, std::string& to) override { return target_.ReadLink(p, to); }
    std::string RealPath(const std::string& p) override { return target_.RealPath(p); }
    bool ReplaceFile(const std::string& p, const std::string& c) override { return target_.ReplaceFile(p, c); }
    CreateResult CreateNewFile(const std::string& p, const std::string& c, bool x) override {
        return target_.CreateNewFile(p, c, x);
    }
    bool AppendFile(const std::string& p, const std::string& c) override { return target_.AppendFile(p, c); }
    bool RemoveFile(const std::string& p) override { return target_.RemoveFile(p); }
    ShareResult ShareBlocks(const std::string& s, const std::string& c) override { return target_.ShareBlocks(s, c); }
    bool ReadMeta(const std::string& p, FileMeta& o) override { return target_.ReadMeta(p, o); }
    LinkResult ReplaceWithLink(const std::string& e, const std::string& p) override { return target_.ReplaceWithLink(e, p); }
    bool ReplaceWithCopy(const std::string& p, const FileMeta& m) override { return target_.ReplaceWithCopy(p, m); }
    std::string LastErrorText() override { return target_.LastErrorText(); }
    // OpenListedFile, OpenFolder and ReadListedFiles are left to the base class
    // on purpose: they open through this object's OpenRead, so a test that
    // overrides OpenRead covers every way in.

protected:
    FileSystem& target_;
};

// Installs a file system for the lifetime of the object.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs) : previous_(SetFileSystem(&fs)) {}
    ~ScopedFileSystem() { SetFileSystem(previous_); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// Why the last file-system call of this thread failed, in words ("No space
// left on device"); empty when it was not said.  Implementations (fakes in
// tests too) set it where a caller shows the reason to the user.
std::string LastFailure();
void SetLastFailure(std::string text);

// An exclusive lock on a file, held until the object is destroyed; released
// by the system when the process ends, however it ends.
class FileLock {
public:
    virtual ~FileLock() = default;
};
// Takes the lock of the file at path (created when missing), waiting up to
// waitMs milliseconds for another holder to let go; null when it could not be
// taken (LastFailure says why).  Two objects of one process exclude each
// other as two processes do.
std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs);

// A path that names the same place whatever the working folder is.
bool IsFullPath(const std::string& path);

// Where a copy across file systems to target is written until it is
// complete: a name in target's folder that only this program uses.
std::string PartialCopyPath(const std::string& target);

// The temporary name in target's folder under which ReplaceWithLink makes
// its link before it renames it over target; only this program uses it.
std::string ReplacementPath(const std::string& target);

// What ClearPartialCopy found at a partial copy's path.
enum class PartialCopy {
    None,        // nothing (or something that is no partial copy of ours)
    Removed,     // a copy that no process writes any more, removed now
    InProgress,  // a copy that a running process is writing (left alone)
};
// Removes the partial copy at path (a PartialCopyPath) unless a live process
// is still writing it.
PartialCopy ClearPartialCopy(const std::string& path);

// Environment variable by name: an exact-case match first, else the first
// variable whose name matches ignoring ASCII case.
std::optional<std::string> GetEnv(const std::string& name);

// Local wall-clock time, to the millisecond.
LocalTime Now();

// The local time of a write stamp (FileInfo::writeStamp): the FileInfo::modified
// a look at the file would have given with that stamp.
LocalTime LocalTimeOfStamp(std::int64_t writeStamp);

// Nanoseconds since 1970 by the system's clock (the clock of file times).
std::int64_t StampNow();

// How long the system may keep a file's changed pages in memory before it
// writes them out, in nanoseconds, by its settings (read through Fs()); -1
// when it does not say.  Until they are written, further writes to such
// pages through a shared mapping change neither the file's last-write nor its
// last-change time.
std::int64_t DirtyPageWriteBackNs();

// The folder for per-user data the program can rebuild at any time (the
// program keeps its own folder inside it), or empty when it cannot be
// determined.  Creates nothing.
std::string CacheHome();

// The folder that holds per-user application data (the program keeps its
// own folder inside it), or empty when it cannot be determined.
std::string DataHome();

// The folder of the desktop's own trash where it is a folder under the data
// home (freedesktop.org: DataHome()/Trash), else empty.  Creates nothing.
std::string DesktopTrashFolder();

// Default text of the trash-folder setting, with its environment reference unexpanded.
std::string DefaultTrashText();

// Undo scripts: file-name suffix and content of a script that moves `moved` back to `original`.
std::string UndoScriptSuffix();
// A path quoted for the script's interpreter so that no character in it can run anything.
std::string UndoScriptQuote(const std::string& path);
std::string UndoScriptText(const std::string& original, const std::string& moved);

// SHA-1 (FIPS 180-1).
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void Update(const void* data, std::size_t n);
    // The 20-byte digest; false (out untouched) where none could be computed.
    // The object is reset afterwards.
    bool Digest(std::array<unsigned char, 20>& out);
    // The digest as 40 lowercase hexadecimal digits (empty where none could be computed).
    std::string HexDigest();
    // Takes over other's state, as if this object had been given the same bytes.
    void CopyFrom(const Sha1& other);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The SHA-1 of each of count messages (lengths[k] bytes at data[k]), as Sha1
// gives them, into out[k]; known[k] false where none could be had.  Where
// the processor has SHA instructions, several are worked at once, which takes
// a core less time than one after the other.
void Sha1OfEach(const unsigned char* const* data, const std::size_t* lengths, std::size_t count,
                std::array<unsigned char, 20>* out, bool* known);

// Frees what the digest library keeps for the calling thread.  A thread that
// nobody joins calls it after its last Sha1, so that nothing of it is left
// over when the program ends right after the thread said it was done.
void ReleaseThreadDigestState();

}  // namespace platform
