// The selection rules on groups of plain values: a table of groups and the
// marks each rule leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Selection.h"

using namespace selection;

namespace {

enum class Op { Propose, Oldest, Newest, KeepFolder, CheckFolder, Invert, Rules };

// The flags are searched for their letters, so an empty text means a present file that is no
// reference file.
struct File {
    const char* path;
    int minute;         // modified at 2020-01-01 00:MM
    const char* flags;  // "r" reference, "m" moved out
};

struct Case {
    const char* what;
    Op op;
    const char* arg;     // folder, or rules in their settings text
    const char* before;  // marks before, one digit per file
    std::vector<File> files;
    const char* after;  // marks expected
};

// Builds the candidates of a row, runs its one operation and returns the marks as digits, so that
// a failure prints both sides in the form of the table: 0 stays, 1 is checked, 6 is moved out.
std::string MarksAfter(const Case& c) {
    std::vector<Candidate> files;
    for (const File& f : c.files) {
        Candidate k;
        k.path = f.path;
        const std::string_view path(f.path);
        // For a path without "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path
        // becomes the name.
        k.name = path.substr(path.rfind('/') + 1);
        k.modified = {2020, 1, 1, 0, f.minute, 0, 0};
        k.reference = std::string_view(f.flags).find('r') != std::string_view::npos;
        k.present = std::string_view(f.flags).find('m') == std::string_view::npos;
        files.push_back(k);
    }
    std::vector<std::uint8_t> marks;
    for (const char* m = c.before; *m != 0; ++m) marks.push_back(static_cast<std::uint8_t>(*m - '0'));
    EXPECT_EQ(marks.size(), files.size()) << c.what;
    const std::vector<Rule> rules = RulesFromText(c.arg);
    switch (c.op) {
        case Op::Propose: {
            // The proposal on kept bits must leave the marks the full one does,
            // the guard applied only where no present file stays.
            std::vector<std::uint8_t> tags, byTags = marks;
            for (const Candidate& f : files) tags.push_back(TagsOf(f, '/'));
            // Works on its own copy of the starting marks, so Propose below begins from the same
            // state and the two results can be compared. The returned number must be negative
            // exactly when no mark says that a file stays.
            const int first = ProposeTags(tags, byTags);
            bool kept = false;
            // A moved file that "stays" does not count as a kept copy. In the row "600" the moved
            // /d/a takes the place of the one that stays, so kept is false and KeepOneCopy has to
            // uncheck /d/b, which gives "001".
            for (std::size_t i = 0; i < files.size(); ++i) kept = kept || (byTags[i] == kStays && files[i].present);
            EXPECT_EQ(first >= 0, std::find(byTags.begin(), byTags.end(), kStays) != byTags.end()) << c.what;
            if (!kept) KeepOneCopy(files, byTags);
            Propose(files, marks, '/');
            EXPECT_EQ(byTags, marks) << c.what;
            break;
        }
        case Op::Oldest: KeepByTime(files, marks, true); break;
        case Op::Newest: KeepByTime(files, marks, false); break;
        case Op::KeepFolder: KeepInFolder(files, marks, c.arg); break;
        case Op::CheckFolder: CheckInFolder(files, marks, c.arg); break;
        case Op::Invert: Invert(files, marks); break;
        case Op::Rules: ApplyRules(files, marks, rules); break;
    }
    std::string out;
    for (std::uint8_t m : marks) out += static_cast<char>('0' + m);
    return out;
}

// A row reads: name, operation, argument, marks before, files, marks after. For
// "lacks=tmp;shortest" the first rule puts /tmp/a out, leaving /long/a and /lo/a tied; the second
// picks /lo/a, hence "110". Inverting "00" would give "11" and leave no copy, so the first file is
// unchecked again: "01". Folder arguments end in "/", which keeps /kx/a out of /k/. A reference
// file is never checked, even when a rule chooses another file to stay.
const std::vector<Case> kCases = {
    // The proposal.
    {"copy and hidden folder", Op::Propose, "", "000",
     {{"/p/a.jpg", 0, ""}, {"/p/a - Copy.jpg", 0, ""}, {"/p/.thumbs/a.jpg", 0, ""}}, "010"},
    {"copies before the one that stays", Op::Propose, "", "0000",
     {{"/d/x.BAK", 0, ""}, {"/d/Copy of x", 0, ""}, {"/d/x", 0, ""}, {"/d/y", 0, ""}}, "1101"},
    {"every name a copy: the first stays", Op::Propose, "", "000",
     {{"/d/a.bak", 0, ""}, {"/d/b copy", 0, ""}, {"/d/c.bak", 0, ""}}, "011"},
    {"a folder named like a copy is not a copy", Op::Propose, "", "00",
     {{"/copy/a", 0, ""}, {"/copy/b", 0, ""}}, "01"},
    {"the reference file stays, the others are checked", Op::Propose, "", "000",
     {{"/d/a", 0, ""}, {"/ref/a", 0, "r"}, {"/d/b", 0, ""}}, "101"},
    {"reference files only: all stay", Op::Propose, "", "11",
     {{"/ref/a.bak", 0, "r"}, {"/ref2/a", 0, "r"}}, "00"},
    {"the one that would stay is moved: one present copy stays", Op::Propose, "", "600",
     {{"/d/a", 0, "m"}, {"/d/b", 0, ""}, {"/d/c", 0, ""}}, "001"},
    // Oldest and newest.
    {"oldest stays", Op::Oldest, "", "000", {{"/a", 5, ""}, {"/b", 1, ""}, {"/c", 9, ""}}, "101"},
    {"newest stays", Op::Newest, "", "000", {{"/a", 5, ""}, {"/b", 1, ""}, {"/c", 9, ""}}, "110"},
    {"equal times: the first in the group's order", Op::Oldest, "", "000",
     {{"/a", 3, ""}, {"/b", 1, ""}, {"/c", 1, ""}}, "101"},
    {"moved files keep their marks and never stay", Op::Oldest, "", "600",
     {{"/a", 0, "m"}, {"/b", 5, ""}, {"/c", 9, ""}}, "601"},
    {"a newer reference file is never checked", Op::Oldest, "", "000",
     {{"/a", 5, ""}, {"/ref/b", 9, "r"}, {"/c", 1, ""}}, "100"},
    // Folder marks.
    {"keep the folder's files", Op::KeepFolder, "/k/", "010",
     {{"/a", 0, ""}, {"/k/b", 0, ""}, {"/k/s/c", 0, ""}}, "100"},
    {"keep: group wholly in the folder keeps its marks", Op::KeepFolder, "/k/", "01",
     {{"/k/a", 0, ""}, {"/k/b", 0, ""}}, "01"},
    {"keep: a reference file outside stays", Op::KeepFolder, "/k/", "000",
     {{"/ref/a", 0, "r"}, {"/k/b", 0, ""}, {"/c", 0, ""}}, "001"},
    {"check the folder's files, one outside stays", Op::CheckFolder, "/k/", "101",
     {{"/a", 0, ""}, {"/k/b", 0, ""}, {"/c", 0, ""}}, "011"},
    {"check: a folder prefix is not the folder", Op::CheckFolder, "/k/", "00",
     {{"/kx/a", 0, ""}, {"/k/b", 0, ""}}, "01"},
    {"check: reference files in the folder stay", Op::CheckFolder, "/k/", "000",
     {{"/k/a", 0, "r"}, {"/k/b", 0, ""}, {"/c", 0, ""}}, "010"},
    // Invert.
    {"invert", Op::Invert, "", "0110", {{"/a", 0, ""}, {"/b", 0, ""}, {"/c", 0, ""}, {"/d", 0, ""}}, "1001"},
    {"invert of all unchecked keeps the first", Op::Invert, "", "00", {{"/a", 0, ""}, {"/b", 0, ""}}, "01"},
    {"invert leaves moved and reference files", Op::Invert, "", "600",
     {{"/a", 0, "m"}, {"/ref/b", 0, "r"}, {"/c", 0, ""}}, "601"},
    // Ordered rules.
    {"path contains, any letter case", Op::Rules, "contains=photos", "000",
     {{"/x/a", 0, ""}, {"/Photos/a", 0, ""}, {"/y/a", 0, ""}}, "101"},
    {"a rule that does not tell them apart passes to the next", Op::Rules, "contains=zzz;newest", "00",
     {{"/x/a", 1, ""}, {"/y/a", 9, ""}}, "10"},
    {"ties in the first rule go to the next", Op::Rules, "lacks=tmp;shortest", "000",
     {{"/tmp/a", 0, ""}, {"/long/a", 0, ""}, {"/lo/a", 0, ""}}, "110"},
    {"longest path", Op::Rules, "longest", "00", {{"/a/b", 0, ""}, {"/a/bc", 0, ""}}, "10"},
    {"name not like a copy, then first in order", Op::Rules, "notcopy;first", "000",
     {{"/a copy", 0, ""}, {"/b", 0, ""}, {"/c", 0, ""}}, "101"},
    {"every name a copy: the first in order stays", Op::Rules, "notcopy", "000",
     {{"/a.bak", 0, ""}, {"/b.bak", 0, ""}, {"/c copy", 0, ""}}, "011"},
    {"reference first", Op::Rules, "reference;newest", "000",
     {{"/a", 9, ""}, {"/ref/b", 1, "r"}, {"/c", 5, ""}}, "101"},
    {"a reference file not chosen still stays", Op::Rules, "newest", "000",
     {{"/a", 9, ""}, {"/ref/b", 1, "r"}, {"/c", 5, ""}}, "001"},
    {"reference files only", Op::Rules, "newest", "11", {{"/r/a", 9, "r"}, {"/r/b", 1, "r"}}, "00"},
    {"moved files never chosen nor touched", Op::Rules, "oldest", "610",
     {{"/a", 0, "m"}, {"/b", 5, ""}, {"/c", 9, ""}}, "601"},
    {"every file moved: marks kept", Op::Rules, "oldest", "66", {{"/a", 0, "m"}, {"/b", 5, "m"}}, "66"},
    {"no rules: the first present file", Op::Rules, "", "000", {{"/a", 0, "m"}, {"/b", 0, ""}, {"/c", 0, ""}}, "001"},
};

}  // namespace

