#include "core/ResultsFile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "core/HelperThreads.h"
#include "core/JsonText.h"

namespace {

constexpr std::string_view kFormat = "twinsweep-results";
constexpr std::uint64_t kVersion = 1;

const char* MarkName(FileMark mark) {
    switch (mark) {
        case FileMark::Checked:
            return "checked";
        case FileMark::Moved:
            return "moved";
        case FileMark::Unchecked:
            break;
    }
    return "unchecked";
}

bool ParseMark(std::string_view text, FileMark& mark) {
    for (const FileMark m : {FileMark::Unchecked, FileMark::Checked, FileMark::Moved}) {
        if (text == MarkName(m)) {
            mark = m;
            return true;
        }
    }
    return false;
}

template <typename Number>
void AppendNumber(std::string& out, Number n) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, end);
}

// n as exactly `digits` decimal digits (0 to 9999).
void AppendDigits(std::string& out, int n, int digits) {
    char buf[4];
    for (int i = digits - 1; i >= 0; --i, n /= 10) buf[i] = static_cast<char>('0' + (n < 0 ? 0 : n % 10));
    out.append(buf, static_cast<std::size_t>(digits));
}

// "yyyy-mm-dd hh:mm:ss.mmm", the local time as the platform gives it.
void AppendStamp(std::string& out, const DateTime& t) {
    const std::pair<int, int> fields[] = {{t.year, 4},   {t.month, 2},  {t.day, 2},        {t.hour, 2},
                                          {t.minute, 2}, {t.second, 2}, {t.millisecond, 3}};
    const char* before = "\0-- ::.";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) out.push_back(before[i]);
        AppendDigits(out, fields[i].first, fields[i].second);
    }
}

bool ParseStamp(std::string_view text, DateTime& t) {
    if (text.size() != 23) return false;
    const auto field = [&](std::size_t at, std::size_t n, int& v) {
        const auto* first = text.data() + at;
        const auto [end, ec] = std::from_chars(first, first + n, v);
        return ec == std::errc() && end == first + n;
    };
    DateTime r;
    const bool ok = field(0, 4, r.year) && text[4] == '-' && field(5, 2, r.month) && text[7] == '-' &&
                    field(8, 2, r.day) && text[10] == ' ' && field(11, 2, r.hour) && text[13] == ':' &&
                    field(14, 2, r.minute) && text[16] == ':' && field(17, 2, r.second) && text[19] == '.' &&
                    field(20, 3, r.millisecond);
    if (!ok) return false;
    t = r;
    return true;
}

// A CSV field: quoted where it must be, and defused where a spreadsheet would take it for a formula.
void AppendCsv(std::string& out, std::string_view field, bool mayBeFormula = true) {
    const bool formula = mayBeFormula && !field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos;
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula) out.push_back('\'');
        out.append(field);
        return;
    }
    out.push_back('"');
    if (formula) out.push_back('\'');
    for (const char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The records of group g that are there (rows without a record are left out).
template <typename Each>
void ForEachFile(const ResultsSource& results, std::size_t g, Each each) {
    for (std::size_t f = 0; f < results.FileCount(g); ++f) {
        if (const WFileItem* r = results.Record(g, f)) each(*r, results.Mark(g, f));
    }
}

// The first record of group g (its digest is the group's), or null when it has none.
const WFileItem* FirstRecord(const ResultsSource& results, std::size_t g) {
    for (std::size_t f = 0; f < results.FileCount(g); ++f) {
        if (const WFileItem* r = results.Record(g, f)) return r;
    }
    return nullptr;
}

}  // namespace

MapResults::MapResults(const GFileMap& map) {
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        if (group->Count < 2) continue;
        auto& files = groups_.emplace_back();
        for (auto f = group->GetEnumerator(); f.MoveNext();) files.push_back(f.Current());
    }
}

