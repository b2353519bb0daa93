// Delete Checked, the ledger of moved files and the Restore page, on real
// files with the real window.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <functional>
#include <map>

#include "core/FileItem.h"
#include "core/Ledger.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

std::int64_t MTime(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtime);
}

class DeleteTest : public WindowTest {
protected:
    // The Restore list's texts, which name each moved file.
    static QStringList Listed(TMainForm& form) {
        QStringList texts;
        for (int i = 0; i < form.listDeleted->count(); ++i) texts.append(form.listDeleted->item(i)->text());
        return texts;
    }
    static QModelIndex NodeOf(TMainForm& form, const std::string& fileName) {
        for (const auto& n : FileNodes(form)) {
            if (TMainForm::RecordOf(n)->FileName() == fileName) return n;
        }
        return {};
    }
};

}  // namespace

TEST_F(DeleteTest, DeleteThenRestoreThroughTheTrashFolder) {
    const std::string dir = MakePair("story");
    const std::string trash = files / "trash";
    auto form = ScanWithTrash(dir, trash);
    const QModelIndex copy = NodeOf(*form, "keep - Copy.txt");
    ASSERT_TRUE(copy.isValid());
    ASSERT_EQ(TMainForm::StateOf(copy), 1);
    const WFileItem* record = TMainForm::RecordOf(copy);

    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(form->pageControl->currentIndex(), 1);
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kMovedOut);
    EXPECT_TRUE(record->Moved);
    EXPECT_FALSE(form->btnMove->isEnabled());  // nothing is left checked
    const std::string moved = trash + dir + "/keep - Copy.txt";
    EXPECT_EQ(record->MovedPath(), moved);
    EXPECT_FALSE(Exists(dir + "/keep - Copy.txt"));
    EXPECT_EQ(ReadFile(moved), "same bytes");
    EXPECT_TRUE(Exists(trash + dir + "/keep - Copy_txt_undo.sh"));
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->listDeleted->item(0)->text(), ToQ(record->ToString()));
    EXPECT_EQ(form->lblDelSelected->text(), "1 items 0 selected");
    EXPECT_EQ(form->lblTrashStatus->text(), "Moved 1 of 1 files (10 bytes) to " + ToQ(trash) + ".");
    EXPECT_TRUE(form->memoFiles->toPlainText().endsWith(form->lblTrashStatus->text()));
    EXPECT_EQ(ReadFile(LedgerFile()), "0=" + record->ToLedgerText() + "\r\n");
    EXPECT_EQ(record->ToLedgerText(), dir + "/keep - Copy.txt|" + moved + "|10|" + record->ModifiedText() + "|" +
                                          record->Hash());

    // A new window reads the ledger back.  An entry whose file is gone from an
    // existing trash folder is dropped (also when a file stands at its first
    // place: that move never happened); one whose trash folder is not there
    // (a drive that may come back) stays.
    const std::string ledger = ReadFile(LedgerFile());
    WriteFile(LedgerFile(), ledger + "1=" + dir + "/keep.txt|" + trash + dir + "/keep.txt|10|1/1/2024 01:00:00 am|abc\r\n" +
                                "2=/gone/a|/gone/trash/a|1|1/1/2024 01:00:00 am|abc\r\n");
    {
        auto second = NewForm();
        ASSERT_EQ(second->listDeleted->count(), 2);
        EXPECT_EQ(second->listDeleted->item(0)->text(), "/gone/a - 1 bytes - 1/1/2024 01:00:00 am");
        EXPECT_EQ(second->listDeleted->item(1)->text(), ToQ(record->ToString()));
        EXPECT_EQ(second->lblDelSelected->text(), "2 items 0 selected");
        EXPECT_TRUE(second->btnClear->isEnabled());
    }
    WriteFile(LedgerFile(), ledger);

    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(form->lblDelSelected->text(), "1 items 1 selected");
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_EQ(ReadFile(dir + "/keep - Copy.txt"), "same bytes");
    EXPECT_EQ(MTime(dir + "/keep - Copy.txt"), 1700000000 + 86400 * 40);
    EXPECT_FALSE(Exists(moved));
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kChecked);
    EXPECT_FALSE(record->Moved);
    EXPECT_EQ(form->pageControl->currentIndex(), 0);
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(ReadFile(LedgerFile()), "");

    // Checked again, it can be moved out once more.
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_TRUE(Exists(moved));
}

