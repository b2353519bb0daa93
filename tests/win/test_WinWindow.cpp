// The real window on Windows paths: drive letters and backslashes in the
// results tree and on the Restore page, the batch script beside a moved file,
// %NAME% in the trash folder field, the Recycle Bin, and the settings and the
// ledger in the data folder under LOCALAPPDATA.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <string>

#include "core/FileItem.h"
#include "tests/gui/GuiTestUtil.h"
#include "tests/win/WinTestUtil.h"

using namespace testutil;
using wintest::In;

namespace {

// Holds what the window tests on Windows paths share: a pair of equal files to scan, a lookup from
// a path to its node in the results, and the data folder spelled out. The temporary folders, the
// captured messages and the window itself come from WindowTest.
class WinWindowTest : public WindowTest {
protected:
    // The pair of MakePair in files\rel (rel with backslashes).
    std::string MakeWinPair(const std::string& rel) {
        // The returned folder has no trailing backslash, so callers append "\\keep.txt" or "\\keep
        // - Copy.txt" to it.
        const std::string dir = In(files, rel);
        WriteFile(dir + "\\keep.txt", "same bytes");
        WriteFile(dir + "\\keep - Copy.txt", "same bytes");
        SetMTime(dir + "\\keep.txt", 1700000000);
        // Forty days are 3,456,000 seconds, so the copy is dated 1703456000 and is clearly the
        // later of two files with equal bytes. The tests expect the copy to be the file that gets
        // checked and moved.
        SetMTime(dir + "\\keep - Copy.txt", 1700000000 + 86400 * 40);
        return dir;
    }
    // Walks the file nodes and compares each record's path as an exact string, so a path spelled
    // with the other kind of slash or in another case does not match.
    static QModelIndex NodeOf(TMainForm& form, const std::string& path) {
        for (const auto& n : FileNodes(form)) {
            if (TMainForm::RecordOf(n)->FilePath() == path) return n;
        }
        // An invalid index means the path is not in the results. Callers test isValid() before
        // they use the node.
        return {};
    }
    std::string DataFolder() const { return In(home, "data\\Twinsweep"); }
};

// The path without its drive ("C:"), as it is repeated under the trash folder.
std::string WithoutDrive(const std::string& path) {
    // EXPECT only records a failure and lets the function go on. The substr below would still
    // throw for a path shorter than two characters.
    EXPECT_TRUE(path.size() > 2 && path[1] == ':' && path[2] == '\\') << path;
    // "C:\\t\\a.txt" becomes "\\t\\a.txt". The leading backslash stays, so the result can be
    // appended directly to a trash folder that has none at its end.
    return path.substr(2);
}

}  // namespace

// Checks the ground the other tests stand on: with the data folder and the profile both inside the
// fixture's home, the expected paths built from home hold.
TEST_F(WinWindowTest, FixtureUsesWindowsFolders) {
    // The data folder is LOCALAPPDATA\Twinsweep; the default trash folder names USERPROFILE.
    EXPECT_EQ(platform::DataHome(), In(home, "data"));
    EXPECT_EQ(SettingsFile(), DataFolder() + "\\sweepkit.ini");
    EXPECT_EQ(LedgerFile(), DataFolder() + "\\sweepkit.deleted");
    auto form = NewForm();
    EXPECT_EQ(form->txtOutputFolder->text(), "%USERPROFILE%\\Desktop\\Twinsweep");
    // The field shows the variable unexpanded, and expanding it gives a folder under home.
    EXPECT_EQ(ExpandEnvVars(FromQ(form->txtOutputFolder->text())), In(home, "Desktop\\Twinsweep"));
}