void AppendRecordFields(std::string& out, const WFileItem& r) {
    // A large scan writes a million of these: the texts that need no
    // escaping go straight into out, and no text is formed apart.
    out += "\"path\":";
    const auto [folder, name] = r.FilePathParts();
    AppendJsonString(out, folder, name);
    out += ",\"size\":";
    AppendNumber(out, r.Size);
    out += ",\"sizeText\":";
    AppendJsonString(out, r.SizeText());
    out += ",\"modifiedText\":\"";
    AppendFileTime(out, r.Modified());
    out += "\",\"hash\":";
    if (const Sha1Bytes* sha = r.Sha1Digest()) {
        out.push_back('"');
        AppendSha1Hex(out, *sha);
        out.push_back('"');
    } else {
        AppendJsonString(out, r.Hash());
    }
    out += ",\"fileName\":";
    AppendJsonString(out, r.FileName());
}

std::string ResultsJson(const ResultsSource& results, bool reviewed) {
    // About what a file takes, so that the text is not copied as it grows.
    std::size_t files = 0;
    for (std::size_t g = 0; g < results.GroupCount(); ++g) files += results.FileCount(g);
    std::string text;
    text.reserve(files * 400 + 256);
    text += "{\"format\":" + JsonString(kFormat) + ",\"version\":" + std::to_string(kVersion) + ",\"reviewed\":" +
            (reviewed ? "true" : "false") + ",\"groups\":[";
    std::size_t number = 0;
    for (std::size_t g = 0; g < results.GroupCount(); ++g) {
        const WFileItem* first = FirstRecord(results, g);
        if (first == nullptr) continue;
        const std::string groupNumber = std::to_string(++number);
        text += number == 1 ? "\n" : ",\n";
        text += "{\"group\":" + groupNumber + ",\"digest\":" + JsonString(first->Hash()) + ",\"files\":[";
        bool firstFile = true;
        ForEachFile(results, g, [&](const WFileItem& r, FileMark mark) {
            // Appended piece by piece: a large review holds a million of these.
            text += firstFile ? "\n  {" : ",\n  {";
            firstFile = false;
            AppendRecordFields(text, r);
            text += ",\"group\":";
            text += groupNumber;
            text += ",\"mark\":\"";
            text += MarkName(mark);
            text += r.Reference ? "\",\"reference\":true,\"device\":" : "\",\"reference\":false,\"device\":";
            AppendNumber(text, r.Identity.device);
            text += ",\"inode\":";
            AppendNumber(text, r.Identity.index);
            text += ",\"modified\":\"";
            AppendStamp(text, r.Modified());
            text += "\"}";
        });
        text += "\n]}";
    }
    text += number == 0 ? "]}\n" : "\n]}\n";
    return text;
}

std::string ResultsCsv(const ResultsSource& results) {
    std::string text = "group,digest,path,size,sizeText,modifiedText,hash,fileName,mark\r\n";
    std::size_t number = 0;
    for (std::size_t g = 0; g < results.GroupCount(); ++g) {
        if (FirstRecord(results, g) == nullptr) continue;
        const std::string groupNumber = std::to_string(++number);
        ForEachFile(results, g, [&](const WFileItem& r, FileMark mark) {
            text += groupNumber;
            text.push_back(',');
            AppendCsv(text, r.Hash());
            text.push_back(',');
            AppendCsv(text, r.FilePath(), false);
            text += "," + std::to_string(r.Size) + ",";
            AppendCsv(text, r.SizeText());
            text.push_back(',');
            AppendCsv(text, r.ModifiedText());
            text.push_back(',');
            AppendCsv(text, r.Hash());
            text.push_back(',');
            AppendCsv(text, r.FileName());
            text.push_back(',');
            text += MarkName(mark);
            text += "\r\n";
        });
    }
    return text;
}

bool WriteResultsFile(const std::string& path, const std::string& text, std::string& error) {
    if (platform::Fs().ReplaceFile(path, text)) return true;
    error = "The results could not be written to " + path + ": " + platform::Fs().LastErrorText();
    return false;
}

