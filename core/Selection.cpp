/*
 * Turns one group of equal files into marks by folder, time, rule list, inversion or the proposal
 * made after a scan. Files and marks are parallel spans: marks[i] belongs to files[i], so marks
 * must be at least as long as files. Rule lists pass through BestFile, which picks one winner, and
 * KeepOnly, which writes the marks. The other paths write marks themselves and call KeepOneCopy
 * where their own steps could leave no present file staying. Nothing is remembered between calls;
 * only the constant criteria table is shared, by the naming and settings text functions.
 */
#include "core/Selection.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace selection {

namespace {

// Bytes outside A-Z come back unchanged whatever the locale, so the letters of non-ASCII names
// must match exactly.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// text holds word, ASCII letters compared in any case.
bool HoldsFolded(std::string_view text, std::string_view word) {
    // An empty word is held by every text, so a path criterion with no text ties all files and
    // leaves the choice to the next rule.
    if (word.empty()) return true;
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return FoldAscii(a) == FoldAscii(b); }) != text.end();
}

// The tuple holds references into t and compares from year down to millisecond; use it only while
// t lives.
auto TimeKey(const platform::LocalTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond); }

// The folder's final separator matters: "/a/b" without it would also take in "/a/bc/x". An empty
// folder holds no file.
bool InFolder(const Candidate& file, std::string_view folder) { return !folder.empty() && file.path.starts_with(folder); }

// Marks a present file: reference files always stay.
void Set(const Candidate& file, std::uint8_t& mark, Mark wanted) { mark = file.reference ? kStays : wanted; }

// Every present file but keep is checked, keep stays.
void KeepOnly(Files files, Marks marks, int keep) {
    // keep must be the index of a present file, otherwise a group without reference files would
    // end up wholly checked.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].present) Set(files[i], marks[i], static_cast<int>(i) == keep ? kStays : kChecked);
    }
}

// Ties a criterion to its two texts. The key is what saved settings hold: renaming one makes
// RulesFromText drop the rules saved under the old key, while the name is for display only.
struct NamedCriterion {
    Criterion criterion;
    std::string_view name;  // as listed
    std::string_view key;   // in the settings text
};
constexpr std::array<NamedCriterion, 9> kCriteria{{
    {Criterion::InReferenceFolder, "In a reference folder", "reference"},
    {Criterion::PathContains, "Path contains", "contains"},
    {Criterion::PathLacks, "Path does not contain", "lacks"},
    {Criterion::Newest, "Newest", "newest"},
    {Criterion::Oldest, "Oldest", "oldest"},
    {Criterion::ShortestPath, "Shortest path", "shortest"},
    {Criterion::LongestPath, "Longest path", "longest"},
    {Criterion::NotLikeCopy, "Name does not look like a copy", "notcopy"},
    {Criterion::FirstInOrder, "First in the group's order", "first"},
}};

// Is a better than b by the criterion?  (Both false: the criterion does not tell them apart.)
bool Better(const Rule& rule, const Candidate& a, const Candidate& b) {
    // Each case is strict, so equal files give false both ways round. BestFile relies on this to
    // recognise a tie and go on to the next rule.
    switch (rule.criterion) {
        case Criterion::InReferenceFolder:
            return a.reference && !b.reference;
        case Criterion::PathContains:
            return HoldsFolded(a.path, rule.text) && !HoldsFolded(b.path, rule.text);
        case Criterion::PathLacks:
            return !HoldsFolded(a.path, rule.text) && HoldsFolded(b.path, rule.text);
        case Criterion::Newest:
            return TimeKey(b.modified) < TimeKey(a.modified);
        case Criterion::Oldest:
            return TimeKey(a.modified) < TimeKey(b.modified);
        case Criterion::ShortestPath:
            return a.path.size() < b.path.size();
        case Criterion::LongestPath:
            return a.path.size() > b.path.size();
        case Criterion::NotLikeCopy:
            return !LooksLikeCopy(a.name) && LooksLikeCopy(b.name);
        case Criterion::FirstInOrder:
            return false;  // the group's order decides in the end anyway
    }
    return false;
}

