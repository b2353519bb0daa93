// The Restore page's Delete Permanently and Delete Checked's question, on real
// files with the real window.
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <map>

#include "core/FileItem.h"
#include "core/Ledger.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

// Texts in failure messages.
inline std::ostream& operator<<(std::ostream& os, const QString& text) { return os << text.toStdString(); }

namespace {

// The undo script written beside a moved "keep - Copy.txt".
#ifdef _WIN32
const std::string kCopyUndo = NativePath("/keep - Copy_txt_undo.bat");
#else
// The script's name is the moved file's name with its dot turned into an underscore, then "_undo"
// and the platform's script extension: "keep - Copy.txt" gives "keep - Copy_txt_undo.sh".
const std::string kCopyUndo = "/keep - Copy_txt_undo.sh";
#endif
// Starts with the separator, so it is appended straight to a folder path without adding another
// one.
const std::string kCopy = NativePath("/keep - Copy.txt");

// Helpers to read and set marks by path instead of by row, so the tests do not depend on the order
// in which the tree lists its files.
class ActTest : public WindowTest {
protected:
    // Every file row's path and mark.
    static std::map<std::string, int> Marks(TMainForm& form) {
        // Keyed by path, so the marks of two different windows can be compared with a plain ==.
        std::map<std::string, int> marks;
        for (const QModelIndex& node : FileNodes(form)) marks[TMainForm::RecordOf(node)->FilePath()] = TMainForm::StateOf(node);
        return marks;
    }
    // Marks the row of the file at path ('/' standing for the platform's separator).
    static void Mark(TMainForm& form, const std::string& posixPath, int state) {
        // The whole path is converted, so a caller may join a native folder and a "/name", or pass
        // back a key taken from Marks.
        const std::string path = NativePath(posixPath);
        for (const QModelIndex& node : FileNodes(form)) {
            // A path that matches no row changes nothing and reports nothing; a misspelt path
            // shows up only in a later expectation.
            if (TMainForm::RecordOf(node)->FilePath() == path) TMainForm::SetState(node, state);
        }
    }
    static void CheckAllEntries(TMainForm& form) {
        for (int i = 0; i < form.listDeleted->count(); ++i) form.listDeleted->item(i)->setCheckState(Qt::Checked);
    }
};

}  // namespace

TEST_F(ActTest, DeleteCheckedSaysWhereTheFilesGoAndWhenTheirSpaceIsFreed) {
    const std::string dir = MakePair("ask");
    const std::string trash = files / "trash";
    auto form = ScanWithTrash(dir, trash);
    // Both questions in this test are answered No, so the same checked copy is still there to be
    // asked about the second time.
    seams.defaultReply = false;
    form->btnMove->click();
    ASSERT_EQ(seams.questions.size(), 1);
    const QStringList lines = seams.questions[0].split("\r\n");
    // The copy holds "same bytes", which is 10 bytes. The file that stays is not counted.
    EXPECT_EQ(lines[0], "Move 1 files (10 bytes) to " + ToQ(trash) + "?");
    ASSERT_EQ(lines.size(), 2) << seams.questions[0];
    EXPECT_TRUE(lines[1].contains("go to the trash folder " + ToQ(trash))) << lines[1];
    EXPECT_TRUE(lines[1].contains("freed only when they are deleted permanently")) << lines[1];
    EXPECT_TRUE(Exists(dir + "/keep - Copy.txt"));  // No: nothing moved

    // The destination changes without a new scan: the second question must follow what the field
    // holds at the moment of the click.
    form->txtOutputFolder->setText(ToQ(std::string(kRecycleBinMarker)));
    form->btnMove->click();
    ASSERT_EQ(seams.questions.size(), 2);
    EXPECT_TRUE(seams.questions[1].startsWith("Move 1 files (10 bytes) to the desktop trash?\r\n")) << seams.questions[1];
    EXPECT_TRUE(seams.questions[1].contains("freed only when the desktop trash is emptied")) << seams.questions[1];
    EXPECT_TRUE(Exists(dir + "/keep - Copy.txt"));
}

