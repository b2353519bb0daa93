// The real window under the offscreen platform: layout, settings, scan
// control, the results tree and its selection.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "core/Timer.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

const QColor kGreen(200, 255, 200);
const QColor kRed(255, 155, 155);

QColor Background(QLineEdit* e) { return e->palette().color(QPalette::Base); }

}  // namespace

TEST_F(WindowTest, OpensWithTheDesignedControls) {
    auto form = NewForm();
    EXPECT_EQ(form->windowTitle(), "Twinsweep v1.0.5 (beta)");
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->pageControl->tabPosition(), QTabWidget::West);
    EXPECT_EQ(form->pageControl->currentIndex(), 0);
    EXPECT_EQ(form->pageControl->tabText(0), "Finder");
    EXPECT_EQ(form->pageControl->tabText(1), "Restore");
    EXPECT_EQ(form->pageControl->tabText(2), "Settings");

    struct Expect {
        const char* name;
        const char* caption;
        const char* hint;
        bool enabled;
    };
    const Expect buttons[] = {
        {"btnScan", "Scan", "Click to scan the for duplicates in the input folder", false},
        {"btnStop", "Stop", "Click to stop the current scan", false},
        {"btnUndo", "Undo All Selections", "", false},
        {"btnMove", "Delete Checked", "", false},
        {"btnSelectAllDeleted", "Select All", "Toggle selection of files in trash", false},
        {"btnClear", "Clear List", "Clear all files in the folder.\r\nDoes not delete files, just entries in the list.", false},
        {"btnRestore", "Restore Selected", "Move files from deleted folder to original location.", true},
        {"btnUseRecycleBin", "Use Recycle Bin", "", true},
        {"btnUseDefaultTrash", "Use Default", "", true},
    };
    for (const auto& e : buttons) {
        auto* b = form->findChild<QPushButton*>(e.name);
        ASSERT_NE(b, nullptr) << e.name;
        EXPECT_EQ(b->text(), e.caption) << e.name;
        EXPECT_EQ(b->toolTip(), e.hint) << e.name;
        EXPECT_EQ(b->isEnabled(), e.enabled) << e.name;
    }
    EXPECT_TRUE(form->btnScan->isDefault());
    EXPECT_EQ(form->txtInputFolder->text(), "");
    EXPECT_EQ(form->txtInputFolder->toolTip(), "Click the field to select a folder.");
    EXPECT_EQ(form->txtOutputFolder->text(), "%HOME%/Desktop/Twinsweep");
    EXPECT_EQ(form->txtOutputFolder->toolTip(), "The  folder to use for deleted files.");
    EXPECT_TRUE(form->chkScanSubDir->isChecked());
    EXPECT_EQ(form->chkScanSubDir->text(), "Scan Sub-directories");
    EXPECT_TRUE(form->lblSelected->isHidden());
    EXPECT_EQ(form->lblSelected->text(), "0 selected");
    EXPECT_EQ(form->lblDelSelected->text(), "0 items 0 selected");
    EXPECT_EQ(form->grpFound->title(), "Found");
    EXPECT_EQ(form->grpDeleted->title(), "Deleted");
    EXPECT_EQ(form->grpTrashCommand->title(), "Command");
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->Timer1->interval(), 2000);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->memoFiles->isReadOnly());
    for (const char* name : {"tabMain", "tabTrash", "tabSettings", "grpInput", "memoFiles", "ProgressBar1", "TreeView1",
                             "listDeleted", "grpTrashLocation", "Timer1", "lblDelSelected"}) {
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    }
}

