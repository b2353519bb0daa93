#include "core/FileList.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/FileItem.h"
#include "core/FolderPrefetch.h"
#include "core/Matcher.h"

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

constexpr auto kActivityInterval = std::chrono::milliseconds(200);
// Files processed between two hand-backs of freed memory.
constexpr std::size_t kReleaseEvery = 1 << 16;

// 12345678 -> "12,345,678"
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0 && i >= lead) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// done and total in the unit that suits total: "1.2 of 5.6 GB"; without total: "1.2 GB".
std::string BytesText(std::int64_t done, std::int64_t total) {
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    const std::int64_t scale = total >= 0 ? total : done;
    double unit = 1024.0;
    std::size_t u = 0;
    while (u + 1 < std::size(kUnits) && static_cast<double>(scale) >= unit * 1024.0) {
        unit *= 1024.0;
        ++u;
    }
    char buf[64];
    if (total >= 0) {
        std::snprintf(buf, sizeof buf, "%.1f of %.1f %s", static_cast<double>(done) / unit, static_cast<double>(total) / unit, kUnits[u]);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f %s", static_cast<double>(done) / unit, kUnits[u]);
    }
    return buf;
}

std::string Counted(std::int32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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
    // Files moved out earlier are not copies to be found again.
    ExcludeFolder(expanded);
}

void WFileList::ExcludeFolder(const std::string& path) {
    platform::FileInfo info;
    auto& fs = platform::Fs();
    if (!path.empty() && fs.FolderExists(path) && fs.Stat(path, info)) excluded_.push_back(info.identity);
}

void WFileList::StartFolder(const std::string& path) {
    while (!FolderQueue.IsEmpty()) FolderQueue.Pop();
    seenFolders_.clear();
    seenFiles_.clear();
    UngroupedFiles = 0;
    ListedFolders.clear();
    Skipped.clear();
    ScanFailure.clear();
    inputFolder_ = path;
    ExcludeFolder(platform::DesktopTrashFolder());
    // The folder the user chose is scanned, even when it is a trash folder itself.
    AddFolder(path, false);
}

bool WFileList::QueueFolder(const std::string& path) { return AddFolder(path, true); }

bool WFileList::AddFolder(const std::string& path, bool honourExclusions) {
    platform::FileInfo info;
    auto& fs = platform::Fs();
    if (!fs.FolderExists(path) || !fs.Stat(path, info)) return false;
    if (honourExclusions && std::find(excluded_.begin(), excluded_.end(), info.identity) != excluded_.end()) return false;
    if (!seenFolders_.insert(info.identity).second) return false;
    return FolderQueue.AddValue(path);
}

void WFileList::AddSkipped(const std::string& path, const std::string& why, bool folder) {
    Skipped.push_back({path, why.empty() ? std::string("unknown error") : why, folder});
}

std::int32_t WFileList::SkippedFolders() const {
    return static_cast<std::int32_t>(std::count_if(Skipped.begin(), Skipped.end(), [](const SkippedPath& s) { return s.folder; }));
}

std::int32_t WFileList::SkippedFiles() const { return static_cast<std::int32_t>(Skipped.size()) - SkippedFolders(); }

std::string WFileList::SkippedText() const {
    std::string text;
    if (!Skipped.empty() && Skipped.front().folder && Skipped.front().path == inputFolder_) {
        // Nothing below it was reached.
        text = "The input folder " + inputFolder_ + " could not be read: " + Skipped.front().why;
    } else {
        const std::int32_t folders = SkippedFolders(), files = SkippedFiles();
        if (folders > 0) text = Counted(folders, "folder", "folders");
        if (folders > 0 && files > 0) text += " and ";
        if (files > 0) text += Counted(files, "file", "files");
        if (!text.empty()) text += " could not be read";
    }
    if (!ScanFailure.empty()) {
        if (!text.empty()) text += "\n";
        text += "The scan ended early: " + ScanFailure;
    }
    return text;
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
    filesDone_ = bytesDone_ = 0;
    contentGroups_.clear();
    groupsBegun_ = 0;
    pending_.clear();
    pendingHashes_.clear();
    groupHashes_.clear();
    nextActivity_ = std::chrono::steady_clock::now() + kActivityInterval;
    // Whatever goes wrong, the scan ends as after a Stop: with what was decided.
    try {
        Walk();
    } catch (const std::exception& e) {
        Session->ScanFailure = e.what();
    } catch (...) {
        Session->ScanFailure = "unknown error";
    }
    contentGroups_.clear();
    SetStatus("Found " + std::to_string(Session->CountFiles()) + " files with " +
              std::to_string(Session->CountDuplicates()) + " duplicate(s)");
}