TEST_F(DeleteTest, RecycleBinEntriesAreListedButNotWritten) {
    const std::string dir = MakePair("bin");
    auto form = ScanWithTrash(dir, "[Recycle Bin]");
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_FALSE(Exists(dir + "/keep - Copy.txt"));
    EXPECT_EQ(ReadFile(home / "data/Trash/files/keep - Copy.txt"), "same bytes");
    EXPECT_TRUE(Exists(home / "data/Trash/info/keep - Copy.txt.trashinfo"));
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(ReadFile(LedgerFile()), "");
    EXPECT_FALSE(form->btnRestore->isEnabled());

    // Whatever the setting is now, the file comes back from the desktop trash,
    // and the trash forgets it.
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    form->UpdateRestoreCounter();
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(ReadFile(dir + "/keep - Copy.txt"), "same bytes");
    EXPECT_FALSE(Exists(home / "data/Trash/files/keep - Copy.txt"));
    EXPECT_FALSE(Exists(home / "data/Trash/info/keep - Copy.txt.trashinfo"));
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(form->lblTrashStatus->text(), "Restored 1 files (10 bytes) to their places.");

    // One that cannot come back (the trash was emptied) says why and stays listed.
    form->txtOutputFolder->setText("[Recycle Bin]");
    form->btnMove->click();
    ASSERT_EQ(form->listDeleted->count(), 1);
    ASSERT_EQ(unlink((home / "data/Trash/files/keep - Copy.txt").c_str()), 0);
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    form->UpdateRestoreCounter();
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Was not able to restore these files:\r\n\r\n1) " + ToQ(dir)));
    EXPECT_TRUE(seams.messages[0].endsWith("1) it is no longer at " + ToQ(home / "data/Trash/files/keep - Copy.txt")))
        << seams.messages[0].toStdString();
    EXPECT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(ReadFile(LedgerFile()), "");
}

TEST_F(DeleteTest, AFailedRestoreKeepsItsEntry) {
    const std::string dir = MakePair("occupied");
    auto form = ScanWithTrash(dir, files / "trash");
    form->btnMove->click();
    WriteFile(dir + "/keep - Copy.txt", "a new file");  // something now occupies the place
    form->btnSelectAllDeleted->click();
    EXPECT_EQ(form->btnSelectAllDeleted->text(), "Unselect All");
    form->btnRestore->click();
    ASSERT_EQ(seams.messages.size(), 1);
    ASSERT_EQ(form->listDeleted->count(), 1);
    const QString text = form->listDeleted->item(0)->text();
    EXPECT_EQ(seams.messages[0], "Was not able to restore these files:\r\n\r\n1) " + text +
                                     "\r\n\r\nCheck to see if these files exist.\r\n\r\nWhat stood in the way:\r\n"
                                     "1) a file is at its place already");
    EXPECT_EQ(form->lblTrashStatus->text(), "Restored 0 files (0 bytes) to their places. 1 could not be restored and stay listed.");
    EXPECT_EQ(ReadFile(dir + "/keep - Copy.txt"), "a new file");
    EXPECT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->listDeleted->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->btnSelectAllDeleted->text(), "Select All");
    EXPECT_NE(ReadFile(LedgerFile()), "");

    // With the original folder gone it fails the same way.
    std::filesystem::remove_all(dir);
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    ASSERT_EQ(seams.messages.size(), 2);
    EXPECT_TRUE(seams.messages[1].endsWith("1) its folder " + ToQ(dir) + "/ is not there")) << seams.messages[1].toStdString();
    EXPECT_EQ(form->listDeleted->count(), 1);
}

TEST_F(DeleteTest, RefusesFilesThatAreNotExactCopies) {
    // A scan never groups different bytes, so the copy is swapped after the
    // scan for a different file with the same SHA-1, size and time.
    const std::string dir = files / "collide";
    WriteFile(dir + "/good.pdf", ReadFile(TWINSWEEP_TEST_DATA "/good.pdf"));
    WriteFile(dir + "/bad.pdf", ReadFile(TWINSWEEP_TEST_DATA "/good.pdf"));
    SetMTime(dir + "/good.pdf", 1700000000);
    SetMTime(dir + "/bad.pdf", 1700000000);
    auto form = std::make_unique<TMainForm>(&seams);
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    Scan(*form, dir);
    ASSERT_EQ(FileNodes(*form).size(), 2);
    WriteFile(dir + "/bad.pdf", ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf"));
    SetMTime(dir + "/bad.pdf", 1700000000);
    form->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Not moved: the file is not identical to the copy that stays."));
    EXPECT_TRUE(Exists(dir + "/good.pdf"));
    EXPECT_TRUE(Exists(dir + "/bad.pdf"));
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved

    // A copy edited after the scan is not moved either.
    const std::string pair = MakePair("edited");
    auto second = ScanWithTrash(pair, files / "trash");
    WriteFile(pair + "/keep - Copy.txt", "same bytes, edited");
    seams.messages.clear();
    second->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_EQ(seams.messages[0], "Not moved: the file has changed since the scan.\r\n[[" + ToQ(pair) + "/keep - Copy.txt]]");
    EXPECT_EQ(ReadFile(pair + "/keep - Copy.txt"), "same bytes, edited");
    EXPECT_EQ(TMainForm::StateOf(NodeOf(*second, "keep - Copy.txt")), TMainForm::kChecked);
}

TEST_F(DeleteTest, MovesThatCannotBeDoneAreReportedAndStayChecked) {
    // A name the ledger line could not carry.
    const std::string dir = files / "odd";
    WriteFile(dir + "/a", "x");
    WriteFile(dir + "/a|b copy", "x");
    SetMTime(dir + "/a", 1700000000);
    auto form = ScanWithTrash(dir, files / "trash");
    form->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_EQ(seams.messages[0], "Unable to move file to selected directory:\r\n[[" + ToQ(dir) + "/a|b copy]]\r\n[[" +
                                     ToQ(files / "trash") + ToQ(dir) +
                                     "/a|b copy]]\r\nits path holds \"|\", which the list of moved files cannot keep");
    EXPECT_TRUE(Exists(dir + "/a|b copy"));

    // A refused move, and the messages for a node without record and an already moved file.
    struct RefuseMoves : platform::ForwardingFileSystem {
        bool MoveFile(const std::string&, const std::string&) override { return false; }
    } refuse;
    const std::string pair = MakePair("refused");
    auto second = ScanWithTrash(pair, files / "trash");
    seams.messages.clear();
    {
        platform::ScopedFileSystem scoped(refuse);
        second->btnMove->click();
    }
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Unable to move file to selected directory:\r\n"));
    const QModelIndex copy = NodeOf(*second, "keep - Copy.txt");
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kChecked);
    EXPECT_FALSE(TMainForm::RecordOf(copy)->Moved);

    TMainForm::RecordOf(copy)->Moved = true;
    seams.messages.clear();
    second->btnMove->click();
    EXPECT_EQ(seams.messages, QStringList({"File deleted already."}));
    TMainForm::RecordOf(copy)->Moved = false;

    const QModelIndex orphan = second->TreeView1->Results()->AddFile(copy.parent(), "orphan", TMainForm::kUnchecked);
    TMainForm::SetState(orphan, TMainForm::kChecked);
    seams.messages.clear();
    {
        platform::ScopedFileSystem scoped(refuse);
        second->btnMove->click();
    }
    EXPECT_EQ(seams.messages.last(), "Unable to parse content. File may be locked.");
}