TEST(Selection, TableOfGroups) {
    for (const Case& c : kCases) EXPECT_EQ(MarksAfter(c), c.after) << c.what;
}

TEST(Selection, NoRuleLeavesAGroupWithoutAPresentCopy) {
    // Every rule over every small group of present and moved files with every
    // starting mark: one present file stays whenever one exists (the folder
    // rules leave a group they do not apply to as it was, so they are held to
    // keeping a copy that stayed before).
    const std::vector<Op> ops = {Op::Propose, Op::Oldest, Op::Newest, Op::KeepFolder, Op::CheckFolder, Op::Invert, Op::Rules};
    // Two files lie in /k/ and two outside, and each pair has one name like a copy and one plain
    // name, so the folder rules and the copy rules both find something to tell apart.
    const char* paths[] = {"/k/a.bak", "/k/b", "/c copy", "/d"};
    // 81 is 3^4: the base-3 digits of shape, lowest first, give the state of each file. Shape 5
    // has the digits 2, 1, 0, 0, so the first file is moved, the second checked and the others
    // unchecked, and before is "6100".
    for (int shape = 0; shape < 81; ++shape) {  // each of 4 files: present unchecked / present checked / moved
        Case c{"", Op::Propose, "/k/", "", {}, ""};
        std::string before;
        int s = shape;
        for (int i = 0; i < 4; ++i, s /= 3) {
            const int kind = s % 3;
            // The index serves as the minute, so no two times are equal and the oldest and the
            // newest file differ.
            c.files.push_back({paths[i], i, kind == 2 ? "m" : ""});
            before += kind == 0 ? '0' : kind == 1 ? '1' : '6';
        }
        // Points into before, so it is set only after the text is complete, as appending may move
        // the buffer. before must then stay unchanged until the last operation has run.
        c.before = before.c_str();
        const bool anyPresent = before.find_first_not_of('6') != std::string::npos;
        const bool oneStayed = before.find('0') != std::string::npos;
        for (Op op : ops) {
            c.op = op;
            c.arg = op == Op::Rules ? "notcopy;oldest" : "/k/";
            const std::string after = MarksAfter(c);
            bool stays = false;
            // A moved file is passed over even with the mark 0, since a proposal may leave that
            // mark on it although no copy is there.
            for (std::size_t i = 0; i < after.size(); ++i) stays |= c.files[i].flags[0] != 'm' && after[i] == '0';
            const bool folderRule = op == Op::KeepFolder || op == Op::CheckFolder;
            // For "6611" no file stayed before, so the two folder rules are not tested on it,
            // while the other five operations must uncheck one of the last two files. For "6666"
            // nothing is demanded of any operation.
            if (folderRule ? oneStayed : anyPresent) {
                EXPECT_TRUE(stays) << before << " op " << static_cast<int>(op) << " -> " << after;
            }
        }
    }
}

