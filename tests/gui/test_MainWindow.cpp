// The real window under the offscreen platform: layout, settings, scan
// control, the results tree and its selection.
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QIcon>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "app/Startup.h"
#include "core/Timer.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

#ifdef _WIN32
const QString kDefaultTrash = "%USERPROFILE%\\Desktop\\Twinsweep";
#else
const QString kDefaultTrash = "%HOME%/Desktop/Twinsweep";
#endif
const QColor kGreen(200, 255, 200);
const QColor kRed(255, 155, 155);

QColor Background(QLineEdit* e) { return e->palette().color(QPalette::Base); }

// Runs `hook` on the worker's own thread after each value it publishes, and
// notes when the worker has released itself.
class HookedSync : public SyncTarget {
public:
    void Synchronize(const std::function<void()>& call) override { inner->Synchronize(call); }
    void Publish(const std::function<void()>& call) override {
        inner->Publish(call);
        if (hook) hook(*worker);
    }
    SyncTarget* inner = nullptr;
    FLThread* worker = nullptr;
    std::function<void(FLThread&)> hook;
    std::atomic<bool> workerReleased{false};
};

class ObservedWorker : public FLThread {
public:
    explicit ObservedWorker(HookedSync& sync) : FLThread(true, sync), released_(sync.workerReleased) {}
    ~ObservedWorker() override { released_ = true; }

private:
    std::atomic<bool>& released_;
};

// The real window with its worker reporting through a HookedSync (which must outlive it).
class HookedForm : public TMainForm {
public:
    HookedForm(UiSeams* seams, HookedSync& hooks) : TMainForm(seams), hooks_(hooks) {}

protected:
    FLThread* CreateWorker(SyncTarget& sync) override {
        hooks_.inner = &sync;
        hooks_.workerReleased = false;
        hooks_.worker = new ObservedWorker(hooks_);
        return hooks_.worker;
    }

private:
    HookedSync& hooks_;
};

const std::string kHashSuffix = " - creating hash";

// Every record the tree points to, checked against the map of the window's session.
bool TreePointsIntoSession(TMainForm& form, const QList<QModelIndex>& nodes) {
    std::set<const WFileItem*> records;
    for (auto g = form.scanSession->FileMap.GetEnumerator(); g.MoveNext();) {
        for (auto f = g.Current()->GetEnumerator(); f.MoveNext();) records.insert(f.Current());
    }
    for (const auto& node : nodes) {
        if (!records.contains(TMainForm::RecordOf(node))) return false;
    }
    return true;
}

}  // namespace

// Only what can be used before a scan starts is enabled.
TEST_F(WindowTest, OpensWithTheDesignedControls) {
    auto form = NewForm();
    const struct {
        QWidget* control;
        bool enabled;
    } states[] = {
        {form->btnScan, false},           {form->btnStop, false},   {form->btnUndo, false},
        {form->btnMove, false},           {form->btnClear, false},  {form->btnSelectAllDeleted, false},
        {form->btnRestore, true},         {form->btnUseRecycleBin, true}, {form->btnUseDefaultTrash, true},
        {form->txtInputFolder, true},
    };
    for (const auto& s : states) EXPECT_EQ(s.control->isEnabled(), s.enabled) << s.control->objectName().toStdString();
    EXPECT_EQ(form->pageControl->currentIndex(), 0);
    EXPECT_EQ(form->txtOutputFolder->text(), kDefaultTrash);
    EXPECT_TRUE(form->chkScanSubDir->isChecked());
    EXPECT_TRUE(form->lblSelected->isHidden());
    EXPECT_TRUE(form->lblSelectedSize->isHidden());
    EXPECT_FALSE(form->Timer1->isActive());
}