TEST_F(DeleteTest, UsesTheTrashFolderNamedNowAndRefusesAnEmptyOne) {
    const std::string dir = MakePair("dest");
    auto form = ScanWithTrash(dir, files / "Trash2");
    form->txtOutputFolder->setText(ToQ(files / "Trash"));
    form->btnMove->click();
    EXPECT_TRUE(Exists(files / "Trash" + dir + "/keep - Copy.txt"));
    EXPECT_FALSE(Exists(files / "Trash2" + dir + "/keep - Copy.txt"));

    const std::string other = MakePair("empty");
    auto second = ScanWithTrash(other, files / "Trash");
    second->txtOutputFolder->setText("");
    seams.messages.clear();
    second->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("No trash folder is set."));
    EXPECT_TRUE(Exists(other + "/keep - Copy.txt"));
    EXPECT_EQ(second->pageControl->currentIndex(), 0);
}

TEST_F(DeleteTest, TheLedgerIsSavedAfterEveryMovedFile) {
    const std::string dir = files / "many";
    for (int i = 0; i < 3; ++i) WriteFile(dir + "/f" + std::to_string(i), "same");
    auto form = ScanWithTrash(dir, files / "trash");
    ASSERT_EQ(form->lblSelected->text(), "2 selected");
    // Whenever a file is about to leave its place, its line must be in the
    // ledger on disk: a fresh start would list it.
    struct Watch : platform::ForwardingFileSystem {
        std::string data;
        std::vector<std::string> moved;
        bool MoveFile(const std::string& a, const std::string& b) override {
            Ledger ledger(data);
            std::vector<std::string> values;
            EXPECT_TRUE(ledger.Open(values)) << ledger.Problem();
            bool listed = false;
            for (const auto& v : values) {
                const WFileItem record = LedgerRecord(v);
                listed = listed || (record.FilePath() == a && record.MovedPath() == b);
            }
            EXPECT_TRUE(listed) << a << " moves before its line is in the ledger";
            moved.push_back(a);
            return ForwardingFileSystem::MoveFile(a, b);
        }
    } watch;
    watch.data = home / "data/Twinsweep";
    {
        platform::ScopedFileSystem scoped(watch);
        form->btnMove->click();
    }
    EXPECT_EQ(watch.moved.size(), 2u);
    EXPECT_EQ(form->listDeleted->count(), 2);
}

