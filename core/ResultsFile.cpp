#include "core/ResultsFile.h"

#include <charconv>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

std::string ResultsJson(const ResultsSource& results, bool reviewed) {
    std::string text = "{\"format\":" + JsonString(kFormat) + ",\"version\":" + std::to_string(kVersion) +
                       ",\"reviewed\":" + (reviewed ? "true" : "false") + ",\"groups\":[";
    std::size_t number = 0;
    for (std::size_t g = 0; g < results.GroupCount(); ++g) {
        const WFileItem* first = FirstRecord(results, g);
        if (first == nullptr) continue;
        const std::string groupNumber = std::to_string(++number);
        text += number == 1 ? "\n" : ",\n";
        text += "{\"group\":" + groupNumber + ",\"digest\":" + JsonString(first->Hash.str()) + ",\"files\":[";
        bool firstFile = true;
        ForEachFile(results, g, [&](const WFileItem& r, FileMark mark) {
            // Appended piece by piece: a large review holds a million of these.
            text += firstFile ? "\n  {\"path\":" : ",\n  {\"path\":";
            firstFile = false;
            AppendJsonString(text, r.FilePath);
            text += ",\"size\":";
            AppendNumber(text, r.Size);
            text += ",\"sizeText\":";
            AppendJsonString(text, r.SizeText.str());
            text += ",\"modifiedText\":";
            AppendJsonString(text, r.ModifiedText.str());
            text += ",\"hash\":";
            AppendJsonString(text, r.Hash.str());
            text += ",\"fileName\":";
            AppendJsonString(text, r.FileName);
            text += ",\"group\":";
            text += groupNumber;
            text += ",\"mark\":\"";
            text += MarkName(mark);
            text += r.Reference ? "\",\"reference\":true,\"device\":" : "\",\"reference\":false,\"device\":";
            AppendNumber(text, r.Identity.device);
            text += ",\"inode\":";
            AppendNumber(text, r.Identity.index);
            text += ",\"modified\":\"";
            AppendStamp(text, r.Modified);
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
            AppendCsv(text, r.Hash.str());
            text.push_back(',');
            AppendCsv(text, r.FilePath, false);
            text += "," + std::to_string(r.Size) + ",";
            AppendCsv(text, r.SizeText.str());
            text.push_back(',');
            AppendCsv(text, r.ModifiedText.str());
            text.push_back(',');
            AppendCsv(text, r.Hash.str());
            text.push_back(',');
            AppendCsv(text, r.FileName);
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

// What a results file says of one file.
struct SavedFile {
    std::string path;
    std::string hash;
    std::int64_t size = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    DateTime modified;
    FileMark mark = FileMark::Unchecked;
    bool reference = false;
    // Which of the required fields were read.
    bool havePath = false, haveHash = false, haveDevice = false, haveInode = false, haveModified = false,
         haveMark = false;
};

// Builds the results from the parser's events: checks the shape, and each
// file against the disk as soon as its object ends.
class ResultsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    ResultsReader(const std::string& trashFolder, OpenedResults& out) : trashFolder_(trashFolder), out_(out) {}

    const std::string& Error() const { return error_; }

    bool null() override { return Scalar(Value::Null); }
    bool boolean(bool v) override {
        boolean_ = v;
        return Scalar(Value::Bool);
    }
    bool number_integer(number_integer_t v) override {
        if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
        return Scalar(Value::Negative);
    }
    bool number_unsigned(number_unsigned_t v) override {
        unsigned_ = v;
        return Scalar(Value::Unsigned);
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(Value::Float); }
    bool string(string_t& v) override {
        string_ = std::move(v);
        if (!RecoverBytes(string_)) return Damaged("a text holds a character no name can hold");
        return Scalar(Value::String);
    }
    bool binary(binary_t&) override { return Scalar(Value::Float); }

    bool key(string_t& k) override {
        if (skip_ == 0) key_ = std::move(k);
        return true;
    }

    bool start_object(std::size_t) override {
        if (skip_ > 0 || (!stack_.empty() && Unknown())) return Skip();
        switch (Where()) {
            case Place::None:
                stack_.push_back(Place::Top);
                return true;
            case Place::Groups:
                group_ = std::make_unique<GFileItemList>();
                digest_.clear();
                stack_.push_back(Place::Group);
                return true;
            case Place::Files:
                file_ = SavedFile();
                stack_.push_back(Place::File);
                return true;
            default:
                return Damaged("an object stands where none belongs");
        }
    }
    bool end_object() override {
        if (skip_ > 0) return Unskip();
        const Place place = Where();
        stack_.pop_back();
        if (place == Place::File) return EndFile();
        if (place == Place::Group) return EndGroup();
        if (place == Place::Top && !headerRead_) return Foreign();
        if (place == Place::Top && !haveGroups_) return Damaged("it holds no list of groups");
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0) return Skip();
        if (stack_.empty()) return Foreign();
        if (Where() == Place::Top && key_ == "groups") {
            if (!headerRead_) return Foreign();
            haveGroups_ = true;
            stack_.push_back(Place::Groups);
            return true;
        }
        if (Where() == Place::Group && key_ == "files") {
            stack_.push_back(Place::Files);
            return true;
        }
        if (Unknown()) return Skip();
        return Damaged("a list stands where none belongs");
    }
    bool end_array() override {
        if (skip_ > 0) return Unskip();
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        if (error_.empty()) {
            error_ = position <= 1 ? "it is not a Twinsweep results file"
                                   : "it is damaged near byte " + std::to_string(position);
        }
        return false;
    }

private:
    enum class Place { None, Top, Groups, Group, Files, File };
    enum class Value { Null, Bool, Negative, Unsigned, Float, String };

    Place Where() const { return stack_.empty() ? Place::None : stack_.back(); }

    // A member this reader does not know (written by a later version): passed over.
    bool Unknown() const {
        switch (Where()) {
            case Place::Top:
                return key_ != "format" && key_ != "version" && key_ != "reviewed" && key_ != "groups";
            case Place::Group:
                return key_ != "group" && key_ != "digest" && key_ != "files";
            case Place::File:
                return true;  // a file's members are all values
            default:
                return false;
        }
    }
    bool Skip() {
        ++skip_;
        return true;
    }
    bool Unskip() {
        --skip_;
        return true;
    }
    bool Damaged(const std::string& why) {
        if (error_.empty()) error_ = "it is damaged: " + why;
        return false;
    }
    bool Foreign() {
        if (error_.empty()) error_ = "it is not a Twinsweep results file";
        return false;
    }

    bool Scalar(Value v) {
        if (skip_ > 0) return true;
        switch (Where()) {
            case Place::Top:
                return TopValue(v);
            case Place::Group:
                if (key_ == "digest") {
                    if (v != Value::String) return Damaged("a group's digest is not a text");
                    digest_ = string_;
                }
                return true;
            case Place::File:
                return FileValue(v);
            case Place::None:
                return Foreign();
            default:
                return Damaged("a value stands where a group or a file belongs");
        }
    }

    bool TopValue(Value v) {
        // The format comes first, so that nothing of a foreign file is looked at further.
        if (!headerRead_ && key_ != "format") return Foreign();
        if (key_ == "format") {
            if (v != Value::String || string_ != kFormat) return Foreign();
            headerRead_ = true;
        } else if (key_ == "version") {
            if (v != Value::Unsigned) return Damaged("its version is not a number");
            if (unsigned_ > kVersion) {
                error_ = "it was written by a later version of Twinsweep (results version " + std::to_string(unsigned_) + ")";
                return false;
            }
        } else if (key_ == "reviewed") {
            if (v != Value::Bool) return Damaged("\"reviewed\" is not true or false");
            out_.reviewed = boolean_;
        }
        return true;
    }

    bool FileValue(Value v) {
        SavedFile& f = file_;
        const auto text = [&](std::string& to, bool& have) {
            if (v != Value::String) return Damaged("a file's " + key_ + " is not a text");
            to = std::move(string_);
            have = true;
            return true;
        };
        const auto number = [&](std::uint64_t& to, bool& have) {
            if (v != Value::Unsigned) return Damaged("a file's " + key_ + " is not a number");
            to = unsigned_;
            have = true;
            return true;
        };
        if (key_ == "path") return text(f.path, f.havePath);
        if (key_ == "hash") return text(f.hash, f.haveHash);
        if (key_ == "device") return number(f.device, f.haveDevice);
        if (key_ == "inode") return number(f.inode, f.haveInode);
        if (key_ == "size") {
            if (v != Value::Unsigned || unsigned_ > static_cast<std::uint64_t>(INT64_MAX)) {
                return Damaged("a file's size is not a number of bytes");
            }
            f.size = static_cast<std::int64_t>(unsigned_);
            return true;
        }
        if (key_ == "modified") {
            f.haveModified = v == Value::String && ParseStamp(string_, f.modified);
            return f.haveModified || Damaged("a file's modification time cannot be read");
        }
        if (key_ == "mark") {
            f.haveMark = v == Value::String && ParseMark(string_, f.mark);
            return f.haveMark || Damaged("a file's mark is none of unchecked, checked, moved");
        }
        if (key_ == "reference") {
            if (v != Value::Bool) return Damaged("a file's reference flag is not true or false");
            f.reference = boolean_;
        }
        return true;
    }

    bool EndFile() {
        const SavedFile& f = file_;
        if (!f.havePath || !f.haveHash || f.size < 0 || !f.haveDevice || !f.haveInode || !f.haveModified || !f.haveMark) {
            return Damaged("a file lacks one of path, size, hash, device, inode, modified, mark");
        }
        if (!platform::IsFullPath(f.path)) return Damaged("a file's path is not a full path");
        ++out_.saved;
        std::unique_ptr<WFileItem> record = Recheck(f);
        if (!record) {
            ++out_.changed;
            return true;
        }
        // A moved file that is back in place is checked again, as a restore leaves it.
        FileMark mark = f.mark;
        if (mark == FileMark::Moved && !record->Moved) mark = FileMark::Checked;
        groupMarks_.emplace_back(record.get(), mark);
        const std::string timeKey = record->ModifiedText;
        group_->AddKeyValue(timeKey, record.release());
        return true;
    }

    // The record of a saved file that is still the file saved; null when it is not.
    std::unique_ptr<WFileItem> Recheck(const SavedFile& f) const {
        auto& fs = platform::Fs();
        const platform::FileIdentity identity{f.device, f.inode};
        // One look per file: whatever stands at the path now must be the
        // file saved (identity, size, time); a folder or another file is not.
        platform::FileInfo info;
        if (!fs.Stat(f.path, info)) {
            // A file moved out stays listed as moved while its place is free.
            if (f.mark != FileMark::Moved) return nullptr;
            auto record = std::make_unique<WFileItem>();
            record->FilePath = f.path;
            record->Hash = f.hash;
            record->Valid = !record->Hash.empty() && f.size > 0;
            record->Size = f.size;
            record->SizeText = WFileItem::FormatSize(f.size);
            record->Modified = f.modified;
            record->ModifiedText = FormatFileTime(f.modified);
            record->Identity = identity;
            record->Reference = f.reference;
            record->Moved = true;
            const auto slash = f.path.rfind(platform::kNativeSeparator);
            if (slash != std::string::npos) record->FileName = f.path.substr(slash + 1);
            if (!trashFolder_.empty()) record->SetTrashLocation(ExpandEnvVars(trashFolder_));
            return record;
        }
        if (info.identity != identity || info.size != f.size || info.modified != f.modified) return nullptr;
        auto record = std::make_unique<WFileItem>(f.path, trashFolder_, info, f.hash);
        if (!record->Valid) return nullptr;
        record->Reference = f.reference;
        return record;
    }

    bool EndGroup() {
        if (group_->Count >= 2) {
            for (const auto& [record, mark] : groupMarks_) out_.marks.emplace(record, mark);
            out_.map->AddKeyValue(digest_, group_.release());
        } else {
            out_.alone += static_cast<std::size_t>(group_->Count);
            group_.reset();
        }
        groupMarks_.clear();
        return true;
    }

    const std::string& trashFolder_;
    OpenedResults& out_;
    std::vector<Place> stack_;
    int skip_ = 0;
    std::string key_;
    std::string string_;
    std::uint64_t unsigned_ = 0;
    bool boolean_ = false;
    bool headerRead_ = false;
    bool haveGroups_ = false;
    std::string digest_;
    std::unique_ptr<GFileItemList> group_;
    std::vector<std::pair<const WFileItem*, FileMark>> groupMarks_;
    SavedFile file_;
    std::string error_;
};

// Answers whether a text begins as a results file does, {"format":"twinsweep-results",
// and stops the parser right there.
class FormatProbe final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool Matches() const { return matches_; }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& v) override {
        matches_ = keyed_ && v == kFormat;
        return false;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return !opened_ && (opened_ = true); }
    bool key(string_t& k) override { return (keyed_ = k == "format"); }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool opened_ = false;
    bool keyed_ = false;
    bool matches_ = false;
};