// Desktops append the application's display name to every window title once
// one is set; so none is set, and the title is the caption alone.
TEST_F(WindowTest, TitleIsTheCaptionAlone) {
    SetUpApplication();
    auto form = NewForm();
    EXPECT_EQ(form->windowTitle(), "Twinsweep v1.0.5 (beta)");
    // An unset display name follows the application's name.
    QCoreApplication::setApplicationName("probe");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");
    SetUpApplication();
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
    EXPECT_TRUE(form->btnRestore->isEnabled());  // follows the trash setting at once
    {
        ScopedEnv tmp("TWINSWEEP_TEST_DIR", files.path());
        form->txtOutputFolder->setText("%TWINSWEEP_TEST_DIR%");
        EXPECT_EQ(Background(form->txtOutputFolder), kGreen);
    }
    form->txtOutputFolder->setText("");
    EXPECT_EQ(Background(form->txtOutputFolder), kGreen);  // emptying keeps the colour
    form->btnUseDefaultTrash->click();
    EXPECT_EQ(form->txtOutputFolder->text(), kDefaultTrash);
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

// The Settings page's digest cache box is kept in the settings file and decides
// whether a scan uses the cache; its button empties the cache.
TEST_F(WindowTest, DigestCacheBoxAndEmptyButton) {
    const std::string cache = home / "cache/Twinsweep/digests.sqlite";
    WriteFile(files / "t/a", "same");
    WriteFile(files / "t/b", "same");
    WriteFile(files / "trash/keep", "");
    {
        auto form = NewForm();
        EXPECT_TRUE(form->chkDigestCache->isChecked());  // on by default
        EXPECT_EQ(form->chkDigestCache->text(), "Remember file digests between scans");
        form->chkDigestCache->setChecked(false);
        form->txtOutputFolder->setText(ToQ(files / "trash"));
        Scan(*form, files / "t");
        EXPECT_FALSE(std::filesystem::exists(cache));
        EXPECT_NE(ReadFile(SettingsFile()).find("DIGESTCACHE=False\r\n"), std::string::npos);
    }
    auto form = NewForm();
    EXPECT_FALSE(form->chkDigestCache->isChecked());
    form->chkDigestCache->setChecked(true);
    Scan(*form, files / "t");
    EXPECT_TRUE(std::filesystem::exists(cache));
    EXPECT_EQ(form->memoFiles->toPlainText().count('\n'), 0);  // no line about the cache
    form->btnEmptyCache->click();
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(seams.messages.last(), "The digest cache is empty.");
    // A damaged cache: the scan goes on, and one line says so.
    WriteFile(cache, std::string(2048, '#'));
    Scan(*form, files / "t");
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found 2 files with 1 duplicate(s) - "));
    EXPECT_TRUE(form->memoFiles->toPlainText().endsWith("\nThe digest cache was left out (file is not a database): " +
                                                        ToQ(cache)))
        << form->memoFiles->toPlainText().toStdString();
}

TEST_F(WindowTest, FolderDialogsAppendOneSeparator) {
    auto form = NewForm();
    seams.answers.push_back(ToQ(files.path()));
    form->txtInputFolderClick();
    EXPECT_EQ(form->txtInputFolder->text(), ToQ(files.path() + platform::kNativeSeparator));
    seams.answers.push_back(std::nullopt);
    form->txtOutputFolderClick();
    EXPECT_EQ(form->txtOutputFolder->text(), kDefaultTrash);  // cancelled: unchanged
    EXPECT_EQ(seams.titles, QStringList({"Select INPUT folder", "Select Trash folder"}));
    EXPECT_EQ(seams.presets.last(), kDefaultTrash);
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
    const QModelIndex root = Root(*form);
    EXPECT_EQ(TMainForm::StateOf(root), TMainForm::kRoot);
    ASSERT_EQ(ChildCount(root), 2);
    EXPECT_EQ(Text(Child(root, 0)), "Duplicate 001");
    EXPECT_EQ(Text(Child(root, 1)), "Duplicate 002");
    EXPECT_EQ(TMainForm::StateOf(Child(root, 0)), TMainForm::kGroup);
    EXPECT_TRUE(form->TreeView1->isExpanded(Child(root, 1)));

    // Each group's records by path, with the proposed state.
    std::map<QString, int> state;
    for (const auto& node : FileNodes(*form)) {
        WFileItem* rec = TMainForm::RecordOf(node);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(Tip(node), ToQ(rec->ToString()));
        EXPECT_EQ(Text(node), ToQ(rec->FileName()));
        state[ToQ(rec->FileName())] = TMainForm::StateOf(node);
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
    EXPECT_EQ(ReadFile(SettingsFile()), "DIGESTCACHE=True\r\nINPUT=" + dir + "\r\nSCANSUBDIRS=True\r\nTRASH=" + (files / "trash") + "\r\n");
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
    const QModelIndex first = nodes[0];
    const QRect rect = form->TreeView1->visualRect(first);
    QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(TMainForm::StateOf(first), 1);
    EXPECT_EQ(form->lblSelected->text(), "2 selected");  // the count follows the clicks

    form->TreeView1->setCurrentIndex(first);
    QTest::keyClick(form->TreeView1, Qt::Key_Space);
    EXPECT_EQ(TMainForm::StateOf(first), 0);
    EXPECT_EQ(form->lblSelected->text(), "1 selected");

    // Root and group rows are not toggled.
    const QModelIndex root = Root(*form);
    form->TreeView1Click(root);
    form->TreeView1Click(Child(root, 0));
    EXPECT_EQ(TMainForm::StateOf(root), TMainForm::kRoot);
    EXPECT_EQ(TMainForm::StateOf(Child(root, 0)), TMainForm::kGroup);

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

TEST_F(WindowTest, EnterInTheInputFieldScansAndSavesTheSettings) {
    WriteFile(files / "e/a", "same");
    WriteFile(files / "e/b", "same");
    auto form = NewForm();
    form->show();
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    QTest::keyClick(form->txtInputFolder, Qt::Key_Return);  // empty field: Scan is disabled
    EXPECT_FALSE(form->ScanRunning());
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    form->txtInputFolder->setText(ToQ(files / "e"));
    QTest::keyClick(form->txtInputFolder, Qt::Key_Return);
    EXPECT_TRUE(form->ScanRunning());
    WaitUntilFinished(*form);
    EXPECT_EQ(FileNodes(*form).size(), 2);
    EXPECT_EQ(ReadFile(SettingsFile()), "DIGESTCACHE=True\r\nINPUT=" + (files / "e") + "\r\nSCANSUBDIRS=True\r\nTRASH=" + (files / "trash") + "\r\n");
    form->hide();
}

TEST_F(WindowTest, CommandLine) {
    const QString cwd = QDir::currentPath();
#ifdef _WIN32
    const QString root = cwd.left(2);  // "/photos" lies on the current drive
#else
    const QString root;
#endif
    const struct {
        QStringList args;
        std::optional<int> exitStatus;
        std::optional<QString> folder;
        const char* outputStart;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, ""},
        {{"/photos"}, std::nullopt, NativeText(root + "/photos"), ""},
        {{"photos/2024"}, std::nullopt, NativeText(cwd + "/photos/2024"), ""},
        {{"--", "-odd"}, std::nullopt, NativeText(cwd + "/-odd"), ""},
        {{"-platform", "offscreen", "/photos"}, std::nullopt, NativeText(root + "/photos"), ""},  // read by Qt itself
        {{"--help"}, 0, std::nullopt, "Usage: twinsweep [FOLDER]\n"},
        {{"/photos", "-h"}, 0, std::nullopt, "Usage: twinsweep [FOLDER]\n"},
        {{"--version"}, 0, std::nullopt, "twinsweep " TWINSWEEP_VERSION "\n"},
        {{"--bogus"}, 2, std::nullopt, "twinsweep: unknown option '--bogus'\nUsage: "},
        {{"/a", "/b"}, 2, std::nullopt, "twinsweep: only one FOLDER can be given\n"},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = ParseCommandLine(QStringList("twinsweep") + c.args);
        const std::string name = c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.exitStatus, c.exitStatus) << name;
        EXPECT_EQ(parsed.folder, c.folder) << name;
        if (*c.outputStart == '\0') EXPECT_TRUE(parsed.output.isEmpty()) << name;
        else EXPECT_TRUE(parsed.output.startsWith(QLatin1String(c.outputStart))) << name << ": " << parsed.output.toStdString();
    }
#ifdef _WIN32
    // A folder given with '/' comes out with the separator the scan uses.
    EXPECT_EQ(ParseCommandLine({"twinsweep", "C:/Pics/2024"}).folder, QString("C:\\Pics\\2024"));
    EXPECT_EQ(ParseCommandLine({"twinsweep", "D:\\Old Pics\\2024"}).folder, QString("D:\\Old Pics\\2024"));
#endif
}

// Logical pixels: a 1920 x 1080 screen at 150% is 1280 x 720, less the panels.
TEST_F(WindowTest, FirstGeometryFitsTheAvailableScreenArea) {
    for (const QRect available : {QRect(0, 0, 1280, 690), QRect(0, 32, 1024, 700), QRect(1920, 0, 800, 560), QRect(0, 0, 3840, 2100)}) {
        auto form = NewForm();
        form->FitToScreen(available);
        const QRect window(form->pos(), form->size());
        EXPECT_TRUE(available.contains(window)) << available.width() << "x" << available.height() << " at "
                                                << available.x() << "," << available.y();
    }
}

TEST_F(WindowTest, LongRowsHaveToolTipsAndScrollSideways) {
    const std::string dir = files / (std::string(120, 'a') + "/" + std::string(120, 'b'));
    WriteFile(dir + "/one", "12345");
    WriteFile(dir + "/two", "12345");
    auto form = NewForm();
    form->show();
    Scan(*form, dir);
    ASSERT_EQ(FileNodes(*form).size(), 2);
    for (const auto& node : FileNodes(*form)) EXPECT_EQ(Tip(node), ToQ(TMainForm::RecordOf(node)->ToString()));
    EXPECT_EQ(Tip(Child(Root(*form), 0)), "2 files of 5 bytes each");
    EXPECT_EQ(Text(Child(Root(*form), 0)), "Duplicate 001");
    QCoreApplication::processEvents();
    EXPECT_GT(form->TreeView1->horizontalScrollBar()->maximum(), 0);
    form->hide();
}

TEST_F(WindowTest, CheckedFilesShowTheirTotalSize) {
    WriteFile(files / "t/a1", std::string(1500, 'a'));
    WriteFile(files / "t/a2", std::string(1500, 'a'));
    WriteFile(files / "t/a3", std::string(1500, 'a'));
    WriteFile(files / "t/b1", "0123456789");
    WriteFile(files / "t/b2", "0123456789");
    auto form = NewForm();
    Scan(*form, files / "t");
    EXPECT_EQ(form->lblSelected->text(), "3 selected");
    EXPECT_EQ(form->lblSelectedSize->text(), "(2 KB)");  // 2 x 1500 + 10 bytes
    EXPECT_FALSE(form->lblSelectedSize->isHidden());
    for (const auto& node : FileNodes(*form)) {
        if (TMainForm::RecordOf(node)->Size == 1500 && TMainForm::StateOf(node) == 0) form->TreeView1Click(node);
    }
    EXPECT_EQ(form->lblSelected->text(), "4 selected");
    EXPECT_EQ(form->lblSelectedSize->text(), "(4 KB)");  // 3 x 1500 + 10 bytes
    form->btnUndo->click();
    EXPECT_EQ(form->lblSelectedSize->text(), "(0 bytes)");
}

namespace {

// The state of every file node, by its path below `base` (with '/').
std::map<std::string, int> MarksByPath(const QList<QModelIndex>& nodes, const std::string& base) {
    std::map<std::string, int> out;
    for (const auto& node : nodes) out[PosixPath(TMainForm::RecordOf(node)->FilePath().substr(base.size() + 1))] = TMainForm::StateOf(node);
    return out;
}

// The node of the file at path ('/' standing for the platform's separator).
QModelIndex NodeOf(const QList<QModelIndex>& nodes, const std::string& posixPath) {
    const std::string path = NativePath(posixPath);
    for (const auto& node : nodes) {
        if (TMainForm::RecordOf(node)->FilePath() == path) return node;
    }
    return {};
}

void Trigger(TMainForm& form, const QModelIndex& row, const char* action) {
    std::unique_ptr<QMenu> menu(form.FileRowMenu(row));
    ASSERT_NE(menu, nullptr);
    auto* a = menu->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action;
    a->trigger();
}

}  // namespace

// The folder-wide and time-wide marks of a file row's context menu, across
// groups, and never leaving a group without a present copy that stays.
TEST_F(WindowTest, ContextMenuMarksAcrossGroupsAndKeepOneCopy) {
    const std::string d = files / "m";
    struct F {
        const char* path;
        const char* content;
        int day;
    };
    const F tree[] = {
        {"keep/a", "A", 3},     {"other/a", "A", 1}, {"other2/a", "A", 2}, {"keepx/a", "A", 4},  // partly in keep/
        {"keep/sub/b", "BB", 2}, {"other/b", "BB", 1},                                          // below keep/
        {"keep/c1", "CCC", 1},  {"keep/c2", "CCC", 2},                                          // wholly in keep/
        {"other/d1", "DDDD", 1}, {"other2/d2", "DDDD", 2},                                      // not in keep/
        {"keep/e", "EEEEE", 1},  {"other/e", "EEEEE", 2},                                       // other/e moved out
    };
    for (const F& f : tree) {
        WriteFile(d + "/" + f.path, f.content);
        SetMTime(d + "/" + f.path, LocalStamp(2024, 1, f.day));
    }
    auto form = NewForm();
    Scan(*form, d);
    auto nodes = FileNodes(*form);
    ASSERT_EQ(nodes.size(), 12);
    const QModelIndex movedOut = NodeOf(nodes, d + "/other/e");
    TMainForm::RecordOf(movedOut)->Moved = true;
    TMainForm::SetState(movedOut, TMainForm::kMovedOut);
    TMainForm::SetState(NodeOf(nodes, d + "/keep/c1"), 1);  // the user's own marks
    TMainForm::SetState(NodeOf(nodes, d + "/keep/c2"), 0);
    TMainForm::SetState(NodeOf(nodes, d + "/keep/e"), 0);
    const QModelIndex row = NodeOf(nodes, d + "/keep/a");
    EXPECT_EQ(TMainForm::FolderOfNode(row), d + NativePath("/keep/"));

    Trigger(*form, row, "actKeepFolder");
    std::map<std::string, int> want = {{"keep/a", 0},  {"other/a", 1},  {"other2/a", 1},  {"keepx/a", 1},
                                       {"keep/sub/b", 0}, {"other/b", 1}, {"keep/c1", 1},  {"keep/c2", 0},
                                       {"other/d1", 0}, {"other2/d2", 1}, {"keep/e", 0},   {"other/e", 6}};
    EXPECT_EQ(MarksByPath(nodes, d), want);
    EXPECT_EQ(form->lblSelected->text(), "6 selected");
    EXPECT_TRUE(form->btnMove->isEnabled());

    Trigger(*form, row, "actCheckFolder");
    auto marks = MarksByPath(nodes, d);
    EXPECT_EQ(marks["keep/a"], 1);
    EXPECT_EQ(marks["other/a"] + marks["other2/a"] + marks["keepx/a"], 2);  // one copy outside stays
    EXPECT_EQ(marks["keep/sub/b"], 1);
    EXPECT_EQ(marks["other/b"], 0);
    EXPECT_EQ(marks["keep/c1"], 1);  // wholly in the folder: marks kept
    EXPECT_EQ(marks["keep/c2"], 0);
    EXPECT_EQ(marks["keep/e"], 0);  // the only present copy
    EXPECT_EQ(marks["other/e"], 6);
    EXPECT_EQ(form->lblSelected->text(), "6 selected");

    // By modification time: in every group one present file stays, the others are checked.
    const struct {
        const char* action;
        std::vector<std::string> stay;
    } byTime[] = {
        {"actKeepOldest", {"other/a", "other/b", "keep/c1", "other/d1", "keep/e"}},
        {"actKeepNewest", {"keepx/a", "keep/sub/b", "keep/c2", "other2/d2", "keep/e"}},
    };
    for (const auto& t : byTime) {
        Trigger(*form, row, t.action);
        std::map<std::string, int> expected;
        for (const F& f : tree) expected[f.path] = 1;
        for (const auto& path : t.stay) expected[path] = 0;
        expected["other/e"] = 6;  // moved out: left alone
        EXPECT_EQ(MarksByPath(nodes, d), expected) << t.action;
        EXPECT_EQ(form->lblSelected->text(), "6 selected") << t.action;
    }
}

TEST_F(WindowTest, ContextMenuOpensAndCopiesThePath) {
    const std::string d = files / "o";
    WriteFile(d + "/a", "same");
    WriteFile(d + "/b\xff", "same");  // not UTF-8: cannot be named to the desktop
    auto form = NewForm();
    Scan(*form, d);
    auto nodes = FileNodes(*form);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(form->FileRowMenu(Child(Root(*form), 0)), nullptr);  // group rows have none
    const QModelIndex a = NodeOf(nodes, d + "/a");
    Trigger(*form, a, "actOpen");
    Trigger(*form, a, "actOpenFolder");
    EXPECT_EQ(seams.opened, QStringList({ToQ(d + NativePath("/a")), ToQ(d)}));
    Trigger(*form, a, "actCopyPath");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ToQ(d + NativePath("/a")));

    Trigger(*form, NodeOf(nodes, d + "/b\xff"), "actOpen");
    EXPECT_EQ(seams.opened.size(), 2);  // never a different file
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Unable to open the file:"));

    TMainForm::RecordOf(a)->Moved = true;
    TMainForm::SetState(a, TMainForm::kMovedOut);
    std::unique_ptr<QMenu> menu(form->FileRowMenu(a));
    EXPECT_FALSE(menu->findChild<QAction*>("actOpen")->isEnabled());
}

