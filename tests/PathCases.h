// Cases of the path helpers of the file record (SplitPath, ExpandEnvVars,
// SetTrashLocation), shared by the native and the Windows suites.  The cases
// are written with backslashes; each runs with either separator, the slash
// form made by turning every backslash of the case into a slash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/FileItem.h"
#include "tests/TestUtil.h"

namespace pathcases {

// text with every backslash turned into sep.
inline std::string WithSeparator(std::string text, char sep) {
    std::replace(text.begin(), text.end(), '\\', sep);
    return text;
}

inline void ExpectSplitPathCases(char sep) {
    const struct {
        const char* path;
        bool ok;
        const char *folder, *base, *ext;
    } cases[] = {
        {"C:\\dir\\a.tar.gz", true, "C:\\dir\\", "a.tar", ".gz"},
        {"C:\\dir\\.profile", true, "C:\\dir\\", "", ".profile"},
        {"C:\\dir\\file.", true, "C:\\dir\\", "file.", ""},
        {"C:\\dir\\", false, "", "", ""},
        {"a.txt", false, "", "", ""},
        {"", false, "", "", ""},
        {"\\", false, "", "", ""},
        {"\\a", true, "\\", "a", ""},
        {"C:\\a.b\\c", true, "C:\\a.b\\", "c", ""},
        {"C:\\dir\\..", true, "C:\\dir\\", "..", ""},
        {"\\\\server\\share\\b.txt", true, "\\\\server\\share\\", "b", ".txt"},
        {"\\\\server\\share\\README", true, "\\\\server\\share\\", "README", ""},
    };
    for (const auto& c : cases) {
        const std::string path = WithSeparator(c.path, sep);
        std::string folder = "x", base = "x", ext = "x";
        EXPECT_EQ(SplitPath(path, folder, base, ext, sep), c.ok) << path;
        EXPECT_EQ(folder, WithSeparator(c.folder, sep)) << path;
        EXPECT_EQ(base, c.base) << path;
        EXPECT_EQ(ext, c.ext) << path;
    }
}

inline void ExpectExpandEnvVarsCases(char sep) {
    testutil::ScopedEnv profile("USERPROFILE", WithSeparator("C:\\Users\\ann", sep));
    testutil::ScopedEnv a("TWS_A", std::string("x"));
    testutil::ScopedEnv b("TWS_B", std::string("y"));
    testutil::ScopedEnv percent("TWS_PERCENT", std::string("%TWS_A%"));
    testutil::ScopedEnv none("NOSUCHVAR", std::nullopt);
    testutil::ScopedEnv done(" done", std::nullopt);
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"%USERPROFILE%\\Desktop\\Twinsweep", "C:\\Users\\ann\\Desktop\\Twinsweep"},
        {"%userprofile%", "C:\\Users\\ann"},
        {"%UserProfile%\\x", "C:\\Users\\ann\\x"},
        {"%NOSUCHVAR%\\x", "%NOSUCHVAR%\\x"},  // an unset name stays as typed
        {"C:\\100% done", "C:\\100% done"},    // a lone '%' too
        {"C:\\50%off\\%TWS_A%", "C:\\50%off\\x"},
        {"D:\\Photos", "D:\\Photos"},
        {"", ""},
        {"%%", "%%"},
        {"%TWS_A%%TWS_B%", "xy"},
        {"%TWS_A%\\%TWS_B%", "x\\y"},
        {"%TWS_A\\x%", "%TWS_A\\x%"},  // a name never holds a separator
        {"TWS_A%", "TWS_A%"},            // only a pair of '%' signs names a variable
        {"%NOSUCHVAR%TWS_A%", "%NOSUCHVAR%TWS_A%"},
        {"%NOSUCHVAR%%TWS_A%", "%NOSUCHVAR%x"},
        {"%TWS_PERCENT%", "%TWS_A%"},  // values are not expanded again
    };
    for (const auto& c : cases) {
        const std::string text = WithSeparator(c.text, sep);
        EXPECT_EQ(ExpandEnvVars(text, sep), WithSeparator(c.expected, sep)) << text;
    }
}

