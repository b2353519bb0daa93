// The record of one file (WFileItem), a text wrapped as an object
// (WStringObject) and the path helpers of the engine.
//
// Records are built on the scan worker's thread and read on the GUI thread
// only after the scan has finished; the move operations run on the GUI
// thread.  No operation throws; failures are results.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "containers/CompactText.h"
#include "containers/FixedPool.h"
#include "platform/Platform.h"

// Stands for the desktop's trash as destination (setting) and as the place a
// file went (MovedPath, MovedFolder).  Compared exactly.
inline constexpr std::string_view kRecycleBinMarker = "[Recycle Bin]";

// A text of at most 255 bytes: longer assignments are cut.
class ShortText {
public:
    static constexpr std::size_t kCapacity = 255;
    ShortText() = default;
    ShortText(std::string_view s) { assign(s); }  // NOLINT(google-explicit-constructor)
    ShortText& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }  // NOLINT(google-explicit-constructor)
    bool empty() const { return text_.empty(); }
    bool operator==(std::string_view s) const { return text_ == s; }

private:
    void assign(std::string_view s) { text_.assign(s.substr(0, kCapacity)); }
    std::string text_;
};

// The folder part of records' paths (with its final separator) and the trash
// folder setting (its %NAME%s expanded) their moved places are formed from,
// shared by the records of one folder of a scan.  Copies share one block,
// which never changes; records on any thread may hold copies.
class RecordFolder {
public:
    RecordFolder() = default;
    // An empty folder or trash text means none.
    explicit RecordFolder(std::string_view folder, std::shared_ptr<const std::string> trash = nullptr);
    RecordFolder(const RecordFolder& o) noexcept;
    RecordFolder(RecordFolder&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
    RecordFolder& operator=(const RecordFolder& o) noexcept;
    RecordFolder& operator=(RecordFolder&& o) noexcept;
    ~RecordFolder() { Release(); }

    // Empty when none.
    const std::string& Folder() const;
    // Null when none.
    const std::string* Trash() const { return block_ != nullptr && block_->trash ? block_->trash.get() : nullptr; }
    bool Shares(const RecordFolder& o) const { return block_ == o.block_; }

private:
    struct Block {
        std::atomic<std::size_t> refs{1};
        std::string folder;
        std::shared_ptr<const std::string> trash;
    };
    void Release() noexcept;
    Block* block_ = nullptr;
};

// Local date and time of a file's last write; year 0 is "no date".
using DateTime = platform::LocalTime;

// A SHA-1 digest's 20 bytes.
using Sha1Bytes = std::array<std::uint8_t, 20>;
// The bytes a text of 40 lowercase hex digits stands for; false (bytes
// untouched) for any other text.
bool Sha1FromHex(std::string_view text, Sha1Bytes& bytes);
// The text of the bytes: 40 lowercase hex digits, first byte first.
std::string Sha1ToHex(const Sha1Bytes& bytes);
// The same 40 digits appended to out.
void AppendSha1Hex(std::string& out, const Sha1Bytes& bytes);

// A DateTime in the widths its fields have: a year of any size, two-digit
// fields and milliseconds (every source keeps its fields in these widths: the
// clock's, and texts of two digits, three for milliseconds, read back).
struct CompactTime {
    std::int32_t year = 0;
    std::int16_t millisecond = 0;
    std::int8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;

    CompactTime() = default;
    explicit CompactTime(const DateTime& t)
        : year(static_cast<std::int32_t>(t.year)),
          millisecond(static_cast<std::int16_t>(t.millisecond)),
          month(static_cast<std::int8_t>(t.month)),
          day(static_cast<std::int8_t>(t.day)),
          hour(static_cast<std::int8_t>(t.hour)),
          minute(static_cast<std::int8_t>(t.minute)),
          second(static_cast<std::int8_t>(t.second)) {}
    DateTime Get() const { return DateTime{year, month, day, hour, minute, second, millisecond}; }
};

// "m/d/yyyy hh:nn:ss am/pm"
std::string FormatFileTime(const DateTime& t);
// The same text appended to out.
void AppendFileTime(std::string& out, const DateTime& t);
// Reads a text of that pattern back; false (t untouched) when it does not match.
bool ParseFileTime(std::string_view text, DateTime& t);

// A scan holds one record per grouped file: records come from a pool of their size.
class WFileItem : public PooledAllocation<WFileItem> {
public:
    // An empty record: every text empty, Valid and Moved false, Size 0.
    WFileItem();
    // The record of the file at path, for a scan whose trash folder setting is trashFolder.
    WFileItem(const std::string& path, const std::string& trashFolder);
    // The same record built from what was already read of the file: its
    // size, time and identity at reading, and its digest (empty: unreadable).
    WFileItem(const std::string& path, const std::string& trashFolder, const platform::FileInfo& info,
              const std::string& hash);
    // The same for the file name in folder, whose text (and trash folder
    // setting) the records of the folder's files share.  Such a record forms
    // MovedPath and MovedFolder from that setting when asked, until they are set.
    WFileItem(RecordFolder folder, std::string_view name, const platform::FileInfo& info, std::string_view hash);
    virtual ~WFileItem() = default;
    WFileItem(const WFileItem& other);
    WFileItem& operator=(const WFileItem& other);
    WFileItem(WFileItem&&) noexcept = default;
    WFileItem& operator=(WFileItem&&) noexcept = default;