void FLThread::Walk() {
    if (ReadAheadFiles) {
        ScanListed();
        return;
    }
    while (!StopRequested()) {
        const std::string folder = Session->FolderQueue.Pop();
        if (folder.empty()) break;
        ScanFolder(folder, [this](const std::string& prefix, const platform::FolderEntry& entry) { ProcessFile(prefix + entry.name); });
    }
}

void FLThread::ScanListed() {
    // The walk first, in the same order, then the files in that order while
    // the matcher reads what they need on other threads.
    ListedTree tree;
    // Opened before the walk: what was kept is trusted for files changed well before it.
    std::unique_ptr<DigestCache> cache;
    if (!Session->DigestCacheFile.empty() && DigestCache::Available()) {
        cache = DigestCache::Open(Session->DigestCacheFile, platform::StampNow(), Session->DigestCacheOptions);
        tree.keepStamps = cache->Usable();
    }
    ReadListed(tree, cache.get());
    if (cache) {
        cache->Finish();
        Session->DigestCacheNote = cache->Note();
    }
}

void FLThread::ReadListed(ListedTree& tree, DigestCache* cache) {
    std::int64_t totalBytes = 0;
    {
        FolderPrefetch prefetch;
        while (!StopRequested()) {
            const std::string folder = Session->FolderQueue.Pop();
            if (folder.empty()) break;
            const auto folderIndex = static_cast<std::uint32_t>(tree.folders.size());
            tree.folders.push_back(FolderPrefix(folder));
            ScanFolder(
                folder,
                [&tree, &totalBytes, folderIndex](const std::string& prefix, const platform::FolderEntry& entry) {
                    platform::FileInfo info;
                    const bool statOk = entry.hasInfo ? (info = entry.info, true) : platform::Fs().Stat(prefix + entry.name, info);
                    tree.Add(entry.name, folderIndex, statOk, info);
                    if (statOk) totalBytes += info.size;
                },
                &prefetch);
            if (ActivityDue()) ReportActivity("Listing folders: " + Grouped(static_cast<std::int64_t>(tree.files.size())) + " files so far");
        }
    }
    // A Stop during the walk leaves the listed files unread.
    if (tree.files.empty() || StopRequested()) return;
    const std::string ofFiles = " of " + Grouped(static_cast<std::int64_t>(tree.files.size())) + " files, ";
    std::exception_ptr failure;
    try {
        Matcher matcher(tree, 0, [this] { return StopRequested(); }, cache);
        for (std::size_t i = 0; i < tree.files.size(); ++i) {
            if (StopRequested()) break;
            ProcessListed(tree, matcher, i);
            // What the matcher handed over was freed here, but is kept by the heaps of its threads.
            if ((i + 1) % kReleaseEvery == 0) platform::ReleaseFreeMemory();
            if (ActivityDue()) ReportActivity("Reading " + Grouped(filesDone_) + ofFiles + BytesText(bytesDone_, totalBytes));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The files that joined a group keep their records also when the reading ended early.
    std::deque<ListedTree::File>().swap(tree.files);
    std::deque<ListedTree::Stamps>().swap(tree.stamps);
    // The records take the place of what was freed; what is left over goes back to the system.
    RecordPending(tree);
    platform::ReleaseFreeMemory();
    if (failure) std::rethrow_exception(failure);
}

void FLThread::RecordPending(const ListedTree& tree) {
    std::vector<std::unique_ptr<GFileItemList>> groups(groupsBegun_);
    while (!pending_.empty()) {
        const PendingRecord& p = pending_.front();
        platform::FileInfo info;
        info.size = p.size;
        info.identity = p.identity;
        info.modified = p.modified;
        auto record = std::make_unique<WFileItem>(tree.PathAt(p.folder, p.nameOffset), Session->TrashFolder, info,
                                                  pendingHashes_[p.hash]);
        std::unique_ptr<GFileItemList>& group = groups[p.group];
        if (!group) {
            group = std::make_unique<GFileItemList>();
            group->NullValue = nullptr;
        }
        const std::string timeKey = record->ModifiedText;
        group->AddKeyValue(timeKey, record.release());
        pending_.pop_front();
    }
    // Into the map in its own order (digest, then the order met), so that each
    // insertion ends where the one before did.  Another group may have the same
    // digest (other bytes): the map keeps both.
    std::vector<std::uint32_t> order;
    order.reserve(groups.size());
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        if (groups[g]) order.push_back(g);
    }
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const std::string& ha = pendingHashes_[groupHashes_[a]];
        const std::string& hb = pendingHashes_[groupHashes_[b]];
        return ha != hb ? ha < hb : a < b;
    });
    for (std::uint32_t g : order) Session->FileMap.AddKeyValue(pendingHashes_[groupHashes_[g]], groups[g].release());
    std::vector<std::string>().swap(pendingHashes_);
    std::vector<std::uint32_t>().swap(groupHashes_);
    contentGroups_.clear();
    groupsBegun_ = 0;
}