inline void ExpectSetTrashLocationCases(char sep) {
    testutil::ScopedEnv profile("USERPROFILE", WithSeparator("C:\\Users\\ann", sep));
    testutil::ScopedEnv trash("TWS_TRASH", WithSeparator("T:\\Trash\\", sep));
    testutil::ScopedEnv none("NOSUCHVAR_TWS", std::nullopt);
    const struct {
        const char *filePath, *setting, *movedPath, *movedFolder;
    } cases[] = {
        {"C:\\Users\\ann\\Pictures\\a.jpg", "%USERPROFILE%\\Desktop\\Twinsweep",
         "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\a.jpg",
         "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\"},
        {"C:\\Users\\ann\\Pictures\\a.jpg", "%USERPROFILE%\\Desktop\\Twinsweep\\",
         "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\a.jpg",
         "C:\\Users\\ann\\Desktop\\Twinsweep\\Users\\ann\\Pictures\\"},
        // The drive is not part of the mapping.
        {"C:\\Data\\a.txt", "T:\\Trash", "T:\\Trash\\Data\\a.txt", "T:\\Trash\\Data\\"},
        {"D:\\Data\\a.txt", "T:\\Trash", "T:\\Trash\\Data\\a.txt", "T:\\Trash\\Data\\"},
        {"\\\\server\\share\\a.jpg", "T:\\Trash", "T:\\Trash\\server\\share\\a.jpg", "T:\\Trash\\server\\share\\"},
        {"\\Users\\ann\\a.jpg", "%TWS_TRASH%", "T:\\Trash\\Users\\ann\\a.jpg", "T:\\Trash\\Users\\ann\\"},
        {"C:\\a.txt", "T:\\", "T:\\a.txt", "T:\\"},
        {"[Recycle Bin]\\a.txt", "[recycle bin]", "[recycle bin]\\a.txt", "[recycle bin]\\"},
        {"C:\\Data\\a.txt", "[Recycle Bin]", "[Recycle Bin]", "[Recycle Bin]"},
        {"C:\\Data\\a.txt", "", "", ""},
        // An unset name stays as typed: not a full path, so no move uses it.
        {"C:\\Data\\a.txt", "%NOSUCHVAR_TWS%", "%NOSUCHVAR_TWS%\\Data\\a.txt", "%NOSUCHVAR_TWS%\\Data\\"},
    };
    for (const auto& c : cases) {
        const std::string filePath = WithSeparator(c.filePath, sep), setting = WithSeparator(c.setting, sep);
        WFileItem item;
        item.SetFilePath(filePath);
        item.SetMovedPath("stale");
        item.SetMovedFolder("stale");
        item.SetTrashLocation(setting, sep);
        EXPECT_EQ(item.MovedPath(), WithSeparator(c.movedPath, sep)) << filePath << " -> " << setting;
        EXPECT_EQ(item.MovedFolder(), WithSeparator(c.movedFolder, sep)) << filePath << " -> " << setting;
        if (sep != platform::kNativeSeparator) continue;
        // A scan's record forms the same places from the setting its records
        // share, a copy too, and keeps the other one once one is set.
        const auto cut = filePath.rfind(sep);
        platform::FileInfo info;
        info.size = 1;
        const RecordFolder folder(filePath.substr(0, cut + 1), std::make_shared<const std::string>(ExpandEnvVars(setting, sep)));
        const WFileItem scanned(folder, filePath.substr(cut + 1), info, std::string(40, 'a'));
        WFileItem copy(scanned);
        EXPECT_EQ(copy.MovedPath(), WithSeparator(c.movedPath, sep)) << filePath << " -> " << setting;
        EXPECT_EQ(copy.MovedFolder(), WithSeparator(c.movedFolder, sep)) << filePath << " -> " << setting;
        copy.SetMovedPath("elsewhere");
        EXPECT_EQ(copy.MovedPath(), "elsewhere");
        EXPECT_EQ(copy.MovedFolder(), WithSeparator(c.movedFolder, sep)) << filePath << " -> " << setting;
        EXPECT_EQ(scanned.MovedPath(), WithSeparator(c.movedPath, sep)) << filePath << " -> " << setting;
    }
}

}  // namespace pathcases