TEST_F(ActTest, DeletePermanentlyRemovesTheMovedFilesAndTheirScripts) {
    const std::string trash = files / "trash";
    const std::string a = MakePair("a");
    // Different bytes keep the two pairs in separate groups, so one copy of each moves. With equal
    // bytes all four files would form a single group.
    const std::string b = MakePair("b", "other bytes");
    auto form = ScanWithTrash(files.path(), trash);
    form->btnMove->click();
    ASSERT_EQ(form->listDeleted->count(), 2);
    ASSERT_TRUE(Exists(InTrash(trash, a + kCopy)));
    ASSERT_TRUE(Exists(InTrash(trash, b + kCopyUndo)));
    EXPECT_FALSE(form->btnDeletePermanently->isEnabled());  // nothing checked
    CheckAllEntries(*form);
    EXPECT_TRUE(form->btnDeletePermanently->isEnabled());

    // No: nothing changes.
    seams.questions.clear();
    // One No for the first click. The second click below gets the default reply, which lets the
    // deletion go ahead.
    seams.replies = {false};
    form->btnDeletePermanently->click();
    ASSERT_EQ(seams.questions.size(), 1);
    // 21 bytes is the sum of both moved copies: "same bytes" has 10 and "other bytes" has 11.
    EXPECT_TRUE(seams.questions[0].startsWith("Delete 2 files (21 bytes) permanently?")) << seams.questions[0];
    // The entries also keep their check marks after a No, which is why the next click needs no new
    // selection.
    EXPECT_EQ(form->listDeleted->count(), 2);
    EXPECT_TRUE(Exists(InTrash(trash, a + kCopy)));

    form->btnDeletePermanently->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n");
    EXPECT_EQ(form->listDeleted->count(), 0);
    // Deleting an entry takes its undo script along; a script left behind would refer to a file
    // that no longer exists.
    for (const std::string& dir : {a, b}) {
        EXPECT_FALSE(Exists(InTrash(trash, dir + kCopy)));
        EXPECT_FALSE(Exists(InTrash(trash, dir + kCopyUndo)));
        EXPECT_TRUE(Exists(dir + "/keep.txt"));  // the copy that stayed is untouched
    }
    EXPECT_EQ(ReadFile(LedgerFile()), "");
    EXPECT_EQ(form->lblTrashStatus->text(), "Deleted 2 files (21 bytes) permanently.");
}