TEST_F(WindowTest, ClearListAsksFirst) {
    WriteFile(files / "l/a", "1");
    WriteFile(files / "l/b", "2");
    auto form = NewForm();
    for (const char* name : {"a", "b"}) {
        const WFileItem record(files / (std::string("l/") + name), files / "trash");
        form->AddDeletedEntry(record, record.ToLedgerText());
    }
    form->UpdateRestoreCounter();
    ASSERT_TRUE(form->btnClear->isEnabled());

    seams.replies = {false};
    form->btnClear->click();
    EXPECT_EQ(seams.questions, QStringList("Forget 2 entries? The files stay in the trash folder."));
    EXPECT_EQ(form->listDeleted->count(), 2);
    EXPECT_FALSE(std::filesystem::exists(LedgerFile()));

    seams.replies = {true};
    form->btnClear->click();
    EXPECT_EQ(form->listDeleted->count(), 0);
    EXPECT_EQ(ReadFile(LedgerFile()), "");
}

TEST_F(WindowTest, LongMessagesShowTheirHeadAndKeepTheWholeTextInDetails) {
    QStringList failures;
    for (int i = 1; i <= 50; ++i) failures.append(QString("%1) /pics/%1.jpg").arg(i));
    const QString restore = "Was not able to restore these files:\r\n\r\n" + failures.join("\r\n") +
                            "\r\n\r\nCheck to see if these files exist.";
    const MessageParts parts = SplitLongMessage(restore);
    const QStringList shown = parts.text.split('\n');
    EXPECT_EQ(shown.size(), 20 + 1 + 2);
    EXPECT_EQ(shown[19], "18) /pics/18.jpg");
    EXPECT_EQ(shown[20], "and 32 more");
    EXPECT_EQ(shown.last(), "Check to see if these files exist.");
    EXPECT_EQ(parts.details, restore);

    const QString shortText = "Not moved: the file has changed since the scan.\r\n[[/a]]";
    EXPECT_EQ(SplitLongMessage(shortText).text, shortText);
    EXPECT_EQ(SplitLongMessage(shortText).details, "");

    std::unique_ptr<QMessageBox> box(NewMessageBox(nullptr, restore, QMessageBox::Ok));
    EXPECT_EQ(box->text(), parts.text);
    EXPECT_EQ(box->detailedText(), QString(restore).remove('\r'));
}