TEST_F(DeleteTest, ActionsCannotStartWhileDeleteCheckedRuns) {
    const std::string dir = files / "busy";
    for (int i = 0; i < 3; ++i) WriteFile(dir + "/f" + std::to_string(i), "same");
    auto form = ScanWithTrash(dir, files / "trash");
    // Changing the first checked file makes it report a message mid-way.
    for (const auto& node : FileNodes(*form)) {
        if (TMainForm::StateOf(node) == TMainForm::kChecked) {
            WriteFile(TMainForm::RecordOf(node)->FilePath(), "same!");
            break;
        }
    }
    int treeNodes = FileNodes(*form).size();
    seams.onMessage = [&] {
        form->btnScanClick();
        form->btnClearClick();
        form->btnMoveClick();
        form->btnRestoreClick();
        form->close();
        EXPECT_FALSE(form->ScanRunning());
        EXPECT_EQ(FileNodes(*form).size(), treeNodes);
    };
    form->show();
    form->btnMove->click();
    seams.onMessage = nullptr;
    EXPECT_GE(seams.messages.size(), 1);
    // The close asked for meanwhile ends the run after the current file, then the window closes.
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(FileNodes(*form).size(), treeNodes);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(DeleteTest, SelectAllAndClearList) {
    const std::string ledger = "0=/x/a|/t/x/a|5|3/7/2024 09:05:03 pm|h1\r\n"
                               "1=/x/b|/t/x/b|3000000000|3/7/2024 09:05:03 pm|h2\r\n"
                               "2=/x/c=d|/t/x/c=d|7|not a date|h3\r\n"
                               "3=/x/e|/t/x/e|seven|3/7/2024 09:05:03 pm|h4\r\n"
                               "4=too|few\r\n";
    WriteFile(LedgerFile(), ledger);
    for (const char* f : {"/x/a", "/x/b", "/x/c=d", "/x/e"}) WriteFile(files / (std::string("t") + f), "moved");
    // Point the entries at the temporary folder.
    std::string text = ReadFile(LedgerFile());
    for (std::size_t p; (p = text.find("|/t/")) != std::string::npos;) text.replace(p, 4, "|" + files.path() + "/t/");
    WriteFile(LedgerFile(), text);

    auto form = NewForm();
    ASSERT_EQ(form->listDeleted->count(), 4);  // the short line is purged
    EXPECT_EQ(form->listDeleted->item(0)->text(), "/x/a - 5 bytes - 3/7/2024 09:05:03 pm");
    EXPECT_EQ(form->listDeleted->item(1)->text(), "/x/b - 2 GB - 3/7/2024 09:05:03 pm");
    EXPECT_EQ(form->listDeleted->item(2)->text(), "/x/c=d - 7 bytes - ");
    EXPECT_EQ(form->listDeleted->item(3)->text(), "/x/e - 0 bytes - 3/7/2024 09:05:03 pm");
    form->btnSelectAllDeleted->click();
    EXPECT_EQ(form->lblDelSelected->text(), "4 items 4 selected");
    form->btnSelectAllDeleted->click();
    EXPECT_EQ(form->lblDelSelected->text(), "4 items 0 selected");
    EXPECT_EQ(form->btnSelectAllDeleted->text(), "Select All");

    // Saved again, values with "=" survive and a normalised line reads back the same.
    form->SaveLedger();
    const std::string saved = ReadFile(LedgerFile());
    EXPECT_NE(saved.find("0=/x/a|" + files.path() + "/t/x/a|5|3/7/2024 09:05:03 pm|h1\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("|3000000000|"), std::string::npos);
    EXPECT_NE(saved.find("2=/x/c=d|"), std::string::npos);

    form->btnClear->click();
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(form->lblDelSelected->text(), "0 items 0 selected");
    EXPECT_EQ(ReadFile(LedgerFile()), "");
    EXPECT_FALSE(form->btnMove->isEnabled());
    EXPECT_FALSE(form->btnClear->isEnabled());
    EXPECT_EQ(form->btnUndo->text(), "Do Auto-Select");
    EXPECT_TRUE(Exists(files / "t/x/a"));  // no file is touched
}

// A ledger line that cannot be written: the file is not moved, the run stops
// at once and the message names the ledger file and the reason.
TEST_F(DeleteTest, ALedgerThatCannotBeWrittenStopsTheRun) {
    const std::string dir = files / "full";
    for (int i = 0; i < 3; ++i) WriteFile(dir + "/f" + std::to_string(i), "same");
    auto form = ScanWithTrash(dir, files / "trash");
    ASSERT_EQ(form->lblSelected->text(), "2 selected");
    testutil::FullDisk full;
    {
        platform::ScopedFileSystem use(full);
        form->btnMove->click();
    }
    ASSERT_EQ(seams.messages.size(), 1) << seams.messages.join("\n").toStdString();
    EXPECT_TRUE(seams.messages[0].startsWith("Not moved: the list of moved files could not be written:\r\n[[" +
                                             ToQ(LedgerFile()) + "]]\r\nNo space left on device\r\nDelete Checked has stopped."))
        << seams.messages[0].toStdString();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Exists(dir + "/f" + std::to_string(i)));
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
}

// A ledger that exists but cannot be read is said at start, is never replaced,
// and Delete Checked and Restore refuse until it can be read again.
TEST_F(DeleteTest, AnUnreadableLedgerIsNeverReplaced) {
    const std::string dir = MakePair("unreadable");
    ASSERT_TRUE(std::filesystem::create_directories(LedgerFile()));  // a folder where the ledger should be
    auto form = ScanWithTrash(dir, files / "trash");
    ASSERT_GE(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("The list of moved files " + ToQ(LedgerFile()) + " cannot be read"))
        << seams.messages[0].toStdString();
    seams.messages.clear();
    form->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].endsWith("Nothing was moved.")) << seams.messages[0].toStdString();
    EXPECT_TRUE(Exists(dir + "/keep - Copy.txt"));
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.last().endsWith("Nothing was restored."));
    form->SaveLedger();
    EXPECT_TRUE(std::filesystem::is_directory(LedgerFile()));

    // Readable again (here: a real ledger in its place), it is read and used.
    ASSERT_EQ(rmdir(LedgerFile().c_str()), 0);
    WriteFile(LedgerFile(), "0=/gone/a|/gone/trash/a|1|1/1/2024 01:00:00 am|abc\r\n");
    seams.messages.clear();
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_FALSE(Exists(dir + "/keep - Copy.txt"));
    EXPECT_EQ(form->listDeleted->count(), 2);
    EXPECT_NE(ReadFile(LedgerFile()).find("/gone/a|"), std::string::npos);
}