namespace {

// What a results file says of one file.  Its path and hash are kept in the
// text store of the results (the path ending with a NUL, for opening it by name).
struct SavedFile {
    std::size_t path = 0;
    std::size_t hash = 0;
    std::uint32_t pathLength = 0;
    std::uint32_t hashLength = 0;
    std::int64_t size = -1;
    platform::FileIdentity identity;
    DateTime modified;
    FileMark mark = FileMark::Unchecked;
    bool reference = false;
};

struct SavedGroup {
    std::size_t digest = 0;
    std::size_t digestLength = 0;
    std::size_t firstFile = 0;
    std::size_t fileCount = 0;
};

// A results file as read, before any file in it is looked at on disk.
struct SavedResults {
    bool reviewed = false;
    std::string texts;  // paths, hashes and digests, one after another
    std::vector<SavedGroup> groups;
    std::vector<SavedFile> files;

    std::string_view Text(std::size_t at, std::size_t length) const { return std::string_view(texts).substr(at, length); }
    std::string_view PathOf(const SavedFile& f) const { return Text(f.path, f.pathLength); }
};

// Reads the text of a results file into SavedResults, checking its shape.
class ResultsParser {
    using Kind = JsonCursor::Kind;

public:
    ResultsParser(std::string_view text, SavedResults& out) : json_(text), out_(out) {
        // Room for what a file written by ResultsJson holds (pages never used cost nothing).
        out_.texts.reserve(text.size() / 3);
        out_.files.reserve(text.size() / 200);
    }

    bool Parse() {
        if (json_.Peek() != Kind::Object) return Foreign();
        json_.BeginObject();
        bool haveGroups = false;
        std::string_view key;
        while (json_.NextMember(key)) {
            // The format comes first, so that nothing of a foreign file is looked at further.
            if (!headerRead_ && key != "format") return Foreign();
            if (key == "format") {
                if (json_.Peek() != Kind::String || !json_.ReadString(scratch_) || scratch_ != kFormat) return Foreign();
                headerRead_ = true;
            } else if (key == "version") {
                std::uint64_t version = 0;
                if (!Unsigned(version, [] { return std::string("its version is not a number"); })) return false;
                if (version > kVersion) {
                    error_ = "it was written by a later version of Twinsweep (results version " + std::to_string(version) + ")";
                    return false;
                }
            } else if (key == "reviewed") {
                if (json_.Peek() != Kind::Bool) return Damaged("\"reviewed\" is not true or false");
                if (!json_.ReadBool(out_.reviewed)) return Broken();
            } else if (key == "groups") {
                if (!Groups()) return false;
                haveGroups = true;
            } else if (!json_.SkipValue()) {
                return Broken();
            }
        }
        if (json_.Failed() != JsonCursor::Failure::None) return Broken();
        if (!headerRead_) return Foreign();
        if (!haveGroups) return Damaged("it holds no list of groups");
        return json_.AtEnd() || Broken();
    }

    const std::string& Error() const { return error_; }

private:
    bool Damaged(const std::string& why) {
        error_ = "it is damaged: " + why;
        return false;
    }
    bool Foreign() {
        error_ = "it is not a Twinsweep results file";
        return false;
    }
    // A whole number of at least 0 into to; false for anything else (damaged:
    // notNumber(), whose text is formed only then, as this runs for every file).
    template <typename Why>
    bool Unsigned(std::uint64_t& to, const Why& notNumber) {
        JsonCursor::NumberKind kind;
        if (json_.Peek() != Kind::Number) return Damaged(notNumber());
        if (!json_.ReadNumber(kind, to)) return Broken();
        return kind == JsonCursor::NumberKind::Unsigned || Damaged(notNumber());
    }
    // The reader stopped at something that is not JSON (or a NUL).
    bool Broken() {
        if (json_.Failed() == JsonCursor::Failure::Nul) return Damaged("a text holds a character no name can hold");
        if (!headerRead_) return Foreign();
        error_ = "it is damaged near byte " + std::to_string(json_.Offset() + 1);
        return false;
    }
    // A value of the wrong kind where a group or a file belongs.
    bool Misplaced(Kind kind) {
        if (kind == Kind::Object) return Damaged("an object stands where none belongs");
        if (kind == Kind::Array) return Damaged("a list stands where none belongs");
        if (kind == Kind::End || kind == Kind::Bad) return json_.SkipValue() || Broken();
        return Damaged("a value stands where a group or a file belongs");
    }
    // Appends the string value that follows to the text store; its place and length.
    bool StoreString(std::size_t& at, std::size_t& length) {
        at = out_.texts.size();
        if (!json_.AppendString(out_.texts)) return false;
        length = out_.texts.size() - at;
        return true;
    }

