// Results that outlive the window: the groups of equal files of a scan with
// each file's mark, written as JSON (to be opened again, by the window or by
// other programs) or as CSV (for spreadsheets).
//
// The JSON file is one object:
//   {"format":"twinsweep-results","version":1,"reviewed":true,"groups":[
//    {"group":1,"digest":"...","files":[
//      {"path":...,"size":...,"sizeText":...,"modifiedText":...,"hash":...,"fileName":...,
//       "group":1,"mark":"checked","reference":false,"device":...,"inode":...,
//       "modified":"2024-03-07 21:05:03.120"}, ...]}, ...]}
// Each file carries the fields twinsweep-scan --json prints, its group's
// number and its mark ("unchecked", "checked", "moved"), and what opening
// compares with the file on disk: its identity and its local modification
// time to the millisecond.  Strings are written by JsonString, so names
// that are not UTF-8 come back byte for byte.  "reviewed" is false where
// nobody has marked anything yet (twinsweep-scan), so that a window opening
// the file proposes its own marks.
//
// Opening checks every file again and keeps only those that are still the
// files that were saved; a group left with fewer than two files is dropped.
// The whole text is read and its shape checked before any file is looked
// at; the files are then looked at folder by folder, on helper threads
// beside the caller's (one per further processor; the caller waits).
//
// Any thread, one at a time per object; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "containers/HashMapList.h"
#include "core/FileItem.h"

enum class FileMark : std::uint8_t { Unchecked, Checked, Moved };

// The results as the caller holds them: groups in display order, each with
// its files and their marks.
class ResultsSource {
public:
    virtual ~ResultsSource() = default;
    virtual std::size_t GroupCount() const = 0;
    virtual std::size_t FileCount(std::size_t group) const = 0;
    // Null for a row without a record: it is left out.
    virtual const WFileItem* Record(std::size_t group, std::size_t file) const = 0;
    virtual FileMark Mark(std::size_t group, std::size_t file) const = 0;
};

// The groups of two or more files of a scan's map, in map order, none marked.
// Refers to the map, which must outlive it.
class MapResults final : public ResultsSource {
public:
    explicit MapResults(const GFileMap& map);
    std::size_t GroupCount() const override { return groups_.size(); }
    std::size_t FileCount(std::size_t group) const override { return groups_[group].size(); }
    const WFileItem* Record(std::size_t group, std::size_t file) const override { return groups_[group][file]; }
    FileMark Mark(std::size_t, std::size_t) const override { return FileMark::Unchecked; }

private:
    std::vector<std::vector<const WFileItem*>> groups_;
};

// reviewed: the marks are the user's (see above).
std::string ResultsJson(const ResultsSource& results, bool reviewed);

// Appends the fields a record starts with in every JSON form of a scan
// (twinsweep-scan --json and results files): "path", "size", "sizeText",
// "modifiedText", "hash" and "fileName", without braces.
void AppendRecordFields(std::string& out, const WFileItem& r);

// One header line, then one line per file: group, digest, path, size,
// sizeText, modifiedText, hash, fileName, mark.  Fields are quoted where
// they hold a comma, a quote or a line break (RFC 4180).  A field that a
// spreadsheet would run as a formula (starting with "=", "+", "-", "@")
// gets a leading "'"; the path column (always a full path) never does.
std::string ResultsCsv(const ResultsSource& results);

// Writes text to path, replacing what is there atomically.  False (error
// says why, naming the file) when it could not be written completely.
bool WriteResultsFile(const std::string& path, const std::string& text, std::string& error);

struct OpenedResults {
    // The groups whose files are still as saved, each of two files or more,
    // keyed by digest; records keyed by ModifiedText, as a scan builds them.
    std::unique_ptr<GFileMap> map;
    // The mark of every record in map, in the map's order: the files of its
    // first group in the group's order, then those of the second...
    std::vector<FileMark> marks;
    bool reviewed = false;
    std::size_t saved = 0;    // files in the file
    std::size_t changed = 0;  // left out: gone, or no longer the file saved (identity, size, time)
    std::size_t alone = 0;    // left out with their group: no other file of it was left
};

// Reads a results file and checks every file in it against the disk; the
// records it makes get trashFolder as their trash folder setting.  A file
// saved as moved stays moved while nothing stands at its path; when its
// file is back as saved it comes back checked.  False, with error saying
// why and out untouched, when the file cannot be read, is damaged or is
// not a results file.
bool OpenResults(const std::string& path, const std::string& trashFolder, OpenedResults& out, std::string& error);
// The same for a results text already read.
bool ReadResults(std::string_view text, const std::string& trashFolder, OpenedResults& out, std::string& error);