std::string FLThread::FolderPrefix(const std::string& folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != platform::kNativeSeparator) prefix.push_back(platform::kNativeSeparator);
    return prefix;
}

void FLThread::ScanFolder(const std::string& folder, const FileVisitor& onFile, FolderPrefetch* prefetch) {
    const std::string prefix = FolderPrefix(folder);
    // One entry per folder, as the listing numbers them.
    Session->ListedFolders.push_back({prefix});
    std::vector<platform::FolderEntry> entries;
    std::string why;
    if (!(prefetch != nullptr ? prefetch->Take(prefix, entries, &why) : ListFolderOrSayWhy(prefix, entries, &why))) {
        Session->AddSkipped(folder, why, true);
        return;
    }
    for (const auto& entry : entries) {
        if (StopRequested()) break;
        switch (entry.kind) {
            case platform::EntryKind::Folder:
                if (ScanSubDirs && entry.name.front() != '.' && Session->QueueFolder(prefix + entry.name) && prefetch) {
                    prefetch->Request(FolderPrefix(prefix + entry.name));
                }
                break;
            case platform::EntryKind::File: onFile(prefix, entry); break;
            case platform::EntryKind::Other: break;  // FIFOs, devices, broken links: not files
        }
    }
}

void FLThread::ProcessFile(const std::string& path) {
    SetProgress(0);
    std::string text = path + " - creating hash";
    SetStatus(text);
    SetProgress(30);
    if (StopRequested()) return;  // the file in progress when Stop came is left out
    // A second path to a file already recorded (hard link, link to a file) is not a
    // copy of it: it is not read again and gets no record.
    platform::FileInfo info;
    std::unique_ptr<WFileItem> record;
    if (!platform::Fs().Stat(path, info) || !Session->FileSeen(info.identity)) {
        std::string hash, why;
        platform::FileInfo read;
        ReadResult result = ReadResult::Failed;
        try {
            result = HashFileUnlessStopped(path, [this] { return StopRequested(); }, hash, read, why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        switch (result) {
            case ReadResult::Stopped: return;
            case ReadResult::Failed: Session->AddSkipped(path, why, false); break;
            case ReadResult::Done: record = std::make_unique<WFileItem>(path, Session->TrashFolder, read, hash); break;
        }
    }
    ++filesDone_;
    bytesDone_ += record ? record->Size : 0;
    if (ActivityDue()) ReportActivity("Read " + Grouped(filesDone_) + " files, " + BytesText(bytesDone_, -1) + " so far");
    SetProgress(80);
    // The identity read from the open file decides, in case the path changed since Stat.
    if (record && record->Valid && Session->MarkFileSeen(record->Identity)) {
        GFileItemList* group = nullptr;
        if (!FindGroupByContent(*record, group)) return;
        Session->ListedFolders.back().files++;
        Session->ListedFolders.back().bytes += record->Size;
        AddRecord(std::move(record), text, group);
    }
    SetProgress(100);
}

bool FLThread::FindGroupByContent(const WFileItem& record, GFileItemList*& group) {
    group = nullptr;
    auto& fs = platform::Fs();
    const std::string& key = record.Hash;
    // Groups of one digest are next to each other in the map.
    for (auto* node = Session->FileMap.FindNode(key); node != nullptr && node->Key == key; node = node->Next) {
        const WFileItem* member = node->Data->ValueAt(0);
        if (member == nullptr || member->Size != record.Size) continue;
        auto a = fs.OpenRead(record.FilePath);
        auto b = fs.OpenRead(member->FilePath);
        if (!a || !b) continue;
        switch (platform::CompareFiles(*a, *b, record.Size, [this] { return StopRequested(); })) {
            case platform::Comparison::Stopped: return false;
            case platform::Comparison::Same: group = node->Data; return true;
            case platform::Comparison::Different:
            case platform::Comparison::Unreadable: break;
        }
    }
    return true;
}

void FLThread::ProcessListed(const ListedTree& tree, Matcher& matcher, std::size_t index) {
    const ListedTree::File& file = tree.files[index];
    // A file's status texts are only formed for a receiver: most files get no record.
    const bool tell = static_cast<bool>(OnStatus);
    std::string text;
    if (tell) text = tree.PathOf(index) + " - creating hash";
    SetProgress(0);
    if (tell) SetStatus(text);
    SetProgress(30);
    if (StopRequested()) return;  // the file in progress when Stop came is left out
    // Only a file that the listing reached by more than one path needs remembering.
    const bool shared = matcher.SharesIdentity(index);
    auto outcome = Matcher::Outcome::Unreadable;
    std::unique_ptr<Matcher::Digest> digest;
    const bool take = !shared || !Session->FileSeen(file.identity);
    if (take) {
        outcome = matcher.Take(index, &digest);
        if (outcome == Matcher::Outcome::Pending) return;  // stopped before it was known
    }
    ++filesDone_;
    bytesDone_ += file.statOk() ? file.size : 0;
    SetProgress(80);
    if (outcome == Matcher::Outcome::Hashed) {
        // Usable as a record (WFileItem::Valid): read, not empty.
        const bool valid = !digest->hash.empty() && digest->info.size != 0;
        if (valid && (!shared || Session->MarkFileSeen(digest->info.identity))) {
            // The events of AddRecord, now; the record itself comes at the end (RecordPending).
            const auto [known, begun] = contentGroups_.try_emplace(digest->content, groupsBegun_);
            if (begun) ++groupsBegun_;
            SetProgress(80);
            if (!begun) text = "====> DUPLICATE FOUND!";
            PendingRecord p;
            p.folder = file.folder;
            p.nameOffset = file.nameOffset;
            p.group = known->second;
            // Files of one content have one digest: its text is kept once per group
            // (and once more for a file where it would differ).
            if (begun) groupHashes_.push_back(static_cast<std::uint32_t>(pendingHashes_.size()));
            p.hash = groupHashes_[p.group];
            if (begun || pendingHashes_[p.hash] != digest->hash) {
                p.hash = static_cast<std::uint32_t>(pendingHashes_.size());
                pendingHashes_.push_back(digest->hash);
            }
            p.size = digest->info.size;
            p.identity = digest->info.identity;
            p.modified = digest->info.modified;
            pending_.push_back(p);
            Session->ListedFolders[file.folder].files++;
            Session->ListedFolders[file.folder].bytes += p.size;
            SetProgress(90);
            if (tell) SetStatus(text);
        }
    } else if (outcome == Matcher::Outcome::Unique && (!shared || Session->MarkFileSeen(file.identity))) {
        // A usable file that has no copy: counted, with the events a usable file
        // gives, and never grouped (its group of one would be dropped at the end).
        SetProgress(80);
        ++Session->UngroupedFiles;
        Session->ListedFolders[file.folder].files++;
        Session->ListedFolders[file.folder].bytes += file.size;
        SetProgress(90);
        if (tell) SetStatus(text);
    } else if (outcome == Matcher::Outcome::Unreadable && take && !(file.statOk() && file.size == 0)) {
        const std::string path = tree.PathOf(index);
        std::string why = digest ? digest->why : std::string();
        platform::FileInfo info;
        if (why.empty() && !platform::Fs().Stat(path, info)) why = platform::Fs().LastErrorText();
        Session->AddSkipped(path, why, false);
    }
    SetProgress(100);
}

GFileItemList* FLThread::AddRecord(std::unique_ptr<WFileItem> record, std::string& text, GFileItemList* group) {
    SetProgress(80);
    if (group != nullptr) {
        text = "====> DUPLICATE FOUND!";
    } else {
        // Another group may have this digest already (other bytes): the map keeps both.
        group = new GFileItemList();
        group->NullValue = nullptr;
        Session->FileMap.AddKeyValue(record->Hash, group);
    }
    const std::string timeKey = record->ModifiedText;
    group->AddKeyValue(timeKey, record.release());
    SetProgress(90);
    if (OnStatus) SetStatus(text);
    return group;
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

bool FLThread::ActivityDue() {
    if (!OnActivity) return false;
    return std::chrono::steady_clock::now() >= nextActivity_;
}

void FLThread::ReportActivity(const std::string& text) {
    if (!OnActivity) return;
    nextActivity_ = std::chrono::steady_clock::now() + kActivityInterval;
    ActivityText = text;
    sync_.Publish([this] { OnActivity(ActivityText); });
}
