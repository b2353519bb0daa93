// The selection rules of the results: which files of a group of equal files
// are checked (to be moved out) and which stay.
//
// Every rule works on one group at a time: its files in the group's own order
// (never the order a view shows them in) and their marks, which it changes in
// place.  The marks are the numbers the window shows as state images: 0 stays,
// 1 checked, 6 moved out.  Plain functions on plain values, no threads.
//
// Two guarantees hold for every rule here:
//  - a reference file (found under a reference folder) is never checked;
//  - no rule checks the last file still in place: after a rule, a group with a
//    present file keeps one present file unchecked (the last-copy guard).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace selection {

enum Mark : std::uint8_t { kStays = 0, kChecked = 1, kMovedOut = 6 };

// What the rules know of one file.  The views point into texts the caller keeps.
struct Candidate {
    std::string_view path;  // the full path
    std::string_view name;  // the file's own name (the path's last part)
    platform::LocalTime modified;
    std::int64_t size = 0;
    bool reference = false;  // never checked
    bool present = true;     // still in place (not moved out)
};

using Marks = std::span<std::uint8_t>;
using Files = std::span<const Candidate>;

// The name looks like a copy: it holds "bak" or "copy", ASCII letters in any case.
bool LooksLikeCopy(std::string_view name);
// A file or folder on the path begins with a dot: sep directly followed by '.'.
bool IsHiddenPath(std::string_view path, char sep = platform::kNativeSeparator);

// The proposal made after a scan.  The first file whose name does not look like
// a copy stays; every file before it is checked; every file after it is checked
// unless a part of its path begins with a dot.  A group whose every name looks
// like a copy keeps its first file.  A group with a reference file keeps its
// reference files instead and treats the others as following the file that
// stays.  Sets every mark, moved files' included (they may be checked again).
void Propose(Files files, Marks marks, char sep = platform::kNativeSeparator);

// What the proposal reads of a file, as bits: known (the bits were found), the
// name looks like a copy, the path is hidden (these follow from the path, so a
// caller may keep them per file), a reference file.
enum Tag : std::uint8_t { kTagKnown = 1, kTagCopy = 2, kTagHidden = 4, kTagReference = 8 };
std::uint8_t TagsOf(const Candidate& file, char sep = platform::kNativeSeparator);
// The proposal on kept bits, without the last-copy guard: sets every mark and
// returns the index of the first file that stays (-1 when none does).  The
// caller applies the guard (KeepOneCopy) unless a present file stays.
int ProposeTags(std::span<const std::uint8_t> tags, Marks marks);

// The oldest (newest) present file stays, the other present files are checked;
// on equal times the first in the group's order stays.  Moved files keep their marks.
void KeepByTime(Files files, Marks marks, bool oldest);

// folder ends with a separator; a file is in it when its path begins with it.
// Files in the folder stay and the other present files are checked; a group
// not in the folder or wholly in it keeps its marks.
void KeepInFolder(Files files, Marks marks, std::string_view folder);
// Present files in the folder are checked; when no other present file stays,
// the first one outside the folder stays; a group not in the folder or wholly
// in it keeps its marks.
void CheckInFolder(Files files, Marks marks, std::string_view folder);

// Checked present files stay and present files that stay are checked (reference
// files excepted), then the last-copy guard.
void Invert(Files files, Marks marks);

// The criteria of the ordered rules, each preferring some files over others.
enum class Criterion : std::uint8_t {
    InReferenceFolder,  // reference files first
    PathContains,       // paths holding the text (ASCII letters in any case)
    PathLacks,          // paths not holding the text
    Newest,
    Oldest,
    ShortestPath,
    LongestPath,
    NotLikeCopy,  // names that do not look like a copy
    FirstInOrder,
};
struct Rule {
    Criterion criterion = Criterion::FirstInOrder;
    std::string text;  // for PathContains and PathLacks
};
// The criteria's names as the rules dialog lists them, and the settings text
// of a list of rules and back (unknown parts are dropped).
std::string_view CriterionName(Criterion c);
std::string RulesToText(std::span<const Rule> rules);
std::vector<Rule> RulesFromText(std::string_view text);

// The index of the file the rules keep among the present files: the best by
// the first rule that tells them apart, ties passed on to the next rule and in
// the end to the group's order; -1 when no file is present.
int BestFile(Files files, std::span<const Rule> rules);
// The best file stays, every other present file is checked (reference files stay).
// Moved files keep their marks.
void ApplyRules(Files files, Marks marks, std::span<const Rule> rules);

// The last-copy guard: when present files exist but none stays, the first
// present file in the group's order stays.  True when it changed a mark.
bool KeepOneCopy(Files files, Marks marks);

// May the user check this file by hand?  Not a reference file.
inline bool MayCheck(const Candidate& file) { return !file.reference; }

}  // namespace selection
