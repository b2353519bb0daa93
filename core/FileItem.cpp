/*
 * Builds and keeps the record of one scanned file: its path as folder text and name, its content
 * digest, its time, and the place it would be moved to; the path, hash and date-text helpers it
 * relies on are here too. A record is filled either by reading the file, from what a caller
 * already knows, or from a ledger line, and SetFilePath, SetHash and SetModified take in the
 * pieces. Folder text and trash setting sit in a reference-counted block that records can share.
 * The moved place is either formed on demand from that setting or stored with the record, and
 * FixPlace turns the first form into the second. The separator must be set before the path, which
 * is split by it.
 */
#include "core/FileItem.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Reads an unsigned decimal of 1..maxDigits digits at pos; advances pos.
bool ReadNumber(std::string_view s, std::size_t& pos, int minDigits, int maxDigits, int& out) {
    int v = 0;
    int digits = 0;
    while (pos < s.size() && digits < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    // pos has already moved past the digits that were read, so a caller must give up the whole
    // parse on false, as ParseFileTime does; out is untouched.
    if (digits < minDigits) return false;
    out = v;
    return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// month must be 1 to 12, since it indexes the table. 2000 is a leap year (divisible by 400), 1900
// is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Year 0 stands for no date and gives an empty text.
std::string FormatFileTime(const DateTime& t) {
    std::string text;
    if (t.year == 0) return text;
    text.reserve(24);
    AppendFileTime(text, t);
    return text;
}

void AppendFileTime(std::string& text, const DateTime& t) {
    if (t.year == 0) return;
    // Hours 0 and 12 both show as 12: hour 0 gives "12 am", 12 gives "12 pm", 13 gives "01 pm".
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    // Formed by hand, as "%d/%d/%d %02d:%02d:%02d am" would form it: a large
    // scan forms one per record, and printf-style formatting took most of that.
    const auto number = [&text](int v, bool twoDigits) {
        char digits[12];  // any int
        const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        const auto length = static_cast<std::size_t>(end - digits);
        if (twoDigits && v >= 0 && v < 10) text.push_back('0');
        text.append(digits, length);
    };
    number(t.month, false);
    text.push_back('/');
    number(t.day, false);
    text.push_back('/');
    number(t.year, false);
    text.push_back(' ');
    number(h12, true);
    text.push_back(':');
    number(t.minute, true);
    text.push_back(':');
    number(t.second, true);
    text += t.hour < 12 ? " am" : " pm";
}

// Works on a local copy, so t changes only when the whole text is valid; FromLedgerText counts on
// this to keep the date it passed in.
bool ParseFileTime(std::string_view s, DateTime& t) {
    DateTime r;
    std::size_t p = 0;
    int h12 = 0;
    if (!ReadNumber(s, p, 1, 2, r.month) || !Expect(s, p, '/') || !ReadNumber(s, p, 1, 2, r.day) ||
        !Expect(s, p, '/') || !ReadNumber(s, p, 4, 4, r.year) || !Expect(s, p, ' ') ||
        !ReadNumber(s, p, 1, 2, h12) || !Expect(s, p, ':') || !ReadNumber(s, p, 2, 2, r.minute) ||
        !Expect(s, p, ':') || !ReadNumber(s, p, 2, 2, r.second) || !Expect(s, p, ' ')) {
        return false;
    }
    // The half is everything left over, so any text after "am" or "pm" makes the parse fail.
    const std::string_view half = s.substr(p);
    if (half != "am" && half != "pm") return false;
    // The month's range is tested before DaysInMonth is called, which would otherwise index
    // outside its table.
    if (r.year < 1 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > DaysInMonth(r.year, r.month) ||
        h12 < 1 || h12 > 12 || r.minute > 59 || r.second > 59) {
        return false;
    }
    // 12 wraps to 0 before the half is added: 12 am gives 0, 12 pm gives 12, 1 pm gives 13.
    r.hour = h12 % 12 + (half == "pm" ? 12 : 0);
    t = r;
    return true;
}

// An empty trash setting counts as none, and with no folder text either no block is made; the
// accessors therefore have to cope with a null block.
RecordFolder::RecordFolder(std::string_view folder, std::shared_ptr<const std::string> trash) {
    if (trash && trash->empty()) trash.reset();
    if (folder.empty() && !trash) return;
    block_ = new Block;
    block_->folder.assign(folder);
    block_->trash = std::move(trash);
}

// Relaxed order is enough: o holds a reference throughout, so the block cannot be freed while the
// count goes up.
RecordFolder::RecordFolder(const RecordFolder& o) noexcept : block_(o.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

// The new reference is taken before the old one is dropped. When both sides hold the same block,
// or are the same object, the count so never reaches zero in between.
RecordFolder& RecordFolder::operator=(const RecordFolder& o) noexcept {
    if (o.block_ != nullptr) o.block_->refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    block_ = o.block_;
    return *this;
}

RecordFolder& RecordFolder::operator=(RecordFolder&& o) noexcept {
    // Without this test a self-move would release the block and leave the folder empty.
    if (this != &o) {
        Release();
        block_ = o.block_;
        o.block_ = nullptr;
    }
    return *this;
}

void RecordFolder::Release() noexcept {
    // The last holder, on whichever thread, frees the block once every other's use is done.
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
}

// The reference points into the shared block and lasts only as long as some holder keeps that
// block.
const std::string& RecordFolder::Folder() const {
    static const std::string none;
    return block_ != nullptr ? block_->folder : none;
}

WFileItem::WFileItem() = default;

// The folder block is shared by count, but the moved place has a single owner and is copied in
// full, so changing one record's place leaves the other's alone.
WFileItem::WFileItem(const WFileItem& other)
    : Size(other.Size),
      Identity(other.Identity),
      folder_(other.folder_),
      moved_(other.moved_ ? std::make_unique<MovedPlace>(*other.moved_) : nullptr),
      name_(other.name_),
      digest_(other.digest_),
      modified_(other.modified_),
      hashKind_(other.hashKind_),
      sep_(other.sep_),
      loaded_(other.loaded_),
      formsPlace_(other.formsPlace_),
      Valid(other.Valid),
      Moved(other.Moved),
      Reference(other.Reference) {
}

WFileItem& WFileItem::operator=(const WFileItem& other) {
    if (this != &other) {
        // The copy is made in full before anything is replaced, so an allocation that throws
        // leaves this record as it was.
        WFileItem copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The expanded trash setting is only parked in movedFolder here; FinishLoad turns it into the real
// place once the path is known. For a file that does not exist it stays parked.
WFileItem::WFileItem(const std::string& path, const std::string& trashFolder) {
    const std::string folder = ExpandEnvVars(trashFolder);
    if (!folder.empty()) Place().movedFolder = folder;
    LoadFile(path);
}

void WFileItem::LoadFile(const std::string& path) {
    auto& fs = platform::Fs();
    if (path.empty() || !fs.FileExists(path)) return;
    SetFilePath(path);
    std::int64_t hashed = 0;
    // Hashing also sets Identity and the byte count from the opened file; the Stat below supplies
    // only the time, and if it fails the time stays unset.
    Valid = ComputeHash(hashed);
    platform::FileInfo info;
    if (fs.Stat(path, info)) SetModified(info.modified);
    FinishLoad(hashed);
}

// Passing an empty folder makes the other constructor take path as a whole path. The trash
// location is set afterwards because forming it needs the path.
WFileItem::WFileItem(const std::string& path, const std::string& trashFolder, const platform::FileInfo& info,
                     const std::string& hash)
    : WFileItem(RecordFolder(), path, info, hash) {
    if (const std::string trash = ExpandEnvVars(trashFolder); !trash.empty()) SetTrashLocation(trash);
}

// With a folder given, name is the bare file name and the folder block is shared; without one,
// name is a whole path and is split here.
WFileItem::WFileItem(RecordFolder folder, std::string_view name, const platform::FileInfo& info, std::string_view hash) {
    if (!folder.Folder().empty()) {
        folder_ = std::move(folder);
        name_.assign(name);
    } else {
        SetFilePath(name);
        // Only the trash setting is shared then.
        if (folder.Trash() != nullptr) folder_ = RecordFolder(folder_.Folder(), std::make_shared<const std::string>(*folder.Trash()));
    }
    // With a trash setting in the block, the moved place is worked out when asked for and takes no
    // room in the record.
    formsPlace_ = folder_.Trash() != nullptr;
    SetHash(hash);
    Valid = HasHash();
    if (Valid) Identity = info.identity;
    SetModified(info.modified);
    FinishLoad(Valid ? info.size : 0);
}

void WFileItem::FinishLoad(std::int64_t hashed) {
    // The size is the number of bytes hashed from the read handle, checked
    // against the handle's size before and after reading.
    Size = Valid ? hashed : 0;
    // An empty file is never valid, even though hashing it succeeds.
    if (Size == 0) Valid = false;
    loaded_ = true;
    sep_ = platform::kNativeSeparator;
    // (The constructors leave the setting itself there.)
    if (!FormsPlace() && moved_ && !moved_->movedFolder.empty()) SetTrashLocation(std::string(moved_->movedFolder));
}

// Takes the values as given without touching the disk. sep_ is set first because SetFilePath
// splits by it.
void WFileItem::SetLoaded(const std::string& path, std::int64_t size, const DateTime& modified, char sep) {
    sep_ = sep;
    SetFilePath(path);
    Size = size;
    SetModified(modified);
    loaded_ = true;
}

// No separator is put in between: the folder text ends with its own. "/a/b.txt" is held as "/a/"
// and "b.txt".
std::string WFileItem::FilePath() const {
    const std::string& folder = folder_.Folder();
    std::string path;
    path.reserve(folder.size() + name_.size());
    path += folder;
    path += name_.view();
    return path;
}

// A path without a separator gets an empty folder and becomes the name as a whole.
void WFileItem::SetFilePath(std::string_view path) {
    const auto slash = path.rfind(sep_);
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    // Kept when it is the folder it was: its text may be shared.  The trash
    // setting goes along while the moved places are formed from it.
    if (folder_.Folder() != folder) {
        const std::string* trash = FormsPlace() ? folder_.Trash() : nullptr;
        folder_ = RecordFolder(folder, trash != nullptr ? std::make_shared<const std::string>(*trash) : nullptr);
    }
    name_.assign(path.substr(folder.size()));
}

const std::string& WFileItem::EmptyText() {
    static const std::string empty;
    return empty;
}

// Made on first use, so a record with nothing to store here costs one null pointer. Setters that
// may have stored an empty text call TrimPlace afterwards.
WFileItem::MovedPlace& WFileItem::Place() {
    if (!moved_) moved_ = std::make_unique<MovedPlace>();
    return *moved_;
}

// Frees the place only when all four texts are empty. otherHash has to be among them, as Hash
// reads it through moved_ without a null check.
void WFileItem::TrimPlace() {
    if (moved_ && moved_->movedPath.empty() && moved_->movedFolder.empty() && moved_->undoScript.empty() &&
        moved_->otherHash.empty()) {
        moved_.reset();
    }
}

// To be called only while the place is formed: the trash setting is dereferenced unchecked. Gives
// the moved path first, then its folder.
std::pair<std::string, std::string> WFileItem::FormedPlace() const {
    std::pair<std::string, std::string> place;
    PlaceIn(*folder_.Trash(), FilePath(), sep_, place.first, place.second);
    return place;
}

std::string WFileItem::MovedPath() const {
    if (FormsPlace()) return FormedPlace().first;
    return moved_ ? moved_->movedPath : std::string();
}

std::string WFileItem::MovedFolder() const {
    if (FormsPlace()) return FormedPlace().second;
    return moved_ ? moved_->movedFolder : std::string();
}

// Stores both formed texts before one of them is changed by hand; otherwise setting the path would
// lose the folder, and the other way round. The texts are formed before the flag is cleared.
void WFileItem::FixPlace() {
    if (!FormsPlace()) return;
    auto [path, folder] = FormedPlace();
    formsPlace_ = false;
    MovedPlace& place = Place();
    place.movedPath = std::move(path);
    place.movedFolder = std::move(folder);
}

void WFileItem::SetMovedPath(std::string path) {
    FixPlace();
    Place().movedPath = std::move(path);
    TrimPlace();
}

void WFileItem::SetMovedFolder(std::string folder) {
    FixPlace();
    Place().movedFolder = std::move(folder);
    TrimPlace();
}

// Needs no FixPlace: the script is stored beside the place, whose path and folder can go on being
// formed.
void WFileItem::SetUndoScript(std::string path) {
    Place().undoScript = std::move(path);
    TrimPlace();
}

// The view points into the record and is good only until the name changes or the record goes away.
std::string_view WFileItem::FileName() const {
    if (!loaded_ || folder_.Folder().empty()) return {};
    return name_.view();
}

std::string WFileItem::SizeText() const { return loaded_ ? FormatSize(Size) : std::string(); }

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each lowercase hex digit; -1 for any other byte (upper case
// too: the text must come back as it was).  A table: every record's digest
// is read from its text.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; ++d) values['a' + d] = static_cast<signed char>(10 + d);
    return values;
}();

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

// Decodes into a local first, so bytes is unchanged when the length or a digit is wrong. "a9"
// becomes 10 << 4 | 9 = 169.
bool Sha1FromHex(std::string_view text, Sha1Bytes& bytes) {
    if (text.size() != 2 * bytes.size()) return false;
    Sha1Bytes read;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        read[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    bytes = read;
    return true;
}

std::string Sha1ToHex(const Sha1Bytes& bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    AppendSha1Hex(text, bytes);
    return text;
}

// Grows out once, then writes the digits in place after what it already held: 169 gives 'a' (169
// >> 4 = 10) and '9' (169 & 15).
void AppendSha1Hex(std::string& out, const Sha1Bytes& bytes) {
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* hex = out.data() + at;
    for (std::uint8_t b : bytes) {
        *hex++ = kHexDigits[b >> 4];
        *hex++ = kHexDigits[b & 15];
    }
}

std::string WFileItem::Hash() const {
    switch (hashKind_) {
        case HashKind::None:
            return {};
        case HashKind::Other:
            // moved_ exists here: SetHash picks this kind only after storing a text that is not
            // empty, and TrimPlace keeps the place while that text is there.
            return moved_->otherHash;
        case HashKind::Sha1Hex:
            break;
    }
    return Sha1ToHex(digest_);
}

// Text beyond the capacity is cut off. A lowercase SHA-1 text is packed into bytes; anything else,
// upper-case hex included, is kept as text so that Hash gives it back unchanged.
void WFileItem::SetHash(std::string_view hash) {
    hash = hash.substr(0, ShortText::kCapacity);
    // The old text goes first, which may free the whole place; a new text of this kind makes it
    // again below.
    if (hashKind_ == HashKind::Other) {
        moved_->otherHash.clear();
        TrimPlace();
    }
    hashKind_ = HashKind::None;
    if (hash.empty()) return;
    if (Sha1FromHex(hash, digest_)) {
        hashKind_ = HashKind::Sha1Hex;
    } else {
        Place().otherHash.assign(hash);
        hashKind_ = HashKind::Other;
    }
}

DateTime WFileItem::Modified() const { return modified_.Get(); }

void WFileItem::SetModified(const DateTime& t) { modified_ = CompactTime(t); }

bool WFileItem::ComputeHash() {
    std::int64_t hashed = 0;
    return ComputeHash(hashed);
}

bool WFileItem::ComputeHash(std::int64_t& hashed) {
    // Cleared before reading, so a failed read leaves no digest instead of the one of earlier
    // content.
    SetHash({});
    hashed = 0;
    std::string hash;
    platform::FileInfo info;
    if (!HashFile(FilePath(), hash, info)) return false;
    Identity = info.identity;
    hashed = info.size;
    SetHash(hash);
    return HasHash();
}

// The empty stop function means the read is never stopped; the reason for a failure is dropped.
bool HashFile(const std::string& path, std::string& hash, platform::FileInfo& info) {
    std::string why;
    return HashFileUnlessStopped(path, {}, hash, info, why) == ReadResult::Done;
}

// Reads the file through one handle and compares its size before, during and after. hash and info
// are written only on Done; Stopped sets no reason.
ReadResult HashFileUnlessStopped(const std::string& path, const std::function<bool()>& stopRequested, std::string& hash,
                                 platform::FileInfo& info, std::string& why) {
    auto& fs = platform::Fs();
    auto file = fs.OpenRead(path);
    platform::FileInfo before, after;
    if (!file || !file->Info(before)) {
        why = fs.LastErrorText();
        return ReadResult::Failed;
    }
    // One buffer of 262,144 bytes per thread, kept between calls, so hashing many files does not
    // allocate for each.
    thread_local std::vector<char> buffer(1 << 18);
    platform::Sha1 sha;
    std::int64_t total = 0;
    // Read until the end of the file.  Once the size seen at opening is
    // reached, the check below tells whether it grew.
    while (total < before.size || before.size == 0) {
        // Asked before every block, so a stop waits for one block's read at most.
        if (stopRequested && stopRequested()) return ReadResult::Stopped;
        const std::int64_t r = platform::ReadFully(*file, buffer.data(), buffer.size(), &why);
        if (r < 0) return ReadResult::Failed;
        sha.Update(buffer.data(), static_cast<std::size_t>(r));
        total += r;
        // A 300,000-byte file ends here, its second read giving 37,856 bytes. One of exactly
        // 262,144 bytes ends by the loop condition, without a further read.
        if (static_cast<std::size_t>(r) < buffer.size()) break;  // the end
    }
    // A file that changed size while it was read has no trustworthy digest.
    if (!file->Info(after)) {
        why = fs.LastErrorText();
        return ReadResult::Failed;
    }
    // If a file of 300,000 bytes grows to 400,000 after the first block, the second read brings
    // total to 400,000, which differs from the size at opening, so the read fails.
    if (total != before.size || after.size != total) {
        why = platform::kChangedWhileRead;
        return ReadResult::Failed;
    }
    info = before;
    hash = sha.HexDigest();
    return ReadResult::Done;
}

// 0 stands both for an empty file and for one that could not be opened.
std::int64_t WFileItem::ReadFileSize(const std::string& path) {
    auto file = platform::Fs().OpenRead(path);
    platform::FileInfo info;
    if (!file || !file->Info(info)) return 0;
    return info.size;
}

// Rounds down, and a unit starts only above its own size: 1024 gives "1024 bytes", 1025 and 2047
// both give "1 KB".
std::string WFileItem::FormatSize(std::int64_t size) {
    constexpr std::int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    if (size > kGB) return std::to_string(size / kGB) + " GB";
    if (size > kMB) return std::to_string(size / kMB) + " MB";
    if (size > kKB) return std::to_string(size / kKB) + " KB";
    return std::to_string(size) + " bytes";
}

std::string WFileItem::ToString() const { return FilePath() + " - " + SizeText() + " - " + ModifiedText(); }

void WFileItem::PlaceIn(const std::string& folder, const std::string& filePath, char sep, std::string& movedPath,
                        std::string& movedFolder) {
    movedPath.clear();
    movedFolder.clear();
    // The marker is no path, so it is stored as both path and folder and never joined with the
    // file's path.
    if (folder == kRecycleBinMarker) {
        movedPath = movedFolder = std::string(kRecycleBinMarker);
        return;
    }
    // No trash folder: nowhere to move to (the text is never a path of its own).
    if (folder.empty()) return;
    // The file's full path is rebuilt below the trash folder, which keeps equal names from
    // different folders apart: "/home/a/b.txt" with "/trash" gives "/trash/home/a/b.txt". Whatever
    // stands before the first separator, such as a drive letter, is cut.
    std::string rel = filePath;
    if (const auto pos = rel.find(sep); pos != std::string::npos) rel.erase(0, pos);
    while (rel.size() > 1 && rel.front() == sep) rel.erase(0, 1);
    movedPath = folder;
    if (movedPath.back() != sep) movedPath.push_back(sep);
    movedPath += rel;
    std::string base, ext;
    if (!SplitPath(movedPath, movedFolder, base, ext, sep)) movedFolder.clear();
}

// Switches the record from a formed place to a stored one, using the path it has now; a later
// SetFilePath does not update it.
void WFileItem::SetTrashLocation(const std::string& setting, char sep) {
    formsPlace_ = false;
    std::string path, folder;
    PlaceIn(setting == kRecycleBinMarker ? setting : ExpandEnvVars(setting, sep), FilePath(), sep, path, folder);
    // Nothing to store and nothing old to overwrite, so no place is allocated.
    if (path.empty() && folder.empty() && !moved_) return;
    MovedPlace& place = Place();
    place.movedPath = std::move(path);
    place.movedFolder = std::move(folder);
    TrimPlace();
}

// Five fields in the order FromLedgerText reads them. None may contain a '|', since the reader
// splits at every one.
std::string WFileItem::ToLedgerText() const {
    return FilePath() + "|" + MovedPath() + "|" + std::to_string(Size) + "|" + ModifiedText() + "|" + Hash();
}

void WFileItem::FromLedgerText(const std::string& value, char sep) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto bar = value.find('|', start);
        fields.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // A line with too few fields leaves the record untouched; fields beyond the fifth are ignored.
    if (fields.size() < 5) return;
    std::string folder, base, ext;
    // A hand-edited size or date that does not read back leaves 0 or no date.
    std::int64_t size = 0;
    const std::string& s = fields[2];
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
    DateTime modified = Modified();
    ParseFileTime(fields[3], modified);
    // The size counts only when the whole field was read as a number: "12x" gives 0, not 12.
    SetLoaded(fields[0], ec == std::errc() && ptr == s.data() + s.size() ? size : 0, modified, sep);
    const std::string& movedPath = fields[1];
    if (movedPath == kRecycleBinMarker) {
        SetMovedFolder(movedPath);
    } else if (SplitPath(movedPath, folder, base, ext, sep)) {
        SetMovedFolder(folder);
    }
    SetMovedPath(movedPath);
    SetHash(fields[4]);
    // Validity rests on the digest text alone; the file itself is not looked at.
    Valid = HasHash();
    Moved = false;
}

bool WFileItem::IsSameFile(const WFileItem& other) const {
    // Records sharing a folder block need only their names compared. The full paths are built as a
    // fallback, because separate blocks may hold the same folder text.
    const bool samePath = (folder_.Shares(other.folder_) && name_ == other.name_) || FilePath() == other.FilePath();
    return samePath && Hash() == other.Hash();
}

// The folder keeps its last separator and the extension its dot: "/a/b.tar.gz" gives "/a/",
// "b.tar" and ".gz". A path with no separator, or ending in one, gives false and empty parts. The
// outputs are cleared first, so path must not be one of them.
bool SplitPath(const std::string& path, std::string& folder, std::string& base, std::string& ext, char sep) {
    folder.clear();
    base.clear();
    ext.clear();
    if (path.empty()) return false;
    const auto slash = path.rfind(sep);
    std::string rest;
    if (slash != std::string::npos && slash + 1 < path.size()) rest = path.substr(slash + 1);
    if (rest.empty()) return false;
    folder = path.substr(0, slash + 1);
    const auto dot = rest.rfind('.');
    // A dot at the very end starts no extension: "b." is all base.
    if (dot != std::string::npos && dot + 1 < rest.size()) {
        base = rest.substr(0, dot);
        ext = rest.substr(dot);
    } else {
        base = rest;
    }
    return true;
}

std::string ExpandEnvVars(const std::string& text, char sep) {
    if (text.find('%') == std::string::npos) return text;
    // Only a %NAME% pair whose NAME is set is replaced; a lone "%" or an unset
    // name stays as typed, so "100%" or "50%off" name the folders they say.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto open = text.find('%', pos);
        if (open == std::string::npos) break;
        out.append(text, pos, open - pos);
        const auto close = text.find('%', open + 1);
        if (close != std::string::npos) {
            const std::string name = text.substr(open + 1, close - open - 1);
            // A pair may not span a separator, so the signs in "100%/a%" are left as they are.
            if (!name.empty() && name.find(sep) == std::string::npos) {
                // A set name gives its value; an unset one stays, both '%' signs with it.
                const auto value = platform::GetEnv(name);
                out += value ? *value : text.substr(open, close - open + 1);
                pos = close + 1;
                continue;
            }
        }
        // Only this one sign is passed over, so the next may still open a pair: with HOME set to
        // "/h", "100%/%HOME%" becomes "100%//h".
        out.push_back('%');
        pos = open + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Creates the missing levels from the top down: "/a/b" is tried as "/", "/a/" and "/a/b/".
bool MakeFolders(const std::string& folder, char sep) {
    auto& fs = platform::Fs();
    std::string acc;
    std::string why;
    std::size_t start = 0;
    for (;;) {
        const auto pos = folder.find(sep, start);
        acc += folder.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        acc.push_back(sep);
        if (!fs.FolderExists(acc) && !fs.CreateFolder(acc)) {
            why = platform::LastFailure();
            // Another process may create the same level at the same moment: a
            // level that exists as a folder afterwards is what was wanted.
            if (!fs.FolderExists(acc)) break;
            why.clear();
        }
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    // Success is judged by whether the whole folder exists now, not by how the single steps went.
    if (fs.FolderExists(folder)) return true;
    // Sets the reason from the level that failed again, after the folder checks that followed it,
    // so that the caller reads that one.
    if (!why.empty()) platform::SetLastFailure(why);
    return false;
}