    bool Groups() {
        if (json_.Peek() != Kind::Array) return Damaged("its groups are not a list");
        json_.BeginArray();
        while (json_.NextElement()) {
            const Kind kind = json_.Peek();
            if (kind != Kind::Object) return Misplaced(kind);
            if (!Group()) return false;
        }
        return json_.Failed() == JsonCursor::Failure::None || Broken();
    }

    bool Group() {
        json_.BeginObject();
        SavedGroup group;
        group.firstFile = out_.files.size();
        std::string_view key;
        while (json_.NextMember(key)) {
            if (key == "digest") {
                if (json_.Peek() != Kind::String) return Damaged("a group's digest is not a text");
                if (!StoreString(group.digest, group.digestLength)) return Broken();
            } else if (key == "files") {
                if (json_.Peek() != Kind::Array) return Damaged("a group's files are not a list");
                json_.BeginArray();
                while (json_.NextElement()) {
                    const Kind kind = json_.Peek();
                    if (kind != Kind::Object) return Misplaced(kind);
                    if (!File(group)) return false;
                }
                if (json_.Failed() != JsonCursor::Failure::None) return Broken();
            } else {
                const Kind kind = json_.Peek();
                if (key == "group" && (kind == Kind::Object || kind == Kind::Array)) return Misplaced(kind);
                if (!json_.SkipValue()) return Broken();
            }
        }
        if (json_.Failed() != JsonCursor::Failure::None) return Broken();
        group.fileCount = out_.files.size() - group.firstFile;
        out_.groups.push_back(group);
        return true;
    }

    bool File(const SavedGroup& group) {
        json_.BeginObject();
        SavedFile f;
        bool havePath = false, haveHash = false, haveDevice = false, haveInode = false, haveModified = false, haveMark = false;
        const auto text = [&](std::string_view what) -> bool {
            if (json_.Peek() != Kind::String) return Damaged("a file's " + std::string(what) + " is not a text");
            return json_.ReadString(scratch_) || Broken();
        };
        const auto number = [&](std::string_view what, std::uint64_t& to, bool& have) -> bool {
            if (!Unsigned(to, [&] { return "a file's " + std::string(what) + " is not a number"; })) return false;
            have = true;
            return true;
        };
        std::string_view key;
        while (json_.NextMember(key)) {
            // The texts twinsweep-scan --json prints are not needed again: passed over first.
            if (key == "sizeText" || key == "modifiedText" || key == "fileName" || key == "group") {
                if (!json_.SkipValue()) return Broken();
            } else if (key == "path") {
                std::size_t at = 0, length = 0;
                if (json_.Peek() != Kind::String) return Damaged("a file's path is not a text");
                if (!StoreString(at, length)) return Broken();
                if (length > UINT32_MAX) return Damaged("a file's path is too long");
                out_.texts.push_back('\0');
                f.path = at;
                f.pathLength = static_cast<std::uint32_t>(length);
                havePath = true;
            } else if (key == "hash") {
                std::size_t at = 0, length = 0;
                if (json_.Peek() != Kind::String) return Damaged("a file's hash is not a text");
                if (!StoreString(at, length)) return Broken();
                if (length > UINT32_MAX) return Damaged("a file's hash is too long");
                // Most files carry their group's digest: kept once.
                if (out_.Text(at, length) == out_.Text(group.digest, group.digestLength)) {
                    out_.texts.resize(at);
                    at = group.digest;
                }
                f.hash = at;
                f.hashLength = static_cast<std::uint32_t>(length);
                haveHash = true;
            } else if (key == "size") {
                std::uint64_t size = 0;
                if (!Unsigned(size, [] { return std::string("a file's size is not a number of bytes"); })) return false;
                if (size > static_cast<std::uint64_t>(INT64_MAX)) return Damaged("a file's size is not a number of bytes");
                f.size = static_cast<std::int64_t>(size);
            } else if (key == "device") {
                if (!number("device", f.identity.device, haveDevice)) return false;
            } else if (key == "inode") {
                if (!number("inode", f.identity.index, haveInode)) return false;
            } else if (key == "modified") {
                if (!text("modification time")) return false;
                haveModified = ParseStamp(scratch_, f.modified);
                if (!haveModified) return Damaged("a file's modification time cannot be read");
            } else if (key == "mark") {
                if (!text("mark")) return false;
                haveMark = ParseMark(scratch_, f.mark);
                if (!haveMark) return Damaged("a file's mark is none of unchecked, checked, moved");
            } else if (key == "reference") {
                if (json_.Peek() != Kind::Bool) return Damaged("a file's reference flag is not true or false");
                if (!json_.ReadBool(f.reference)) return Broken();
            } else if (!json_.SkipValue()) {
                return Broken();
            }
        }
        if (json_.Failed() != JsonCursor::Failure::None) return Broken();
        if (!havePath || !haveHash || f.size < 0 || !haveDevice || !haveInode || !haveModified || !haveMark) {
            return Damaged("a file lacks one of path, size, hash, device, inode, modified, mark");
        }
        if (!platform::IsFullPath(std::string(out_.PathOf(f)))) return Damaged("a file's path is not a full path");
        out_.files.push_back(f);
        return true;
    }

