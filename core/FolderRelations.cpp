#include "core/FolderRelations.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/FileItem.h"
#include "platform/Platform.h"

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The folder part of a path, final separator included (empty: none).
std::string_view FolderOf(std::string_view path) {
    const std::size_t cut = path.rfind(platform::kNativeSeparator);
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// The folder one level up from a folder given with its final separator.
std::string_view ParentOf(std::string_view prefix) {
    if (prefix.size() < 2) return {};
    return FolderOf(prefix.substr(0, prefix.size() - 1));
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

class Finder {
public:
    Finder(const GFileMap& map, const std::vector<ScanResult::FolderCount>& listed) : listed_(listed) {
        IndexFolders();
        PlaceRecords(map);
        SumUp();
    }

    FolderRelations Run();

private:
    struct Folder {
        std::uint32_t parent = kNone;
        std::uint32_t pre = 0;  // place in a walk that visits parents first
        std::uint32_t end = 0;  // pre of the first folder after its sub-folders
        // The folder and its sub-folders:
        std::int64_t files = 0;    // files taken into account
        std::int64_t bytes = 0;
        std::int64_t grouped = 0;  // of them, with a copy in place
        std::int64_t groupedBytes = 0;
        std::uint64_t hash = 0;    // sum of the contents' hashes: the same for the same multiset
        std::uint32_t reference = 0;
        std::uint32_t set = kNone;          // the reported identical set it is in
        std::uint32_t containedIn = kNone;  // the folder it was reported contained in
        bool related = false;               // in a reported relation, either side
        bool whole() const { return files > 0 && files == grouped; }
    };
    // A present record with a copy in place.
    struct Placed {
        std::uint32_t pre;
        std::uint32_t content;
    };

    void IndexFolders();
    void PlaceRecords(const GFileMap& map);
    void SumUp();
    bool Inside(std::uint32_t f, std::uint32_t ancestor) const {
        return folders_[f].pre >= folders_[ancestor].pre && folders_[f].pre < folders_[ancestor].end;
    }
    // The contents of a folder's files, sorted (with repeats).
    std::vector<std::uint32_t> ContentsOf(std::uint32_t f) const;
    // Files of content c in folder y (sub-folders included).
    std::uint32_t CountIn(std::uint32_t c, std::uint32_t y) const;
    // Whether two folders are already told by a reported relation: a folder
    // (or one above it) of one side and a folder (or one above it) of the
    // other are in one identical set, or one is reported contained in the other.
    bool Corresponding(std::uint32_t a, std::uint32_t b) const;
    // Whether two of the folders are not told by a reported relation.
    bool AnyNew(const std::vector<std::uint32_t>& members) const;
    void ResolveIdentical(std::vector<std::uint32_t>& members, FolderRelations& out);
    void TestContained(std::uint32_t x, FolderRelations& out);
    FolderSummary Summary(std::uint32_t f) const {
        const Folder& d = folders_[f];
        return {listed_[f].prefix, static_cast<std::uint32_t>(d.files), d.bytes, d.reference};
    }

    const std::vector<ScanResult::FolderCount>& listed_;
    std::vector<Folder> folders_;
    std::vector<std::uint32_t> byPre_;  // pre -> folder
    std::vector<std::int64_t> ownFiles_, ownBytes_;
    std::vector<Placed> placed_;        // by pre
    std::vector<std::uint32_t> contentStart_;  // content -> first of its pres in contentPres_
    std::vector<std::uint32_t> contentPres_;   // by content, then pre
    std::vector<std::int64_t> contentSize_;
    std::vector<std::uint32_t> stamp_;  // the folder tested last that looked at this folder
    std::unordered_map<std::string_view, std::uint32_t> index_;  // prefix -> folder
};

void Finder::IndexFolders() {
    const std::size_t n = listed_.size();
    folders_.resize(n);
    ownFiles_.resize(n);
    ownBytes_.resize(n);
    std::unordered_map<std::string_view, std::uint32_t> index;
    index.reserve(n);
    for (std::uint32_t f = 0; f < n; ++f) {
        index.emplace(listed_[f].prefix, f);
        ownFiles_[f] = listed_[f].files;
        ownBytes_[f] = listed_[f].bytes;
    }
    // Children lists, then a walk that numbers parents before their sub-folders.
    std::vector<std::uint32_t> childStart(n + 1, 0), children(n);
    for (std::uint32_t f = 0; f < n; ++f) {
        const auto it = index.find(ParentOf(listed_[f].prefix));
        if (it != index.end() && it->second != f) {
            folders_[f].parent = it->second;
            ++childStart[it->second + 1];
        }
    }
    for (std::size_t f = 0; f < n; ++f) childStart[f + 1] += childStart[f];
    std::vector<std::uint32_t> fill(childStart.begin(), childStart.end() - 1);
    for (std::uint32_t f = 0; f < n; ++f) {
        if (folders_[f].parent != kNone) children[fill[folders_[f].parent]++] = f;
    }
    byPre_.reserve(n);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // folder, next child
    for (std::uint32_t root = 0; root < n; ++root) {
        if (folders_[root].parent != kNone) continue;
        folders_[root].pre = static_cast<std::uint32_t>(byPre_.size());
        byPre_.push_back(root);
        stack.emplace_back(root, childStart[root]);
        while (!stack.empty()) {
            auto& [f, next] = stack.back();
            if (next == childStart[f + 1]) {
                folders_[f].end = static_cast<std::uint32_t>(byPre_.size());
                stack.pop_back();
                continue;
            }
            const std::uint32_t c = children[next++];
            folders_[c].pre = static_cast<std::uint32_t>(byPre_.size());
            byPre_.push_back(c);
            stack.emplace_back(c, childStart[c]);
        }
    }
    // (A parent's path is shorter than its sub-folder's: the parents form no loop, every folder is numbered.)
    stamp_.assign(n, kNone);
    index_ = std::move(index);
}


void Finder::PlaceRecords(const GFileMap& map) {
    std::vector<std::uint32_t> groupFolders;
    std::uint32_t contents = 0;
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        groupFolders.clear();
        std::int64_t size = 0;
        std::uint32_t present = 0;
        for (auto r = group->GetEnumerator(); r.MoveNext();) {
            const WFileItem* record = r.Current();
            const auto it = index_.find(FolderOf(record->FilePath()));
            const std::uint32_t f = it == index_.end() ? kNone : it->second;
            if (record->Moved) {
                // No longer a file of its folder.
                if (f != kNone) {
                    ownFiles_[f] = std::max<std::int64_t>(0, ownFiles_[f] - 1);
                    ownBytes_[f] = std::max<std::int64_t>(0, ownBytes_[f] - record->Size);
                }
                continue;
            }
            ++present;
            size = record->Size;
            if (f != kNone && record->Reference) ++folders_[f].reference;
            groupFolders.push_back(f);
        }
        // A content with one copy in place left is a file without a copy.
        if (present < 2) continue;
        const std::uint32_t c = contents++;
        contentSize_.push_back(size);
        for (std::uint32_t f : groupFolders) {
            if (f != kNone) placed_.push_back({folders_[f].pre, c});
        }
    }
    std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
        return a.pre != b.pre ? a.pre < b.pre : a.content < b.content;
    });
    // Per content, the places of its files in walk order.
    contentStart_.assign(contents + 1, 0);
    for (const Placed& p : placed_) ++contentStart_[p.content + 1];
    for (std::uint32_t c = 0; c < contents; ++c) contentStart_[c + 1] += contentStart_[c];
    contentPres_.resize(placed_.size());
    std::vector<std::uint32_t> fill(contentStart_.begin(), contentStart_.end() - 1);
    for (const Placed& p : placed_) contentPres_[fill[p.content]++] = p.pre;
}