TEST_F(WindowTest, AutoSelectRules) {
    auto form = NewForm();
    const struct {
        QStringList texts;
        QList<int> states;
    } groups[] = {
        {{"/Pics/a.jpg", "/Pics/a - Copy.jpg", "/Pics/.thumbs/a.jpg"}, {0, 1, 0}},
        {{"/D/x.BAK", "/D/Copy of x", "/D/x", "/D/y"}, {1, 1, 0, 1}},
        {{"/copy/a", "/copy/b"}, {0, 1}},                     // a folder's name does not make a copy
        {{"/x/a copy", "/y/b copy"}, {0, 1}},                 // every name looks like a copy: the first stays
        {{"/a", "/b", "/c"}, {0, 1, 1}},
    };
    ResultsModel& rows = *form->TreeView1->Results();
    const QModelIndex root = rows.AddRoot("Duplicates", TMainForm::kRoot);
    for (const auto& g : groups) {
        const QModelIndex group = rows.AddGroup("Duplicate", TMainForm::kGroup);
        for (const auto& t : g.texts) rows.AddFile(group, NativeText(t), TMainForm::kMovedOut);
    }
    form->AutoSelect();
    for (int g = 0; g < ChildCount(root); ++g) {
        for (int f = 0; f < ChildCount(Child(root, g)); ++f) {
            EXPECT_EQ(TMainForm::StateOf(Child(Child(root, g), f)), groups[g].states[f]) << g << "/" << f;
        }
    }
    EXPECT_TRUE(TMainForm::IsHiddenPath("C:\\Pics\\.thumbs\\a.jpg", '\\'));
    EXPECT_FALSE(TMainForm::IsHiddenPath("C:\\Pics\\a.jpg", '\\'));
    EXPECT_TRUE(TMainForm::LooksLikeCopy(NativeText("/d/x.BaK.old")));
    EXPECT_FALSE(TMainForm::LooksLikeCopy(NativeText("/d/BACKUP/x")));
    form->ClearTree();
}

