/*
 * Keeps a text list of files that were moved to a trash folder, hard-linked or made to share
 * blocks, and puts such files back or deletes them for good. Open reads the list under the
 * folder's lock, and Append adds one line. Drop and Withdraw only note which lines are to go;
 * Compact then rereads the file and writes it without them. Values are compared in the form
 * Normalised gives them, and held_ counts the lines each one stands for. Append and Compact work
 * only after an Open that succeeded. Restoring and deleting work from a value alone and leave the
 * list itself untouched.
 */
#include "core/Ledger.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <set>

#include "containers/GenList.h"

namespace {

// How long a read, append or rewrite waits for another window's to end.
constexpr int kLockWaitMs = 10000;

// Gives the platform's words for the last failure. Callers clear them with SetLastFailure({})
// before the work they report on; otherwise the words of an older, unrelated failure could be
// shown.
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
        // A count below the buffer's size is taken as the end of the file, so a file of exactly
        // 65536 bytes takes a second round that reads 0 bytes.
        const std::int64_t r = platform::ReadFully(*file, buf, sizeof buf);
        if (r < 0) return false;
        content.append(buf, static_cast<std::size_t>(r));
        if (static_cast<std::size_t>(r) < sizeof buf) return true;  // the end
    }
}

// Whether the file's last byte ends a line (or the file is empty or missing).
// When that cannot be told, false: an empty line costs nothing.
bool FileEndsWithLineBreak(const std::string& path) {
    auto& fs = platform::Fs();
    platform::FileInfo info;
    // A missing or empty file counts as ended, so the first line written gets no empty line before
    // it.
    if (!fs.Stat(path, info) || info.size == 0) return true;
    auto file = fs.OpenRead(path);
    char last = 0;
    if (!file || !file->Seek(info.size - 1) || file->Read(&last, 1) != 1) return false;
    return last == '\n' || last == '\r';
}

// Empty text counts as ended too: when a Ctrl-Z is the very first byte, Append puts its line at
// the start without a break before it.
bool TextEndsWithLineBreak(std::string_view text) { return text.empty() || text.back() == '\n' || text.back() == '\r'; }

// A value as this program writes it (the date field in its pattern), so that
// a line matches whichever window wrote it; empty for a move's line that
// names no trash path (too few fields, or a Recycle Bin entry), which is
// never kept.  Link and shared-block lines are kept as they are.
std::string Normalised(const std::string& value) {
    // Parsing and writing again gives lines that differ only in notation the same text. held_,
    // dropped_ and the lines Compact reads are all compared in this form, so a change here must
    // serve all three.
    const LedgerEntry entry = ParseLedgerEntry(value);
    if (entry.kind == EntryKind::Linked) return LinkedEntryValue(entry.record, entry.stays, entry.meta);
    if (entry.kind == EntryKind::Shared) return SharedEntryValue(entry.record, entry.stays);
    const WFileItem& record = entry.record;
    if (record.MovedPath().empty() || record.MovedFolder() == kRecycleBinMarker) return {};
    return record.ToLedgerText();
}

// Returns only the values, in file order. The keys are dropped, so duplicate or missing numbers in
// the file do no harm.
std::vector<std::string> ValuesOf(const std::string& text) {
    GStringList list;
    list.LoadFromText(text, false);
    std::vector<std::string> values;
    for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) values.push_back(n->Data);
    return values;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Where the fields of a value start: offsets just after each "|", at most `fields` - 1 of them.
std::vector<std::size_t> Bars(const std::string& value, std::size_t fields) {
    std::vector<std::size_t> bars;
    // Stops after fields - 1 bars, so the last field may itself hold bars. With fields 5,
    // "a|b|c|d" gives the offsets 1, 3 and 5.
    for (auto at = value.find('|'); at != std::string::npos && bars.size() + 1 < fields; at = value.find('|', at + 1)) {
        // This is the offset of the bar itself; a caller adds 1 to reach the field after it.
        bars.push_back(at);
    }
    return bars;
}

