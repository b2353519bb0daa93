// What a scan is asked to do (ScanOptions) and what it found out besides its
// groups (ScanResult), plus the parsers of the texts users type for them:
// exclusion patterns and file sizes.
//
// Plain values: built on the GUI (or main) thread, handed to the session
// before the worker starts, and read back after its finish event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DigestCache.h"

enum class FolderRole : std::uint8_t {
    Normal,
    // Compared like any folder, but its files are never proposed, checked or moved.
    Reference,
};

struct ListedFolder {
    std::string path;
    FolderRole role = FolderRole::Normal;
};

// Exclusion patterns: globs matched against a path relative to the listed
// folder it was found under, "/" between its parts whatever the platform.
//   *      any run of characters within one part
//   ?      one character within one part
//   [abc] [a-z] [!a-z]   one character of (not of) a set
//   **     a whole part only: any number of parts, none included
//   \x     x itself
// A pattern without "/" matches a name at any depth ("*.tmp", "node_modules");
// with one it matches from the listed folder down ("photos/*.raw"; a leading
// "/" only says so). A final "/" matches folders only.  Matching is exact in
// letter case.  An excluded folder is never entered.
class ExclusionPatterns {
public:
    // Adds one pattern; an empty or blank one is ignored.  False, with the
    // reason in why, when it cannot be used.
    bool Add(std::string_view pattern, std::string& why);
    // Adds every line of text; false on the first bad line (why names it).
    bool AddLines(std::string_view text, std::string& why);
    bool Empty() const { return patterns_.empty(); }
    // relative: "/"-separated (on Windows "\" too), no leading separator.
    bool Matches(std::string_view relative, bool folder) const;

private:
    struct Pattern {
        std::vector<std::string> parts;  // "**" stands alone
        bool folderOnly = false;
    };
    static bool MatchParts(const std::vector<std::string>& pattern, std::size_t p,
                           const std::vector<std::string_view>& path, std::size_t s);
    std::vector<Pattern> patterns_;
};

// Matches one part of a path against one part of a pattern ("*", "?", sets, escapes).
bool MatchGlobPart(std::string_view pattern, std::string_view name);

// A size as users write it: digits, optionally followed by K, M, G or T
// (1024 each step, any letter case) and an optional "B" ("10M", "512kb",
// "4096").  nullopt when it is none of these or too large.
std::optional<std::int64_t> ParseSizeText(std::string_view text);

struct ScanOptions {
    // In the order given; the first is the Input Folder of the window.
    std::vector<ListedFolder> folders;
    bool scanSubDirs = true;
    // Pattern texts, one per entry (see ExclusionPatterns).
    std::vector<std::string> exclusions;
    // Files smaller than minSize or larger than maxSize are left out (-1: no limit).
    std::int64_t minSize = -1;
    std::int64_t maxSize = -1;
    // Folders whose names begin with "." are entered too.
    bool includeHidden = false;
    // The digest cache the scan reads and keeps what it learned in (empty: none).
    std::string digestCacheFile;
    DigestCache::Options digestCacheOptions;
    // Handed to every record: a folder path (possibly with %NAME%) or "[Recycle Bin]".
    std::string trashFolder;

    // Why these options cannot be scanned (a bad pattern, limits that exclude
    // every size); empty when they can.
    std::string Check() const;
};

struct ScanResult {
    // A folder or file that could not be listed or read.
    struct SkippedPath {
        std::string path;
        std::string why;
        bool folder = false;
    };
    // Counted when the walk ended, before the groups of one were dropped.
    std::int32_t files = 0;
    std::int32_t duplicates = 0;
    // Usable files known to have no copy, counted without a group of their own.
    std::int32_t ungroupedFiles = 0;
    // Groups dropped because every file in them lies under a reference folder.
    std::int32_t referenceOnlyGroups = 0;
    // What the options left out: folders and files matching an exclusion,
    // files outside the size limits, hidden folders not entered.
    std::int32_t excludedFolders = 0;
    std::int32_t excludedFiles = 0;
    std::int32_t sizeLimitedFiles = 0;
    std::int32_t hiddenFolders = 0;
    // What could not be listed or read, in the order met; listed folders that
    // do not exist come first.
    std::vector<SkippedPath> skipped;
    // Every folder the scan listed, in the order listed (path with its final
    // separator), with the usable files recorded in it, grouped or not.
    struct FolderCount {
        std::string prefix;
        std::uint32_t files = 0;
        std::int64_t bytes = 0;
    };
    std::vector<FolderCount> folderCounts;
    // Why the digest cache was left out (one line; empty: it was not).
    std::string cacheNote;
    // Why the scan ended early other than by Stop, or could not start (empty: it did not).
    std::string failure;

    void AddSkipped(const std::string& path, const std::string& why, bool folder);
    // For the user: a line for each listed folder that could not be read
    // (the first listed is "the input folder"), one counting the other folders
    // and files ("3 folders and 12 files could not be read"), and why the
    // scan ended early; empty when everything was read.
    std::string SkippedText(const std::vector<ListedFolder>& listed) const;
    // One line about what the exclusions and size limits left out ("Left out:
    // 2 folders and 14 files by the exclusions, 3 files by the size limits");
    // empty when they left out nothing.
    std::string LeftOutText() const;
};