TEST_F(WindowTest, LoadsSettingsAndColoursTheFields) {
    WriteFile(SettingsFile(), "TRASH=[Recycle Bin]\r\ninput=/nowhere\r\n");
    auto form = NewForm();
    EXPECT_EQ(form->txtOutputFolder->text(), "[Recycle Bin]");
    EXPECT_EQ(Background(form->txtOutputFolder), kGreen);
    EXPECT_EQ(form->txtInputFolder->text(), "");  // a key in other letters is ignored
    EXPECT_FALSE(form->btnScan->isEnabled());
    EXPECT_FALSE(form->btnRestore->isEnabled());  // no restore from the desktop's trash

    form->txtOutputFolder->setText(ToQ(files / "missing"));
    EXPECT_EQ(Background(form->txtOutputFolder), kRed);
    EXPECT_TRUE(form->btnRestore->isEnabled() == false);  // refreshed only with the counter
    form->UpdateRestoreCounter();
    EXPECT_TRUE(form->btnRestore->isEnabled());
    {
        ScopedEnv tmp("TWINSWEEP_TEST_DIR", files.path());
        form->txtOutputFolder->setText("%TWINSWEEP_TEST_DIR%");
        EXPECT_EQ(Background(form->txtOutputFolder), kGreen);
    }
    form->txtOutputFolder->setText("");
    EXPECT_EQ(Background(form->txtOutputFolder), kGreen);  // emptying keeps the colour
    form->btnUseDefaultTrash->click();
    EXPECT_EQ(form->txtOutputFolder->text(), "%HOME%/Desktop/Twinsweep");
    EXPECT_EQ(Background(form->txtOutputFolder), kGreen);  // not looked up on disk
    form->btnUseRecycleBin->click();
    EXPECT_EQ(form->txtOutputFolder->text(), "[Recycle Bin]");

    form->txtInputFolder->setText(ToQ(files / "missing"));
    EXPECT_EQ(Background(form->txtInputFolder), kRed);
    EXPECT_TRUE(form->btnScan->isEnabled());
    form->txtInputFolder->setText(ToQ(files.path()));
    EXPECT_EQ(Background(form->txtInputFolder), kGreen);
    form->txtInputFolder->setText("");
    EXPECT_FALSE(form->btnScan->isEnabled());  // emptying the input disables Scan too
}

TEST_F(WindowTest, ReadsScanSubDirsAsABoolean) {
    const struct {
        const char* value;
        bool checked;
    } cases[] = {{"false", false}, {"FALSE", false}, {"0", false}, {"true", true}, {"1", true}, {"-1", true}, {"False", false}};
    for (const auto& c : cases) {
        WriteFile(SettingsFile(), std::string("SCANSUBDIRS=") + c.value + "\r\n");
        auto form = NewForm();
        EXPECT_EQ(form->chkScanSubDir->isChecked(), c.checked) << c.value;
    }
    WriteFile(SettingsFile(), "SCANSUBDIRS=maybe\r\nINPUT=x\r\nINPUT=y\r\n");
    auto form = NewForm();
    EXPECT_TRUE(form->chkScanSubDir->isChecked());
    EXPECT_EQ(form->txtInputFolder->text(), "y");  // the later line wins
}

TEST_F(WindowTest, FolderDialogsAppendOneSeparator) {
    auto form = NewForm();
    seams.answers.push_back(ToQ(files.path()));
    form->txtInputFolderClick();
    EXPECT_EQ(form->txtInputFolder->text(), ToQ(files.path() + "/"));
    seams.answers.push_back(std::nullopt);
    form->txtOutputFolderClick();
    EXPECT_EQ(form->txtOutputFolder->text(), "%HOME%/Desktop/Twinsweep");  // cancelled: unchanged
    EXPECT_EQ(seams.titles, QStringList({"Select INPUT folder", "Select Trash folder"}));
    EXPECT_EQ(seams.presets.last(), "%HOME%/Desktop/Twinsweep");
}

