// Delete Checked, the ledger of moved files and the Restore page, on real
// files with the real window.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>

#include "core/FileItem.h"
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
    // A folder with one pair of equal files: "keep.txt" (older) stays, "keep - Copy.txt" is proposed.
    std::string MakePair(const std::string& sub, const std::string& content = "same bytes") {
        const std::string dir = files / sub;
        WriteFile(dir + "/keep.txt", content);
        WriteFile(dir + "/keep - Copy.txt", content);
        SetMTime(dir + "/keep.txt", 1700000000);
        SetMTime(dir + "/keep - Copy.txt", 1700000000 + 86400 * 40);
        return dir;
    }
    std::unique_ptr<TMainForm> ScanWithTrash(const std::string& dir, const std::string& trash) {
        auto form = NewForm();
        form->txtOutputFolder->setText(ToQ(trash));
        Scan(*form, dir);
        return form;
    }
    static QTreeWidgetItem* NodeOf(TMainForm& form, const std::string& fileName) {
        for (auto* n : FileNodes(form)) {
            if (TMainForm::RecordOf(n)->FileName == fileName) return n;
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(DeleteTest, DeleteThenRestoreThroughTheTrashFolder) {
    const std::string dir = MakePair("story");
    const std::string trash = files / "trash";
    auto form = ScanWithTrash(dir, trash);
    QTreeWidgetItem* copy = NodeOf(*form, "keep - Copy.txt");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(TMainForm::StateOf(copy), 1);
    const WFileItem* record = TMainForm::RecordOf(copy);

    form->btnMove->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(form->pageControl->currentIndex(), 1);
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kMovedOut);
    EXPECT_TRUE(record->Moved);
    const std::string moved = trash + dir + "/keep - Copy.txt";
    EXPECT_EQ(record->MovedPath, moved);
    EXPECT_FALSE(Exists(dir + "/keep - Copy.txt"));
    EXPECT_EQ(ReadFile(moved), "same bytes");
    EXPECT_TRUE(Exists(trash + dir + "/keep - Copy_txt_undo.sh"));
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->listDeleted->item(0)->text(), ToQ(record->ToString()));
    EXPECT_EQ(form->lblDelSelected->text(), "1 items 0 selected");
    EXPECT_EQ(ReadFile(LedgerFile()), "0=" + record->ToLedgerText() + "\r\n");
    EXPECT_EQ(record->ToLedgerText(), dir + "/keep - Copy.txt|" + moved + "|10|" + record->ModifiedText.str() + "|" +
                                          record->Hash.str());

    // A new window reads the ledger back; an entry whose file exists nowhere is dropped.
    WriteFile(LedgerFile(), ReadFile(LedgerFile()) + "1=/gone/a|/gone/trash/a|1|1/1/2024 01:00:00 am|abc\r\n");
    {
        auto second = NewForm();
        ASSERT_EQ(second->listDeleted->count(), 1);
        EXPECT_EQ(second->listDeleted->item(0)->text(), ToQ(record->ToString()));
        EXPECT_EQ(second->lblDelSelected->text(), "1 items 0 selected");
        EXPECT_TRUE(second->btnClear->isEnabled());
    }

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
    EXPECT_EQ(form->listDeleted->count(), 0);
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

    // A desktop-trash entry cannot be brought back by the program: reported, and it leaves the list.
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    form->UpdateRestoreCounter();
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Was not able to restore these files:\r\n\r\n1) " + ToQ(dir)));
    EXPECT_EQ(form->listDeleted->count(), 0);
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
    const QString text = form->listDeleted->item(0)->text();
    EXPECT_EQ(seams.messages[0], "Was not able to restore these files:\r\n\r\n1) " + text +
                                     "\r\n\r\nCheck to see if these files exist.");
    EXPECT_EQ(ReadFile(dir + "/keep - Copy.txt"), "a new file");
    EXPECT_EQ(form->listDeleted->count(), 1);
    EXPECT_EQ(form->listDeleted->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->btnSelectAllDeleted->text(), "Select All");
    EXPECT_NE(ReadFile(LedgerFile()), "");

    // With the original folder gone it fails the same way.
    std::filesystem::remove_all(dir);
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    EXPECT_EQ(seams.messages.size(), 2);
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
    EXPECT_EQ(form->listDeleted->count(), 0);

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
                                     ToQ(files / "trash") + ToQ(dir) + "/a|b copy]]");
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
    QTreeWidgetItem* copy = NodeOf(*second, "keep - Copy.txt");
    EXPECT_EQ(TMainForm::StateOf(copy), TMainForm::kChecked);
    EXPECT_FALSE(TMainForm::RecordOf(copy)->Moved);

    TMainForm::RecordOf(copy)->Moved = true;
    seams.messages.clear();
    second->btnMove->click();
    EXPECT_EQ(seams.messages, QStringList({"File deleted already."}));
    TMainForm::RecordOf(copy)->Moved = false;

    auto* orphan = new QTreeWidgetItem(copy->parent(), QStringList("orphan"));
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
    // Record the ledger as it stands whenever a move starts.
    struct Watch : platform::ForwardingFileSystem {
        std::string ledger;
        std::vector<std::string> seen;
        bool MoveFile(const std::string& a, const std::string& b) override {
            seen.push_back(ReadFile(ledger));
            return ForwardingFileSystem::MoveFile(a, b);
        }
    } watch;
    watch.ledger = LedgerFile();
    {
        platform::ScopedFileSystem scoped(watch);
        form->btnMove->click();
    }
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_EQ(watch.seen[1].rfind("0=", 0), 0u) << watch.seen[1];  // the first move is on disk before the second
    EXPECT_EQ(form->listDeleted->count(), 2);
}

TEST_F(DeleteTest, ActionsCannotStartWhileDeleteCheckedRuns) {
    const std::string dir = files / "busy";
    for (int i = 0; i < 3; ++i) WriteFile(dir + "/f" + std::to_string(i), "same");
    auto form = ScanWithTrash(dir, files / "trash");
    // Changing the first checked file makes it report a message mid-way.
    for (auto* node : FileNodes(*form)) {
        if (TMainForm::StateOf(node) == TMainForm::kChecked) {
            WriteFile(TMainForm::RecordOf(node)->FilePath, "same!");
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
    EXPECT_EQ(form->listDeleted->count(), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());  // the close asked for meanwhile happens afterwards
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
    EXPECT_EQ(form->listDeleted->count(), 0);
    EXPECT_EQ(form->lblDelSelected->text(), "0 items 0 selected");
    EXPECT_EQ(ReadFile(LedgerFile()), "");
    EXPECT_FALSE(form->btnMove->isEnabled());
    EXPECT_FALSE(form->btnClear->isEnabled());
    EXPECT_EQ(form->btnUndo->text(), "Do Auto-Select");
    EXPECT_TRUE(Exists(files / "t/x/a"));  // no file is touched
}
