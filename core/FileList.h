// A scan: the session (WFileList) that owns the folder queue and the
// duplicate map, and the worker thread (FLThread) that fills them.
//
// Threads: the worker runs Execute on its own thread.  Its only contacts with
// the window are its events, each delivered through SyncTarget::Synchronize,
// which runs the call on the GUI thread and returns once it has returned.
// The session belongs to the worker from Start until the finish event
// (OnTerminate) and to its owner before and after.  Running is the one value
// both threads touch meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "containers/BlockList.h"
#include "containers/GenList.h"
#include "containers/HashMapList.h"
#include "core/FileItem.h"
#include "core/Matcher.h"
#include "core/ScanOptions.h"
#include "platform/Platform.h"

// Runs a call on the GUI thread and waits until it has returned.
class SyncTarget {
public:
    virtual ~SyncTarget() = default;
    virtual void Synchronize(const std::function<void()>& call) = 0;
    // Delivers a status or progress value and waits until it has been taken.
    // A receiver whose handlers only store the value, safely from any thread,
    // may run the call right here; by default it is a Synchronize.
    virtual void Publish(const std::function<void()>& call) { Synchronize(call); }
};

class FolderPrefetch;

class WFileList {
public:
    WFileList();
    virtual ~WFileList() = default;
    WFileList(const WFileList&) = delete;
    WFileList& operator=(const WFileList&) = delete;

    GStringList FolderQueue;
    // Digest -> group.  Files with one digest but different bytes are in
    // different groups under the same key, in the order their first file was met.
    GFileMap FileMap;
    // What the next scan does; set before Start or StartFolder.
    ScanOptions Options;
    // What the last scan found out besides its groups; read after the finish event.
    ScanResult Result;

    void AddSkipped(const std::string& path, const std::string& why, bool folder) { Result.AddSkipped(path, why, folder); }
    // ScanResult::SkippedText for the folders of Options.
    std::string SkippedText() const;

    // Sets Options.trashFolder; a trash folder inside the scanned tree is never entered.
    void SetTrashFolder(const std::string& text);
    // Empties the queue, then queues path (also when it is a folder that
    // QueueFolder would leave out).  The desktop's trash is never entered.
    // The other options (exclusions, limits, roles) apply as they are set.
    void StartFolder(const std::string& path);
    // Empties the queue and the result, then queues every folder of Options,
    // the first to be scanned first.  A folder that does not exist or is not
    // a folder is named in Result.skipped; one inside another listed folder, or
    // reached twice, is scanned once.  False (Result.failure says why) when
    // the options cannot be used or no folder could be queued: nothing is queued then.
    bool Start();
    // Queues an existing folder that was not queued before (same device and
    // inode: a second way into it, or a link loop, is not queued again) and is
    // not one of the folders left out (the trash folders).
    bool QueueFolder(const std::string& path);
    // The folder StartFolder was given (with Start: the first listed folder).
    const std::string& InputFolder() const { return inputFolder_; }
    std::int32_t CountFiles() const;
    std::int32_t CountDuplicates() const;
    // Removes and destroys every group of one record, and every group made
    // only of files under reference folders (counted in Result).
    void PruneSingles();

    // Files are recorded once per identity: false when the identity was met before.
    bool MarkFileSeen(const platform::FileIdentity& id);
    // True when a record of that identity was made in this scan.
    bool FileSeen(const platform::FileIdentity& id) const;

    // Where a queued folder lies: how long the path of the listed folder it was
    // found under is (with its separator), and whether that is a reference folder.
    struct FolderPlace {
        std::size_t rootLength = 0;
        bool reference = false;
    };
    // The next folder of the queue and its place; false when the queue is empty.
    bool PopFolder(std::string& folder, FolderPlace& place);
    // Queues a sub-folder of a folder at parent's place, as QueueFolder does.
    bool QueueFolder(const std::string& path, const FolderPlace& parent);
    // The exclusions of Options as set by the last Start or StartFolder.
    const ExclusionPatterns& Exclusions() const { return exclusions_; }

private:
    // Leaves the existing folder at path out of every later walk.
    void ExcludeFolder(const std::string& path);
    bool AddFolder(const std::string& path, bool honourExclusions, const FolderPlace& place);
    // Empties queue, result and what was seen; reads the exclusions.
    bool Reset();

    std::set<platform::FileIdentity> seenFolders_;
    std::set<platform::FileIdentity> seenFiles_;
    std::vector<platform::FileIdentity> excluded_;
    std::string inputFolder_;
    ExclusionPatterns exclusions_;
    // Places of queued folders, kept only when a place can matter (exclusions or reference folders).
    bool trackPlaces_ = false;
    std::unordered_map<std::string, FolderPlace> places_;
};

class FLThread {
public:
    // A worker reporting through sync.  Started at once unless createSuspended.
    FLThread(bool createSuspended, SyncTarget& sync);
    virtual ~FLThread();
    FLThread(const FLThread&) = delete;
    FLThread& operator=(const FLThread&) = delete;

