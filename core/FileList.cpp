#include "core/FileList.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/FileItem.h"
#include "core/FolderPrefetch.h"
#include "core/ReadAhead.h"

namespace {

// Workers whose thread has not yet ended.
std::mutex g_liveMutex;
std::condition_variable g_liveChanged;
int g_live = 0;

void ChangeLive(int delta) {
    std::lock_guard lock(g_liveMutex);
    g_live += delta;
    g_liveChanged.notify_all();
}

}  // namespace

// ---- WFileList ------------------------------------------------------------

WFileList::WFileList() {
    FileMap.Name = "hash_map";
    FileMap.NullValue = nullptr;
    FolderQueue.Name = "path_queue";
    FolderQueue.NullValue = std::string();
}

void WFileList::SetTrashFolder(const std::string& text) {
    TrashFolder = text;
    if (text.empty() || text == kRecycleBinMarker) return;
    const std::string expanded = ExpandEnvVars(text);
    // A relative path would be created inside whatever the working folder is.
    if (!platform::IsFullPath(expanded)) return;
    if (!platform::Fs().FolderExists(expanded) && MakeFolders(expanded)) TrashFolder = expanded;
}

void WFileList::StartFolder(const std::string& path) {
    while (!FolderQueue.IsEmpty()) FolderQueue.Pop();
    seenFolders_.clear();
    seenFiles_.clear();
    UngroupedFiles = 0;
    QueueFolder(path);
}

bool WFileList::QueueFolder(const std::string& path) {
    platform::FileInfo info;
    auto& fs = platform::Fs();
    if (!fs.FolderExists(path) || !fs.Stat(path, info)) return false;
    if (!seenFolders_.insert(info.identity).second) return false;
    return FolderQueue.AddValue(path);
}

bool WFileList::MarkFileSeen(const platform::FileIdentity& id) { return seenFiles_.insert(id).second; }

bool WFileList::FileSeen(const platform::FileIdentity& id) const { return seenFiles_.count(id) != 0; }

std::int32_t WFileList::CountFiles() const {
    std::int32_t n = UngroupedFiles;
    for (auto e = FileMap.GetEnumerator(); e.MoveNext();) n += e.Current()->Count;
    return n;
}

std::int32_t WFileList::CountDuplicates() const {
    std::int32_t n = 0;
    for (auto e = FileMap.GetEnumerator(); e.MoveNext();) {
        if (e.Current()->Count > 1) n += e.Current()->Count - 1;
    }
    return n;
}

void WFileList::PruneSingles() {
    UngroupedFiles = 0;  // each of them is a group of one
    for (auto* node = FileMap.FirstNode(); node != nullptr;) {
        auto* next = node->Next;
        if (node->Data->Count == 1) {
            auto detached = FileMap.UnlinkNode(node);
            delete detached->Data;
        }
        node = next;
    }
}

// ---- FLThread -------------------------------------------------------------

FLThread::FLThread(bool createSuspended, SyncTarget& sync) : sync_(sync) {
    if (!createSuspended) Start();
}

FLThread::~FLThread() = default;

bool FLThread::Start() {
    if (started_) return false;
    started_ = true;
    ChangeLive(+1);
    if (SpawnThread([this] { Run(); })) return true;
    ChangeLive(-1);
    return false;
}

bool FLThread::SpawnThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void FLThread::WaitForReleasedWorkers() {
    std::unique_lock lock(g_liveMutex);
    g_liveChanged.wait(lock, [] { return g_live == 0; });
}

void FLThread::Run() {
    Execute();
    // FreeOnTerminate is read on the GUI thread, inside the hand-off: once it has
    // returned, an owner that keeps the worker may destroy it at any moment.
    bool release = false;
    sync_.Synchronize([this, &release] {
        if (OnTerminate) OnTerminate();
        release = FreeOnTerminate;
    });
    if (release) delete this;
    platform::ReleaseThreadDigestState();
    ChangeLive(-1);
}

void FLThread::Execute() {
    StatusText = "Searching for files...";
    if (OnStatus) sync_.Publish([this] { OnStatus(StatusText); });
    ScanAll();
    Session->PruneSingles();
    Running = false;
}

void FLThread::ScanAll() {
    if (ReadAheadFiles) {
        ScanListed();
    } else {
        while (!Terminated() && Running) {
            const std::string folder = Session->FolderQueue.Pop();
            if (folder.empty()) break;
            ScanFolder(folder, [this](const std::string& path, const platform::FolderEntry&) { ProcessFile(path); });
        }
    }
    SetStatus("Found " + std::to_string(Session->CountFiles()) + " files with " +
              std::to_string(Session->CountDuplicates()) + " duplicate(s)");
}