// Reads into text from got on until text is full or the file ends; false on a read error.
bool Fill(platform::InputFile& file, std::string& text, std::size_t& got) {
    while (got < text.size()) {
        const std::int64_t n = file.Read(text.data() + got, text.size() - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool BeginsAsResults(std::string_view start) {
    FormatProbe probe;
    try {
        nlohmann::json::sax_parse(start.begin(), start.end(), &probe);
    } catch (const std::exception&) {
        return false;
    }
    return probe.Matches();
}

}  // namespace

bool ReadResults(std::string_view text, const std::string& trashFolder, OpenedResults& out, std::string& error) {
    OpenedResults opened;
    opened.map = std::make_unique<GFileMap>();
    ResultsReader reader(trashFolder, opened);
    std::string protectedText;
    const std::string_view input = ProtectByteEscapes(text, protectedText) ? std::string_view(protectedText) : text;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(input.begin(), input.end(), &reader);
    } catch (const std::exception& e) {
        error = std::string("The results file cannot be opened: ") + e.what();
        return false;
    }
    if (!ok) {
        error = "The results file cannot be opened: " +
                (reader.Error().empty() ? std::string("it is not a Twinsweep results file") : reader.Error()) + ".";
        return false;
    }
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
    std::string text(4096, '\0');
    std::size_t got = 0;
    if (!Fill(*file, text, got)) return readError();
    if (!BeginsAsResults(std::string_view(text.data(), got))) {
        error = "The results file cannot be opened: it is not a Twinsweep results file.";
        return false;
    }
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(info.size, 0));
    while (got == text.size()) {
        text.resize(std::max(text.size() + (std::size_t{1} << 20), expected + 1));
        if (!Fill(*file, text, got)) return readError();
    }
    text.resize(got);
    return ReadResults(text, trashFolder, out, error);
}
