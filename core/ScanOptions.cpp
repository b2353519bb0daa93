/*
 * Compiles the exclusion patterns into lists of parts and matches relative paths against them,
 * parses typed sizes, and turns the counts of a scan into lines for the user. A pattern is
 * trimmed, split at separators and checked part by part when it is added, so matching works on
 * stored parts and has no errors to report. Matching has two levels: one walks whole parts and
 * handles "**", the other compares the characters within a part. The option check runs the same
 * pattern compiler on a throwaway set, so both refuse the same texts with the same words.
 */
#include "core/ScanOptions.h"

#include <algorithm>
#include <limits>

#include "platform/Platform.h"

namespace {

// A backslash separates parts only where it is the native separator; elsewhere it stays the escape
// character of patterns. Where it does separate, splitting consumes it before any escape could be
// read.
bool IsSeparator(char c) { return c == '/' || (platform::kNativeSeparator == '\\' && c == '\\'); }

// Dropping "\r" as well lets the lines of a CRLF text pass through AddLines unchanged in meaning.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The parts are views into path, so its text must outlive them. Empty parts are dropped: "/a//b/"
// gives "a" and "b".
std::vector<std::string_view> SplitParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is stored without a separator after it.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Where the set starting at pattern[i] == '[' ends (the index of its ']'), or npos.
std::size_t SetEnd(std::string_view pattern, std::size_t i) {
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '!') ++j;
    // In "[]a]" the set therefore ends at index 3 and holds "]" and "a"; "[]" alone has no end.
    if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
    for (; j < pattern.size(); ++j) {
        if (pattern[j] == '\\') {
            // Steps over the escaped character, so that "\]" does not close the set.
            ++j;
        } else if (pattern[j] == ']') {
            return j;
        }
    }
    return std::string_view::npos;
}

bool InSet(std::string_view set, char c) {
    // set: the text between '[' and ']'
    bool negate = false;
    std::size_t j = 0;
    if (!set.empty() && set[0] == '!') {
        negate = true;
        j = 1;
    }
    bool found = false;
    while (j < set.size()) {
        char lo = set[j];
        if (lo == '\\' && j + 1 < set.size()) lo = set[++j];
        ++j;
        char hi = lo;
        // A "-" opens a range only when a character follows it; in "[a-]" it is a plain member. A
        // range written backwards, such as "z-a", matches nothing.
        if (j + 1 < set.size() && set[j] == '-') {
            hi = set[j + 1];
            if (hi == '\\' && j + 2 < set.size()) {
                hi = set[j + 2];
                ++j;
            }
            j += 2;
        }
        // Compared unsigned, because where char is signed the bytes above 127 would sort below the
        // ASCII ones and ranges would go wrong.
        const auto u = static_cast<unsigned char>(c);
        if (u >= static_cast<unsigned char>(lo) && u <= static_cast<unsigned char>(hi)) found = true;
    }
    // For "[!a-c]" and "b", found and negate are both true, so the result is false.
    return found != negate;
}

// Why one part of a pattern cannot be used; empty when it can.
std::string CheckPart(std::string_view part) {
    if (part == "**") return {};
    if (part.find("**") != std::string_view::npos) return "\"**\" must be a whole part of the path, as in \"**/name\"";
    if (part == "." || part == "..") return "\".\" and \"..\" cannot be part of a pattern";
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\') {
            if (i + 1 == part.size()) return "a \"\\\" at the end of a part escapes nothing";
            ++i;
        } else if (part[i] == '[') {
            const std::size_t end = SetEnd(part, i);
            if (end == std::string_view::npos) return "a \"[\" without its \"]\"";
            // Continues after the closing "]", which would otherwise be reported as one without
            // its "[".
            i = end;
        } else if (part[i] == ']') {
            return "a \"]\" without its \"[\"";
        }
    }
    return {};
}

}  // namespace

