// One fixture tree and a table of scan options over it, with the groups each
// option set must give: shared by the session's tests and the scanner's.
//
//   lib/                      listed (normal)
//     a.jpg  sub/a-copy.jpg  .hidden/a.jpg          "alpha"
//     node_modules/x.js  node_modules/deep/y.js     "beta!"
//     t.tmp  nested/g.txt                           "gamma"   (nested: also listed in some cases)
//     d.txt                                         "delta"   (its only copy lies in backup)
//     ten1  ten2                                    10 bytes
//     big1  big2                                    100 bytes
//     link-to-backup -> ../backup                   a link into the other listed folder
//   backup/                   listed (reference)
//     a.jpg "alpha", d.txt "delta", r1 r2 "rho..", inner/r3 "rho.."
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/ScanOptions.h"
#include "tests/TestUtil.h"

namespace scansetup {

// Builds the fixture under root. The texts "alpha", "beta!", "gamma", "delta" and "rho.." are each
// 5 bytes long, so size alone cannot tell these files apart and a correct grouping has to depend
// on content. The expected groups and the counts in Cases() follow from this exact set of files:
// adding, resizing or renaming one means working through the table again.
inline void MakeTree(const std::string& root) {
    using testutil::WriteFile;
    WriteFile(root + "/lib/a.jpg", "alpha");
    WriteFile(root + "/lib/sub/a-copy.jpg", "alpha");
    WriteFile(root + "/lib/.hidden/a.jpg", "alpha");
    WriteFile(root + "/lib/node_modules/x.js", "beta!");
    WriteFile(root + "/lib/node_modules/deep/y.js", "beta!");
    WriteFile(root + "/lib/t.tmp", "gamma");
    // The only partner of t.tmp, so excluding either file makes the whole "gamma" group disappear.
    WriteFile(root + "/lib/nested/g.txt", "gamma");
    WriteFile(root + "/lib/d.txt", "delta");
    // Ten bytes is the boundary value: the cases with a minimum or a maximum of 10 both expect
    // this pair to be kept.
    WriteFile(root + "/lib/ten1", "0123456789");
    WriteFile(root + "/lib/ten2", "0123456789");
    WriteFile(root + "/lib/big1", std::string(100, 'x'));
    WriteFile(root + "/lib/big2", std::string(100, 'x'));
    WriteFile(root + "/backup/a.jpg", "alpha");
    WriteFile(root + "/backup/d.txt", "delta");
    WriteFile(root + "/backup/r1", "rho..");
    WriteFile(root + "/backup/r2", "rho..");
    WriteFile(root + "/backup/inner/r3", "rho..");
    // The target is resolved from the link's own directory, so ../backup under lib is root/backup.
    // The call fails when the link already exists, so root has to be a fresh directory; a failure
    // is recorded but does not stop the test.
    if (symlink("../backup", (root + "/lib/link-to-backup").c_str()) != 0) ADD_FAILURE() << "symlink";
}

// One row of the table. Rows are filled by position, so a field added or moved here shifts the
// values of every row in Cases().
struct Case {
    const char* what;
    // Listed folders relative to the tree ("." the tree itself), "*" after a reference one.
    std::vector<std::string> folders;
    // Patterns handed to the scan unchanged. In the cases, a name without a slash matches at any
    // depth ("g.txt" removes lib/nested/g.txt), while one with a slash inside counts from the
    // listed folder ("deep/y.js" leaves lib/node_modules/deep/y.js in place).
    std::vector<std::string> exclusions;
    // In bytes, both ends inclusive; -1 sets no limit.
    std::int64_t minSize = -1, maxSize = -1;
    bool hidden = false;
    // Each group: its paths relative to the tree, sorted, "*" after a reference file, joined by " ".
    std::set<std::string> groups;
    // Empty when neither exclusions nor limits removed anything; skipped hidden folders are not
    // reported. With lib alone and both limits at 100, lib has 9 smaller files outside .hidden and
    // the link adds the 5 of backup, hence "14 files".
    std::string leftOut;  // ScanResult::LeftOutText
};

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
inline const std::vector<Case>& Cases() {
    // These shared groups must read exactly as GroupText() writes them: sorted by character, so
    // deep/y.js comes before x.js, with one space between paths.
    static const std::string kBeta = "lib/node_modules/deep/y.js lib/node_modules/x.js";
    static const std::string kGamma = "lib/nested/g.txt lib/t.tmp";
    static const std::string kTen = "lib/ten1 lib/ten2";
    static const std::string kBig = "lib/big1 lib/big2";
    static const std::vector<Case> cases = {
        {"one folder: the link into backup is followed like a folder",
         {"lib"}, {}, -1, -1, false,
         {"lib/a.jpg lib/link-to-backup/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig,
          "lib/d.txt lib/link-to-backup/d.txt", "lib/link-to-backup/inner/r3 lib/link-to-backup/r1 lib/link-to-backup/r2"},
         ""},
        {"a reference folder: its files are marked, a group only of them is dropped, the link leads to it once",
         {"lib", "backup*"}, {}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig, "backup/d.txt* lib/d.txt"},
         ""},
        {"the reference folder listed first gives the same",
         {"backup*", "lib"}, {}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig, "backup/d.txt* lib/d.txt"},
         ""},
        {"a nested folder listed too is scanned once",
         {"lib", "lib/nested", "backup*"}, {}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig, "backup/d.txt* lib/d.txt"},
         ""},
        {"the same folder twice is scanned once",
         {"lib/nested", "lib/nested", "lib/sub"}, {}, -1, -1, false,
         {},
         ""},
        {"a reference folder inside a normal one keeps its role",
         {".", "backup*"}, {"lib"}, -1, -1, false,
         {},
         "Left out: 1 folder by the exclusions"},
        {"a normal folder inside a reference folder is a reference folder",
         {"lib", "backup*", "backup/inner"}, {}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig, "backup/d.txt* lib/d.txt"},
         ""},
        {"hidden folders included",
         {"lib", "backup*"}, {}, -1, -1, true,
         {"backup/a.jpg* lib/.hidden/a.jpg lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, kBig, "backup/d.txt* lib/d.txt"},
         ""},
        {"exclusions: a folder at any depth and a name pattern",
         {"lib", "backup*"}, {"**/node_modules", "*.tmp"}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kTen, kBig, "backup/d.txt* lib/d.txt"},
         "Left out: 1 folder and 1 file by the exclusions"},
        {"exclusions: a name without a slash, folders only, anchored paths",
         {"lib", "backup*"}, {"node_modules/", "sub", "/t.tmp", "inner/r3"}, -1, -1, false,
         {"backup/a.jpg* lib/a.jpg", kTen, kBig, "backup/d.txt* lib/d.txt"},
         "Left out: 2 folders and 2 files by the exclusions"},
        {"an anchored pattern does not match deeper down",
         {"lib"}, {"g.txt", "deep/y.js", "link-to-backup"}, -1, -1, false,
         {"lib/a.jpg lib/sub/a-copy.jpg", kBeta, kTen, kBig},
         "Left out: 1 folder and 1 file by the exclusions"},
        {"minimum size at the boundary: 10 bytes are kept",
         {"lib", "backup*"}, {}, 10, -1, false,
         {kTen, kBig},
         "Left out: 12 files by the size limits"},
        {"maximum size at the boundary: 10 bytes are kept",
         {"lib", "backup*"}, {}, -1, 10, false,
         {"backup/a.jpg* lib/a.jpg lib/sub/a-copy.jpg", kBeta, kGamma, kTen, "backup/d.txt* lib/d.txt"},
         "Left out: 2 files by the size limits"},
        {"both limits at one size",
         {"lib"}, {}, 100, 100, false,
         {kBig},
         "Left out: 14 files by the size limits"},
        {"limits and exclusions together",
         {"lib"}, {"**/link-to-backup", "big2"}, 11, -1, false,
         {},
         "Left out: 1 folder and 1 file by the exclusions, 9 files by the size limits"},
    };
    return cases;
}