    JsonCursor json_;
    SavedResults& out_;
    bool headerRead_ = false;
    std::string scratch_;
    std::string error_;
};

// What looking at a saved file on disk gave.
enum class Found : std::uint8_t { NotYet, Kept, Changed };

// Looks at every saved file on disk and makes the records of those that are
// still the files saved, on as many threads as the processor has (each file
// once, whatever thread looks at it).
class Recheck {
public:
    Recheck(const SavedResults& saved, const std::string& trashFolder)
        : saved_(saved), trashFolder_(trashFolder), records_(saved.files.size()), found_(saved.files.size()) {}
    ~Recheck() {
        for (WFileItem* r : records_) delete r;
    }
    Recheck(const Recheck&) = delete;
    Recheck& operator=(const Recheck&) = delete;

    void Run() {
        // Files of one folder one after another, so that each folder is looked
        // up once and its files by name.
        const std::size_t n = saved_.files.size();
        std::vector<std::pair<std::size_t, std::size_t>> byFolder(n);
        for (std::size_t i = 0; i < n; ++i) byFolder[i] = {std::hash<std::string_view>()(FolderOf(i)), i};
        std::sort(byFolder.begin(), byFolder.end());
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = byFolder[i].second;
        byFolder = {};

        const unsigned helpers = std::min(platform::UsableCores() - 1, 7U);
        HelperThreads threads;
        for (unsigned t = 0; t < helpers && n > kSlice; ++t) {
            if (!threads.Start([this] { Work(); })) break;
        }
        Work();
        threads.JoinAll();
        // A helper that stopped half-way left files nobody looked at.
        Scratch room;
        for (std::size_t i = 0; i < n; ++i) {
            if (found_[i] == Found::NotYet) Look(i, nullptr, room);
        }
    }

    // The record of file i when it is still the file saved; taken over by the caller.
    WFileItem* Take(std::size_t i) { return std::exchange(records_[i], nullptr); }

private:
    static constexpr std::size_t kSlice = 1024;
    // Texts reused from file to file.
    struct Scratch {
        std::string path, hash;
    };

    std::string_view FolderOf(std::size_t i) const {
        const std::string_view path = saved_.PathOf(saved_.files[i]);
        const std::size_t sep = path.rfind(platform::kNativeSeparator);
        return path.substr(0, sep == std::string_view::npos ? 0 : sep + 1);
    }