TEST_F(WindowTest, ScanShowsGroupsProposesCopiesAndSavesSettings) {
    const std::string dir = files / "pics";
    WriteFile(dir + "/a.jpg", "picture");
    WriteFile(dir + "/a - Copy.jpg", "picture");
    WriteFile(dir + "/.a.jpg", "picture");
    SetMTime(dir + "/a.jpg", LocalStamp(2024, 1, 1));
    SetMTime(dir + "/a - Copy.jpg", LocalStamp(2024, 1, 2));
    SetMTime(dir + "/.a.jpg", LocalStamp(2024, 1, 3));
    WriteFile(dir + "/x.BAK", "xx");
    WriteFile(dir + "/Copy of x", "xx");
    WriteFile(dir + "/x", "xx");
    WriteFile(dir + "/y", "xx");
    SetMTime(dir + "/x.BAK", LocalStamp(2024, 1, 1));
    SetMTime(dir + "/Copy of x", LocalStamp(2024, 1, 2));
    SetMTime(dir + "/x", LocalStamp(2024, 1, 3));
    SetMTime(dir + "/y", LocalStamp(2024, 1, 4));
    WriteFile(dir + "/unique", "only one");

    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    Scan(*form, dir);

    const QStringList texts = TreeTexts(*form);
    ASSERT_EQ(texts.size(), 1 + 2 + 7);
    EXPECT_EQ(texts[0], "Duplicates");
    auto* root = form->TreeView1->topLevelItem(0);
    EXPECT_EQ(TMainForm::StateOf(root), TMainForm::kRoot);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), "Duplicate 001");
    EXPECT_EQ(root->child(1)->text(0), "Duplicate 002");
    EXPECT_EQ(TMainForm::StateOf(root->child(0)), TMainForm::kGroup);
    EXPECT_TRUE(root->child(1)->isExpanded());

    // Each group's records by path, with the proposed state.
    std::map<QString, int> state;
    for (auto* node : FileNodes(*form)) {
        WFileItem* rec = TMainForm::RecordOf(node);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(node->text(0), ToQ(rec->ToString()));
        state[ToQ(rec->FileName)] = TMainForm::StateOf(node);
    }
    EXPECT_EQ(state["a.jpg"], 0);
    EXPECT_EQ(state["a - Copy.jpg"], 1);
    EXPECT_EQ(state[".a.jpg"], 0);
    EXPECT_EQ(state["x.BAK"], 1);
    EXPECT_EQ(state["Copy of x"], 1);
    EXPECT_EQ(state["x"], 0);
    EXPECT_EQ(state["y"], 1);

    EXPECT_EQ(form->lblSelected->text(), "4 selected");
    EXPECT_FALSE(form->lblSelected->isHidden());
    EXPECT_TRUE(form->btnMove->isEnabled());
    EXPECT_TRUE(form->btnUndo->isEnabled());
    EXPECT_FALSE(form->btnStop->isEnabled());
    EXPECT_EQ(form->btnScan->text(), "Rescan");
    EXPECT_TRUE(form->btnScan->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found 8 files with 5 duplicate(s) - "));
    EXPECT_TRUE(form->memoFiles->toPlainText().endsWith(" seconds"));
    EXPECT_EQ(ReadFile(SettingsFile()), "INPUT=" + dir + "\r\nSCANSUBDIRS=True\r\nTRASH=" + (files / "trash") + "\r\n");
}

TEST_F(WindowTest, ClicksSpaceAndUndoChangeTheMarks) {
    WriteFile(files / "d/one", "same");
    WriteFile(files / "d/two", "same");
    auto form = NewForm();
    Scan(*form, files / "d");
    auto nodes = FileNodes(*form);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(form->lblSelected->text(), "1 selected");

    form->show();
    QTreeWidgetItem* first = nodes[0];
    const QRect rect = form->TreeView1->visualItemRect(first);
    QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(TMainForm::StateOf(first), 1);
    EXPECT_EQ(form->lblSelected->text(), "2 selected");  // the count follows the clicks

    form->TreeView1->setCurrentItem(first);
    QTest::keyClick(form->TreeView1, Qt::Key_Space);
    EXPECT_EQ(TMainForm::StateOf(first), 0);
    EXPECT_EQ(form->lblSelected->text(), "1 selected");

    // Root and group rows are not toggled.
    QTreeWidgetItem* root = form->TreeView1->topLevelItem(0);
    form->TreeView1Click(root);
    form->TreeView1Click(root->child(0));
    EXPECT_EQ(TMainForm::StateOf(root), TMainForm::kRoot);
    EXPECT_EQ(TMainForm::StateOf(root->child(0)), TMainForm::kGroup);

    // A moved file's row is checked again by a click.
    TMainForm::SetState(nodes[1], TMainForm::kMovedOut);
    form->TreeView1Click(nodes[1]);
    EXPECT_EQ(TMainForm::StateOf(nodes[1]), 1);

    form->btnUndo->click();
    EXPECT_EQ(form->btnUndo->text(), "Do Auto-Select");
    EXPECT_EQ(form->lblSelected->text(), "0 selected");
    EXPECT_EQ(TMainForm::StateOf(nodes[0]) + TMainForm::StateOf(nodes[1]), 0);
    form->btnUndo->click();
    EXPECT_EQ(form->btnUndo->text(), "Undo All Selections");
    EXPECT_EQ(form->lblSelected->text(), "1 selected");
    form->txtOutputFolder->setText("/x");
    EXPECT_EQ(form->btnScan->text(), "Scan");  // any change of the trash field
    form->hide();
}