    std::int64_t Size = 0;
    // Which file on disk this is (set when the content was read).
    platform::FileIdentity Identity;

    // What the record answers.  A large scan holds a record per grouped file,
    // so a record keeps only what cannot be formed again: its texts (file
    // name, size and date texts, the digest's hex text) are formed when asked,
    // and what only moved files have sits apart, made on the first move.
    // Records of one folder share the folder's text: the path is formed when asked.
    std::string FilePath() const;
    // FilePath in two parts that meet at its last separator: the folder's
    // text (with the separator; empty when there is none) and what follows.
    std::pair<std::string_view, std::string_view> FilePathParts() const { return {folder_.Folder(), name_.view()}; }
    void SetFilePath(std::string_view path);
    // What follows the last separator of FilePath (empty when nothing does),
    // valid as long as FilePath is unchanged.
    std::string_view FileName() const;
    std::string MovedPath() const;
    void SetMovedPath(std::string path);
    std::string MovedFolder() const;
    void SetMovedFolder(std::string folder);
    // The digest's text; at most 255 bytes.
    std::string Hash() const;
    // The digest where Hash is the text of a SHA-1 (40 lowercase hex digits), else null.
    const Sha1Bytes* Sha1Digest() const { return hashKind_ == HashKind::Sha1Hex ? &digest_ : nullptr; }
    void SetHash(std::string_view hash);
    bool HasHash() const { return hashKind_ != HashKind::None; }
    // Size as FormatSize writes it; empty until the record was loaded.
    std::string SizeText() const;
    // Modified as FormatFileTime writes it.
    std::string ModifiedText() const { return FormatFileTime(Modified()); }
    DateTime Modified() const;
    void SetModified(const DateTime& t);
    // Valid, Moved and Reference stand at the end of the record.
    // The undo script written by the last MoveToTrash; empty when none could be written.
    const std::string& UndoScript() const { return moved_ ? moved_->undoScript : EmptyText(); }
    void SetUndoScript(std::string path);

    void LoadFile(const std::string& path);
    // Reads the content of FilePath to its end and sets Hash; true when Hash is not empty.
    // A file whose size changes while it is read gets no Hash.
    bool ComputeHash();
    // Size of the file in bytes, 0 when it cannot be opened for reading.
    static std::int64_t ReadFileSize(const std::string& path);
    static std::string FormatSize(std::int64_t size);

    // FilePath, SizeText and ModifiedText joined by " - ".
    virtual std::string ToString() const;

    // Works out MovedPath and MovedFolder for a trash folder setting.
    void SetTrashLocation(const std::string& setting, char sep = platform::kNativeSeparator);

    // Moves the file out as MovedFolder says (trash folder with undo script, or
    // the desktop's trash); true on success.  Never overwrites.  On failure
    // platform::LastFailure says why.  inSystemTrash (when given) receives
    // where in the desktop's trash the file went (empty when it was not said).
    bool MoveToTrash(std::string* inSystemTrash = nullptr);
    // Moves the file from MovedPath back to FilePath; never overwrites.
    bool RestoreFromTrash();
    static bool SendToRecycleBin(const std::string& path, std::string* inTrash = nullptr);
    // Writes the script that moves toPath back to fromPath beside toPath, under
    // the first free name; never over an existing file.  Its path, or empty
    // when it could not be written completely (nothing is left then).
    static std::string WriteUndoScript(const std::string& fromPath, const std::string& toPath);
    // Removes this file's undo script from the trash folder if it is still
    // exactly the script written for it; true when one was removed.
    bool RemoveUndoScript() const;
    // Quotes a path for the undo script so that no character in it can run anything.
    static std::string QuotePath(const std::string& s);