void Finder::SumUp() {
    for (const Placed& p : placed_) {
        Folder& d = folders_[byPre_[p.pre]];
        ++d.grouped;
        d.groupedBytes += contentSize_[p.content];
        d.hash += Mix(p.content);
    }
    // A file with a copy is a file of its folder, whatever the counts say.
    for (std::uint32_t f = 0; f < folders_.size(); ++f) {
        folders_[f].files = std::max(ownFiles_[f], folders_[f].grouped);
        folders_[f].bytes = std::max(ownBytes_[f], folders_[f].groupedBytes);
    }
    // Sub-folders before their parents.
    for (std::size_t i = byPre_.size(); i-- > 0;) {
        const Folder& d = folders_[byPre_[i]];
        if (d.parent == kNone) continue;
        Folder& up = folders_[d.parent];
        up.files += d.files;
        up.bytes += d.bytes;
        up.grouped += d.grouped;
        up.groupedBytes += d.groupedBytes;
        up.hash += d.hash;
        up.reference += d.reference;
    }
}

std::vector<std::uint32_t> Finder::ContentsOf(std::uint32_t f) const {
    const auto first = std::lower_bound(placed_.begin(), placed_.end(), folders_[f].pre,
                                        [](const Placed& p, std::uint32_t pre) { return p.pre < pre; });
    const auto last = std::lower_bound(first, placed_.end(), folders_[f].end,
                                       [](const Placed& p, std::uint32_t pre) { return p.pre < pre; });
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) out.push_back(it->content);
    std::sort(out.begin(), out.end());
    return out;
}