TEST_F(WindowTest, AutoSelectRules) {
    auto form = NewForm();
    const struct {
        QStringList texts;
        QList<int> states;
    } groups[] = {
        {{"/Pics/a.jpg", "/Pics/a - Copy.jpg", "/Pics/.thumbs/a.jpg"}, {0, 1, 0}},
        {{"/D/x.BAK", "/D/Copy of x", "/D/x", "/D/y"}, {1, 1, 0, 1}},
        {{"/copy/a", "/copy/b"}, {1, 1}},
        {{"/a", "/b", "/c"}, {0, 1, 1}},
    };
    auto* root = new QTreeWidgetItem(form->TreeView1, QStringList("Duplicates"));
    for (const auto& g : groups) {
        auto* group = new QTreeWidgetItem(root, QStringList("Duplicate"));
        for (const auto& t : g.texts) TMainForm::SetState(new QTreeWidgetItem(group, QStringList(t)), TMainForm::kMovedOut);
    }
    form->AutoSelect();
    for (int g = 0; g < root->childCount(); ++g) {
        for (int f = 0; f < root->child(g)->childCount(); ++f) {
            EXPECT_EQ(TMainForm::StateOf(root->child(g)->child(f)), groups[g].states[f]) << g << "/" << f;
        }
    }
    EXPECT_TRUE(TMainForm::IsHiddenPath("C:\\Pics\\.thumbs\\a.jpg", '\\'));
    EXPECT_FALSE(TMainForm::IsHiddenPath("C:\\Pics\\a.jpg", '\\'));
    EXPECT_TRUE(TMainForm::LooksLikeCopy("/d/x.BaK.old"));
    EXPECT_FALSE(TMainForm::LooksLikeCopy("/d/BACKUP/x"));
    form->TreeView1->clear();
}

TEST_F(WindowTest, GroupNumbersGrowPastThreeDigits) {
    auto form = NewForm();
    form->scanSession = std::make_unique<WFileList>();
    for (int i = 0; i < 1001; ++i) {
        auto* group = new GFileItemList();
        for (int k = 0; k < 2; ++k) {
            auto* rec = new WFileItem();
            rec->FilePath = "/f" + std::to_string(i) + "_" + std::to_string(k);
            group->AddKeyValue("", rec);
        }
        char key[16];
        std::snprintf(key, sizeof key, "%08d", i);
        form->scanSession->FileMap.AddKeyValue(key, group);
    }
    auto* single = new GFileItemList();
    single->AddValue(new WFileItem());
    form->scanSession->FileMap.AddKeyValue("zzzz", single);  // a group of one takes no number
    form->FillTree();
    auto* root = form->TreeView1->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1001);
    EXPECT_EQ(root->child(998)->text(0), "Duplicate 999");
    EXPECT_EQ(root->child(999)->text(0), "Duplicate 1000");
    EXPECT_EQ(root->child(1000)->text(0), "Duplicate 1001");
}