// "a b c" of sorted paths.
// The options of a case over the tree at root.
inline ScanOptions OptionsOf(const Case& c, const std::string& root) {
    ScanOptions options;
    // Taken by value because the mark is cut off below while the case stays const. The listed
    // order is kept, since one case checks that order makes no difference.
    for (std::string f : c.folders) {
        const bool reference = f.ends_with("*");
        if (reference) f.pop_back();
        // "backup*" becomes root/backup with the reference role; "." becomes root itself, without
        // a trailing "/.".
        options.folders.push_back({f == "." ? root : root + "/" + f, reference ? FolderRole::Reference : FolderRole::Normal});
    }
    options.exclusions = c.exclusions;
    options.minSize = c.minSize;
    options.maxSize = c.maxSize;
    options.includeHidden = c.hidden;
    return options;
}

// Brings a group into the form used in Case::groups, so the order in which a scan reports files
// does not matter: lib/ten2 and lib/ten1 give "lib/ten1 lib/ten2". The caller passes paths already
// relative to the tree and marked with "*", as nothing is stripped or added here. The vector is a
// copy, so sorting leaves the caller's own order alone.
inline std::string GroupText(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    std::string text;
    // The space goes before each path but the first, so there is none at the end; no paths give an
    // empty text.
    for (const auto& p : paths) text += (text.empty() ? "" : " ") + p;
    return text;
}

}  // namespace scansetup