// The folder part of a path, separator included; empty when it has none.
std::string FolderOf(const std::string& path) {
    // With "/" as the separator, "/a/b.txt" gives "/a/".
    const auto cut = path.find_last_of(platform::kNativeSeparator);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

Ledger::Ledger(std::string folder) : folder_(std::move(folder)) {
    // Without a folder path_ stays empty, which Open takes as the sign for NoDataFolder.
    if (!folder_.empty()) path_ = folder_ + platform::kNativeSeparator + kFileName;
}

// Waits up to kLockWaitMs for another window, then returns null with error_ set. Callers keep the
// result in a local variable until they return, so their reading and writing happen under one
// lock.
std::unique_ptr<platform::FileLock> Ledger::Lock() {
    platform::SetLastFailure({});
    auto lock = platform::LockFile(folder_ + platform::kNativeSeparator + kLockName, kLockWaitMs);
    if (!lock) error_ = "its lock " + std::string(kLockName) + " cannot be taken: " + Reason("another window holds it");
    return lock;
}

bool Ledger::Resolve(std::string& target) {
    auto& fs = platform::Fs();
    target = path_;
    std::string pointsTo;
    // When path_ is no link, the target is path_ itself, whether or not a file is there yet.
    if (!fs.ReadLink(path_, pointsTo)) return true;
    platform::SetLastFailure({});
    // The real path is what gets replaced later; writing to path_ would put a plain file where the
    // link stands.
    target = fs.RealPath(path_);
    if (target.empty()) {
        reason_ = "it is a symbolic link to " + pointsTo + ", which cannot be reached (" +
                  Reason("no such file or folder") + ")";
        return false;
    }
    return true;
}

bool Ledger::Read(const std::string& target, Content& content) {
    auto& fs = platform::Fs();
    content = {};
    platform::FileInfo info;
    if (!fs.Stat(target, info)) return true;  // no ledger yet
    platform::SetLastFailure({});
    // Something exists here but is no regular file, a folder for instance. It must not pass for an
    // empty ledger, which would then be written.
    if (!fs.FileExists(target)) {
        reason_ = "it is not a file";
        return false;
    }
    std::string whole;
    if (!ReadWhole(target, whole)) {
        reason_ = Reason("it cannot be opened or read");
        return false;
    }
    // This program writes UTF-8 without NUL bytes; UTF-16 read as bytes
    // would give wrong entries and be written back as such.
    if (StartsWith(whole, "\xff\xfe") || StartsWith(whole, "\xfe\xff")) {
        reason_ = "it is not text as this program writes it (it begins with a UTF-16 byte-order mark)";
        return false;
    }
    const auto eof = whole.find('\x1a');
    // Without a Ctrl-Z eof is npos, and substr takes the whole text. With one, "0=a\r\n\x1aXY"
    // splits into "0=a\r\n" and "\x1aXY"; the Ctrl-Z goes with the rest, so joining both parts
    // gives the file back.
    content.read = whole.substr(0, eof);
    if (eof != std::string::npos) content.rest = whole.substr(eof);
    // Only the part before the Ctrl-Z is searched, as the rest is carried along as bytes and never
    // parsed.
    if (const auto nul = content.read.find('\0'); nul != std::string::npos) {
        reason_ = "it is not text as this program writes it (a NUL byte at offset " + std::to_string(nul) +
                  ", as in UTF-16)";
        return false;
    }
    return true;
}

bool Ledger::Open() {
    std::vector<std::string> values;
    return Open(values);
}

// The pointer outlasts changes to other entries, since std::map does not move its nodes, but it
// ends when Forget, ForgetUnlessMovedSince or Open erases this entry.
const LedgerEntry* Ledger::Find(int id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// Ids are not used again while this object lives, so the id of a forgotten entry finds nothing
// rather than another entry. held_ is not touched: Append counts written lines, and an entry that
// is only listed has none.
int Ledger::Hold(const std::string& value) {
    LedgerEntry entry = ParseLedgerEntry(value);
    entry.id = nextId_++;
    const int id = entry.id;
    entries_.emplace(id, std::move(entry));
    return id;
}

void Ledger::Forget(int id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // Drop comes before the erase because the value it reads lives in the entry. An unknown id
    // changes nothing.
    Drop(it->second.value);
    entries_.erase(it);
}

// The entry leaves Entries() at once, while the fate of its lines is put off until Compact.
void Ledger::ForgetUnlessMovedSince(int id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    DropUnlessMovedSince(it->second.value);
    entries_.erase(it);
}

bool Ledger::Open(std::vector<std::string>& values) {
    values.clear();
    // Only entries of the last Open go; those added through Hold keep their ids.
    for (const int id : opened_) entries_.erase(id);
    opened_.clear();
    reason_.clear();
    note_.clear();
    // The counts and the pending drops belong to the last reading. A drop that no Compact has
    // carried out is given up here, and its line is listed again.
    held_.clear();
    dropped_.clear();
    droppedUnlessMoved_.clear();
    if (path_.empty()) {
        state_ = State::NoDataFolder;
        return false;
    }
    const auto lock = Lock();
    if (!lock) {
        state_ = State::Unreadable;
        // Lock reports in error_, but Problem builds its sentence from reason_.
        reason_ = error_;
        return false;
    }
    // Done under the lock, so that the temporary file of a ledger rewrite going on in another
    // window is not removed in the middle of it.
    RemoveSaveLeftovers(folder_);
    std::string target;
    Content content;
    if (!Resolve(target) || !Read(target, content)) {
        state_ = State::Unreadable;
        return false;
    }
    // Each value once; a value read again stands for all its lines.
    std::set<std::string> seen;
    std::size_t lines = 0;
    for (std::string& value : ValuesOf(content.read)) {
        ++lines;
        std::string n = Normalised(value);
        // A value without a normal form is told apart by its raw text and still listed. For the
        // lines A, B, A the values are A and B, held_ has 2 for A and 1 for B, and lines is 3.
        if (!seen.insert(n.empty() ? value : n).second) {
            ++held_[n];
            continue;
        }
        if (!n.empty()) ++held_[n];
        // The text is kept as written, not in its normal form; the move is done last, after the
        // value's final use.
        values.push_back(std::move(value));
    }
    for (const std::string& value : values) opened_.push_back(Hold(value));
    hasRest_ = !content.rest.empty();
    if (hasRest_) {
        note_ = "The list of moved files " + target + " holds a Ctrl-Z byte at offset " +
                std::to_string(content.read.size()) + ", which ends what is read of it: the " +
                std::to_string(content.rest.size()) +
                " bytes from there on are not listed on the Restore page.  They are kept as they are; new entries "
                "are written before them.";
    }
    // Duplicates count here too: after three lines the next key is 3. Keys are never read, so a
    // gap or a repeat does not matter.
    nextKey_ = lines;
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

// state_ starts as Unreadable, so nothing is written before the first successful Open, nor after
// one that failed. This keeps a file that could not be understood from being overwritten.
std::unique_ptr<platform::FileLock> Ledger::LockForWriting() {
    error_.clear();
    if (!Usable()) {
        error_ = Problem();
        return nullptr;
    }
    return Lock();
}

// The value must hold no line break and no Ctrl-Z, as it is written unchecked;
// WhyLedgerCannotCarry tells this for a path.
bool Ledger::Append(const std::string& value) {
    const auto lock = LockForWriting();
    if (!lock) return false;
    auto& fs = platform::Fs();
    std::string target;
    if (!Resolve(target)) {
        error_ = reason_;
        return false;
    }
    // With nextKey_ 3 and the value v this is "3=v\r\n".
    const std::string line = std::to_string(nextKey_) + "=" + value + "\r\n";
    platform::SetLastFailure({});
    bool written = false;
    Content content;
    // The file is read again under the lock, since another window may have added lines or removed
    // the rest since Open. Without a rest no reading is needed, and a plain append will do.
    if (hasRest_) {
        if (!Read(target, content)) {
            error_ = reason_;
            return false;
        }
        hasRest_ = !content.rest.empty();
    }
    if (hasRest_) {
        // Before the part that is not read, where the line is read back.
        std::string text = std::move(content.read);
        if (!TextEndsWithLineBreak(text)) text += "\r\n";
        // An append can't put bytes in the middle, so the whole file is replaced. With "0=a" read,
        // the rest "\x1aXY" and key 1 for b, the result is "0=a\r\n1=b\r\n\x1aXY".
        written = fs.ReplaceFile(target, text + line + content.rest);
    } else {
        // The missing break and the line go out in one call, so the line is not glued to an
        // unfinished one before it.
        written = fs.AppendFile(target, (FileEndsWithLineBreak(target) ? "" : "\r\n") + line);
    }
    if (!written) {
        error_ = Reason("it cannot be written");
        return false;
    }
    // Counted only after the write succeeded, so that held_ stands for lines that are in the file.
    if (std::string n = Normalised(value); !n.empty()) ++held_[n];
    ++nextKey_;
    return true;
}

// Moves the whole count of a value from held_ to dropped_, one copy for each line. A count of 2
// lets Compact remove two lines; a third that another window added meanwhile stays. A second Drop
// finds no count and does nothing.
void Ledger::Drop(const std::string& value) {
    std::string n = Normalised(value);
    if (n.empty()) return;
    const auto it = held_.find(n);
    if (it == held_.end()) return;
    dropped_.insert(dropped_.end(), static_cast<std::size_t>(it->second), n);
    held_.erase(it);
}

// The count in held_ stays as it is until Compact has asked again.
void Ledger::DropUnlessMovedSince(const std::string& value) { droppedUnlessMoved_.push_back(value); }

void Ledger::Withdraw(const std::string& value) {
    std::string n = Normalised(value);
    if (n.empty()) return;
    // One line less is left for a later Drop, or it would be taken out twice. With a count of 2,
    // Withdraw leaves 1 and notes one copy; a Drop after it adds the other, two in all.
    if (auto it = held_.find(n); it != held_.end() && --it->second <= 0) held_.erase(it);
    dropped_.push_back(std::move(n));
}

bool Ledger::Compact() {
    const auto lock = LockForWriting();
    if (!lock) return false;
    // The file as it stands now, with what other windows added since.
    std::string target;
    Content content;
    if (!Resolve(target) || !Read(target, content)) {
        error_ = reason_;
        return false;
    }
    // This must come before the sort below, as Drop adds to dropped_. KeepEntryAtStart looks at
    // the disk as it is now and may remove leftovers there.
    for (const std::string& value : droppedUnlessMoved_) {
        if (!KeepEntryAtStart(ParseLedgerEntry(value))) Drop(value);
    }
    // Values that are kept leave the list as well: their lines stay in the file, and a later
    // Compact does not ask about them again.
    droppedUnlessMoved_.clear();
    // equal_range below needs the order. The flags in used go by position, so they must be made
    // after the sort, and dropped_ must not change until the loop ends.
    std::sort(dropped_.begin(), dropped_.end());
    std::vector<bool> used(dropped_.size(), false);
    GStringList list;
    std::size_t key = 0;
    for (const std::string& value : ValuesOf(content.read)) {
        const std::string n = Normalised(value);
        // Lines without a normal form, moves that name no trash path, are left out of the new
        // file.
        if (n.empty()) continue;
        // Each dropped value takes out one line.
        auto [first, last] = std::equal_range(dropped_.begin(), dropped_.end(), n);
        // Takes the first copy not yet used up. With A dropped twice and the lines A, B, A, A, the
        // first two A go, and B and the last A are written with the keys 0 and 1.
        auto it = first;
        while (it != last && used[static_cast<std::size_t>(it - dropped_.begin())]) ++it;
        if (it != last) {
            used[static_cast<std::size_t>(it - dropped_.begin())] = true;
            continue;
        }
        list.AddKeyValue(std::to_string(key++), n);
    }
    platform::SetLastFailure({});
    if (!platform::Fs().ReplaceFile(target, list.SaveToText(false) + content.rest)) {
        error_ = Reason("it cannot be written");
        return false;
    }
    // Cleared only once the file is written, so that after a failure the next Compact still knows
    // what to leave out.
    dropped_.clear();
    hasRest_ = !content.rest.empty();
    nextKey_ = key;
    return true;
}

std::ostream& operator<<(std::ostream& os, Ledger::State state) {
    switch (state) {
        case Ledger::State::Ready:
            return os << "Ready";
        case Ledger::State::NoDataFolder:
            return os << "NoDataFolder";
        case Ledger::State::Unreadable:
            return os << "Unreadable";
    }
    // A value outside the enumeration prints its number, such as "State(7)"; the other operators
    // here do the same.
    return os << "State(" << static_cast<int>(state) << ")";
}

// Goes by the start of the name, so "sweepkit.deleted.tmp-1" is removed and "sweepkit.deleted"
// stays. A folder that can't be listed is passed over, and a file that can't be removed is met
// again at the next Open.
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

std::string WhyLedgerCannotCarry(const std::string& path) {
    // The first such byte decides the words: "a|b" followed by a line break is reported for its
    // "|".
    const auto at = path.find_first_of("|\r\n\x1a");
    if (at == std::string::npos) return {};
    const char c = path[at];
    const char* what = c == '|' ? "\"|\"" : c == '\n' ? "a line break" : c == '\r' ? "a carriage return" : "a Ctrl-Z byte";
    return std::string("its path holds ") + what + ", which the list of moved files cannot keep";
}

WFileItem LedgerRecord(const std::string& value) {
    WFileItem record;
    // Bars stops at four, so three means exactly four fields. "/a/x|/t/x|5|T" becomes
    // "/a/x|/t/x|5|T|", five fields with an empty digest.
    if (Bars(value, 5).size() == 3) {
        // Only the digest is missing: both places are known.
        record.FromLedgerText(value + "|");
    } else {
        record.FromLedgerText(value);
    }
    return record;
}

// The place in the trash comes last, so SystemTrashPlace can read it to the end of the value even
// when it holds a "|".
std::string SystemTrashValue(const WFileItem& record, const std::string& inTrash) {
    return record.ToLedgerText() + "|" + inTrash;
}

std::string SystemTrashPlace(const std::string& value) {
    const auto bars = Bars(value, 6);
    // The size is tested first, as the comparison needs bars[0] and bars[1]. The whole second
    // field must equal the marker, which keeps link and shared-block lines, whose second field is
    // empty, from giving a place.
    if (bars.size() < 5 || value.compare(bars[0] + 1, bars[1] - bars[0] - 1, kRecycleBinMarker) != 0) return {};
    return value.substr(bars[4] + 1);
}

namespace {

// These words stand in the files already written. Spelled otherwise, the old lines would no longer
// be told from moves.
constexpr const char* kLinkedWord = "linked";
constexpr const char* kSharedWord = "shared";

// Every bar splits, without a limit: "a||b" gives "a", "" and "b", and an empty value gives one
// empty field. The result is never empty, so fields[0] is always there.
std::vector<std::string> FieldsOf(const std::string& value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto bar = value.find('|', start);
        fields.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

// The whole text must be a decimal number that fits 64 bits. "-5" is taken; "12x", "+5", an empty
// text and a number too large give the fallback.
std::int64_t NumberOr(const std::string& text, std::int64_t fallback) {
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() ? n : fallback;
}

// The five fields every entry begins with, a link's or shared entry's without a trash path.
std::string Head(const WFileItem& record) {
    // Works on a copy, so the caller's record keeps its trash path.
    WFileItem head = record;
    head.SetMovedPath({});
    return head.ToLedgerText();
}

}  // namespace

LedgerEntry ParseLedgerEntry(const std::string& value) {
    LedgerEntry entry;
    entry.value = value;
    const std::vector<std::string> fields = FieldsOf(value);
    // All three signs are needed: the empty second field keeps a trash value whose place happens
    // to be "linked" from being taken for a link. The size test comes first because it guards the
    // indexes.
    if (fields.size() >= 7 && fields[1].empty() && (fields[5] == kLinkedWord || fields[5] == kSharedWord)) {
        entry.kind = fields[5] == kLinkedWord ? EntryKind::Linked : EntryKind::Shared;
        // Only the first five fields go into the record; the word and what follows are read
        // separately.
        entry.record.FromLedgerText(fields[0] + "||" + fields[2] + "|" + fields[3] + "|" + fields[4]);
        entry.stays = fields[6];
        // A link line of 7 to 11 fields is still a link, with meta left at its defaults. A single
        // field that is no number gets its fallback without spoiling the others.
        if (entry.kind == EntryKind::Linked && fields.size() >= 12) {
            entry.meta.mode = static_cast<std::uint32_t>(NumberOr(fields[7], 0));
            entry.meta.owner = NumberOr(fields[8], -1);
            entry.meta.group = NumberOr(fields[9], -1);
            entry.meta.accessStamp = NumberOr(fields[10], 0);
            entry.meta.writeStamp = NumberOr(fields[11], 0);
        }
        return entry;
    }
    entry.record = LedgerRecord(value);
    return entry;
}

// Writes the twelve fields ParseLedgerEntry looks for, in its order. The mode is in decimal, so
// the permissions 0644 appear as 420 and are read back as the same number.
std::string LinkedEntryValue(const WFileItem& record, const std::string& stays, const platform::FileMeta& meta) {
    return Head(record) + "|" + kLinkedWord + "|" + stays + "|" + std::to_string(meta.mode) + "|" +
           std::to_string(meta.owner) + "|" + std::to_string(meta.group) + "|" + std::to_string(meta.accessStamp) + "|" +
           std::to_string(meta.writeStamp);
}

// Seven fields, the fewest that ParseLedgerEntry accepts for this kind.
std::string SharedEntryValue(const WFileItem& record, const std::string& stays) {
    return Head(record) + "|" + kSharedWord + "|" + stays;
}

std::ostream& operator<<(std::ostream& os, EntryKind kind) {
    switch (kind) {
        case EntryKind::Moved:
            return os << "Moved";
        case EntryKind::Linked:
            return os << "Linked";
        case EntryKind::Shared:
            return os << "Shared";
    }
    return os << "EntryKind(" << static_cast<int>(kind) << ")";
}

bool KeepEntryAtStart(const LedgerEntry& entry) {
    if (entry.kind == EntryKind::Moved) return KeepEntryAtStart(entry.record);
    auto& fs = platform::Fs();
    if (entry.kind == EntryKind::Linked) {
        // A run stopped between making the link and renaming it over the file left the link's temporary name.
        const std::string temp = platform::ReplacementPath(entry.record.FilePath());
        platform::FileInfo left, stays;
        std::string pointsTo;
        if (!fs.ReadLink(temp, pointsTo) && fs.Stat(temp, left) && fs.Stat(entry.stays, stays) &&
            left.identity == stays.identity) {
            // The same identity shows that the temporary name is one more link to the copy that
            // stays, so removing it loses no content. Any other file of that name is left alone.
            fs.RemoveFile(temp);
        }
        // ... and a restore stopped before its copy was complete, its partial copy.
        platform::ClearPartialCopy(platform::PartialCopyPath(entry.record.FilePath()));
    }
    return fs.FileExists(entry.record.FilePath());
}

// The partial copy is looked at only when the trash folder is there and the file is not. That last
// step can change the disk, so this is more than a question; a copy still being written keeps the
// entry.
bool KeepEntryAtStart(const WFileItem& record) {
    auto& fs = platform::Fs();
    if (record.MovedFolder() == kRecycleBinMarker) return fs.FileExists(record.FilePath());
    if (record.MovedPath().empty() || record.MovedFolder().empty()) return false;
    if (fs.FileExists(record.MovedPath())) return true;
    if (!fs.FolderExists(record.MovedFolder())) return true;
    // A window that moves the file across file systems right now holds its partial copy.
    return platform::ClearPartialCopy(platform::PartialCopyPath(record.MovedPath())) == platform::PartialCopy::InProgress;
}

namespace {

// The file is no longer at `from` and a file of the recorded size stands at
// its first place.
bool BackInPlace(const WFileItem& record, const std::string& from) {
    auto& fs = platform::Fs();
    platform::FileInfo info;
    // The size is all that is compared, not the digest, so this is a cheap test. FileExists is
    // asked as well because Stat also succeeds for things that are not files.
    return !fs.FileExists(from) && fs.FileExists(record.FilePath()) && fs.Stat(record.FilePath(), info) &&
           info.size == record.Size;
}

// Why a move from `from` back to the record's first place failed, in the user's terms.
std::string WhyNotBack(const WFileItem& record, const std::string& from, const std::string& systemWords) {
    // Looks at the disk after the failure, and the first reason that fits is given. Stat is used
    // for the first place because anything standing there, even a folder, blocks the way.
    auto& fs = platform::Fs();
    platform::FileInfo info;
    if (fs.Stat(record.FilePath(), info)) return "a file is at its place already";
    if (!fs.FolderExists(FolderOf(record.FilePath()))) return "its folder " + FolderOf(record.FilePath()) + " is not there";
    if (!fs.FileExists(from)) return "it is no longer at " + from;
    return systemWords.empty() ? std::string("unknown error") : systemWords;
}

}  // namespace

bool RestoredElsewhere(const WFileItem& record) { return BackInPlace(record, record.MovedPath()); }

RestoreOutcome RestoreEntry(const std::string& value, WFileItem& record, std::string& why) {
    auto& fs = platform::Fs();
    why.clear();
    // Link and shared-block values have no trash path, so they end in the test below as Failed.
    // record is filled in even then.
    record = LedgerRecord(value);
    if (record.FilePath().empty() || record.MovedPath().empty()) {
        why = "the entry does not say where the file was";
        return RestoreOutcome::Failed;
    }
    const bool systemTrash = record.MovedFolder() == kRecycleBinMarker;
    const std::string from = systemTrash ? SystemTrashPlace(value) : record.MovedPath();
    if (from.empty()) {
        why = "where the desktop's trash keeps it is not known";
        return RestoreOutcome::Failed;
    }
    platform::SetLastFailure({});
    platform::FileInfo info;
    bool moved = false;
    // The name in the trash may by now belong to another file, which must not be put at the first
    // place. When Stat fails, the restore is still tried and its failure explained further down.
    if (systemTrash && fs.Stat(from, info) && info.size != record.Size) {
        // Left as the last failure, so that it reaches why by the same way as the system's own
        // words.
        platform::SetLastFailure("the file at " + from + " is not the one that was moved (its size differs)");
    } else {
        moved = systemTrash ? fs.RestoreFromSystemTrash(from, record.FilePath()) : fs.MoveFile(from, record.FilePath());
    }
    if (moved) {
        record.Moved = false;
        return RestoreOutcome::Restored;
    }
    // Taken before the checks below, whose own calls to the file system could replace the words.
    const std::string systemWords = platform::LastFailure();
    // Asked only after the move failed, so a file put back earlier counts as done and not as an
    // error.
    if (BackInPlace(record, from)) return RestoreOutcome::AlreadyBack;
    why = WhyNotBack(record, from, systemWords);
    return RestoreOutcome::Failed;
}

std::ostream& operator<<(std::ostream& os, RestoreOutcome outcome) {
    switch (outcome) {
        case RestoreOutcome::Restored:
            return os << "Restored";
        case RestoreOutcome::AlreadyBack:
            return os << "AlreadyBack";
        case RestoreOutcome::Failed:
            return os << "Failed";
    }
    return os << "RestoreOutcome(" << static_cast<int>(outcome) << ")";
}

// The checks run from the cheapest to the digest, and nothing on disk is changed before all have
// passed. Each refusal sets why.
PurgeOutcome DeleteMovedFile(const std::string& value, WFileItem& record, std::string& why) {
    auto& fs = platform::Fs();
    why.clear();
    record = LedgerRecord(value);
    if (record.FilePath().empty() || record.MovedPath().empty()) {
        why = "the entry does not say where the file is";
        return PurgeOutcome::Refused;
    }
    if (record.MovedFolder() == kRecycleBinMarker) {
        why = "the file is in the desktop's trash: empty the trash there to free its space";
        return PurgeOutcome::Refused;
    }
    if (record.Hash().empty()) {
        why = "the entry holds no digest to tell the moved file from another";
        return PurgeOutcome::Refused;
    }
    std::string pointsTo;
    // Asked before the size and digest, so that a link is refused even when it leads to a file
    // that matches both.
    if (fs.ReadLink(record.MovedPath(), pointsTo)) {
        why = "a link stands where the file should be: " + record.MovedPath();
        return PurgeOutcome::Refused;
    }
    platform::FileInfo info;
    if (!fs.FileExists(record.MovedPath()) || !fs.Stat(record.MovedPath(), info)) {
        why = "the file is not where the list says: " + record.MovedPath();
        return PurgeOutcome::Refused;
    }
    std::string hash;
    // The size comes first, so a file of another size is refused without being read.
    if (info.size != record.Size || !HashFile(record.MovedPath(), hash, info) || hash != std::string(record.Hash())) {
        why = "the file at " + record.MovedPath() + " is not the one that was moved (its size or content differs, or it cannot be read)";
        return PurgeOutcome::Refused;
    }
    platform::SetLastFailure({});
    if (!fs.RemoveFile(record.MovedPath())) {
        const std::string words = fs.LastErrorText();
        why = "the file could not be removed: " + (words.empty() ? std::string("unknown error") : words);
        return PurgeOutcome::Failed;
    }
    // Only after the file is gone: if the removal fails, the script that can put the file back is
    // still there.
    record.RemoveUndoScript();
    return PurgeOutcome::Deleted;
}

std::ostream& operator<<(std::ostream& os, PurgeOutcome outcome) {
    switch (outcome) {
        case PurgeOutcome::Deleted:
            return os << "Deleted";
        case PurgeOutcome::Refused:
            return os << "Refused";
        case PurgeOutcome::Failed:
            return os << "Failed";
    }
    return os << "PurgeOutcome(" << static_cast<int>(outcome) << ")";
}
