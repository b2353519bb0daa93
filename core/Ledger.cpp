#include "core/Ledger.h"

#include <algorithm>

#include "containers/GenList.h"

namespace {

// How long a read, append or rewrite waits for another window's to end.
constexpr int kLockWaitMs = 10000;

std::string Reason(const std::string& fallback) {
    const std::string text = platform::LastFailure();
    return text.empty() ? fallback : text;
}

// The whole content of a file; false on any error after it was found.
bool ReadWhole(const std::string& path, std::string& content) {
    auto file = platform::Fs().OpenRead(path);
    if (!file) return false;
    char buf[65536];
    for (;;) {
        const std::int64_t r = platform::ReadFully(*file, buf, sizeof buf);
        if (r < 0) return false;
        content.append(buf, static_cast<std::size_t>(r));
        if (static_cast<std::size_t>(r) < sizeof buf) return true;  // the end
    }
}

// A value as this program writes it (the date field in its pattern), so that
// a line matches whichever window wrote it; empty for a line that names no
// trash path (too few fields, or a Recycle Bin entry), which is never kept.
std::string Normalised(const std::string& value) {
    WFileItem record;
    record.FromLedgerText(value);
    if (record.MovedPath.empty() || record.MovedFolder == kRecycleBinMarker) return {};
    return record.ToLedgerText();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

Ledger::Ledger(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty()) path_ = folder_ + platform::kNativeSeparator + kFileName;
}

std::unique_ptr<platform::FileLock> Ledger::Lock() {
    platform::SetLastFailure({});
    auto lock = platform::LockFile(folder_ + platform::kNativeSeparator + kLockName, kLockWaitMs);
    if (!lock) error_ = "its lock " + std::string(kLockName) + " cannot be taken: " + Reason("another window holds it");
    return lock;
}

bool Ledger::Read(std::vector<std::string>& values) {
    auto& fs = platform::Fs();
    platform::FileInfo info;
    if (!fs.Stat(path_, info)) return true;  // no ledger yet
    platform::SetLastFailure({});
    std::string content;
    if (!fs.FileExists(path_)) {
        reason_ = "it is not a file";
        return false;
    }
    if (!ReadWhole(path_, content)) {
        reason_ = Reason("it cannot be opened or read");
        return false;
    }
    GStringList list;
    list.LoadFromText(std::move(content), false);
    for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) values.push_back(n->Data);
    return true;
}

bool Ledger::Open(std::vector<std::string>& values) {
    values.clear();
    reason_.clear();
    if (path_.empty()) {
        state_ = State::NoDataFolder;
        return false;
    }
    const auto lock = Lock();
    if (!lock) {
        state_ = State::Unreadable;
        reason_ = error_;
        return false;
    }
    RemoveSaveLeftovers(folder_);
    if (!Read(values)) {
        state_ = State::Unreadable;
        values.clear();
        return false;
    }
    nextKey_ = values.size();
    state_ = State::Ready;
    return true;
}

std::string Ledger::Problem() const {
    switch (state_) {
        case State::Ready:
            return {};
        case State::NoDataFolder:
            return "No folder for the program's data was found: the user's data folder is not set to a full path "
                   "and no home folder is known.";
        case State::Unreadable:
            return "The list of moved files " + path_ + " cannot be read: " + reason_ + ".";
    }
    return {};
}

std::unique_ptr<platform::FileLock> Ledger::LockForWriting() {
    error_.clear();
    if (!Usable()) {
        error_ = Problem();
        return nullptr;
    }
    return Lock();
}

bool Ledger::Append(const std::string& value) {
    const auto lock = LockForWriting();
    if (!lock) return false;
    platform::SetLastFailure({});
    if (!platform::Fs().AppendFile(path_, std::to_string(nextKey_) + "=" + value + "\r\n")) {
        error_ = Reason("it cannot be written");
        return false;
    }
    ++nextKey_;
    return true;
}

void Ledger::Drop(const std::string& value) {
    if (std::string n = Normalised(value); !n.empty()) dropped_.push_back(std::move(n));
}

bool Ledger::Compact() {
    const auto lock = LockForWriting();
    if (!lock) return false;
    // The file as it stands now, with what other windows added since.
    std::vector<std::string> values;
    if (!Read(values)) {
        error_ = reason_;
        return false;
    }
    std::sort(dropped_.begin(), dropped_.end());
    std::vector<bool> used(dropped_.size(), false);
    GStringList list;
    std::size_t key = 0;
    for (const std::string& value : values) {
        const std::string n = Normalised(value);
        if (n.empty()) continue;
        // Each dropped value takes out one line.
        auto [first, last] = std::equal_range(dropped_.begin(), dropped_.end(), n);
        auto it = first;
        while (it != last && used[static_cast<std::size_t>(it - dropped_.begin())]) ++it;
        if (it != last) {
            used[static_cast<std::size_t>(it - dropped_.begin())] = true;
            continue;
        }
        list.AddKeyValue(std::to_string(key++), n);
    }
    platform::SetLastFailure({});
    if (!list.SaveToFile(path_, false)) {
        error_ = Reason("it cannot be written");
        return false;
    }
    dropped_.clear();
    nextKey_ = key;
    return true;
}

void RemoveSaveLeftovers(const std::string& folder) {
    auto& fs = platform::Fs();
    std::vector<platform::FolderEntry> entries;
    if (folder.empty() || !fs.ListFolder(folder, entries)) return;
    for (const auto& e : entries) {
        if (e.kind == platform::EntryKind::File &&
            (StartsWith(e.name, "sweepkit.ini.tmp-") || StartsWith(e.name, std::string(Ledger::kFileName) + ".tmp-"))) {
            fs.RemoveFile(folder + platform::kNativeSeparator + e.name);
        }
    }
}

bool KeepEntryAtStart(const WFileItem& record) {
    auto& fs = platform::Fs();
    if (record.MovedFolder == kRecycleBinMarker) return fs.FileExists(record.FilePath);
    if (record.MovedPath.empty() || record.MovedFolder.empty()) return false;
    if (fs.FileExists(record.MovedPath)) return true;
    if (!fs.FolderExists(record.MovedFolder)) return true;
    const std::string partial = platform::PartialCopyPath(record.MovedPath);
    if (fs.FileExists(partial)) fs.RemoveFile(partial);
    return false;
}

bool RestoredElsewhere(const WFileItem& record) {
    auto& fs = platform::Fs();
    platform::FileInfo info;
    return !fs.FileExists(record.MovedPath) && fs.FileExists(record.FilePath) && fs.Stat(record.FilePath, info) &&
           info.size == record.Size;
}