TEST_F(WindowTest, ScanWithoutDuplicatesAndRescan) {
    WriteFile(files / "u/a", "1");
    WriteFile(files / "u/b", "2");
    auto form = NewForm();
    Scan(*form, files / "u");
    ASSERT_EQ(form->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(form->TreeView1->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(form->lblSelected->isHidden());
    EXPECT_EQ(form->lblSelected->text(), "0 selected");
    EXPECT_TRUE(form->btnMove->isEnabled());
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found 2 files with 0 duplicate(s) - "));

    WriteFile(files / "u/c", "2");
    form->btnScan->click();
    EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);  // the previous result is gone at once
    EXPECT_FALSE(form->btnScan->isEnabled());
    EXPECT_TRUE(form->btnStop->isEnabled());
    EXPECT_FALSE(form->txtInputFolder->isEnabled());
    WaitUntilFinished(*form);
    EXPECT_EQ(form->TreeView1->topLevelItem(0)->childCount(), 1);
}

TEST_F(WindowTest, StopEndsTheScanWithTheGroupsFoundSoFar) {
    for (int i = 0; i < 300; ++i) WriteFile(files / ("s/f" + std::to_string(i)), std::to_string(i % 7));
    auto form = NewForm();
    form->txtInputFolder->setText(ToQ(files / "s"));
    form->btnScan->click();
    EXPECT_TRUE(form->btnStop->isEnabled());
    form->btnStop->click();
    EXPECT_FALSE(form->btnStop->isEnabled());  // a second click is not possible
    WaitUntilFinished(*form);
    const QString memo = form->memoFiles->toPlainText();
    ASSERT_TRUE(memo.startsWith("Found ")) << memo.toStdString();
    EXPECT_TRUE(memo.endsWith(" seconds"));
    // The tree holds what was found up to the stop, and the counts say the same.
    const int found = memo.section(' ', 1, 1).toInt();
    const int duplicates = memo.section(' ', 4, 4).toInt();
    EXPECT_LT(found, 300);
    EXPECT_EQ(FileNodes(*form).size() - form->TreeView1->topLevelItem(0)->childCount(), duplicates);
    EXPECT_EQ(form->btnScan->text(), "Rescan");
    EXPECT_TRUE(form->txtInputFolder->isEnabled());
}

TEST_F(WindowTest, StatusAndProgressAreShownAtScreenRate) {
    auto form = NewForm();
    form->ShowStatus("/x - creating hash");
    form->ShowProgress(30);
    form->ShowStatus("====> DUPLICATE FOUND!");
    EXPECT_EQ(form->memoFiles->toPlainText(), "");  // nothing painted per value
    form->FlushScanDisplay();
    EXPECT_EQ(form->memoFiles->toPlainText(), "====> DUPLICATE FOUND!");
    EXPECT_EQ(form->ProgressBar1->value(), 30);
}

TEST_F(WindowTest, ClosingDuringAScanStopsTheWorkerFirst) {
    for (int i = 0; i < 300; ++i) WriteFile(files / ("c/f" + std::to_string(i)), std::to_string(i % 3));
    auto form = NewForm();
    form->show();
    form->txtInputFolder->setText(ToQ(files / "c"));
    form->btnScan->click();
    form->close();  // asks the worker to stop; closes once it has finished
    EXPECT_TRUE(form->isVisible() || !form->ScanRunning());
    WaitUntilFinished(*form);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    form.reset();

    // Destroying the window while its worker runs waits for the worker.
    auto second = NewForm();
    second->txtInputFolder->setText(ToQ(files / "c"));
    second->btnScan->click();
    second.reset();
}

// A worker whose thread cannot be started.
class UnstartableWorker : public FLThread {
public:
    using FLThread::FLThread;

protected:
    bool SpawnThread(std::function<void()>) override { return false; }
};

class UnstartableForm : public TMainForm {
public:
    using TMainForm::TMainForm;

protected:
    FLThread* CreateWorker(SyncTarget& sync) override { return new UnstartableWorker(true, sync); }
};

TEST_F(WindowTest, AWorkerThatCannotStartLeavesTheWindowUsable) {
    WriteFile(files / "w/a", "1");
    UnstartableForm form(&seams);
    form.txtInputFolder->setText(ToQ(files / "w"));
    form.btnScan->click();
    EXPECT_FALSE(form.ScanRunning());
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_EQ(seams.messages[0], "Unable to start the scan. Please try again.");
    EXPECT_TRUE(form.btnScan->isEnabled());
    EXPECT_TRUE(form.txtInputFolder->isEnabled());
    EXPECT_FALSE(form.btnStop->isEnabled());
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(WindowTest, ScanSessionAndStopwatchAreReleasedOnRescan) {
    WriteFile(files / "r/a", "1");
    WriteFile(files / "r/b", "1");
    auto form = NewForm();
    Scan(*form, files / "r");
    const WFileList* first = form->scanSession.get();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(form->scanStopwatch, nullptr);
    EXPECT_EQ(form->scanWorker, nullptr);
    Scan(*form, files / "r");
    EXPECT_NE(form->scanSession, nullptr);
    EXPECT_EQ(FileNodes(*form).size(), 2);
}

// Scan control under slow storage and unreadable parts.
#include <QThread>

namespace {

// Reads slowed down, and chosen folders and files that cannot be read.
class ScanFaultFs : public platform::ForwardingFileSystem {
public:
    std::string unlistable, unreadable;
    int readDelayMs = 0;
    bool ListFolder(const std::string& f, std::vector<platform::FolderEntry>& o) override {
        if (!unlistable.empty() && f.starts_with(unlistable)) return false;
        return target_.ListFolder(f, o);
    }
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        if (p == unreadable) return nullptr;
        auto file = target_.OpenRead(p);
        if (!file || readDelayMs == 0) return file;
        return std::make_unique<Slow>(std::move(file), readDelayMs);
    }
    std::string LastErrorText() override { return "Permission denied"; }

private:
    class Slow : public platform::InputFile {
    public:
        Slow(std::unique_ptr<platform::InputFile> inner, int ms) : inner_(std::move(inner)), ms_(ms) {}
        std::int64_t Read(void* buf, std::size_t n) override {
            QThread::msleep(static_cast<unsigned long>(ms_));
            return inner_->Read(buf, n);
        }
        bool Info(platform::FileInfo& out) override { return inner_->Info(out); }

    private:
        std::unique_ptr<platform::InputFile> inner_;
        int ms_;
    };
};

}  // namespace

// Two different files with one SHA-1 and a copy of each: two groups of two.
TEST_F(WindowTest, ContentNotDigestMakesAGroup) {
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf");
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf");
    WriteFile(files / "pdf/a.pdf", good);
    WriteFile(files / "pdf/a copy.pdf", good);
    WriteFile(files / "pdf/b.pdf", bad);
    WriteFile(files / "pdf/b copy.pdf", bad);
    auto form = NewForm();
    Scan(*form, files / "pdf");
    auto* root = form->TreeView1->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    for (int g = 0; g < 2; ++g) {
        ASSERT_EQ(root->child(g)->childCount(), 2);
        EXPECT_EQ(ReadFile(TMainForm::RecordOf(root->child(g)->child(0))->FilePath),
                  ReadFile(TMainForm::RecordOf(root->child(g)->child(1))->FilePath));
    }
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found 4 files with 2 duplicate(s) - "));
}

// What could not be read is one more line after the counts line; the trash
// folder inside the scanned tree is not entered and not counted.
TEST_F(WindowTest, MemoNamesWhatCouldNotBeRead) {
    WriteFile(files / "t/a", "same");
    WriteFile(files / "t/b", "same");
    WriteFile(files / "t/locked/c", "same");
    WriteFile(files / "t/d", "same");
    WriteFile(files / "t/trash/t/a", "same");
    ScanFaultFs faulty;
    faulty.unlistable = files / "t/locked";
    faulty.unreadable = files / "t/d";
    platform::ScopedFileSystem scoped(faulty);
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(files / "t/trash"));
    Scan(*form, files / "t");
    const QStringList lines = form->memoFiles->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2) << form->memoFiles->toPlainText().toStdString();
    EXPECT_TRUE(lines[0].startsWith("Found 2 files with 1 duplicate(s) - ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" seconds"));
    EXPECT_EQ(lines[1], "1 folder and 1 file could not be read");
    EXPECT_EQ(FileNodes(*form).size(), 2);
}

// The memo shows the worker's status and, below it, how far the whole scan is.
TEST_F(WindowTest, MemoShowsTheScansAdvanceBelowTheStatus) {
    auto form = NewForm();
    form->ShowStatus("/x - creating hash");
    form->ShowActivity("Reading 1 of 2 files, 0.1 of 0.2 KB");
    form->FlushScanDisplay();
    EXPECT_EQ(form->memoFiles->toPlainText(), "/x - creating hash\nReading 1 of 2 files, 0.1 of 0.2 KB");
    form->ShowStatus("====> DUPLICATE FOUND!");
    form->FlushScanDisplay();
    EXPECT_EQ(form->memoFiles->toPlainText(), "====> DUPLICATE FOUND!\nReading 1 of 2 files, 0.1 of 0.2 KB");
}

// Closing during a slow scan says that the window is stopping (text and
// cursor), and the window closes once the worker has finished.
TEST_F(WindowTest, ClosingDuringASlowScanShowsThatItStops) {
    for (int i = 0; i < 6; ++i) WriteFile(files / ("slow/f" + std::to_string(i)), std::string(1 << 20, 's'));
    ScanFaultFs slow;
    slow.readDelayMs = 100;
    platform::ScopedFileSystem scoped(slow);
    auto form = NewForm();
    form->show();
    form->txtInputFolder->setText(ToQ(files / "slow"));
    form->btnScan->click();
    QTest::qWait(300);
    ASSERT_TRUE(form->ScanRunning());
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->memoFiles->toPlainText().endsWith("\nStopping the scan...")) << form->memoFiles->toPlainText().toStdString();
    EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(form->btnStop->isEnabled());
    WaitUntilFinished(*form);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found ")) << form->memoFiles->toPlainText().toStdString();
}