// In the settings text, ';' parts the rules and '=' the text of one; both and
// '%' are written as %XX inside a text.
std::string Escape(std::string_view text) {
    // "a;b" becomes "a%3Bb". Escaping '%' too keeps a text that already holds "%3B" intact: it is
    // written "%253B" and read back as typed.
    std::string out;
    for (char c : text) {
        if (c == ';' || c == '=' || c == '%') {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            // The cast to unsigned char keeps the shift from working on a negative value where
            // char is signed.
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there and be hex, or the '%' is copied as it stands. For "%3B" the
        // result is 3 * 16 + 11 = 59, which is ';'. Decoded characters are not looked at again, so
        // "%253B" gives "%3B" and no more.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool LooksLikeCopy(std::string_view name) { return HoldsFolded(name, "bak") || HoldsFolded(name, "copy"); }

// Only a dot right after a separator counts: "/home/.cache/x" is hidden, while a relative
// ".cache/x" is not.
bool IsHiddenPath(std::string_view path, char sep) {
    const char hidden[2] = {sep, '.'};
    return path.find(std::string_view(hidden, 2)) != std::string_view::npos;
}

// kTagKnown is set in every result, so bits that were found are never 0 and a caller keeping them
// can use 0 for "not found yet".
std::uint8_t TagsOf(const Candidate& file, char sep) {
    std::uint8_t tags = kTagKnown;
    if (LooksLikeCopy(file.name)) tags |= kTagCopy;
    if (IsHiddenPath(file.path, sep)) tags |= kTagHidden;
    if (file.reference) tags |= kTagReference;
    return tags;
}

int ProposeTags(std::span<const std::uint8_t> tags, Marks marks) {
    const bool hasReference = std::any_of(tags.begin(), tags.end(), [](std::uint8_t t) { return (t & kTagReference) != 0; });
    // leading counts the copy-like names at the front, and position equals it only until the first
    // other name. With names copy, plain, plain the marks become checked, stays, checked: leading
    // stops at 1, so position 2 takes the last branch.
    std::size_t leading = 0;
    for (std::size_t position = 0; position < tags.size(); ++position) {
        const std::uint8_t t = tags[position];
        // With a reference file in the group, names no longer matter: only the reference and
        // hidden bits decide.
        if (hasReference) {
            // The reference files are the ones that stay.
            marks[position] = (t & (kTagReference | kTagHidden)) != 0 ? kStays : kChecked;
        } else if (position == leading) {
            if ((t & kTagCopy) != 0) {
                marks[position] = kChecked;
                ++leading;
            } else {
                marks[position] = kStays;  // the file that stays
            }
        } else {
            marks[position] = (t & kTagHidden) != 0 ? kStays : kChecked;
        }
    }
    // Every name looks like a copy: the first file stays all the same.
    if (!hasReference && leading == tags.size() && !tags.empty()) marks[0] = kStays;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (marks[i] == kStays) return static_cast<int>(i);
    }
    return -1;
}

// ProposeTags does not know which files are present, so the one it keeps may have been moved out.
// With three plain names and the first moved, it gives stays, checked, checked; the guard then
// lets the second file stay.
void Propose(Files files, Marks marks, char sep) {
    std::vector<std::uint8_t> tags(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) tags[i] = TagsOf(files[i], sep);
    ProposeTags(tags, marks);
    KeepOneCopy(files, marks);
}

void KeepByTime(Files files, Marks marks, bool oldest) {
    ApplyRules(files, marks, std::array{Rule{oldest ? Criterion::Oldest : Criterion::Newest, {}}});
}

void KeepInFolder(Files files, Marks marks, std::string_view folder) {
    // Only present files are counted, so a moved file never makes a group look split. Since a
    // present file inside is certain to stay, no guard call is needed.
    int inside = 0, outside = 0;
    for (const Candidate& f : files) {
        if (f.present) ++(InFolder(f, folder) ? inside : outside);
    }
    if (inside == 0 || outside == 0) return;  // not in the folder, or wholly in it
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].present) Set(files[i], marks[i], InFolder(files[i], folder) ? kStays : kChecked);
    }
}

