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
#include <set>
#include <string>

#include "containers/GenList.h"
#include "containers/HashMapList.h"
#include "core/FileItem.h"
#include "core/ReadAhead.h"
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
    GFileMap FileMap;
    std::string TrashFolder;
    // Usable files known to have no copy, counted without a group of their own.
    std::int32_t UngroupedFiles = 0;

    void SetTrashFolder(const std::string& text);
    // Empties the queue, then queues path.
    void StartFolder(const std::string& path);
    // Queues an existing folder that was not queued before (same device and
    // inode: a second way into it, or a link loop, is not queued again).
    bool QueueFolder(const std::string& path);
    std::int32_t CountFiles() const;
    std::int32_t CountDuplicates() const;
    // Removes and destroys every group of one record.
    void PruneSingles();

    // Files are recorded once per identity: false when the identity was met before.
    bool MarkFileSeen(const platform::FileIdentity& id);
    // True when a record of that identity was made in this scan.
    bool FileSeen(const platform::FileIdentity& id) const;

private:
    std::set<platform::FileIdentity> seenFolders_;
    std::set<platform::FileIdentity> seenFiles_;
};

class FLThread {
public:
    // A worker reporting through sync.  Started at once unless createSuspended.
    FLThread(bool createSuspended, SyncTarget& sync);
    virtual ~FLThread();
    FLThread(const FLThread&) = delete;
    FLThread& operator=(const FLThread&) = delete;

    std::string StatusText;
    std::int32_t Progress = 0;
    std::function<void(const std::string&)> OnStatus;
    std::function<void(std::int32_t)> OnProgress;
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

    // Blocks until every worker that destroys itself has done so.
    static void WaitForReleasedWorkers();

protected:
    // The thread body.
    virtual void Execute();
    // Creates the operating-system thread running body; false on failure.
    virtual bool SpawnThread(std::function<void()> body);

    using FileVisitor = std::function<void(const std::string& path, const platform::FolderEntry& entry)>;
    void ScanAll();
    // Lists one folder (through prefetch when given): queues its sub-folders
    // and hands each file to onFile.
    void ScanFolder(const std::string& folder, const FileVisitor& onFile, FolderPrefetch* prefetch = nullptr);
    // Reads, groups and reports one file.
    void ProcessFile(const std::string& path);
    void ScanListed();
    void ProcessListed(const ListedTree& tree, ReadAhead& ahead, std::size_t index);
    // The folder followed by one separator.
    static std::string FolderPrefix(const std::string& folder);
    // Files a usable record under its digest and reports it.
    void AddRecord(std::unique_ptr<WFileItem> record, std::string& text);
    void SetStatus(const std::string& text);
    void SetProgress(std::int32_t value);

    SyncTarget& sync_;

private:
    void Run();
    std::atomic<bool> terminated_{false};
    bool started_ = false;
};
