// The undo batch script: its exact text, and what cmd.exe does with it.
#include <gtest/gtest.h>

#include <string>

#include "core/FileItem.h"
#include "tests/TestUtil.h"
#include "tests/win/WinTestUtil.h"

using namespace testutil;
using wintest::In;

namespace {

std::string Script(const std::string& original, const std::string& moved) {
    return "@SETLOCAL DISABLEDELAYEDEXPANSION & SET \"ORIGINAL=" + original + "\"\r\n"
           "SET \"MOVED_LOC=" + moved + "\"\r\n"
           "\r\n"
           "IF EXIST \"%ORIGINAL%\" (ECHO Not restored: \"%ORIGINAL%\" exists 1>&2 & EXIT /B 1) "
           "ELSE MOVE /-Y \"%MOVED_LOC%\" \"%ORIGINAL%\"\r\n";
}

// Moves dir\src\name into dir\trash and returns the record; the script lies beside the moved file.
WFileItem MoveOut(const TempDir& dir, const std::string& name, std::string& script) {
    const std::string path = In(dir, "src\\" + name);
    WriteFile(path, "content of " + name);
    WFileItem item(path, In(dir, "trash"));
    EXPECT_TRUE(item.MoveToTrash()) << name;
    std::string folder, base, ext;
    EXPECT_TRUE(SplitPath(item.MovedPath(), folder, base, ext));
    script = folder + base + "_" + ext.substr(ext.empty() ? 0 : 1) + "_undo.bat";
    return item;
}

}  // namespace

TEST(WinUndoScript, TextKeepsEveryCharacterLiteral) {
    EXPECT_EQ(platform::UndoScriptSuffix(), ".bat");
    const struct {
        const char *path, *quoted;
    } quotes[] = {
        {"C:\\Data\\a.txt", "\"C:\\Data\\a.txt\""},
        {"C:\\My Files\\a & b (1)^!x!.txt", "\"C:\\My Files\\a & b (1)^!x!.txt\""},
        {"C:\\100%\\%PATH%.txt", "\"C:\\100%%\\%%PATH%%.txt\""},
        // No Windows name holds these; they must not end the quotes or the line.
        {"C:\\a\" & calc & \".txt", "\"C:\\a| & calc & |.txt\""},
        {"C:\\a\r\ncalc.txt", "\"C:\\a||calc.txt\""},
        {"", "\"\""},
    };
    for (const auto& q : quotes) EXPECT_EQ(WFileItem::QuotePath(q.path), q.quoted) << q.path;

    EXPECT_EQ(platform::UndoScriptText("C:\\100%\\a&b.txt", "D:\\T\\100%\\a&b.txt"),
              Script("C:\\100%%\\a&b.txt", "D:\\T\\100%%\\a&b.txt"));
    // A line longer than cmd reads could be cut into a second command: the path is left out.
    const std::string longPath = "C:\\" + std::string(9000, 'x');
    EXPECT_EQ(platform::UndoScriptText(longPath, "D:\\a.txt"), Script("", "D:\\a.txt"));
}

TEST(WinUndoScript, CmdMovesTheFileBack) {
    const char* names[] = {
        "with space.txt",
        "a & b.txt",
        "q & mkdir injected & q.txt",
        "100% %PATH% done.txt",
        "caret^x^^.txt",
        "(paren) x).txt",
        "bang!PATH!x!.txt",
        "semi;colon,comma=eq+plus'tick`.txt",
        "README",
    };
    for (const char* name : names) {
        // Wine's cmd expands %NAME% again inside the values it substituted; Windows' cmd does not.
        if (std::string(name).find('%') != std::string::npos && wintest::UnderWine()) continue;
        TempDir dir;
        std::string script;
        WFileItem item = MoveOut(dir, name, script);
        ASSERT_TRUE(Exists(script)) << name;
        EXPECT_FALSE(Exists(item.FilePath())) << name;
        EXPECT_EQ(wintest::RunBatch(script, dir.path()), 0) << name;
        EXPECT_EQ(ReadFile(item.FilePath()), std::string("content of ") + name);
        EXPECT_FALSE(Exists(item.MovedPath())) << name;
        EXPECT_FALSE(Exists(In(dir, "injected"))) << name;
    }
}

TEST(WinUndoScript, CmdRefusesWhenTheOriginalPlaceIsTaken) {
    for (const char* name : {"a & b.txt", "plain.txt"}) {
        TempDir dir;
        std::string script;
        WFileItem item = MoveOut(dir, name, script);
        WriteFile(item.FilePath(), "newer file");
        EXPECT_NE(wintest::RunBatch(script, dir.path()), 0) << name;
        EXPECT_EQ(ReadFile(item.FilePath()), "newer file") << name;
        EXPECT_EQ(ReadFile(item.MovedPath()), std::string("content of ") + name);
    }
}

TEST(WinUndoScript, CmdReadsNamesInTheConsoleCodePage) {
    // é exists in every OEM code page cmd starts with in a Western locale.
    TempDir dir;
    std::string script;
    const std::string name = "caf\xC3\xA9.txt";
    WFileItem item = MoveOut(dir, name, script);
    EXPECT_EQ(wintest::RunBatch(script, dir.path()), 0);
    EXPECT_EQ(ReadFile(item.FilePath()), "content of " + name);
}