TEST(Selection, RulesTextRoundTrip) {
    // The text "a;b=c%d" holds ";", which parts the rules, and "=", which parts a criterion from
    // its text; written as they are, they would cut the rule in pieces on reading. PathLacks with
    // an empty text must come back as a rule too and not be dropped.
    const std::vector<Rule> rules = {{Criterion::InReferenceFolder, ""},
                                     {Criterion::PathContains, "a;b=c%d"},
                                     {Criterion::PathLacks, ""},
                                     {Criterion::Newest, ""},
                                     {Criterion::Oldest, ""},
                                     {Criterion::ShortestPath, ""},
                                     {Criterion::LongestPath, ""},
                                     {Criterion::NotLikeCopy, ""},
                                     {Criterion::FirstInOrder, ""}};
    const std::string text = RulesToText(rules);
    const std::vector<Rule> back = RulesFromText(text);
    // Stops the test on a different count, because the loop below indexes back by the positions of
    // rules.
    ASSERT_EQ(back.size(), rules.size()) << text;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(back[i].criterion, rules[i].criterion) << i;
        EXPECT_EQ(back[i].text, rules[i].text) << i;
        EXPECT_FALSE(CriterionName(rules[i].criterion).empty());
    }
    // Unknown parts are dropped, the rest kept.
    EXPECT_EQ(RulesFromText("bogus;newest;;x=1").size(), 1u);
}