    // FilePath|MovedPath|Size|ModifiedText|Hash
    std::string ToLedgerText() const;
    void FromLedgerText(const std::string& value, char sep = platform::kNativeSeparator);
    // Same FilePath and same Hash.
    bool IsSameFile(const WFileItem& other) const;

    // Sets the fields a loaded record forms its texts from (the record is loaded then).
    void SetLoaded(const std::string& path, std::int64_t size, const DateTime& modified, char sep = platform::kNativeSeparator);

private:
    // Forms what the loaded record answers from its path, size and date; hashed is
    // the number of bytes the digest was formed of.
    void FinishLoad(std::int64_t hashed);
    bool ComputeHash(std::int64_t& hashed);
    static const std::string& EmptyText();
    // What a move sets; most records never have any.
    struct MovedPlace {
        std::string movedPath;
        std::string movedFolder;
        std::string undoScript;
        // A digest text that is not 40 lowercase hex digits.
        std::string otherHash;
    };
    MovedPlace& Place();
    // Where a file of filePath goes for the trash folder setting folder (%NAME%s
    // expanded): its path there and the folder that holds it.
    static void PlaceIn(const std::string& folder, const std::string& filePath, char sep, std::string& movedPath,
                        std::string& movedFolder);
    // MovedPath and MovedFolder as formed from the trash setting (FormsPlace).
    std::pair<std::string, std::string> FormedPlace() const;
    // Keeps MovedPath and MovedFolder as formed from the trash setting now, before either is set.
    void FixPlace();
    // Drops the moved place once it holds nothing.
    void TrimPlace();
    enum class HashKind : std::uint8_t { None, Sha1Hex, Other };

    // Whether MovedPath and MovedFolder are formed from folder_'s trash setting.
    bool FormsPlace() const { return formsPlace_ && folder_.Trash() != nullptr; }

    // A scan holds one record per grouped file: the fields are ordered so that
    // none needs padding (the public Size and Identity first, the public flags last).
    // FilePath cut after its last separator (sep_): the folder's text (empty when
    // the path has no separator), shared, and what follows.
    RecordFolder folder_;
    std::unique_ptr<MovedPlace> moved_;
    CompactText<16> name_;
    Sha1Bytes digest_{};
    CompactTime modified_;
    HashKind hashKind_ = HashKind::None;
    // The separator FileName looks for, and whether SizeText is formed.
    char sep_ = platform::kNativeSeparator;
    bool loaded_ = false;
    bool formsPlace_ = false;

public:
    bool Valid = false;
    bool Moved = false;
    // Found under a reference folder: compared like any file, never checked or moved.
    bool Reference = false;
};

// SHA-1 of a file's whole content, read to its end.  False (nothing set) when
// the file cannot be opened or read, or changes size while it is read.
bool HashFile(const std::string& path, std::string& hash, platform::FileInfo& info);

enum class ReadResult { Done, Failed, Stopped };
// HashFile that asks stopRequested (when given) before every read and gives
// up when it says true (Stopped); on failure why receives the reason.
ReadResult HashFileUnlessStopped(const std::string& path, const std::function<bool()>& stopRequested, std::string& hash,
                                 platform::FileInfo& info, std::string& why);

class WStringObject {
public:
    explicit WStringObject(std::string value) : Value(std::move(value)) {}
    virtual ~WStringObject() = default;
    std::string Value;
};

// Cuts path into folder (with its final separator), base name and extension
// (from the last dot, dot included).  False when path has no name after a separator.
bool SplitPath(const std::string& path, std::string& folder, std::string& base, std::string& ext,
               char sep = platform::kNativeSeparator);

// Replaces each %NAME% whose NAME is a set environment variable (names
// compared without regard to case) by its value.  Everything else, a lone "%",
// an unset name or a name holding a separator, stays as written.
std::string ExpandEnvVars(const std::string& text, char sep = platform::kNativeSeparator);

// Creates the folder and every missing level above it; true when it exists afterwards.
bool MakeFolders(const std::string& folder, char sep = platform::kNativeSeparator);