// Each case leaves one moved entry in a state where its file must not be removed,
// or cannot be: the entry stays listed and the message names the file and why.
TEST_F(ActTest, DeletePermanentlyNeverRemovesAnotherFile) {
    // Only removal fails here. Everything else reaches the real files, so the entry passes the
    // checks made before removal and the failure comes from the last step.
    struct RefuseRemove : platform::ForwardingFileSystem {
        bool RemoveFile(const std::string&) override { return false; }
    };
    struct Case {
        // Also names the pair's folder, so it must be distinct and usable as a file name.
        const char* name;
        // Changes what stands at the moved place; returns what must stay there ("" for nothing).
        std::function<std::string(const std::string& moved)> change;
        bool refuseRemove;
        const char* why;
    };
    // "diff bytes" is as long as "same bytes", 10 bytes, so the size alone cannot tell the
    // replaced file from the moved one.
    const std::vector<Case> cases = {
        {"gone", [](const std::string& moved) { std::filesystem::remove(moved); return std::string(); }, false,
         "the file is not where the list says"},
        {"other", [](const std::string& moved) { WriteFile(moved, "diff bytes"); return std::string("diff bytes"); }, false,
         "is not the one that was moved"},
#ifndef _WIN32  // Windows makes symbolic links only with a privilege; Wine makes none
        {"link",
         [this](const std::string& moved) {
             // The target has the very bytes that were moved, so comparing contents through the
             // link would find nothing wrong; the link itself has to be noticed.
             const std::string target = files / "elsewhere.txt";
             WriteFile(target, "same bytes");
             // The moved file must go first, because create_symlink fails when the name is taken.
             std::filesystem::remove(moved);
             std::filesystem::create_symlink(target, moved);
             return std::string("same bytes");
         },
         false, "a link stands where the file should be"},
#endif
        {"refused", [](const std::string&) { return std::string("same bytes"); }, true, "the file could not be removed"},
    };
    const std::string trash = files / "trash";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakePair(c.name);
        auto form = ScanWithTrash(dir, trash);
        form->btnMove->click();
        // Earlier cases' entries stay listed: only this case's entry is checked.
        const int listed = form->listDeleted->count();
        for (int i = 0; i < listed; ++i) {
            QListWidgetItem* entry = form->listDeleted->item(i);
            // The separator after the folder keeps a folder whose name merely begins the same from
            // matching. Other entries are unchecked explicitly, so the run acts on one entry.
            entry->setCheckState(entry->text().startsWith(ToQ(dir + platform::kNativeSeparator)) ? Qt::Checked : Qt::Unchecked);
        }
        ASSERT_EQ(form->lblDelSelected->text(), QStringLiteral("%1 items 1 selected").arg(listed));
        const std::string moved = InTrash(trash, dir + kCopy);
        // The change comes after the move and after the list was filled, so the window still holds
        // the entry as it was when the button is clicked.
        const std::string stays = c.change(moved);
        seams.messages.clear();
        {
            RefuseRemove refuse;
            // Stays empty unless the case needs refusal. Declared after refuse, it is destroyed
            // first, so the replacement never outlives the object it points to.
            std::optional<platform::ScopedFileSystem> scoped;
            if (c.refuseRemove) scoped.emplace(refuse);
            form->btnDeletePermanently->click();
        }
        ASSERT_EQ(seams.messages.size(), 1);
        EXPECT_TRUE(seams.messages[0].startsWith("Was not able to delete these files permanently:")) << seams.messages[0];
        EXPECT_TRUE(seams.messages[0].contains(ToQ(dir + kCopy))) << seams.messages[0];
        EXPECT_TRUE(seams.messages[0].contains(c.why)) << seams.messages[0];
        EXPECT_EQ(form->listDeleted->count(), listed);
        // Reading follows a link, so in the link case this also proves that the target outside the
        // trash survived. The "gone" case has nothing to read.
        if (!stays.empty()) {
            EXPECT_EQ(ReadFile(moved), stays);
        }
        // A failed deletion must leave the script and the ledger line as they were, not just the
        // row in the list.
        EXPECT_TRUE(Exists(InTrash(trash, dir + kCopyUndo)));
        EXPECT_NE(ReadFile(LedgerFile()).find(dir + kCopy + "|"), std::string::npos);
        EXPECT_EQ(form->lblTrashStatus->text(), "Deleted 0 files (0 bytes) permanently. 1 were not deleted and stay listed.");
    }
}

TEST_F(ActTest, DeletePermanentlyLeavesTheDesktopTrashToTheDesktop) {
    const std::string dir = MakePair("desk");
    auto form = NewForm();
    WFileItem record(dir + kCopy, std::string(kRecycleBinMarker));
    record.ComputeHash();
    // The entry is made by hand and gives the file's own place as its place in the trash. No move
    // happens, and a deletion that went ahead would remove this real file, which the check of its
    // bytes below would catch.
    form->AddDeletedEntry(record, SystemTrashValue(record, dir + kCopy));
    CheckAllEntries(*form);
    form->btnDeletePermanently->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].contains("desktop's trash")) << seams.messages[0];
    EXPECT_EQ(ReadFile(dir + kCopy), "same bytes");
    EXPECT_EQ(form->listDeleted->count(), 1);
}