void CheckInFolder(Files files, Marks marks, std::string_view folder) {
    // This first pass only reads, so outsideStays reflects the marks as they were before anything
    // is checked.
    int firstOutside = -1;
    bool inside = false, outsideStays = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].present) continue;
        if (InFolder(files[i], folder)) {
            inside = true;
        } else {
            if (firstOutside < 0) firstOutside = static_cast<int>(i);
            if (marks[i] == kStays) outsideStays = true;
        }
    }
    if (!inside || firstOutside < 0) return;  // not in the folder, or wholly in it
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].present && InFolder(files[i], folder)) Set(files[i], marks[i], kChecked);
    }
    // One copy of the group stays: outside the folder.
    if (!outsideStays) marks[static_cast<std::size_t>(firstOutside)] = kStays;
    KeepOneCopy(files, marks);
}

// Inverting twice need not restore the marks: three files that all stay become checked, checked,
// checked, the guard makes the first stay, and a second call gives checked, stays, stays.
void Invert(Files files, Marks marks) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].present) continue;
        if (marks[i] == kChecked) marks[i] = kStays;
        else if (marks[i] == kStays) Set(files[i], marks[i], kChecked);
    }
    KeepOneCopy(files, marks);
}

// Gives an empty view for a value that is not in the table.
std::string_view CriterionName(Criterion c) {
    for (const NamedCriterion& n : kCriteria) {
        if (n.criterion == c) return n.name;
    }
    return {};
}

// Newest followed by PathContains "a;b" becomes "newest;contains=a%3Bb". The '=' is written for
// the two path criteria even when their text is empty.
std::string RulesToText(std::span<const Rule> rules) {
    std::string out;
    for (const Rule& rule : rules) {
        if (!out.empty()) out += ';';
        for (const NamedCriterion& n : kCriteria) {
            if (n.criterion == rule.criterion) out += n.key;
        }
        if (rule.criterion == Criterion::PathContains || rule.criterion == Criterion::PathLacks) out += '=' + Escape(rule.text);
    }
    return out;
}

std::vector<Rule> RulesFromText(std::string_view text) {
    std::vector<Rule> rules;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view part = text.substr(0, end);
        // The last part has no ';' after it; the min keeps remove_prefix within the text and lets
        // the loop end.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t eq = part.find('=');
        // Without '=' eq is npos and the whole part is the key. Keys are matched in exact case,
        // and an empty part matches none.
        const std::string_view key = part.substr(0, eq);
        for (const NamedCriterion& n : kCriteria) {
            if (n.key != key) continue;
            Rule rule{n.criterion, {}};
            if (eq != std::string_view::npos) rule.text = Unescape(part.substr(eq + 1));
            rules.push_back(std::move(rule));
        }
    }
    return rules;
}

int BestFile(Files files, std::span<const Rule> rules) {
    int best = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].present) continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        // The first rule that tells the two apart decides; on a tie the earlier stays best.
        const Candidate& current = files[static_cast<std::size_t>(best)];
        // Both directions are asked because a single false may mean a tie. Under Newest, files of
        // 10:00, 12:00 and 12:00 give index 1: it beats the first, and the third only ties with
        // it.
        for (const Rule& rule : rules) {
            if (Better(rule, files[i], current)) {
                best = static_cast<int>(i);
                break;
            }
            if (Better(rule, current, files[i])) break;
        }
    }
    return best;
}

void ApplyRules(Files files, Marks marks, std::span<const Rule> rules) {
    // With no present file best is -1 and the marks stay untouched. Otherwise the winner is
    // present and stays, so the last-copy guard holds without a call.
    const int best = BestFile(files, rules);
    if (best >= 0) KeepOnly(files, marks, best);
}

// Call this after the marks are written. False covers both a group that already has a present file
// staying and one with no present file.
bool KeepOneCopy(Files files, Marks marks) {
    int first = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].present) continue;
        if (marks[i] == kStays) return false;
        if (first < 0) first = static_cast<int>(i);
    }
    if (first < 0) return false;
    marks[static_cast<std::size_t>(first)] = kStays;
    return true;
}

}  // namespace selection