TEST_F(WinWindowTest, MoveAndRestoreWithWindowsPaths) {
    // These variables are set before any window exists and last until the test ends, so they hold
    // for every case. NOSUCHVAR is given no value, and the last case expects its %NAME% to stay in
    // the path as typed.
    ScopedEnv trashVar("TWS_TRASH", In(files, "env trash"));
    ScopedEnv baseVar("TWS_BASE", In(files, "base"));
    ScopedEnv leafVar("TWS_LEAF", std::string("leaf ü"));
    ScopedEnv unset("NOSUCHVAR", std::nullopt);
    const struct {
        const char* folder;  // under files
        const char* trash;   // the trash folder field; "*" stands for files
        const char* movedTo; // the trash folder it names; "*" stands for files
    } cases[] = {
        {"story", "*\\trash", "*\\trash"},
        {"My Files & Co\\(1)", "*\\Trash Can", "*\\Trash Can"},
        {"100% sure", "%TWS_TRASH%", "*\\env trash"},
        {"deep\\er\\est", "%TWS_BASE%\\sub\\%TWS_LEAF%", "*\\base\\sub\\leaf ü"},
        {"Ünïcödé — ß", "*\\Papierkorb ö\\", "*\\Papierkorb ö"},
        {"no var", "*\\%NOSUCHVAR%", "*\\%NOSUCHVAR%"},
    };
    // Replaces the first "*" only, and works on its own copy of the text. A text without one, such
    // as "%TWS_TRASH%", comes back unchanged.
    const auto fill = [this](std::string text) {
        if (const auto star = text.find('*'); star != std::string::npos) text.replace(star, 1, files.path());
        return text;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The list of messages outlives each window, so it is emptied here for the checks below to
        // speak of this case alone.
        seams.messages.clear();
        const std::string dir = MakeWinPair(std::string("case") + std::to_string(n++) + "\\" + c.folder);
        const std::string copy = dir + "\\keep - Copy.txt";
        auto form = ScanWithTrash(dir, fill(c.trash));
        const QModelIndex node = NodeOf(*form, copy);
        ASSERT_TRUE(node.isValid()) << TreeTexts(*form).join("\n").toStdString();
        EXPECT_TRUE(NodeOf(*form, dir + "\\keep.txt").isValid());
        ASSERT_EQ(TMainForm::StateOf(node), TMainForm::kChecked);
        // The record is read again after the move and after the second window, so this pointer
        // relies on the first window keeping the record alive. The node is not used after the
        // click.
        const WFileItem* record = TMainForm::RecordOf(node);
        EXPECT_TRUE(Tip(node).startsWith(ToQ(copy))) << Tip(node).toStdString();

        form->btnMove->click();
        EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
        // With files at C:\\t, the first case moves C:\\t\\case0\\story\\keep - Copy.txt to
        // C:\\t\\trash\\t\\case0\\story\\keep - Copy.txt.
        const std::string moved = fill(c.movedTo) + WithoutDrive(copy);
        EXPECT_EQ(record->MovedPath(), moved);
        EXPECT_FALSE(Exists(copy));
        EXPECT_EQ(ReadFile(moved), "same bytes");
        // Cutting four characters removes ".txt"; the extension returns as "_txt", which gives
        // "keep - Copy_txt_undo.bat".
        const std::string script = moved.substr(0, moved.size() - 4) + "_txt_undo.bat";
        EXPECT_EQ(ReadFile(script), platform::UndoScriptText(copy, moved));
        // The count is asserted, not just expected, because item(0) is null for an empty list and
        // the next lines dereference it.
        ASSERT_EQ(form->listDeleted->count(), 1);
        EXPECT_EQ(form->listDeleted->item(0)->text(), ToQ(record->ToString()));
        EXPECT_TRUE(form->listDeleted->item(0)->text().startsWith(ToQ(copy + " - 10 bytes - ")));
        // One ledger line holds the index, the original path, the moved path, the size, the
        // modified time and the hash. The size is 10 because "same bytes" has ten characters.
        EXPECT_EQ(ReadFile(LedgerFile()), "0=" + copy + "|" + moved + "|10|" + record->ModifiedText() + "|" +
                                              record->Hash() + "\r\n");

        // A second window reads the Windows paths back from the ledger.
        {
            auto second = NewForm();
            ASSERT_EQ(second->listDeleted->count(), 1);
            EXPECT_EQ(second->listDeleted->item(0)->text(), ToQ(record->ToString()));
        }

        // Restore works on checked rows, so the row is checked before the click. Afterwards the
        // file is back, and the moved file, its script, the row and the ledger entry are all gone.
        form->listDeleted->item(0)->setCheckState(Qt::Checked);
        form->btnRestore->click();
        EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
        EXPECT_EQ(ReadFile(copy), "same bytes");
        EXPECT_FALSE(Exists(moved));
        EXPECT_FALSE(Exists(script));
        EXPECT_EQ(form->listDeleted->count(), 0);
        EXPECT_EQ(ReadFile(LedgerFile()), "");
    }
}

// Brings the file back by running the script instead of pressing Restore. The "&" in the folder
// name would split the command if the script did not quote its paths.
TEST_F(WinWindowTest, ScriptBesideTheMovedFileBringsItBack) {
    const std::string dir = MakeWinPair("a & b");
    const std::string copy = dir + "\\keep - Copy.txt";
    auto form = ScanWithTrash(dir, In(files, "trash"));
    form->btnMove->click();
    ASSERT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    const std::string moved = In(files, "trash") + WithoutDrive(copy);
    ASSERT_TRUE(Exists(moved));
    EXPECT_EQ(wintest::RunBatch(In(files, "trash") + WithoutDrive(dir) + "\\keep - Copy_txt_undo.bat", files.path()), 0);
    EXPECT_EQ(ReadFile(copy), "same bytes");
    EXPECT_FALSE(Exists(moved));
}