std::uint32_t Finder::CountIn(std::uint32_t c, std::uint32_t y) const {
    const auto begin = contentPres_.begin() + contentStart_[c];
    const auto end = contentPres_.begin() + contentStart_[c + 1];
    const auto first = std::lower_bound(begin, end, folders_[y].pre);
    return static_cast<std::uint32_t>(std::lower_bound(first, end, folders_[y].end) - first);
}

bool Finder::Corresponding(std::uint32_t a, std::uint32_t b) const {
    for (std::uint32_t x = a; x != kNone; x = folders_[x].parent) {
        if (!folders_[x].related) continue;
        for (std::uint32_t y = b; y != kNone; y = folders_[y].parent) {
            if (x == y || !folders_[y].related) continue;
            const Folder &dx = folders_[x], &dy = folders_[y];
            if ((dx.set != kNone && dx.set == dy.set) || dx.containedIn == y || dy.containedIn == x) return true;
        }
    }
    return false;
}

bool Finder::AnyNew(const std::vector<std::uint32_t>& members) const {
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = i + 1; j < members.size(); ++j) {
            if (!Corresponding(members[i], members[j])) return true;
        }
    }
    return false;
}

void Finder::ResolveIdentical(std::vector<std::uint32_t>& members, FolderRelations& out) {
    // A folder inside another member holds the same files as that member (a
    // folder holding nothing but it): the same files, not a copy.
    std::sort(members.begin(), members.end(), [this](std::uint32_t a, std::uint32_t b) { return folders_[a].pre < folders_[b].pre; });
    std::vector<std::uint32_t> top;
    for (std::uint32_t m : members) {
        if (top.empty() || !Inside(m, top.back())) top.push_back(m);
    }
    // Nothing new to report: each pair lies in folders already reported as related.
    if (top.size() < 2 || !AnyNew(top)) return;
    // The hash only proposes; the contents decide.
    std::vector<std::vector<std::uint32_t>> contents;
    contents.reserve(top.size());
    for (std::uint32_t m : top) contents.push_back(ContentsOf(m));
    std::vector<std::uint32_t> order(top.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return contents[a] != contents[b] ? contents[a] < contents[b] : folders_[top[a]].pre < folders_[top[b]].pre;
    });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && contents[order[j]] == contents[order[i]]) ++j;
        std::vector<std::uint32_t> same;
        for (std::size_t k = i; k < j; ++k) same.push_back(top[order[k]]);
        if (same.size() >= 2 && AnyNew(same)) {
            IdenticalFolders set;
            const auto id = static_cast<std::uint32_t>(out.identical.size());
            for (std::uint32_t m : same) {
                folders_[m].set = id;
                folders_[m].related = true;
                set.folders.push_back(Summary(m));
            }
            std::sort(set.folders.begin(), set.folders.end(),
                      [](const FolderSummary& a, const FolderSummary& b) { return a.path < b.path; });
            out.identical.push_back(std::move(set));
        }
        i = j;
    }
}

void Finder::TestContained(std::uint32_t x, FolderRelations& out) {
    std::vector<std::uint32_t> distinct = ContentsOf(x);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.empty()) return;
    // Every folder holding them all holds the rarest: start from its copies.
    std::uint32_t rarest = distinct.front();
    for (std::uint32_t c : distinct) {
        if (contentStart_[c + 1] - contentStart_[c] < contentStart_[rarest + 1] - contentStart_[rarest]) rarest = c;
    }
    std::uint32_t best = kNone;
    std::uint32_t bestFiles = 0;
    std::int64_t bestBytes = 0;
    for (std::uint32_t i = contentStart_[rarest]; i < contentStart_[rarest + 1]; ++i) {
        // The lowest folder above this copy (outside x and not above it) that holds every content of x.
        for (std::uint32_t y = byPre_[contentPres_[i]]; y != kNone && !Inside(x, y); y = folders_[y].parent) {
            if (Inside(y, x) || stamp_[y] == x) break;
            stamp_[y] = x;
            // Folders above it hold this copy only through a folder already reported as x's counterpart.
            if (Corresponding(x, y)) break;
            std::uint32_t files = 0;
            std::int64_t bytes = 0;
            bool all = true;
            for (std::uint32_t c : distinct) {
                const std::uint32_t n = CountIn(c, y);
                if (n == 0) {
                    all = false;
                    break;
                }
                files += n;
                bytes += static_cast<std::int64_t>(n) * contentSize_[c];
            }
            if (!all) continue;
            // The largest share of y; then the smaller y; then the first path.
            const Folder& dy = folders_[y];
            const long double share = dy.bytes > 0 ? static_cast<long double>(bytes) / dy.bytes : 0;
            const long double bestShare =
                best == kNone ? -1 : (folders_[best].bytes > 0 ? static_cast<long double>(bestBytes) / folders_[best].bytes : 0);
            if (best == kNone || share > bestShare ||
                (share == bestShare && (dy.bytes < folders_[best].bytes ||
                                        (dy.bytes == folders_[best].bytes && listed_[y].prefix < listed_[best].prefix)))) {
                best = y;
                bestFiles = files;
                bestBytes = bytes;
            }
            break;
        }
    }
    if (best == kNone) return;
    folders_[x].containedIn = best;
    folders_[x].related = true;
    folders_[best].related = true;
    out.contained.push_back({Summary(x), Summary(best), bestFiles, bestBytes});
}

