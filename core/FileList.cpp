#include "core/FileList.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/FileItem.h"
#include "core/FolderPrefetch.h"
#include "core/HelperThreads.h"
#include "core/Matcher.h"
#include "core/RadixSort.h"

namespace {

// Workers that have not yet given up their work.
std::mutex g_liveMutex;
std::condition_variable g_liveChanged;
int g_live = 0;
// The threads of the workers started here, and the ones among them whose
// worker has given up its work and which only have their own exit left.
// Those are joined before the next worker starts and by
// WaitForReleasedWorkers: a program that ends while a thread is still in the
// system's thread exit can hang in it on Windows (seen under Wine in about
// one run in three of a scan of two files).
std::map<std::thread::id, std::thread> g_threads;
std::vector<std::thread::id> g_ending;

// The last thing a worker's thread does before it ends.
void LeaveWork() {
    std::lock_guard lock(g_liveMutex);
    --g_live;
    g_ending.push_back(std::this_thread::get_id());
    g_liveChanged.notify_all();
}

// Joins the threads whose worker has given up its work (all of them when
// every worker has).  Called without the lock held.
void JoinEndingThreads() {
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(g_liveMutex);
        for (const std::thread::id id : g_ending) {
            const auto it = g_threads.find(id);
            if (it == g_threads.end()) continue;  // not a thread of ours
            ending.push_back(std::move(it->second));
            g_threads.erase(it);
        }
        g_ending.clear();
    }
    for (std::thread& t : ending) t.join();
}

constexpr auto kActivityInterval = std::chrono::milliseconds(200);
// Files processed between two hand-backs of freed memory.
constexpr std::size_t kReleaseEvery = 1 << 16;
// The names of the files that get a record are kept in slices of this size while the records are made.
constexpr std::size_t kNameSlice = 1 << 16;
// Records made between two hand-backs of freed memory.
constexpr std::uint64_t kReleaseWhileRecording = 1 << 14;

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

// The length of the folder's path with one separator after it.
std::size_t PrefixLength(const std::string& folder) {
    return folder.size() + (folder.empty() || folder.back() != platform::kNativeSeparator ? 1 : 0);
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
    Options.trashFolder = text;
    if (text.empty() || text == kRecycleBinMarker) return;
    const std::string expanded = ExpandEnvVars(text);
    // A relative path would be created inside whatever the working folder is.
    if (!platform::IsFullPath(expanded)) return;
    if (!platform::Fs().FolderExists(expanded) && MakeFolders(expanded)) Options.trashFolder = expanded;
    // Files moved out earlier are not copies to be found again.
    ExcludeFolder(expanded);
}

void WFileList::ExcludeFolder(const std::string& path) {
    platform::FileInfo info;
    auto& fs = platform::Fs();
    if (!path.empty() && fs.FolderExists(path) && fs.Stat(path, info)) excluded_.push_back(info.identity);
}

bool WFileList::Reset() {
    while (!FolderQueue.IsEmpty()) FolderQueue.Pop();
    seenFolders_.clear();
    seenFiles_.clear();
    places_.clear();
    Result = ScanResult();
    exclusions_ = ExclusionPatterns();
    inputFolder_.clear();
    std::string why;
    for (const std::string& pattern : Options.exclusions) {
        if (!exclusions_.Add(pattern, why)) {
            Result.failure = why;
            return false;
        }
    }
    if (std::string problem = Options.Check(); !problem.empty()) {
        Result.failure = problem;
        return false;
    }
    const bool anyReference = std::any_of(Options.folders.begin(), Options.folders.end(),
                                          [](const ListedFolder& f) { return f.role == FolderRole::Reference; });
    trackPlaces_ = !exclusions_.Empty() || anyReference;
    ExcludeFolder(platform::DesktopTrashFolder());
    return true;
}

void WFileList::StartFolder(const std::string& path) {
    Options.folders = {ListedFolder{path, FolderRole::Normal}};
    if (!Reset()) return;
    inputFolder_ = path;
    // The folder the user chose is scanned, even when it is a trash folder itself.
    AddFolder(path, false, FolderPlace{PrefixLength(path), false});
}