    // The last status text; a file's texts are only formed when OnStatus is set.
    std::string StatusText;
    std::int32_t Progress = 0;
    std::function<void(const std::string&)> OnStatus;
    std::function<void(std::int32_t)> OnProgress;
    // How far the whole scan is, a few times a second: files listed so far, or
    // files and bytes done of all listed ("Reading 12,345 of 98,765 files,
    // 1.2 of 5.6 GB").  Delivered like the status (Publish).
    std::string ActivityText;
    std::function<void(const std::string&)> OnActivity;
    // What the scan has met so far, readable from any thread while it runs:
    // files whose reading began, and files that joined a group already begun.
    std::atomic<std::int64_t> FilesMet{0};
    std::atomic<std::int64_t> DuplicatesMet{0};
    // The finish event, run on the GUI thread after Execute has returned.
    std::function<void()> OnTerminate;
    WFileList* Session = nullptr;
    bool ScanSubDirs = true;
    std::atomic<bool> Running{true};
    // When set, the worker destroys itself after its finish event has been handled.
    bool FreeOnTerminate = true;
    // Walk first, then read only what can tell copies apart, ahead on other
    // threads; events, groups and counts are those of reading every file in turn.
    bool ReadAheadFiles = true;

    // Starts a suspended worker; false when the thread cannot be started (nothing
    // runs then, no event is fired, and the caller still owns the object).
    bool Start();
    // Asks a running worker to end its walk.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Stop or Terminate was asked for: nothing more is read or decided.  The
    // file in progress is left out; what was decided before stays.
    bool StopRequested() const { return terminated_.load(std::memory_order_relaxed) || !Running.load(std::memory_order_relaxed); }

    // Blocks until every worker that destroys itself has done so and every
    // worker's thread has ended.
    static void WaitForReleasedWorkers();

protected:
    // The thread body.
    virtual void Execute();
    // Creates the operating-system thread running body; false on failure.
    virtual bool SpawnThread(std::function<void()> body);

    // A file of a listed folder: the folder's path with its final separator, and the entry.
    using FileVisitor = std::function<void(const std::string& prefix, const platform::FolderEntry& entry)>;
    void ScanAll();
    void Walk();
    // Lists one folder (through prefetch when given): queues its sub-folders
    // and hands each file to onFile.
    // The options leave out excluded folders and files, hidden folders and
    // files outside the size limits (counted in the session's result).
    void ScanFolder(const std::string& folder, const WFileList::FolderPlace& place, const FileVisitor& onFile,
                    FolderPrefetch* prefetch = nullptr);
    // Reads, groups and reports one file (reference: under a reference folder).
    void ProcessFile(const std::string& path, bool reference = false);
    void ScanListed();
    // Lists the tree, then reads and groups its files (with cache, when given).
    void ReadListed(ListedTree& tree, DigestCache* cache);
    void ProcessListed(const ListedTree& tree, Matcher& matcher, std::size_t index);
    // Makes the records of the files that joined a group (pending_), in order,
    // and puts them into their groups; the listing's names and folders go once the records hold them.
    void RecordPending(ListedTree& tree);
    // The folder followed by one separator.
    static std::string FolderPrefix(const std::string& folder);
    // Files a usable record in group (null: a new group under its digest) and
    // reports it; returns the group.
    GFileItemList* AddRecord(std::unique_ptr<WFileItem> record, std::string& text, GFileItemList* group);
    // The group whose files hold the same bytes as the record (null: none);
    // false when stopped while comparing.
    bool FindGroupByContent(const WFileItem& record, GFileItemList*& group);
    void SetStatus(const std::string& text);
    void SetProgress(std::int32_t value);
    // Whether the next activity text is due (never without OnActivity).
    bool ActivityDue();
    // Hands text to OnActivity.
    void ReportActivity(const std::string& text);

    SyncTarget& sync_;

private:
    void Run();
    std::atomic<bool> terminated_{false};
    bool started_ = false;
    std::chrono::steady_clock::time_point nextActivity_{};
    std::int64_t filesDone_ = 0;
    std::int64_t bytesDone_ = 0;
    // Content number of the matcher -> the group of those bytes: its number
    // in the order the groups were begun, plus one (0: none yet).  The matcher
    // counts its contents from 1, so they index a vector; a number beyond the
    // count of files (which the matcher never gives) is kept in a map.
    std::vector<std::uint32_t> contentGroups_;
    std::unordered_map<std::uint64_t, std::uint32_t> farContentGroups_;
    std::uint32_t groupsBegun_ = 0;
    // The group of the content number (files: the count of listed files),
    // and whether it was begun now.
    std::pair<std::uint32_t, bool> GroupOfContent(std::uint64_t content, std::size_t files);
    // A file of the listing that joins a group.  Its record is made once every
    // file was read and the listing's per-file part is freed: a record takes
    // many times the memory of this.
    struct PendingRecord {
        std::int64_t size = 0;
        platform::FileIdentity identity;
        std::uint32_t folder = 0;
        std::uint32_t nameOffset = 0;
        std::uint32_t group = 0;  // number of its group
        CompactTime modified;
    };
    // In blocks of their own: kept apart from what the matcher allocates and
    // frees meanwhile, they leave its pages free to go back to the system.
    BlockList<PendingRecord, 1024> pending_;
    // Files of one content have one digest: it is kept once per group, as its
    // 20 bytes.  The text of a file whose digest differs from its group's is
    // kept under the file's number in pending_.
    BlockList<Sha1Bytes, 2048> groupDigests_;
    std::unordered_map<std::uint64_t, std::string> fileTexts_;
    // Keeps the digest of the file about to join pending_ (in group, begun now or not).
    void PendDigest(std::uint32_t group, bool begun, const Sha1Bytes& sha);
    // Per folder of the listing: under a reference folder.
    std::vector<bool> folderReference_;
};
