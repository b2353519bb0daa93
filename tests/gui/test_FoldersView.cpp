// The Folders tab of the real window: what it lists after a scan, checking a
// folder's files, and Delete Checked and Restore on them.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <map>

#include "core/FileItem.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

class FoldersViewTest : public WindowTest {
protected:
    // a/ and b/ hold the same three contents under other names; c/ is wholly
    // held in e/, which has one file more.
    std::string MakeTree() {
        const std::string d = files / "t";
        const std::pair<const char*, const char*> tree[] = {
            {"a/x1", "one"},  {"a/x2", "two"},  {"a/sub/x3", "three"}, {"b/y1", "one"}, {"b/y2", "two"},
            {"b/sub/z", "three"}, {"c/p", "four"}, {"c/q", "five"},    {"e/p2", "four"}, {"e/q2", "five"},
            {"e/r", "six"}};
        for (const auto& [path, content] : tree) WriteFile(d + "/" + path, content);
        return d;
    }
    static void Unmark(TMainForm& form) {
        form.ClearSelections();
        form.UpdateSelectedCount();
    }
    static void ShowFolders(TMainForm& form) { form.tabsResults->setCurrentWidget(form.tabFolders); }
    // Every row as "folder | size | files | copies", the base cut from paths, children indented.
    static QStringList Rows(TMainForm& form, const std::string& base) {
        QStringList out;
        const auto text = [&](const QTreeWidgetItem* row, const QString& indent) {
            QStringList cells;
            for (int c = 0; c < form.treeFolders->columnCount(); ++c) cells.append(row->text(c));
            out.append(indent + cells.join(" | ").replace(ToQ(base), ""));
        };
        for (int i = 0; i < form.treeFolders->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* top = form.treeFolders->topLevelItem(i);
            text(top, "");
            for (int j = 0; j < top->childCount(); ++j) text(top->child(j), "  ");
        }
        return out;
    }
    // Selects the row of folder and presses the button; false when no row names it.
    static bool CheckFolder(TMainForm& form, const std::string& folder) {
        QTreeWidgetItemIterator it(form.treeFolders);
        for (; *it != nullptr; ++it) {
            if ((*it)->data(0, Qt::UserRole).toByteArray().toStdString() != folder) continue;
            form.treeFolders->setCurrentItem(*it);
            if (!form.btnCheckFolder->isEnabled()) return false;
            form.btnCheckFolder->click();
            return true;
        }
        return false;
    }
    // The checked files, by path below base (with '/').
    static std::vector<std::string> Checked(TMainForm& form, const std::string& base) {
        std::vector<std::string> out;
        const ResultsModel& model = *form.TreeView1->Results();
        for (int g = 0; g < model.GroupCount(); ++g) {
            for (int f = 0; f < model.FileCount(g); ++f) {
                if (model.FileState(g, f) == TMainForm::kChecked) out.push_back(PosixPath(model.FileRecord(g, f)->FilePath().substr(base.size() + 1)));
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FoldersViewTest, ListsIdenticalAndContainedFoldersWhenShown) {
    const std::string d = MakeTree();
    auto form = NewForm();
    Scan(*form, d);
    EXPECT_EQ(form->treeFolders->topLevelItemCount(), 0);  // worked out only when the tab is shown
    ShowFolders(*form);
    EXPECT_EQ(Rows(*form, d), NativeText(QStringList{"2 identical folders | 11 bytes | 3 | ",
                                          "  /a/ | 11 bytes | 3 | /b/",
                                          "  /b/ | 11 bytes | 3 | /a/",
                                          "/c/ | 8 bytes | 2 | all in /e/ (72% of it)"}));
    EXPECT_EQ(form->lblFolders->text(), "1 set of identical folders and 1 contained folder. Select a folder and check its "
                                        "files; the last copy of a file and reference files are never checked.");
    EXPECT_FALSE(form->btnCheckFolder->isEnabled());
    form->treeFolders->setCurrentItem(form->treeFolders->topLevelItem(0));  // the set, no folder
    EXPECT_FALSE(form->btnCheckFolder->isEnabled());

    // A new scan empties the list; it is filled again at the scan's end while shown.
    WriteFile(d + "/e/q3", "five");
    Scan(*form, d);
    EXPECT_EQ(Rows(*form, d).size(), 4);
}

TEST_F(FoldersViewTest, ChecksTheFolderFilesButNeverTheLastCopy) {
    const std::string d = MakeTree();
    auto form = NewForm();
    Scan(*form, d);
    Unmark(*form);
    ASSERT_TRUE(Checked(*form, d).empty());
    ShowFolders(*form);
    using Files = std::vector<std::string>;
    struct Step {
        const char* folder;
        Files checked;  // after the step, all the checked files
        const char* status;
    };
    const Step steps[] = {
        {"/b/", {"b/sub/z", "b/y1", "b/y2"}, "Checked 3 files (11 bytes) in /b/"},
        // a/'s files are now the last copies: none is checked.
        {"/a/", {"b/sub/z", "b/y1", "b/y2"},
         "No file in /a/ was checked: each is checked already, the last copy of its content, or in a reference folder"},
        {"/c/", {"b/sub/z", "b/y1", "b/y2", "c/p", "c/q"}, "Checked 2 files (8 bytes) in /c/"},
        {"/c/", {"b/sub/z", "b/y1", "b/y2", "c/p", "c/q"},
         "No file in /c/ was checked: each is checked already, the last copy of its content, or in a reference folder"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.folder);
        ASSERT_TRUE(CheckFolder(*form, d + NativePath(step.folder)));
        EXPECT_EQ(Checked(*form, d), step.checked);
        const QString status = NativeText(QString::fromUtf8(step.status).replace(" /", " " + ToQ(d) + "/"));
        EXPECT_EQ(form->lblFolders->text(), status);
        EXPECT_EQ(form->lblReview->text(), status);
        EXPECT_EQ(form->lblSelected->text(), QStringLiteral("%1 selected").arg(step.checked.size()));
        EXPECT_TRUE(form->btnMove->isEnabled());
    }
    // Checking the other member of a pair first keeps b/ instead.
    Unmark(*form);
    ASSERT_TRUE(CheckFolder(*form, d + NativePath("/a/")));
    EXPECT_EQ(Checked(*form, d), Files({"a/sub/x3", "a/x1", "a/x2"}));
    ASSERT_TRUE(CheckFolder(*form, d + NativePath("/b/")));
    EXPECT_EQ(Checked(*form, d), Files({"a/sub/x3", "a/x1", "a/x2"}));
}

TEST_F(FoldersViewTest, ReferenceFilesAreNeverChecked) {
    const std::string d = files / "n";
    const std::string ref = files / "ref";
    for (const auto& [name, content] : {std::pair{"p", "alpha"}, std::pair{"q", "beta"}}) {
        WriteFile(d + "/a/" + name, content);
        WriteFile(ref + "/keep/" + name, content);
    }
    auto form = NewForm();
    ASSERT_TRUE(form->AddListedFolder(ToQ(ref), FolderRole::Reference));
    Scan(*form, d);
    Unmark(*form);
    ShowFolders(*form);
    // The scanned folder and the reference folder are the highest identical pair.
    EXPECT_EQ(Rows(*form, files.path()), NativeText(QStringList{"2 identical folders | 9 bytes | 2 | ",
                                                     "  /n/ | 9 bytes | 2 | /ref/",
                                                     "  /ref/ | 9 bytes | 2 | /n/ (reference files stay)"}));
    // The reference folder's files stay, whatever else is checked.
    const std::string sep(1, platform::kNativeSeparator);
    ASSERT_TRUE(CheckFolder(*form, ref + sep));
    EXPECT_TRUE(Checked(*form, files.path()).empty());
    EXPECT_TRUE(form->lblFolders->text().startsWith(ToQ("No file in " + ref + sep + " was checked")));
    // The other folder's files may go: the reference copies stay.
    ASSERT_TRUE(CheckFolder(*form, d + sep));
    EXPECT_EQ(Checked(*form, files.path()), std::vector<std::string>({"n/a/p", "n/a/q"}));
    ASSERT_TRUE(CheckFolder(*form, ref + sep));
    EXPECT_EQ(Checked(*form, files.path()), std::vector<std::string>({"n/a/p", "n/a/q"}));
}

TEST_F(FoldersViewTest, NothingIsListedAfterStop) {
    const std::string d = MakeTree();
    auto form = NewForm();
    ShowFolders(*form);
    form->txtInputFolder->setText(ToQ(d));
    form->btnScan->click();
    form->btnStop->click();
    WaitUntilFinished(*form);
    EXPECT_EQ(form->treeFolders->topLevelItemCount(), 0);
    EXPECT_TRUE(form->lblFolders->text().startsWith("The scan was stopped before its end, so folders are not compared"))
        << form->lblFolders->text().toStdString();
    // A scan that runs to its end lists them again.
    Scan(*form, d);
    EXPECT_EQ(form->treeFolders->topLevelItemCount(), 2);
}

TEST_F(FoldersViewTest, DeleteCheckedMovesTheFolderFilesAndRestoreBringsThemBack) {
    const std::string d = MakeTree();
    const std::string trash = files / "trash";
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(trash));
    Scan(*form, d);
    Unmark(*form);
    ShowFolders(*form);
    ASSERT_TRUE(CheckFolder(*form, d + NativePath("/b/")));
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    for (const char* name : {"b/y1", "b/y2", "b/sub/z"}) {
        EXPECT_FALSE(Exists(d + "/" + name)) << name;
        EXPECT_TRUE(Exists(InTrash(trash, d + "/" + name))) << name;
    }
    for (const char* name : {"a/x1", "a/x2", "a/sub/x3"}) EXPECT_TRUE(Exists(d + "/" + name)) << name;
    ASSERT_EQ(form->listDeleted->count(), 3);

    form->btnSelectAllDeleted->click();
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(form->listDeleted->count(), 0);
    const std::map<std::string, std::string> back = {{"b/y1", "one"}, {"b/y2", "two"}, {"b/sub/z", "three"}};
    for (const auto& [name, content] : back) EXPECT_EQ(ReadFile(d + "/" + name), content) << name;
}

}  // namespace