void FLThread::ScanListed() {
    // The walk first, in the same order, then the files in that order while
    // the read-ahead reads what they need on other threads.
    ListedTree tree;
    {
        FolderPrefetch prefetch;
        while (!Terminated() && Running) {
            const std::string folder = Session->FolderQueue.Pop();
            if (folder.empty()) break;
            const auto folderIndex = static_cast<std::uint32_t>(tree.folders.size());
            tree.folders.push_back(FolderPrefix(folder));
            ScanFolder(
                folder,
                [&tree, folderIndex](const std::string& path, const platform::FolderEntry& entry) {
                    platform::FileInfo info;
                    const bool statOk = entry.hasInfo ? (info = entry.info, true) : platform::Fs().Stat(path, info);
                    tree.Add(entry.name, folderIndex, statOk, info);
                },
                &prefetch);
        }
    }
    if (tree.files.empty() || Terminated() || !Running) return;
    ReadAhead ahead(tree);
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
        if (Terminated() || !Running) break;
        ProcessListed(tree, ahead, i);
    }
}

std::string FLThread::FolderPrefix(const std::string& folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != platform::kNativeSeparator) prefix.push_back(platform::kNativeSeparator);
    return prefix;
}

void FLThread::ScanFolder(const std::string& folder, const FileVisitor& onFile, FolderPrefetch* prefetch) {
    const std::string prefix = FolderPrefix(folder);
    std::vector<platform::FolderEntry> entries;
    if (!(prefetch != nullptr ? prefetch->Take(prefix, entries) : platform::Fs().ListFolder(prefix, entries))) return;
    for (const auto& entry : entries) {
        if (Terminated() || !Running) break;
        switch (entry.kind) {
            case platform::EntryKind::Folder:
                if (ScanSubDirs && entry.name.front() != '.' && Session->QueueFolder(prefix + entry.name) && prefetch) {
                    prefetch->Request(FolderPrefix(prefix + entry.name));
                }
                break;
            case platform::EntryKind::File: onFile(prefix + entry.name, entry); break;
            case platform::EntryKind::Other: break;  // FIFOs, devices, broken links: not files
        }
    }
}

void FLThread::ProcessFile(const std::string& path) {
    SetProgress(0);
    std::string text = path + " - creating hash";
    SetStatus(text);
    SetProgress(30);
    // A second path to a file already recorded (hard link, link to a file) is not a
    // copy of it: it is not read again and gets no record.
    platform::FileInfo info;
    std::unique_ptr<WFileItem> record;
    if (!platform::Fs().Stat(path, info) || !Session->FileSeen(info.identity)) {
        record = std::make_unique<WFileItem>(path, Session->TrashFolder);
    }
    SetProgress(80);
    // The identity read from the open file decides, in case the path changed since Stat.
    if (record && record->Valid && Session->MarkFileSeen(record->Identity)) AddRecord(std::move(record), text);
    SetProgress(100);
}

void FLThread::ProcessListed(const ListedTree& tree, ReadAhead& ahead, std::size_t index) {
    const ListedTree::File& file = tree.files[index];
    const std::string path = tree.PathOf(index);
    SetProgress(0);
    std::string text = path + " - creating hash";
    SetStatus(text);
    SetProgress(30);
    // Only a file that the listing reached by more than one path needs remembering.
    const bool shared = ahead.SharesIdentity(index);
    auto outcome = ReadAhead::Outcome::Unreadable;
    std::unique_ptr<ReadAhead::Digest> digest;
    if (!shared || !Session->FileSeen(file.identity)) outcome = ahead.Take(index, &digest);
    SetProgress(80);
    if (outcome == ReadAhead::Outcome::Hashed) {
        auto record = std::make_unique<WFileItem>(path, Session->TrashFolder, digest->info, digest->hash);
        if (record->Valid && (!shared || Session->MarkFileSeen(record->Identity))) AddRecord(std::move(record), text);
    } else if (outcome == ReadAhead::Outcome::Unique && (!shared || Session->MarkFileSeen(file.identity))) {
        // A usable file that has no copy: counted, with the events a usable file
        // gives, and never grouped (its group of one would be dropped at the end).
        SetProgress(80);
        ++Session->UngroupedFiles;
        SetProgress(90);
        SetStatus(text);
    }
    SetProgress(100);
}

void FLThread::AddRecord(std::unique_ptr<WFileItem> record, std::string& text) {
    SetProgress(80);
    const std::string key = record->Hash;
    GFileItemList* group;
    if (Session->FileMap.Contains(key)) {
        group = Session->FileMap.ValueOf(key);
        text = "====> DUPLICATE FOUND!";
    } else {
        group = new GFileItemList();
        group->NullValue = nullptr;
        Session->FileMap.AddKeyValue(key, group);
    }
    const std::string timeKey = record->ModifiedText;
    group->AddKeyValue(timeKey, record.release());
    SetProgress(90);
    SetStatus(text);
}

void FLThread::SetStatus(const std::string& text) {
    if (text == StatusText) return;
    StatusText = text;
    if (OnStatus) sync_.Publish([this] { OnStatus(StatusText); });
}

void FLThread::SetProgress(std::int32_t value) {
    Progress = value;
    if (OnProgress) sync_.Publish([this] { OnProgress(Progress); });
}