namespace {

// The identities of the folder at path and of every folder above it, as the
// file system links them (so a link in the path leads to where it points).
std::vector<platform::FileIdentity> FoldersAbove(const std::string& path) {
    std::vector<platform::FileIdentity> chain;
    auto& fs = platform::Fs();
    std::string up = path;
    for (int depth = 0; depth < 4096; ++depth) {
        platform::FileInfo info;
        if (!fs.Stat(up, info)) break;
        if (!chain.empty() && chain.back() == info.identity) break;  // the root is its own parent
        chain.push_back(info.identity);
        if (up.empty() || up.back() != platform::kNativeSeparator) up.push_back(platform::kNativeSeparator);
        up += "..";
    }
    return chain;
}

}  // namespace

bool WFileList::Start() {
    if (!Reset()) return false;
    auto& fs = platform::Fs();
    // The listed folders that exist, with their identity chains.
    struct Root {
        std::string path;
        bool reference = false;
        std::vector<platform::FileIdentity> chain;
    };
    std::vector<Root> roots;
    for (const ListedFolder& folder : Options.folders) {
        if (folder.path.empty()) continue;
        platform::FileInfo info;
        if (!fs.FolderExists(folder.path)) {
            const bool exists = fs.Stat(folder.path, info);
            Result.AddSkipped(folder.path, exists ? "not a folder" : fs.LastErrorText(), true);
            continue;
        }
        roots.push_back({folder.path, folder.role == FolderRole::Reference, {}});
        if (trackPlaces_) roots.back().chain = FoldersAbove(folder.path);
    }
    if (roots.empty()) {
        if (Options.folders.empty() || Result.skipped.empty()) {
            Result.failure = "no folder to scan";
        } else if (Result.skipped.size() == 1) {
            const auto& only = Result.skipped.front();
            Result.failure = "the folder " + only.path + " cannot be scanned: " + only.why;
        } else {
            Result.failure = "none of the folders can be scanned";
        }
        return false;
    }
    // A folder inside a reference folder is a reference folder too.
    for (Root& root : roots) {
        for (const Root& other : roots) {
            if (!other.reference || other.chain.empty()) continue;
            if (std::find(root.chain.begin(), root.chain.end(), other.chain.front()) != root.chain.end()) root.reference = true;
        }
    }
    inputFolder_ = roots.front().path;
    // The queue is taken last first: the first folder goes in last.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        AddFolder(it->path, false, FolderPlace{PrefixLength(it->path), it->reference});
    }
    return true;
}

bool WFileList::QueueFolder(const std::string& path) { return AddFolder(path, true, FolderPlace{}); }

bool WFileList::QueueFolder(const std::string& path, const FolderPlace& parent) { return AddFolder(path, true, parent); }

bool WFileList::AddFolder(const std::string& path, bool honourExclusions, const FolderPlace& place) {
    platform::FileInfo info;
    auto& fs = platform::Fs();
    if (!fs.FolderExists(path) || !fs.Stat(path, info)) return false;
    if (honourExclusions && std::find(excluded_.begin(), excluded_.end(), info.identity) != excluded_.end()) return false;
    if (!seenFolders_.insert(info.identity).second) return false;
    if (trackPlaces_) places_[path] = place;
    return FolderQueue.AddValue(path);
}

bool WFileList::PopFolder(std::string& folder, FolderPlace& place) {
    folder = FolderQueue.Pop();
    if (folder.empty()) return false;
    place = FolderPlace{};
    if (trackPlaces_) {
        if (auto it = places_.find(folder); it != places_.end()) {
            place = it->second;
            places_.erase(it);
        }
    }
    return true;
}

std::string WFileList::SkippedText() const { return Result.SkippedText(Options.folders); }

bool WFileList::MarkFileSeen(const platform::FileIdentity& id) { return seenFiles_.insert(id).second; }

bool WFileList::FileSeen(const platform::FileIdentity& id) const { return seenFiles_.count(id) != 0; }