FolderRelations Finder::Run() {
    FolderRelations out;
    // Folders whose every file has a copy, larger first: a folder comes after
    // every folder above it (one holding the same files comes before it).
    std::vector<std::uint32_t> whole;
    for (std::uint32_t f = 0; f < folders_.size(); ++f) {
        if (folders_[f].whole()) whole.push_back(f);
    }
    std::sort(whole.begin(), whole.end(), [this](std::uint32_t a, std::uint32_t b) {
        const Folder &da = folders_[a], &db = folders_[b];
        return da.files != db.files ? da.files > db.files : da.pre < db.pre;
    });
    // Folders proposed as identical: the same number of files, bytes and hash.
    struct Key {
        std::uint64_t hash;
        std::int64_t files, bytes;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(k.hash ^ Mix(static_cast<std::uint64_t>(k.files))); }
    };
    std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> proposed;
    for (std::uint32_t f : whole) proposed[{folders_[f].hash, folders_[f].files, folders_[f].groupedBytes}].push_back(f);

    for (std::uint32_t f : whole) {
        Folder& d = folders_[f];
        const auto it = proposed.find({d.hash, d.files, d.groupedBytes});
        if (it != proposed.end()) {
            // At the first of them: every folder above any of them has been decided.
            if (it->second.size() >= 2) ResolveIdentical(it->second, out);
            proposed.erase(it);
        }
        // A folder inside one reported as a copy is not reported as contained on its own.
        bool inside = false;
        for (std::uint32_t a = f; a != kNone && !inside; a = folders_[a].parent) {
            inside = folders_[a].set != kNone || folders_[a].containedIn != kNone;
        }
        if (!inside) TestContained(f, out);
    }

    const auto larger = [](const FolderSummary& a, const FolderSummary& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    };
    std::sort(out.identical.begin(), out.identical.end(),
              [&](const IdenticalFolders& a, const IdenticalFolders& b) { return larger(a.folders.front(), b.folders.front()); });
    std::sort(out.contained.begin(), out.contained.end(),
              [&](const ContainedFolder& a, const ContainedFolder& b) { return larger(a.folder, b.folder); });
    return out;
}

}  // namespace

FolderRelations FindFolderRelations(const GFileMap& map, const std::vector<ScanResult::FolderCount>& folders) {
    return Finder(map, folders).Run();
}

FolderRelations FindFolderRelations(const WFileList& session) {
    if (!session.Result.failure.empty()) return {};
    std::vector<ScanResult::FolderCount> folders = session.Result.folderCounts;
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(folders.size());
    for (std::size_t f = 0; f < folders.size(); ++f) index.emplace(folders[f].prefix, f);
    for (const auto& skipped : session.Result.skipped) {
        // A folder that could not be listed is named without its final separator.
        std::string prefix = skipped.path;
        if (skipped.folder && (prefix.empty() || prefix.back() != platform::kNativeSeparator)) prefix.push_back(platform::kNativeSeparator);
        const auto it = index.find(skipped.folder ? std::string_view(prefix) : FolderOf(skipped.path));
        if (it != index.end()) ++folders[it->second].files;
    }
    return FindFolderRelations(session.FileMap, folders);
}

std::vector<WFileItem*> FilesToCheckInFolder(const GFileMap& map, const std::string& folder,
                                             const std::function<bool(const WFileItem&)>& isChecked) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != platform::kNativeSeparator) prefix.push_back(platform::kNativeSeparator);
    std::vector<WFileItem*> out;
    std::vector<WFileItem*> inside;
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        inside.clear();
        bool stays = false;  // a present copy outside the ones to check stays unchecked
        for (auto r = g.Current()->GetEnumerator(); r.MoveNext();) {
            WFileItem* record = r.Current();
            if (record->Moved) continue;
            const bool checked = !record->Reference && isChecked && isChecked(*record);
            if (!record->Reference && !checked && record->FilePath().starts_with(prefix)) {
                inside.push_back(record);
            } else if (!checked) {
                stays = true;
            }
        }
        if (inside.empty()) continue;
        out.insert(out.end(), inside.begin() + (stays ? 0 : 1), inside.end());
    }
    return out;
}