TEST_F(ActTest, SavedResultsOpenWithTheirMarksAndWithoutChangedFiles) {
    const std::string trash = files / "trash";
    const std::string tree = files / "tree";
    for (const char* name : {"a1", "a2", "a3"}) WriteFile(tree + "/" + name, "three of us");
    for (const char* name : {"b1", "b2"}) WriteFile(tree + "/" + name, "two of us");
    for (const char* name : {"m1", "m2"}) WriteFile(tree + "/" + name, "one moves");
    auto form = ScanWithTrash(tree, trash);
    ASSERT_EQ(form->TreeView1->Results()->GroupCount(), 3);
    // The user's own marks, and one file moved out.
    for (const auto& [path, state] : Marks(*form)) Mark(*form, path, TMainForm::kUnchecked);
    // m2 is moved before a1 and b2 are checked; otherwise the same click would move those as well.
    Mark(*form, tree + "/m2", TMainForm::kChecked);
    form->btnMove->click();
    ASSERT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n");
    Mark(*form, tree + "/a1", TMainForm::kChecked);
    Mark(*form, tree + "/b2", TMainForm::kChecked);
    std::map<std::string, int> saved = Marks(*form);
    ASSERT_EQ(saved[tree + NativePath("/m2")], TMainForm::kMovedOut);

    const std::string results = files / "review.json";
    // One answer serves one file dialog, so it is set again before the second window opens the
    // file.
    seams.fileAnswers = {ToQ(results)};
    form->actSaveResults->trigger();
    ASSERT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n");
    ASSERT_TRUE(Exists(results));

    // One file of the three changes after saving: it is dropped, its group stays.
    WriteFile(tree + "/a3", "three of uz");
    // The new text has the same 11 bytes in length, so the size does not give the change away. a1
    // and a2 still make a group, so three groups remain.
    saved.erase(tree + NativePath("/a3"));
    auto second = NewForm();
    second->txtOutputFolder->setText(ToQ(trash));
    seams.fileAnswers = {ToQ(results)};
    second->actOpenResults->trigger();
    ASSERT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n");
    EXPECT_EQ(Marks(*second), saved);
    EXPECT_EQ(second->TreeView1->Results()->GroupCount(), 3);
    // m2 is missing from its place too, but it was saved as moved out and does not count as
    // dropped.
    EXPECT_TRUE(second->memoFiles->toPlainText().contains("1 file was dropped")) << second->memoFiles->toPlainText();
    // Two files here, a1 and b2; the moved-out m2 has a state of its own and is not counted.
    EXPECT_EQ(second->lblSelected->text(), QStringLiteral("%1 selected").arg(std::count_if(
        saved.begin(), saved.end(), [](const auto& m) { return m.second == TMainForm::kChecked; })));
    EXPECT_TRUE(second->btnMove->isEnabled());

    // A results file replaces what the window showed; Delete Checked acts on what it opened.
    second->btnMove->click();
    EXPECT_FALSE(Exists(tree + "/a1"));
    EXPECT_TRUE(Exists(tree + "/a2"));
}