// NodeOf compares exact strings, so finding both files by their backslash paths shows that the
// typed slashes were converted before the records were made.
TEST_F(WinWindowTest, FolderTypedWithSlashesScansWithBackslashes) {
    // "C:/files/typed/with slash" as typed: the results, the move and the
    // trash layout all use the backslash form.
    const std::string dir = MakeWinPair("typed\\with slash");
    const std::string copy = dir + "\\keep - Copy.txt";
    std::string typed = dir;
    std::replace(typed.begin(), typed.end(), '\\', '/');
    auto form = ScanWithTrash(typed, In(files, "trash"));
    ASSERT_TRUE(NodeOf(*form, copy).isValid()) << TreeTexts(*form).join("\n").toStdString();
    EXPECT_TRUE(NodeOf(*form, dir + "\\keep.txt").isValid());
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(ReadFile(In(files, "trash") + WithoutDrive(copy)), "same bytes");
    EXPECT_FALSE(Exists(copy));
}

TEST_F(WinWindowTest, RecycleBinTakesTheFileAndTheLedgerStaysEmpty) {
    const std::string dir = MakeWinPair("bin");
    const std::string copy = dir + "\\keep - Copy.txt";
    auto form = NewForm();
    // The bin is chosen before the scan, and the trash field then shows a fixed label in place of
    // a folder.
    form->btnUseRecycleBin->click();
    EXPECT_EQ(form->txtOutputFolder->text(), "[Recycle Bin]");
    Scan(*form, dir);
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(Exists(dir + "\\keep.txt"));  // one copy always stays
    EXPECT_FALSE(Exists(dir + "\\keep - Copy_txt_undo.bat"));
    // The move is still listed in the window, but with no script and no ledger line.
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_TRUE(form->listDeleted->item(0)->text().startsWith(ToQ(copy))) << form->listDeleted->item(0)->text().toStdString();
    EXPECT_EQ(ReadFile(LedgerFile()), "");
    // The Recycle Bin is the user's to restore from.
    EXPECT_FALSE(form->btnRestore->isEnabled());
}

TEST_F(WinWindowTest, SettingsKeepWindowsPaths) {
    const std::string input = In(files, "Input Folder\\ü");
    // The variable is never set here: the text has to be saved and loaded as typed, without being
    // expanded.
    const std::string trash = "%TWS_SOMEWHERE%\\Trash";
    {
        auto form = NewForm();
        form->txtInputFolder->setText(ToQ(input));
        form->txtOutputFolder->setText(ToQ(trash));
        form->SaveSettings();
    }
    const std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("INPUT=" + input + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TRASH=" + trash + "\r\n"), std::string::npos) << text;
    // A new window has only the settings file to take these values from, since the first one was
    // destroyed at the end of its block.
    auto again = NewForm();
    EXPECT_EQ(again->txtInputFolder->text(), ToQ(input));
    EXPECT_EQ(again->txtOutputFolder->text(), ToQ(trash));
}

// A trailing backslash in LOCALAPPDATA must not be doubled, and a relative or empty value must
// leave the window without a settings path.
TEST_F(WinWindowTest, DataFolderFollowsLocalAppData) {
    const struct {
        const char* value;  // LOCALAPPDATA; "*" stands for the fixture's home
        const char* folder; // the data folder; empty: none
    } cases[] = {
        {"*\\local", "*\\local\\Twinsweep"},
        {"*\\local\\", "*\\local\\Twinsweep"},
        {"relative\\folder", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string value = c.value, folder = c.folder;
        if (const auto star = value.find('*'); star != std::string::npos) value.replace(star, 1, home.path());
        if (const auto star = folder.find('*'); star != std::string::npos) folder.replace(star, 1, home.path());
        SCOPED_TRACE(value);
        // Cuts the last part off, so "...\\local\\Twinsweep" creates only "...\\local". The
        // Twinsweep folder itself is left for the window to make, which the last check confirms.
        if (!folder.empty()) platform::Fs().CreateFolder(folder.substr(0, folder.rfind('\\')));
        // Set before NewForm so that the window starts with this value. It is declared first and
        // so outlives the window.
        ScopedEnv local("LOCALAPPDATA", value);
        auto form = NewForm();
        EXPECT_EQ(form->SettingsPath(), folder.empty() ? QString() : ToQ(folder + "\\sweepkit.ini"));
        if (!folder.empty()) {
            EXPECT_TRUE(platform::Fs().FolderExists(folder));
        }
    }
}