std::int32_t WFileList::CountFiles() const {
    std::int32_t n = Result.ungroupedFiles;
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
    Result.ungroupedFiles = 0;  // each of them is a group of one
    for (auto* node = FileMap.FirstNode(); node != nullptr;) {
        auto* next = node->Next;
        bool drop = node->Data->Count == 1;
        if (!drop && trackPlaces_) {
            // Nothing in it may be proposed or moved: nothing to show.
            drop = true;
            for (auto f = node->Data->GetEnumerator(); drop && f.MoveNext();) drop = f.Current()->Reference;
            if (drop) ++Result.referenceOnlyGroups;
        }
        if (drop) {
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
    JoinEndingThreads();
    {
        std::lock_guard lock(g_liveMutex);
        ++g_live;
    }
    if (SpawnThread([this] { Run(); })) return true;
    std::lock_guard lock(g_liveMutex);
    --g_live;
    g_liveChanged.notify_all();
    return false;
}

bool FLThread::SpawnThread(std::function<void()> body) {
    try {
        // Under the lock, so that the thread is known before it can end.
        std::lock_guard lock(g_liveMutex);
        std::thread thread(std::move(body));
        const std::thread::id id = thread.get_id();
        g_threads.emplace(id, std::move(thread));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void FLThread::WaitForReleasedWorkers() {
    {
        std::unique_lock lock(g_liveMutex);
        g_liveChanged.wait(lock, [] { return g_live == 0; });
    }
    JoinEndingThreads();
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
    LeaveWork();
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
    farContentGroups_.clear();
    groupsBegun_ = 0;
    pending_.clear();
    groupDigests_.clear();
    fileTexts_.clear();
    nextActivity_ = std::chrono::steady_clock::now() + kActivityInterval;
    // Whatever goes wrong, the scan ends as after a Stop: with what was decided.
    try {
        Walk();
    } catch (const std::exception& e) {
        Session->Result.failure = e.what();
    } catch (...) {
        Session->Result.failure = "unknown error";
    }
    contentGroups_.clear();
    Session->Result.files = Session->CountFiles();
    Session->Result.duplicates = Session->CountDuplicates();
    SetStatus("Found " + std::to_string(Session->Result.files) + " files with " + std::to_string(Session->Result.duplicates) +
              " duplicate(s)");
}

void FLThread::Walk() {
    if (ReadAheadFiles) {
        ScanListed();
        return;
    }
    std::string folder;
    WFileList::FolderPlace place;
    while (!StopRequested() && Session->PopFolder(folder, place)) {
        ScanFolder(folder, place, [this, &place](const std::string& prefix, const platform::FolderEntry& entry) {
            ProcessFile(prefix + entry.name, place.reference);
        });
    }
}

void FLThread::ScanListed() {
    // The walk first, in the same order, then the files in that order while
    // the matcher reads what they need on other threads.
    ListedTree tree;
    // Opened before the walk: what was kept is trusted for files changed well before it.
    std::unique_ptr<DigestCache> cache;
    const ScanOptions& options = Session->Options;
    if (!options.digestCacheFile.empty() && DigestCache::Available()) {
        cache = DigestCache::Open(options.digestCacheFile, platform::StampNow(), options.digestCacheOptions);
        tree.keepStamps = cache->Usable();
    }
    ReadListed(tree, cache.get());
    if (cache) {
        cache->Finish();
        Session->Result.cacheNote = cache->Note();
    }
}

void FLThread::ReadListed(ListedTree& tree, DigestCache* cache) {
    std::int64_t totalBytes = 0;
    {
        FolderPrefetch prefetch;
        std::string folder;
        WFileList::FolderPlace place;
        folderReference_.clear();
        while (!StopRequested() && Session->PopFolder(folder, place)) {
            const auto folderIndex = static_cast<std::uint32_t>(tree.folders.size());
            tree.folders.push_back(FolderPrefix(folder));
            folderReference_.push_back(place.reference);
            ScanFolder(
                folder, place,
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
    // What the matcher's threads freed is in heaps of their own, which the
    // records (made on this thread) would not reuse: back to the system first.
    platform::ReleaseFreeMemory();
    // The cache is done with (the matcher is gone): it finishes its writing and
    // closes its readers on a helper meanwhile (the caller finishes it again,
    // which then has nothing left to do, or all of it where no helper started).
    HelperThreads finishing;
    if (cache != nullptr) finishing.Start([cache] { cache->Finish(); });
    // The records take the place of what was freed; what is left over goes back to the system.
    RecordPending(tree);
    finishing.JoinAll();
    platform::ReleaseFreeMemory();
    if (failure) std::rethrow_exception(failure);
}

void FLThread::RecordPending(ListedTree& tree) {
    // Which group each content is in was needed only while the files were read.
    std::vector<std::uint32_t>().swap(contentGroups_);
    std::unordered_map<std::uint64_t, std::uint32_t>().swap(farContentGroups_);
    GFileMap& map = Session->FileMap;
    // The groups first, into the map in its own order (digest, then the order
    // begun), so that each insertion ends where the one before did.  Another
    // group may have the same digest (other bytes): the map keeps both.
    std::vector<GFileMap::Node*> groupNodes(groupsBegun_);
    {
        // The order of the 20 bytes is that of their texts; the first 8 of them
        // (as a number, most significant first) settle almost every comparison.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> order(groupsBegun_);
        for (std::uint32_t g = 0; g < groupsBegun_; ++g) order[g] = {LeadingBytesValue(groupDigests_[g].data(), 8), g};
        SortByLeadingBits(order, [](const auto& p) { return p.first; }, [this](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            const Sha1Bytes& da = groupDigests_[a.second];
            const Sha1Bytes& db = groupDigests_[b.second];
            return da != db ? da < db : a.second < b.second;
        });
        for (const auto& [first, g] : order) {
            const std::string key = Sha1ToHex(groupDigests_[g]);
            auto group = std::make_unique<GFileItemList>();
            group->NullValue = nullptr;
            // Behind the last group in key order: linked at the end, where AddKeyValue
            // would put it too, and the map's index is only made once a lookup needs it.
            if (map.Tail == nullptr || (!map.Tail->Key.empty() && map.Tail->Key <= key)) {
                map.AppendNode(std::make_unique<GFileMap::Node>(key, group.release(), true));
                groupNodes[g] = map.Tail;
            } else {
                map.AddKeyValue(key, group.release());
                groupNodes[g] = map.FindNode(key);
                while (groupNodes[g]->Next != nullptr && groupNodes[g]->Next->Key == key) groupNodes[g] = groupNodes[g]->Next;
            }
        }
    }
    // Each group's digest text is its key now.
    groupDigests_.clear();
    // Only the names of the files that get a record are kept while the
    // records are made, in slices that go once their records are made.  A
    // name's offset is then into its slice: the first name of a slice is at 0,
    // every other name further on (each takes its NUL at least).
    std::deque<std::string> nameSlices;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        PendingRecord& p = pending_[i];
        const char* name = tree.names.data() + p.nameOffset;
        const std::size_t length = std::char_traits<char>::length(name) + 1;
        if (nameSlices.empty() || nameSlices.back().size() + length > kNameSlice) {
            nameSlices.emplace_back().reserve(std::max(kNameSlice, length));
        }
        p.nameOffset = static_cast<std::uint32_t>(nameSlices.back().size());
        nameSlices.back().append(name, length);
    }
    std::string().swap(tree.names);
    // The records of one folder share its text, and the trash folder they
    // would go to: their moved places are formed from it when asked.
    std::vector<RecordFolder> folders(tree.folders.size());
    const auto trash = std::make_shared<const std::string>(ExpandEnvVars(Session->Options.trashFolder));
    bool madeOne = false;
    std::string timeKey;  // formed again for each record, in the same room
    // The groups of the records a few ahead are fetched into the cache, a
    // step at a time (group, its list, the list's first node), while this
    // one is made: the files come in their listing's order, and their groups
    // lie all over memory.
    constexpr std::size_t kAhead = 8;
    const auto fetchAhead = [&] {
        const std::size_t left = pending_.size();
        if (left > 3 * kAhead) __builtin_prefetch(groupNodes[pending_[3 * kAhead].group]);
        if (left > 2 * kAhead) __builtin_prefetch(groupNodes[pending_[2 * kAhead].group]->Data);
        if (left > kAhead) __builtin_prefetch(groupNodes[pending_[kAhead].group]->Data->Head);
    };
    for (std::uint64_t number = 0; !pending_.empty(); ++number) {
        fetchAhead();
        const PendingRecord& p = pending_.front();
        platform::FileInfo info;
        info.size = p.size;
        info.identity = p.identity;
        info.modified = p.modified.Get();
        RecordFolder& folder = folders[p.folder];
        if (!folder.Trash() && folder.Folder().empty()) {
            folder = RecordFolder(tree.folders[p.folder], trash);
            std::string().swap(tree.folders[p.folder]);
        }
        GFileMap::Node* node = groupNodes[p.group];
        const auto own = fileTexts_.find(number);
        const std::string_view hash = own == fileTexts_.end() ? node->Key.view() : std::string_view(own->second);
        if (p.nameOffset == 0 && madeOne) nameSlices.pop_front();
        madeOne = true;
        auto record = std::make_unique<WFileItem>(folder, nameSlices.front().data() + p.nameOffset, info, hash);
        record->Reference = folderReference_[p.folder];
        timeKey.clear();
        AppendFileTime(timeKey, record->Modified());
        node->Data->AddKeyValue(timeKey, record.release());
        pending_.pop_front();
        // Records, nodes and groups come from slabs of their own, which would
        // not reuse what pending_ and the names freed meanwhile: back to the system.
        if ((number + 1) % kReleaseWhileRecording == 0) platform::ReleaseFreeMemory();
    }
    // The records hold their folders now: the listing's texts can go.
    std::vector<std::string>().swap(tree.folders);
    std::unordered_map<std::uint64_t, std::string>().swap(fileTexts_);
    groupsBegun_ = 0;
}

std::pair<std::uint32_t, bool> FLThread::GroupOfContent(std::uint64_t content, std::size_t files) {
    std::uint32_t* slot = nullptr;
    if (content <= files) {
        if (content >= contentGroups_.size()) contentGroups_.resize(content + 1);
        slot = &contentGroups_[content];
    } else {
        slot = &farContentGroups_[content];
    }
    if (*slot != 0) return {*slot - 1, false};
    *slot = ++groupsBegun_;
    return {*slot - 1, true};
}

void FLThread::PendDigest(std::uint32_t group, bool begun, const Sha1Bytes& sha) {
    if (begun) {
        groupDigests_.push_back(sha);
    } else if (groupDigests_[group] != sha) {
        fileTexts_.emplace(pending_.size(), Sha1ToHex(sha));
    }
}

std::string FLThread::FolderPrefix(const std::string& folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != platform::kNativeSeparator) prefix.push_back(platform::kNativeSeparator);
    return prefix;
}

void FLThread::ScanFolder(const std::string& folder, const WFileList::FolderPlace& place, const FileVisitor& onFile,
                          FolderPrefetch* prefetch) {
    const std::string prefix = FolderPrefix(folder);
    // One entry per folder, as the listing numbers them.
    Session->Result.folderCounts.push_back({prefix});
    std::vector<platform::FolderEntry> entries;
    std::string why;
    if (!(prefetch != nullptr ? prefetch->Take(prefix, entries, &why) : ListFolderOrSayWhy(prefix, entries, &why))) {
        Session->AddSkipped(folder, why, true);
        return;
    }
    const ScanOptions& options = Session->Options;
    ScanResult& result = Session->Result;
    const ExclusionPatterns& exclusions = Session->Exclusions();
    const bool limited = options.minSize >= 0 || options.maxSize >= 0;
    // The path below the listed folder, "/"-separated as the patterns are.
    const auto excluded = [&](const std::string& name, bool isFolder) {
        if (exclusions.Empty()) return false;
        std::string relative = prefix.substr(std::min(place.rootLength, prefix.size())) + name;
        if (platform::kNativeSeparator != '/') std::replace(relative.begin(), relative.end(), platform::kNativeSeparator, '/');
        return exclusions.Matches(relative, isFolder);
    };
    for (const auto& entry : entries) {
        if (StopRequested()) break;
        switch (entry.kind) {
            case platform::EntryKind::Folder:
                if (!ScanSubDirs || !options.scanSubDirs) break;
                if (entry.name.front() == '.' && !options.includeHidden) {
                    ++result.hiddenFolders;
                } else if (excluded(entry.name, true)) {
                    ++result.excludedFolders;  // never entered
                } else if (Session->QueueFolder(prefix + entry.name, place) && prefetch) {
                    prefetch->Request(FolderPrefix(prefix + entry.name));
                }
                break;
            case platform::EntryKind::File:
                if (excluded(entry.name, false)) {
                    ++result.excludedFiles;
                } else if (!limited) {
                    onFile(prefix, entry);
                } else {
                    platform::FolderEntry sized = entry;
                    if (!sized.hasInfo) sized.hasInfo = platform::Fs().Stat(prefix + entry.name, sized.info);
                    // A file whose size cannot be told is kept: its reading says why it cannot be read.
                    if (sized.hasInfo && ((options.minSize >= 0 && sized.info.size < options.minSize) ||
                                          (options.maxSize >= 0 && sized.info.size > options.maxSize))) {
                        ++result.sizeLimitedFiles;
                    } else {
                        onFile(prefix, sized);
                    }
                }
                break;
            case platform::EntryKind::Other: break;  // FIFOs, devices, broken links: not files
        }
    }
}

void FLThread::ProcessFile(const std::string& path, bool reference) {
    SetProgress(0);
    std::string text = path + " - creating hash";
    FilesMet.fetch_add(1, std::memory_order_relaxed);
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
            case ReadResult::Done:
                record = std::make_unique<WFileItem>(path, Session->Options.trashFolder, read, hash);
                record->Reference = reference;
                break;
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
        Session->Result.folderCounts.back().files++;
        Session->Result.folderCounts.back().bytes += record->Size;
        AddRecord(std::move(record), text, group);
    }
    SetProgress(100);
}

bool FLThread::FindGroupByContent(const WFileItem& record, GFileItemList*& group) {
    group = nullptr;
    auto& fs = platform::Fs();
    const std::string& key = record.Hash();
    // Groups of one digest are next to each other in the map.
    for (auto* node = Session->FileMap.FindNode(key); node != nullptr && node->Key == key; node = node->Next) {
        const WFileItem* member = node->Data->ValueAt(0);
        if (member == nullptr || member->Size != record.Size) continue;
        auto a = fs.OpenRead(record.FilePath());
        auto b = fs.OpenRead(member->FilePath());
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
    FilesMet.fetch_add(1, std::memory_order_relaxed);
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
        const bool valid = digest->hashed && digest->info.size != 0;
        if (valid && (!shared || Session->MarkFileSeen(digest->info.identity))) {
            // The events of AddRecord, now; the record itself comes at the end (RecordPending).
            const auto [group, begun] = GroupOfContent(digest->content, tree.files.size());
            SetProgress(80);
            if (!begun) {
                text = "====> DUPLICATE FOUND!";
                DuplicatesMet.fetch_add(1, std::memory_order_relaxed);
            }
            PendingRecord p;
            p.folder = file.folder;
            p.nameOffset = file.nameOffset;
            p.group = group;
            PendDigest(group, begun, digest->sha);
            p.size = digest->info.size;
            p.identity = digest->info.identity;
            p.modified = CompactTime(digest->info.modified);
            pending_.push_back(p);
            Session->Result.folderCounts[file.folder].files++;
            Session->Result.folderCounts[file.folder].bytes += p.size;
            SetProgress(90);
            if (tell) SetStatus(text);
        }
    } else if (outcome == Matcher::Outcome::Unique && (!shared || Session->MarkFileSeen(file.identity))) {
        // A usable file that has no copy: counted, with the events a usable file
        // gives, and never grouped (its group of one would be dropped at the end).
        SetProgress(80);
        ++Session->Result.ungroupedFiles;
        Session->Result.folderCounts[file.folder].files++;
        Session->Result.folderCounts[file.folder].bytes += file.size;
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
        DuplicatesMet.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Another group may have this digest already (other bytes): the map keeps both.
        group = new GFileItemList();
        group->NullValue = nullptr;
        Session->FileMap.AddKeyValue(record->Hash(), group);
    }
    const std::string timeKey = record->ModifiedText();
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