TEST_F(WindowTest, GroupNumbersGrowPastThreeDigits) {
    auto form = NewForm();
    form->scanSession = std::make_unique<WFileList>();
    for (int i = 0; i < 1001; ++i) {
        auto* group = new GFileItemList();
        for (int k = 0; k < 2; ++k) {
            auto* rec = new WFileItem();
            rec->SetFilePath("/f" + std::to_string(i) + "_" + std::to_string(k));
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
    const QModelIndex root = Root(*form);
    ASSERT_EQ(ChildCount(root), 1001);
    EXPECT_EQ(Text(Child(root, 998)), "Duplicate 999");
    EXPECT_EQ(Text(Child(root, 999)), "Duplicate 1000");
    EXPECT_EQ(Text(Child(root, 1000)), "Duplicate 1001");
}

TEST_F(WindowTest, ScanWithoutDuplicatesAndRescan) {
    WriteFile(files / "u/a", "1");
    WriteFile(files / "u/b", "2");
    auto form = NewForm();
    Scan(*form, files / "u");
    ASSERT_EQ(form->TreeView1->Results()->rowCount(), 1);
    EXPECT_EQ(ChildCount(Root(*form)), 0);
    EXPECT_TRUE(form->lblSelected->isHidden());
    EXPECT_EQ(form->lblSelected->text(), "0 selected");
    // Nothing checked: nothing to delete.
    EXPECT_FALSE(form->btnMove->isEnabled());
    EXPECT_TRUE(form->memoFiles->toPlainText().startsWith("Found 2 files with 0 duplicate(s) - "));

    WriteFile(files / "u/c", "2");
    form->btnScan->click();
    EXPECT_EQ(form->TreeView1->Results()->rowCount(), 0);  // the previous result is gone at once
    EXPECT_FALSE(form->btnScan->isEnabled());
    EXPECT_TRUE(form->btnStop->isEnabled());
    EXPECT_FALSE(form->txtInputFolder->isEnabled());
    WaitUntilFinished(*form);
    EXPECT_EQ(ChildCount(Root(*form)), 1);
}

// Stop pressed while the worker hashes its third file: that file is left out,
// the counts of the two decided before it are reported and the tree shows them.
TEST_F(WindowTest, StopEndsTheScanWithTheGroupsFoundSoFar) {
    for (int i = 0; i < 20; ++i) WriteFile(files / ("s/f" + std::to_string(i)), "same");
    HookedSync hooks;
    HookedForm form(&seams, hooks);
    int hashed = 0;  // these two are touched on the worker's thread only
    std::string lastStatus;
    bool stopDisabled = false;
    hooks.hook = [&](FLThread& worker) {
        if (worker.StatusText == lastStatus) return;  // a progress value
        lastStatus = worker.StatusText;
        if (lastStatus.ends_with(kHashSuffix) && ++hashed == 3) {
            hooks.Synchronize([&] {
                form.btnStop->click();
                stopDisabled = !form.btnStop->isEnabled();  // a second click is not possible
            });
        }
    };
    form.txtInputFolder->setText(ToQ(files / "s"));
    form.btnScan->click();
    WaitUntilFinished(form);
    EXPECT_TRUE(stopDisabled);
    const QString memo = form.memoFiles->toPlainText();
    EXPECT_TRUE(memo.startsWith("Found 2 files with 1 duplicate(s) - ")) << memo.toStdString();
    EXPECT_TRUE(memo.endsWith(" seconds"));
    ASSERT_EQ(ChildCount(Root(form)), 1);
    EXPECT_EQ(FileNodes(form).size(), 2);
    EXPECT_EQ(form.btnScan->text(), "Rescan");
    EXPECT_TRUE(form.btnScan->isEnabled());
    EXPECT_TRUE(form.txtInputFolder->isEnabled());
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

    // Destroying the window while its worker runs waits until the worker has
    // finished and released itself (its finish event needs this thread, so it
    // cannot have been released before).
    HookedSync hooks;
    auto second = std::make_unique<HookedForm>(&seams, hooks);
    second->txtInputFolder->setText(ToQ(files / "c"));
    second->btnScan->click();
    ASSERT_TRUE(second->ScanRunning());
    EXPECT_FALSE(hooks.workerReleased);
    second.reset();
    EXPECT_TRUE(hooks.workerReleased);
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

// A rescan replaces the previous session: the tree shows the new results and
// points into the new session only (the old one is freed; the sanitizer build
// reports it if not), and the stopwatch exists only while a scan runs.
TEST_F(WindowTest, ScanSessionAndStopwatchAreReleasedOnRescan) {
    WriteFile(files / "r/a", "1");
    WriteFile(files / "r/b", "1");
    auto form = NewForm();
    Scan(*form, files / "r");
    EXPECT_EQ(form->scanStopwatch, nullptr);
    EXPECT_EQ(form->scanWorker, nullptr);
    ASSERT_EQ(FileNodes(*form).size(), 2);
    EXPECT_TRUE(TreePointsIntoSession(*form, FileNodes(*form)));

    WriteFile(files / "r/c", "1");
    form->btnScan->click();
    EXPECT_NE(form->scanStopwatch, nullptr);
    WaitUntilFinished(*form);
    EXPECT_EQ(form->scanStopwatch, nullptr);
    ASSERT_EQ(FileNodes(*form).size(), 3);
    EXPECT_TRUE(TreePointsIntoSession(*form, FileNodes(*form)));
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

// Two different files with one SHA-1 and a copy of each: the map files both
// groups under one digest, and the tree shows them as two groups of two.
TEST_F(WindowTest, GroupsUnderOneDigestAreShownApart) {
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf");
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf");
    WriteFile(files / "pdf/a.pdf", good);
    WriteFile(files / "pdf/a copy.pdf", good);
    WriteFile(files / "pdf/b.pdf", bad);
    WriteFile(files / "pdf/b copy.pdf", bad);
    auto form = NewForm();
    Scan(*form, files / "pdf");
    const QModelIndex root = Root(*form);
    ASSERT_EQ(ChildCount(root), 2);
    for (int g = 0; g < 2; ++g) {
        ASSERT_EQ(ChildCount(Child(root, g)), 2);
        EXPECT_EQ(ReadFile(TMainForm::RecordOf(Child(Child(root, g), 0))->FilePath()),
                  ReadFile(TMainForm::RecordOf(Child(Child(root, g), 1))->FilePath()));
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

// The tree of a scan is filled in slices (here one group each) while the window
// goes on answering; the scan counts as running until the last slice, and the
// finished tree shows the map's groups and files in the map's order, each row
// with its text, tip, state image and record, everything expanded, marked by
// the auto-select rules.  Closing the window halfway through a fill is safe.
TEST_F(WindowTest, TreeIsFilledInSlicesWithTheTextsStatesAndOrderOfTheMap) {
    const struct {
        const char* path;
        const char* content;
    } tree[] = {
        {"g/a.jpg", "pic"}, {"g/a - Copy.jpg", "pic"}, {"g/.a.jpg", "pic"},
        {"g/x.BAK", "doc"}, {"g/Copy of x", "doc"}, {"g/x", "doc"}, {"g/y", "doc"},
        {"g/one", "single"}, {"g/m1", "more"}, {"g/m2", "more"},
    };
    // A group lists its files by time: one second apart, in the order above
    // (a fixed time of day, so that the times' texts sort as the times do).
    const std::int64_t base = LocalStamp(2021, 3, 15, 10, 20, 0);
    int second = 0;
    for (const auto& f : tree) {
        WriteFile(files / f.path, f.content);
        SetMTime(files / f.path, base + ++second);
    }
    auto form = NewForm();
    form->fillSliceMs = 0;
    form->show();
    int filledWhileRunning = -1;
    QObject::connect(form.get(), &TMainForm::ScanEnded, form.get(), [&] { filledWhileRunning = 0; });
    bool readyRunning = true;
    QObject::connect(form.get(), &TMainForm::TreeReady, form.get(), [&] { readyRunning = form->ScanRunning(); });
    // Between slices the window handles events (here a timer's) with a part of the tree shown.
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (filledWhileRunning >= 0 && form->ScanRunning() && form->TreeView1->Results()->rowCount() == 1) {
            filledWhileRunning = std::max(filledWhileRunning, ChildCount(Root(*form)));
            EXPECT_FALSE(form->btnScan->isEnabled());
            EXPECT_FALSE(form->btnUndo->isEnabled());
            // The groups shown so far are shown unfolded.
            const QModelIndex root = Root(*form);
            EXPECT_TRUE(form->TreeView1->isExpanded(root));
            for (int g = 0; g < ChildCount(root); ++g) {
                const QModelIndex group = Child(root, g);
                if (form->TreeView1->visualRect(group).isValid()) {
                    EXPECT_TRUE(form->TreeView1->isExpanded(group));
                }
            }
        }
    });
    look.start();
    form->txtInputFolder->setText(ToQ(files / "g"));
    form->btnScan->click();
    ASSERT_TRUE(WaitUntilFinished(*form));
    look.stop();
    FLThread::WaitForReleasedWorkers();
    EXPECT_GE(filledWhileRunning, 1);
    EXPECT_FALSE(readyRunning);

    // What the tree must show, straight from the map.
    QStringList texts{"Duplicates"};
    QList<WFileItem*> records;
    QStringList tips;
    int number = 0;
    for (auto g = form->scanSession->FileMap.GetEnumerator(); g.MoveNext();) {
        if (g.Current()->Count < 2) continue;
        texts.append(QStringLiteral("Duplicate %1").arg(++number, 3, 10, QChar('0')));
        for (auto f = g.Current()->GetEnumerator(); f.MoveNext();) {
            texts.append(ToQ(f.Current()->ToString()));
            records.append(f.Current());
        }
        tips.append(QStringLiteral("%1 files of %2 bytes each").arg(g.Current()->Count).arg(records.last()->Size));
    }
    ASSERT_EQ(number, 3);
    EXPECT_EQ(TreeTexts(*form), texts);
    const auto nodes = FileNodes(*form);
    ASSERT_EQ(nodes.size(), records.size());
    const auto image = [](int state) {
        return QIcon(QStringLiteral(":/images/state%1.png").arg(state)).pixmap(16, 16).toImage();
    };
    std::map<std::string, int> states;
    for (int i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(TMainForm::RecordOf(nodes[i]), records[i]);
        EXPECT_EQ(Text(nodes[i]), ToQ(records[i]->FileName()));
        EXPECT_EQ(Icon(nodes[i]).pixmap(16, 16).toImage(), image(TMainForm::StateOf(nodes[i])));
        EXPECT_EQ(ChildCount(nodes[i]), 0);
        states[PosixPath(records[i]->FilePath().substr(files.path().size() + 1))] = TMainForm::StateOf(nodes[i]);
    }
    const std::map<std::string, int> expected{
        {"g/a.jpg", 0}, {"g/a - Copy.jpg", 1}, {"g/.a.jpg", 0}, {"g/x.BAK", 1},
        {"g/Copy of x", 1}, {"g/x", 0}, {"g/y", 1}, {"g/m1", 0}, {"g/m2", 1},
    };
    EXPECT_EQ(states, expected);
    const QModelIndex root = Root(*form);
    EXPECT_EQ(TMainForm::StateOf(root), TMainForm::kRoot);
    EXPECT_EQ(Icon(root).pixmap(16, 16).toImage(), image(TMainForm::kRoot));
    EXPECT_TRUE(form->TreeView1->isExpanded(root));
    for (int g = 0; g < ChildCount(root); ++g) {
        EXPECT_EQ(TMainForm::StateOf(Child(root, g)), TMainForm::kGroup);
        EXPECT_EQ(Icon(Child(root, g)).pixmap(16, 16).toImage(), image(TMainForm::kGroup));
        EXPECT_EQ(Tip(Child(root, g)), tips.value(g));
        EXPECT_TRUE(form->TreeView1->isExpanded(Child(root, g)));
    }

    // The root folds and unfolds again by its fold mark, the keyboard and a
    // double click, and its groups stay unfolded; a folded group stays folded.
    const QModelIndex lastFile = Child(Child(root, 2), 1);
    EXPECT_TRUE(form->TreeView1->visualRect(lastFile).isValid());  // laid out with the rest
    const auto unfoldedAgain = [&](auto&& unfold) {
        form->TreeView1->collapse(root);
        if (form->TreeView1->isExpanded(root) || form->TreeView1->visualRect(lastFile).isValid()) return false;
        unfold();
        return form->TreeView1->isExpanded(root) && form->TreeView1->visualRect(lastFile).isValid();
    };
    QWidget* viewport = form->TreeView1->viewport();
    EXPECT_TRUE(unfoldedAgain([&] {
        const QRect text = form->TreeView1->visualRect(root);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(text.left() - form->TreeView1->indentation() / 2, text.center().y()));
    }));
    EXPECT_TRUE(unfoldedAgain([&] { QTest::mouseDClick(viewport, Qt::LeftButton, {}, form->TreeView1->visualRect(root).center()); }));
    form->TreeView1->collapse(Child(root, 0));
    form->TreeView1->setCurrentIndex(root);
    EXPECT_TRUE(unfoldedAgain([&] { QTest::keyClick(form->TreeView1, Qt::Key_Right); }));
    EXPECT_FALSE(form->TreeView1->isExpanded(Child(root, 0)));
    EXPECT_TRUE(unfoldedAgain([&] { QTest::keyClick(form->TreeView1, Qt::Key_Asterisk); }));
    EXPECT_TRUE(form->TreeView1->isExpanded(Child(root, 0)));
    for (int g = 1; g < ChildCount(root); ++g) EXPECT_TRUE(form->TreeView1->isExpanded(Child(root, g)));
    EXPECT_EQ(form->lblSelected->text(), "5 selected");
    EXPECT_TRUE(form->btnMove->isEnabled());

    // Undo and redo over the whole tree, and a toggle, keep rows and count in step.
    form->btnUndo->click();
    for (const auto& node : nodes) EXPECT_EQ(TMainForm::StateOf(node), TMainForm::kUnchecked);
    form->btnUndo->click();
    EXPECT_EQ(form->lblSelected->text(), "5 selected");
    form->TreeView1Click(nodes[0]);
    EXPECT_EQ(TMainForm::StateOf(nodes[0]), 1 - states[PosixPath(records[0]->FilePath().substr(files.path().size() + 1))]);

    // The one-go fill of the same map gives the same tree.
    const QStringList sliced = TreeTexts(*form);
    form->ClearTree();
    form->FillTree();
    EXPECT_EQ(TreeTexts(*form), sliced);
    for (const auto& node : FileNodes(*form)) EXPECT_EQ(TMainForm::StateOf(node), TMainForm::kUnchecked);

    // A window closed while its tree is being filled: once its first group is shown.
    auto other = NewForm();
    other->fillSliceMs = 0;
    other->txtInputFolder->setText(ToQ(files / "g"));
    bool closedHalfway = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!other) return;
        const QModelIndex top = Root(*other);
        if (other->ScanRunning() && top.isValid() && ChildCount(top) > 0) {
            closedHalfway = ChildCount(top) < 3;
            other.reset();
        } else if (!other->ScanRunning()) {
            other.reset();
        }
    });
    other->btnScan->click();
    watch.start();
    while (other) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    FLThread::WaitForReleasedWorkers();
    EXPECT_TRUE(closedHalfway);
    form->hide();
}