TEST_F(ActTest, AResultsFileThatCannotBeOpenedChangesNothing) {
    const std::string dir = MakePair("kept");
    auto form = ScanWithTrash(dir, files / "trash");
    const QStringList before = TreeTexts(*form);
    const QString memo = form->memoFiles->toPlainText();
    const std::string damaged = files / "damaged.json";
    struct Case {
        const char* name;
        std::string content;  // empty: no file at all
    };
    // The "cut short" content begins like a real results file and breaks off inside a group, so a
    // reader that filled the tree as it went would show here.
    const std::vector<Case> cases = {
        {"missing", ""},
        {"cut short", "{\"format\":\"twinsweep-results\",\"version\":1,\"groups\":[{\"group\":1,"},
        {"foreign", "{\"name\":\"something else\",\"items\":[1,2,3]}"},
        {"not JSON", "group,digest,path\n1,abc,/x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error, so the first round needs no special
        // case.
        std::filesystem::remove(damaged);
        if (!c.content.empty()) WriteFile(damaged, c.content);
        seams.messages.clear();
        seams.fileAnswers = {ToQ(damaged)};
        form->actOpenResults->trigger();
        ASSERT_EQ(seams.messages.size(), 1);
        EXPECT_TRUE(seams.messages[0].startsWith("The results file cannot be opened: ")) << seams.messages[0];
        EXPECT_EQ(TreeTexts(*form), before);
        EXPECT_EQ(form->memoFiles->toPlainText(), memo);
    }
}

TEST_F(ActTest, ExportWritesCsvOrJsonByTheExtension) {
    const std::string dir = MakePair("export");
    auto form = ScanWithTrash(dir, files / "trash");
    struct Case {
        const char* name;
        const char* begins;  // null: refused, nothing written
    };
    // The upper-case name shows that the extension's case does not matter.
    for (const Case& c : std::vector<Case>{{"out.csv", "group,"}, {"OUT.JSON", "{\"format\":\"twinsweep-results\""}, {"out.txt", nullptr}}) {
        SCOPED_TRACE(c.name);
        const std::string path = files / c.name;
        seams.messages.clear();
        seams.fileAnswers = {ToQ(path)};
        form->actExportResults->trigger();
        if (c.begins == nullptr) {
            EXPECT_FALSE(Exists(path));
            ASSERT_EQ(seams.messages.size(), 1);
            EXPECT_TRUE(seams.messages[0].contains(".csv or .json")) << seams.messages[0];
            continue;
        }
        EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n");
        const std::string text = ReadFile(path);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text;
        // JSON writes each backslash of a path twice.
        std::string named = dir + kCopy;
        if (c.begins[0] == '{') named = QString::fromStdString(named).replace("\\", "\\\\").toStdString();
        EXPECT_NE(text.find(named), std::string::npos) << text;
        EXPECT_NE(text.find("checked"), std::string::npos) << text;
    }
    // Cancelled: nothing is asked or written.
    seams.messages.clear();
    // The loop's exports used up their answers, and a dialog without one counts as cancelled.
    form->actExportResults->trigger();
    EXPECT_TRUE(seams.messages.isEmpty());
}

TEST_F(ActTest, ResultsCannotBeOpenedDuringAScanOrDeleteChecked) {
    const std::string dir = MakePair("busy");
    auto form = ScanWithTrash(dir, files / "trash");
    const std::string results = files / "busy.json";
    seams.fileAnswers = {ToQ(results)};
    form->actSaveResults->trigger();
    ASSERT_TRUE(Exists(results));
    // Forgets the save dialog, so a dialog recorded from here on can only come from an attempt to
    // open results.
    seams.fileDialogs.clear();

    // Delete Checked: a refused file's message comes while the run goes on.
    WriteFile(dir + "/keep - Copy.txt", "changed!!!");
    // Starts as true, so the test also fails if no message ever arrives during the run.
    bool enabledDuringRun = true;
    seams.onMessage = [&] {
        enabledDuringRun = form->actOpenResults->isEnabled();
        // Called directly, because a disabled action would not pass a trigger on: the method has
        // to refuse by itself.
        form->OpenResultsClick();
    };
    form->btnMove->click();
    // The handler would otherwise run again, in the middle of the scan, on the message expected
    // further down.
    seams.onMessage = nullptr;
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(seams.fileDialogs.isEmpty()) << seams.fileDialogs.join("\n");
    EXPECT_TRUE(form->actOpenResults->isEnabled());

    // A scan.
    form->btnScan->click();
    ASSERT_TRUE(form->ScanRunning());
    EXPECT_FALSE(form->actOpenResults->isEnabled());
    seams.messages.clear();
    // Takes the path directly and skips the dialog, so this entry point needs its own refusal.
    EXPECT_FALSE(form->OpenResultsFile(ToQ(results)));
    EXPECT_EQ(seams.messages, QStringList({"Results cannot be opened while a scan or Delete Checked runs."}));
    ASSERT_TRUE(WaitUntilFinished(*form));
    EXPECT_TRUE(form->actOpenResults->isEnabled());
    // The same call succeeds once the scan is over, so the earlier refusal was not due to the
    // file.
    EXPECT_TRUE(form->OpenResultsFile(ToQ(results)));
}