    // Takes slices of the folder order until none is left.
    void Work() {
        std::unique_ptr<platform::FolderHandle> folder;
        std::string_view open;
        Scratch room;
        for (;;) {
            const std::size_t first = next_.fetch_add(kSlice);
            if (first >= order_.size()) return;
            const std::size_t last = std::min(first + kSlice, order_.size());
            for (std::size_t k = first; k < last; ++k) {
                const std::size_t i = order_[k];
                const std::string_view in = FolderOf(i);
                if (in != open || (!folder && !in.empty())) {
                    folder.reset();
                    folder = in.empty() ? nullptr : platform::Fs().OpenFolder(std::string(in));
                    open = in;
                }
                Look(i, folder.get(), room);
            }
        }
    }

    void Look(std::size_t i, platform::FolderHandle* folder, Scratch& room) {
        std::string& path = room.path;
        std::string& hash = room.hash;
        const SavedFile& f = saved_.files[i];
        path.assign(saved_.PathOf(f));
        hash.assign(saved_.Text(f.hash, f.hashLength));
        // One look per file: whatever stands at the path now must be the file
        // saved (identity, size, time); a folder or another file is not.
        platform::FileInfo info;
        const std::size_t name = path.rfind(platform::kNativeSeparator) + 1;
        const bool there = folder != nullptr ? folder->StatListedFile(saved_.texts.data() + f.path + name, info)
                                             : platform::Fs().Stat(path, info);
        std::unique_ptr<WFileItem> record;
        if (!there) {
            // A file moved out stays listed as moved while its place is free.
            if (f.mark == FileMark::Moved) record = MovedRecord(f, path, hash);
        } else if (info.identity == f.identity && info.size == f.size && info.modified == f.modified) {
            record = std::make_unique<WFileItem>(path, trashFolder_, info, hash);
            if (!record->Valid) record.reset();
            else record->Reference = f.reference;
        }
        records_[i] = record.release();
        found_[i] = records_[i] != nullptr ? Found::Kept : Found::Changed;
    }

    std::unique_ptr<WFileItem> MovedRecord(const SavedFile& f, const std::string& path, const std::string& hash) const {
        auto record = std::make_unique<WFileItem>();
        record->SetLoaded(path, f.size, f.modified);
        record->SetHash(hash);
        record->Valid = record->HasHash() && f.size > 0;
        record->Identity = f.identity;
        record->Reference = f.reference;
        record->Moved = true;
        if (!trashFolder_.empty()) record->SetTrashLocation(ExpandEnvVars(trashFolder_));
        return record;
    }