// A file moves only while a distinct, identical copy stays in place.
TEST_F(DeleteTest, TheLastCopyNeverMoves) {
    const struct {
        const char* name;
        std::function<void(TMainForm&, const std::string& keep, const std::string& copy)> spoil;
    } cases[] = {
        {"the copy that stays is a hard link to it",
         [](TMainForm&, const std::string& keep, const std::string& copy) {
             ASSERT_EQ(unlink(keep.c_str()), 0);
             ASSERT_EQ(link(copy.c_str(), keep.c_str()), 0);
         }},
        {"the copy that stays is a link to it",
         [](TMainForm&, const std::string& keep, const std::string& copy) {
             ASSERT_EQ(unlink(keep.c_str()), 0);
             ASSERT_EQ(symlink(copy.c_str(), keep.c_str()), 0);
         }},
        {"the copy that stays is gone", [](TMainForm&, const std::string& keep, const std::string&) {
             ASSERT_EQ(unlink(keep.c_str()), 0);
         }},
        {"every copy is checked", [](TMainForm& form, const std::string&, const std::string&) {
             for (const auto& node : FileNodes(form)) TMainForm::SetState(node, TMainForm::kChecked);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakePair("last" + std::to_string(n++));
        auto form = ScanWithTrash(dir, files / "trash");
        c.spoil(*form, dir + "/keep.txt", dir + "/keep - Copy.txt");
        seams.messages.clear();
        form->btnMove->click();
        ASSERT_GE(seams.messages.size(), 1);
        for (const QString& m : seams.messages) {
            EXPECT_TRUE(m.startsWith("Not moved: no copy of this file would stay in place.\r\n")) << m.toStdString();
        }
        EXPECT_EQ(ReadFile(dir + "/keep - Copy.txt"), "same bytes");
        EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    }
}

// The proposal looks at file names, not folders, and always leaves one file unchecked.
TEST_F(DeleteTest, AutoSelectLooksAtNamesAndLeavesOneInEveryGroup) {
    WriteFile(files / "tree/my-copy-of-photos/a.jpg", "photo");
    WriteFile(files / "tree/photos/a.jpg", "photo");
    SetMTime(files / "tree/my-copy-of-photos/a.jpg", 1700000000);  // first in its group
    SetMTime(files / "tree/photos/a.jpg", 1700000000 + 86400 * 40);
    WriteFile(files / "tree/x/copyright", "license");
    WriteFile(files / "tree/y/copyright", "license");
    auto form = ScanWithTrash(files / "tree", files / "trash");
    std::map<std::string, int> states;
    for (const auto& node : FileNodes(*form)) states[TMainForm::RecordOf(node)->FilePath()] = TMainForm::StateOf(node);
    EXPECT_EQ(states[files / "tree/my-copy-of-photos/a.jpg"], TMainForm::kUnchecked);
    EXPECT_EQ(states[files / "tree/photos/a.jpg"], TMainForm::kChecked);
    EXPECT_EQ(states[files / "tree/x/copyright"] + states[files / "tree/y/copyright"], 1);
}

// A name holding Ctrl-Z (which ends a key/value file) is refused like "|";
// every other moved file is listed after a restart.
TEST_F(DeleteTest, OnlyWhatTheLedgerCanCarryMoves) {
    const std::string dir = files / "ctrlz";
    WriteFile(dir + "/a", "same");
    SetMTime(dir + "/a", 1600000000);
    for (int i = 0; i < 6; ++i) WriteFile(dir + "/b" + std::to_string(i), "same");
    WriteFile(dir + "/c\x1a" "z", "same");
    auto form = ScanWithTrash(dir, files / "trash");
    form->btnMove->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Unable to move file to selected directory:"));
    EXPECT_TRUE(Exists(dir + "/c\x1a" "z"));
    EXPECT_EQ(form->listDeleted->count(), 6);
    form.reset();
    auto restarted = NewForm();
    EXPECT_EQ(restarted->listDeleted->count(), 6);
}

// Two windows on one data folder: every file either moved ends up in the ledger.
TEST_F(DeleteTest, TwoWindowsLoseNothing) {
    const std::string one = MakePair("one"), two = MakePair("two");
    auto first = ScanWithTrash(one, files / "trash");
    auto second = ScanWithTrash(two, files / "trash");
    first->btnMove->click();
    second->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    // The first window restores its file; the second window's line stays.
    ASSERT_EQ(first->listDeleted->count(), 1);
    first->listDeleted->item(0)->setCheckState(Qt::Checked);
    first->btnRestore->click();
    EXPECT_TRUE(Exists(one + "/keep - Copy.txt"));
    auto third = NewForm();
    ASSERT_EQ(third->listDeleted->count(), 1);
    EXPECT_TRUE(third->listDeleted->item(0)->text().startsWith(ToQ(two + "/keep - Copy.txt")));
}

// A trash folder that is not a full path is refused, never resolved against the working folder.
TEST_F(DeleteTest, ARelativeTrashFolderIsRefused) {
    const std::string dir = MakePair("relative");
    auto form = ScanWithTrash(dir, files / "trash");
    ScopedEnv unset("TWS_UNSET_TRASH", std::nullopt);
    for (const char* text : {"relative/trash", "%TWS_UNSET_TRASH%/trash"}) {
        SCOPED_TRACE(text);
        form->txtOutputFolder->setText(text);
        EXPECT_NE(form->txtOutputFolder->palette().color(QPalette::Base), QColor(200, 255, 200));
        seams.messages.clear();
        form->btnMove->click();
        ASSERT_EQ(seams.messages.size(), 1);
        EXPECT_TRUE(seams.messages[0].startsWith("The trash folder is not a full path:"));
        EXPECT_TRUE(Exists(dir + "/keep - Copy.txt"));
    }
}

// Stop (or Esc) ends Delete Checked after the current file; what was moved is in the ledger.
TEST_F(DeleteTest, StopEndsTheRunAfterTheCurrentFile) {
    const std::string dir = files / "stop";
    for (int i = 0; i < 4; ++i) WriteFile(dir + "/f" + std::to_string(i), "same");
    auto form = ScanWithTrash(dir, files / "trash");
    ASSERT_EQ(form->lblSelected->text(), "3 selected");
    struct StopAfterFirst : platform::ForwardingFileSystem {
        TMainForm* form = nullptr;
        int moves = 0;
        bool MoveFile(const std::string& a, const std::string& b) override {
            const bool ok = ForwardingFileSystem::MoveFile(a, b);
            if (++moves == 1) {
                EXPECT_TRUE(form->btnStopMove->isVisible());
                EXPECT_EQ(form->deleteProgress->maximum(), 3);
                form->btnStopMove->click();
            }
            return ok;
        }
    } stopper;
    stopper.form = form.get();
    form->show();
    {
        platform::ScopedFileSystem use(stopper);
        form->btnMove->click();
    }
    EXPECT_EQ(stopper.moves, 1);
    EXPECT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->lblDelSelected->text(), "1 items 0 selected");
    EXPECT_FALSE(form->btnStopMove->isVisible());
    EXPECT_EQ(NewForm()->listDeleted->count(), 1);
}

// Damaged and odd ledgers: what the Restore page lists, what is said at start,
// and the file's bytes after a further Delete Checked.  No line of the file is
// ever lost, and the file just moved is always in a line that is read.
TEST_F(DeleteTest, DamagedAndOddLedgersLoseNothing) {
    const std::string date = "3/7/2024 09:05:03 pm";
    // A file moved earlier: in the trash, gone from its place.
    const auto movedEarlier = [&](const std::string& name, const std::string& hash) {
        const std::string from = files / ("earlier/" + name), in = files / ("trash/earlier/" + name);
        WriteFile(in, "12345");
        return from + "|" + in + "|5|" + date + "|" + hash;
    };
    const std::string a = movedEarlier("a", "h1"), b = movedEarlier("b", "h2");
    const std::string noHash = movedEarlier("c", "");
    const std::string noHashLine = noHash.substr(0, noHash.size() - 1);  // four fields
    const QString aText = ToQ(files / "earlier/a") + " - 5 bytes - " + ToQ(date);
    const QString cText = ToQ(files / "earlier/c") + " - 5 bytes - " + ToQ(date);
    const std::string elsewhere = home / "drive/kept.deleted";
    const std::string utf16 = [&] {
        std::string out = "\xff\xfe";
        for (char c : "0=" + a + "\r\n") out += std::string(1, c) + '\0';
        return out;
    }();
    const std::string garbage = std::string("\x01\x1a\xff\x00junk", 8) + "\r\n";

    // content: the ledger's bytes (for a link: of the file it points to);
    // link: where the ledger links to (empty: no link); said: a start message
    // holds it (empty: nothing said); moves: Delete Checked moves the new file;
    // after: the bytes after it, with X for the new file's line.
    const struct {
        const char* name;
        std::string content;
        std::string link;
        QStringList listed;
        QString said;
        bool moves;
        std::string after;
    } cases[] = {
        {"Ctrl-Z inside", "0=" + a + "\r\n\x1a" "1=" + b + "\r\n", "", {aText}, "holds a Ctrl-Z byte at offset " + QString::number(a.size() + 4), true,
         "0=" + a + "\r\n1=X\r\n\x1a" "1=" + b + "\r\n"},
        {"garbage inside", "0=" + a + "\r\n" + garbage + "1=" + b + "\r\n", "", {aText},
         "holds a Ctrl-Z byte at offset " + QString::number(a.size() + 5), true,
         "0=" + a + "\r\n1=X\r\n" + garbage.substr(1) + "1=" + b + "\r\n"},
        {"no final line break", "0=" + a, "", {aText}, "", true, "0=" + a + "\r\n1=X\r\n"},
        {"a link to a readable ledger", "0=" + a + "\r\n", elsewhere, {aText}, "", true, "0=" + a + "\r\n1=X\r\n"},
        {"a link that leads nowhere", "", home / "unplugged/sweepkit.deleted", {}, "it is a symbolic link to " + ToQ(home / "unplugged/sweepkit.deleted"),
         false, ""},
        {"UTF-16 with its byte-order mark", utf16, "", {}, "UTF-16 byte-order mark", false, utf16},
        {"UTF-16 without one", utf16.substr(2), "", {}, "a NUL byte at offset 1", false, utf16.substr(2)},
        {"a line twice", "0=" + a + "\r\n1=" + a + "\r\n", "", {aText}, "", true, "0=" + a + "\r\n1=" + a + "\r\n2=X\r\n"},
        {"short lines", "0=" + a + "\r\n1=too|few\r\n2=" + noHashLine + "\r\n", "", {aText, cText}, "", true,
         "0=" + a + "\r\n1=" + noHash + "\r\n2=X\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / "data/Twinsweep");
        std::filesystem::remove_all(home / "drive");
        std::filesystem::create_directories(home / "data/Twinsweep");
        const std::string file = c.link.empty() ? LedgerFile() : c.link;
        if (!c.content.empty()) WriteFile(file, c.content);
        if (!c.link.empty()) {
            ASSERT_EQ(symlink(c.link.c_str(), LedgerFile().c_str()), 0);
        }
        const std::string dir = MakePair("odd" + std::to_string(n++));
        seams.messages.clear();
        auto form = ScanWithTrash(dir, files / "trash");
        EXPECT_EQ(Listed(*form), c.listed);
        if (c.said.isEmpty()) {
            EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
        } else {
            ASSERT_EQ(seams.messages.size(), 1);
            EXPECT_TRUE(seams.messages[0].contains(c.said)) << seams.messages[0].toStdString();
            EXPECT_TRUE(seams.messages[0].contains(ToQ(file)) || seams.messages[0].contains(ToQ(LedgerFile())))
                << seams.messages[0].toStdString();
        }
        seams.messages.clear();
        form->btnMove->click();
        const WFileItem* copy = TMainForm::RecordOf(NodeOf(*form, "keep - Copy.txt"));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Moved, c.moves) << copy->FilePath();
        if (c.moves) {
            EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
        } else {
            ASSERT_EQ(seams.messages.size(), 1);
            EXPECT_TRUE(seams.messages[0].endsWith("Nothing was moved.")) << seams.messages[0].toStdString();
        }
        std::string after = c.after;
        if (const auto x = after.find("=X\r\n"); x != std::string::npos) after.replace(x + 1, 1, copy->ToLedgerText());
        if (c.content.empty() && !c.link.empty()) {
            EXPECT_FALSE(Exists(c.link));
        } else {
            EXPECT_EQ(ReadFile(file), after);
        }
        if (!c.link.empty()) {
            EXPECT_EQ(std::filesystem::read_symlink(LedgerFile()).string(), c.link);
        }
        // A fresh start lists the file just moved.
        if (c.moves) {
            seams.messages.clear();
            auto again = NewForm();
            EXPECT_TRUE(Listed(*again).contains(ToQ(copy->ToString()))) << Listed(*again).join("\n").toStdString();
        }
    }
}

// Each file that cannot be moved is named with the reason, below the three
// lines that say where it is and where it was to go.
TEST_F(DeleteTest, MoveFailuresSayWhichFileAndWhy) {
    struct Refuse : platform::ForwardingFileSystem {
        std::string moveWhy, folderWhy, trashWhy;
        bool MoveFile(const std::string& a, const std::string& b) override {
            if (moveWhy.empty()) return ForwardingFileSystem::MoveFile(a, b);
            platform::SetLastFailure(moveWhy);
            return false;
        }
        bool CreateFolder(const std::string& p) override {
            if (folderWhy.empty()) return ForwardingFileSystem::CreateFolder(p);
            platform::SetLastFailure(folderWhy);
            return false;
        }
        bool MoveToSystemTrash(const std::string& p, std::string* inTrash) override {
            if (trashWhy.empty()) return ForwardingFileSystem::MoveToSystemTrash(p, inTrash);
            platform::SetLastFailure(trashWhy);
            return false;
        }
    };
    const struct {
        const char* name;
        std::string file;  // the copy's name
        std::function<void(Refuse&, const std::string& movedPath)> spoil;
        std::string trash;  // empty: a trash folder of the test's own
        std::string why;
    } cases[] = {
        {"a full disk", "copy", [](Refuse& r, const std::string&) { r.moveWhy = "No space left on device"; }, "",
         "No space left on device"},
        {"a refused folder", "copy", [](Refuse& r, const std::string&) { r.folderWhy = "Permission denied"; }, "",
         "the trash folder cannot be created: Permission denied"},
        {"a taken name", "copy", [](Refuse&, const std::string& moved) { WriteFile(moved, "someone else's"); }, "",
         "a file of that name is in the trash folder already"},
        {"a full desktop trash", "copy", [](Refuse& r, const std::string&) { r.trashWhy = "No space left on device"; },
         "[Recycle Bin]", "No space left on device"},
        {"a line break", "co\npy", nullptr, "", "its path holds a line break, which the list of moved files cannot keep"},
        {"a carriage return", "co\rpy", nullptr, "", "its path holds a carriage return, which the list of moved files cannot keep"},
        {"a Ctrl-Z byte", "co\x1apy", nullptr, "", "its path holds a Ctrl-Z byte, which the list of moved files cannot keep"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = files / ("why" + std::to_string(n++));
        WriteFile(dir + "/keep", "same");
        SetMTime(dir + "/keep", 1600000000);
        WriteFile(dir + "/" + c.file, "same");
        const std::string trash = c.trash.empty() ? files / ("trash" + std::to_string(n)) : c.trash;
        auto form = ScanWithTrash(dir, trash);
        const QModelIndex node = NodeOf(*form, c.file);
        ASSERT_TRUE(node.isValid());
        for (const auto& other : FileNodes(*form)) TMainForm::SetState(other, TMainForm::kUnchecked);
        TMainForm::SetState(node, TMainForm::kChecked);
        const WFileItem* record = TMainForm::RecordOf(node);
        Refuse refuse;
        if (c.spoil) c.spoil(refuse, record->MovedPath());
        seams.messages.clear();
        {
            platform::ScopedFileSystem use(refuse);
            form->btnMoveClick();
        }
        ASSERT_EQ(seams.messages.size(), 1) << seams.messages.join("\n").toStdString();
        EXPECT_EQ(seams.messages[0], "Unable to move file to selected directory:\r\n[[" + ToQ(dir + "/" + c.file) + "]]\r\n[[" +
                                         ToQ(record->MovedPath()) + "]]\r\n" + ToQ(c.why));
        EXPECT_TRUE(Exists(dir + "/" + c.file)) << dir + "/" + c.file << " was moved";
        EXPECT_EQ(TMainForm::StateOf(node), TMainForm::kChecked);
        EXPECT_EQ(form->lblTrashStatus->text().left(16), "Moved 0 of 1 fil");
    }
}

// A file found under a reference folder is never moved, whatever its mark says.
TEST_F(DeleteTest, ReferenceFilesNeverMove) {
    const std::string dir = MakePair("reference");
    auto form = ScanWithTrash(dir, files / "trash");
    const QModelIndex copy = NodeOf(*form, "keep - Copy.txt");
    ASSERT_EQ(TMainForm::StateOf(copy), TMainForm::kChecked);
    TMainForm::RecordOf(copy)->Reference = true;
    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_TRUE(Exists(dir + "/keep - Copy.txt")) << dir + "/keep - Copy.txt was moved";
    EXPECT_FALSE(TMainForm::RecordOf(copy)->Moved);
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(form->lblTrashStatus->text(), "No file was checked: nothing was moved.");
    // The node is left to the marking rules as it was.
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kChecked);
    // Called for the node itself, it is treated as not checked.
    EXPECT_FALSE(form->DeleteCheckedNode(copy));
    EXPECT_TRUE(Exists(dir + "/keep - Copy.txt"));

    // A checked reference file counts as the copy that stays.
    const QModelIndex keep = NodeOf(*form, "keep.txt");
    TMainForm::SetState(keep, TMainForm::kChecked);
    TMainForm::RecordOf(keep)->Reference = true;
    TMainForm::RecordOf(copy)->Reference = false;
    form->btnMoveClick();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_TRUE(Exists(dir + "/keep.txt")) << dir + "/keep.txt was moved";
    EXPECT_FALSE(Exists(dir + "/keep - Copy.txt"));
}

// A ledger line that lacks only its digest still says where the file is: it
// stays listed and its file comes back.
TEST_F(DeleteTest, AnEntryWithoutItsDigestIsRestored) {
    const std::string from = files / "nodigest/a.txt", in = files / "trash/nodigest/a.txt";
    WriteFile(in, "12345");
    std::filesystem::create_directories(files / "nodigest");
    WriteFile(LedgerFile(), "0=" + from + "|" + in + "|5|3/7/2024 09:05:03 pm\r\n");
    auto form = NewForm();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->listDeleted->item(0)->text(), ToQ(from) + " - 5 bytes - 3/7/2024 09:05:03 pm");
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(ReadFile(from), "12345");
    EXPECT_FALSE(Exists(in));
    EXPECT_EQ(Listed(*form), QStringList());  // names what was moved
    EXPECT_EQ(ReadFile(LedgerFile()), "");
}