// Each "*" first takes nothing; on a mismatch the last one takes one more character and matching
// resumes behind it. "a*bc" against "abbc": "*" takes nothing, "c" fails on the second "b", then
// "*" takes the first "b" and the rest fits. Earlier stars need no second try, since the last one
// can absorb whatever they would have.
bool MatchGlobPart(std::string_view pattern, std::string_view name) {
    // Iterative matching with one point to go back to for the last "*".
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (c == '?') {
                ++p;
                ++n;
                continue;
            }
            if (c == '[') {
                const std::size_t end = SetEnd(pattern, p);
                if (end != std::string_view::npos) {
                    if (InSet(pattern.substr(p + 1, end - p - 1), name[n])) {
                        p = end + 1;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    // An unclosed "[" stands for itself here; Add refuses such patterns, but this
                    // function can be called with any text.
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                const char literal = (c == '\\' && p + 1 < pattern.size()) ? pattern[p + 1] : c;
                if (literal == name[n]) {
                    p += (c == '\\' && p + 1 < pattern.size()) ? 2 : 1;
                    ++n;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos) return false;
        // Reached when the current character did not fit or the pattern ran out before the name.
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only stars may be left over once the name is used up, as they can match nothing.
    return p == pattern.size();
}

// Nothing is stored unless every part passes, so a refused pattern leaves the set as it was.
bool ExclusionPatterns::Add(std::string_view text, std::string& why) {
    std::string_view pattern = Trimmed(text);
    if (pattern.empty()) return true;
    Pattern compiled;
    if (IsSeparator(pattern.back())) {
        compiled.folderOnly = true;
        while (!pattern.empty() && IsSeparator(pattern.back())) pattern.remove_suffix(1);
    }
    // Tested after the final separators are gone, so "build/" still matches at any depth, while
    // "/build" counts as anchored.
    const bool anchored = pattern.find('/') != std::string_view::npos ||
                          (platform::kNativeSeparator == '\\' && pattern.find('\\') != std::string_view::npos);
    for (std::string_view part : SplitParts(pattern)) {
        if (std::string problem = CheckPart(part); !problem.empty()) {
            why = "bad exclusion pattern \"" + std::string(Trimmed(text)) + "\": " + problem;
            return false;
        }
        // Copied into a string, because the view points into the caller's text.
        compiled.parts.emplace_back(part);
    }
    if (compiled.parts.empty()) {
        why = "bad exclusion pattern \"" + std::string(Trimmed(text)) + "\": it names no file or folder";
        return false;
    }
    // Without a separator a pattern is a name found at any depth.
    if (!anchored && compiled.parts.front() != "**") compiled.parts.insert(compiled.parts.begin(), "**");
    patterns_.push_back(std::move(compiled));
    return true;
}

// Lines before a bad one stay added when this returns false.
bool ExclusionPatterns::AddLines(std::string_view text, std::string& why) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further "\n" this is the end of the text, and the next start lies beyond it,
        // which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (!Add(text.substr(start, end - start), why)) return false;
        start = end + 1;
    }
    return true;
}

// Matches pattern parts from p on against path parts from s on. For "**", "*.tmp" and "x/y.tmp",
// letting "**" take no part fails on "x"; letting it take one leaves "y.tmp", which fits.
bool ExclusionPatterns::MatchParts(const std::vector<std::string>& pattern, std::size_t p,
                                   const std::vector<std::string_view>& path, std::size_t s) {
    for (; p < pattern.size(); ++p, ++s) {
        if (pattern[p] == "**") {
            // Any number of parts, none included.
            for (std::size_t k = s; k <= path.size(); ++k) {
                if (MatchParts(pattern, p + 1, path, k)) return true;
            }
            return false;
        }
        if (s >= path.size() || !MatchGlobPart(pattern[p], path[s])) return false;
    }
    // The whole path must be used up: "photos" matches that folder but not "photos/a.raw".
    return s == path.size();
}

// One matching pattern is enough, so their order does not affect the result.
bool ExclusionPatterns::Matches(std::string_view relative, bool folder) const {
    if (patterns_.empty()) return false;
    const std::vector<std::string_view> path = SplitParts(relative);
    for (const Pattern& pattern : patterns_) {
        if (pattern.folderOnly && !folder) continue;
        if (MatchParts(pattern.parts, 0, path, 0)) return true;
    }
    return false;
}

std::optional<std::int64_t> ParseSizeText(std::string_view text) {
    text = Trimmed(text);
    std::size_t i = 0;
    std::uint64_t value = 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > kMax) return std::nullopt;
    }
    // At least one digit is required, so "M" alone and "-5" are refused.
    if (i == 0) return std::nullopt;
    std::string_view unit = Trimmed(text.substr(i));
    int shift = 0;
    if (!unit.empty()) {
        switch (unit.front()) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            case 't': case 'T': shift = 40; break;
            default: break;
        }
        if (shift != 0) unit.remove_prefix(1);
        // The "i" is accepted only after a unit letter: "10Ki" is 10240, "10i" is refused.
        if (shift != 0 && (unit == "i" || unit == "iB" || unit == "ib")) unit = {};
        if (unit == "b" || unit == "B") unit = {};
        if (!unit.empty()) return std::nullopt;
    }
    // Tested before shifting, which could lose high bits. With T the largest accepted number is
    // 8388607; 8388608 would give 2 to the power 63, one above the maximum.
    if (shift != 0 && value > (kMax >> shift)) return std::nullopt;
    return static_cast<std::int64_t>(value << shift);
}