    const SavedResults& saved_;
    const std::string& trashFolder_;
    std::vector<std::size_t> order_;
    std::atomic<std::size_t> next_{0};
    std::vector<WFileItem*> records_;
    std::vector<Found> found_;
};

// Makes the opened results of what was read: every file checked on disk.
void Reopen(const SavedResults& saved, const std::string& trashFolder, OpenedResults& out) {
    Recheck recheck(saved, trashFolder);
    recheck.Run();
    out.reviewed = saved.reviewed;
    out.saved = saved.files.size();

    // Records and groups go into their lists in key order, as AddKeyValue
    // would put them (equal keys in the order met), so that the marks can be
    // listed in the map's order as they go.
    struct File {
        std::string key;
        WFileItem* record;
        FileMark mark;
    };
    struct Group {
        std::string_view digest;
        std::unique_ptr<GFileItemList> files;
        std::size_t marks = 0;  // where its marks start in groupMarks
    };
    std::vector<Group> groups;
    std::vector<FileMark> groupMarks;
    std::vector<File> files;
    for (const SavedGroup& g : saved.groups) {
        files.clear();
        for (std::size_t i = g.firstFile; i < g.firstFile + g.fileCount; ++i) {
            if (WFileItem* record = recheck.Take(i)) {
                // A moved file that is back in place is checked again, as a restore leaves it.
                FileMark mark = saved.files[i].mark;
                if (mark == FileMark::Moved && !record->Moved) mark = FileMark::Checked;
                files.push_back({record->ModifiedText(), record, mark});
            }
        }
        out.changed += g.fileCount - files.size();
        if (files.size() < 2) {
            out.alone += files.size();
            for (const File& f : files) delete f.record;
            continue;
        }
        std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
        Group& group = groups.emplace_back(Group{saved.Text(g.digest, g.digestLength), std::make_unique<GFileItemList>(), groupMarks.size()});
        for (File& f : files) {
            group.files->AppendNode(std::make_unique<GFileItemList::Node>(std::move(f.key), f.record, true));
            groupMarks.push_back(f.mark);
        }
    }
    // Keyed groups in digest order (a saved file lists them so already), then those without a digest.
    const auto keyed = std::stable_partition(groups.begin(), groups.end(), [](const Group& g) { return !g.digest.empty(); });
    const auto byDigest = [](const Group& a, const Group& b) { return a.digest < b.digest; };
    if (!std::is_sorted(groups.begin(), keyed, byDigest)) std::stable_sort(groups.begin(), keyed, byDigest);
    out.marks.reserve(groupMarks.size());
    for (Group& g : groups) {
        const auto count = static_cast<std::size_t>(g.files->Count);
        out.marks.insert(out.marks.end(), groupMarks.begin() + static_cast<std::ptrdiff_t>(g.marks),
                         groupMarks.begin() + static_cast<std::ptrdiff_t>(g.marks + count));
        out.map->AppendNode(std::make_unique<GFileMap::Node>(std::string(g.digest), g.files.release(), true));
    }
}

// The start of a results file, {"format":"twinsweep-results", or not.
bool BeginsAsResults(std::string_view start) {
    JsonCursor json(start);
    std::string_view key;
    std::string format;
    return json.Peek() == JsonCursor::Kind::Object && json.BeginObject() && json.NextMember(key) && key == "format" &&
           json.Peek() == JsonCursor::Kind::String && json.ReadString(format) && format == kFormat;
}

// Reads into buffer[got..size) until it is full or the file ends; false on a read error.
bool Fill(platform::InputFile& file, char* buffer, std::size_t size, std::size_t& got) {
    while (got < size) {
        const std::int64_t n = file.Read(buffer + got, size - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ParseResults(std::string_view text, SavedResults& saved, std::string& error) {
    ResultsParser parser(text, saved);
    if (parser.Parse()) return true;
    error = "The results file cannot be opened: " + parser.Error() + ".";
    return false;
}

}  // namespace

bool ReadResults(std::string_view text, const std::string& trashFolder, OpenedResults& out, std::string& error) {
    SavedResults saved;
    if (!ParseResults(text, saved, error)) return false;
    OpenedResults opened;
    opened.map = std::make_unique<GFileMap>();
    Reopen(saved, trashFolder, opened);
    out = std::move(opened);
    return true;
}

bool OpenResults(const std::string& path, const std::string& trashFolder, OpenedResults& out, std::string& error) {
    auto& fs = platform::Fs();
    auto file = fs.OpenRead(path);
    platform::FileInfo info;
    if (!file || !file->Info(info)) {
        error = "The results file cannot be opened: " + path + ": " + fs.LastErrorText();
        return false;
    }
    const auto readError = [&] {
        error = "The results file cannot be read: " + path + ": " + fs.LastErrorText();
        return false;
    };
    // The start first: a large file of another kind is refused before it is read whole.
    // (The room is not cleared first: it is read over.)
    std::size_t room = 4096;
    std::unique_ptr<char[]> text(new char[room]);
    std::size_t got = 0;
    if (!Fill(*file, text.get(), room, got)) return readError();
    if (!BeginsAsResults(std::string_view(text.get(), got))) {
        error = "The results file cannot be opened: it is not a Twinsweep results file.";
        return false;
    }
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(info.size, 0));
    while (got == room) {
        const std::size_t more = std::max(room + (std::size_t{1} << 20), expected + 1);
        std::unique_ptr<char[]> bigger(new char[more]);
        std::copy(text.get(), text.get() + got, bigger.get());
        text = std::move(bigger);
        room = more;
        if (!Fill(*file, text.get(), room, got)) return readError();
    }
    file.reset();
    SavedResults saved;
    if (!ParseResults(std::string_view(text.get(), got), saved, error)) return false;
    text.reset();  // the records are made without it
    OpenedResults opened;
    opened.map = std::make_unique<GFileMap>();
    Reopen(saved, trashFolder, opened);
    out = std::move(opened);
    return true;
}