std::string ScanOptions::Check() const {
    ExclusionPatterns patterns;
    std::string why;
    for (const std::string& e : exclusions) {
        if (!patterns.Add(e, why)) return why;
    }
    // Negative limits mean none and are not compared; equal limits are allowed and admit exactly
    // one size.
    if (minSize >= 0 && maxSize >= 0 && minSize > maxSize) {
        return "the minimum size (" + std::to_string(minSize) + " bytes) is above the maximum size (" +
               std::to_string(maxSize) + " bytes)";
    }
    return {};
}

void ScanResult::AddSkipped(const std::string& path, const std::string& why, bool folder) {
    // An empty reason is replaced, so that a line in SkippedText never ends after its colon.
    skipped.push_back({path, why.empty() ? std::string("unknown error") : why, folder});
}

namespace {

std::string Counted(std::int32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 folders and 1 file", "3 files"; empty for none.
std::string FoldersAndFiles(std::int32_t folders, std::int32_t files) {
    std::string text;
    if (folders > 0) text = Counted(folders, "folder", "folders");
    if (folders > 0 && files > 0) text += " and ";
    if (files > 0) text += Counted(files, "file", "files");
    return text;
}

}  // namespace

std::string ScanResult::SkippedText(const std::vector<ListedFolder>& listed) const {
    std::string text;
    const auto addLine = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
    std::int32_t otherFolders = 0, otherFiles = 0;
    for (const SkippedPath& s : skipped) {
        // Paths are compared exactly as text, so a listed folder gets its own line only if it was
        // reported in the same spelling. A match also means listed is not empty, which makes
        // listed.front() below valid.
        const bool isListed =
            s.folder && std::any_of(listed.begin(), listed.end(), [&s](const ListedFolder& f) { return f.path == s.path; });
        if (isListed) {
            // Nothing below it was reached.
            addLine((s.path == listed.front().path ? "The input folder " : "The folder ") + s.path + " could not be read: " + s.why);
        } else if (s.folder) {
            ++otherFolders;
        } else {
            ++otherFiles;
        }
    }
    if (const std::string counts = FoldersAndFiles(otherFolders, otherFiles); !counts.empty()) addLine(counts + " could not be read");
    if (!failure.empty()) addLine("The scan ended early: " + failure);
    return text;
}

// Folders left out for being hidden are counted in hiddenFolders but not mentioned here.
std::string ScanResult::LeftOutText() const {
    const std::string byExclusions = FoldersAndFiles(excludedFolders, excludedFiles);
    std::string text;
    if (!byExclusions.empty()) text = byExclusions + " by the exclusions";
    if (sizeLimitedFiles > 0) {
        if (!text.empty()) text += ", ";
        text += Counted(sizeLimitedFiles, "file", "files") + " by the size limits";
    }
    return text.empty() ? text : "Left out: " + text;
}
