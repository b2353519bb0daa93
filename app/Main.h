// TMainForm: the one window.  Finder page (scan, results tree, Delete
// Checked), Restore page (the moved files and the actions on them) and
// Settings page (trash folder).
//
// Everything here runs on the GUI thread.  During a scan the worker owns
// scanSession; the window touches it again only from ScanFinished on.  The
// results tree points into scanSession's map and is cleared before the
// session is released.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QListWidgetItem>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ResultsTree.h"
#include "app/Seams.h"
#include "core/FileItem.h"
#include "core/FileList.h"
#include "core/Ledger.h"
#include "core/ScanOptions.h"
#include "core/Selection.h"
#include "core/Timer.h"

class GStringList;
class QAction;
class QCheckBox;
class QToolButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class QHBoxLayout;
class RulesDialog;
class QSettings;
class GStringList;

// One group of the results tree as the selection rules see it: its files in
// the group's order and their marks.  Load reads the model, Store writes back
// the marks that changed and counts them.
struct ReviewGroup {
    int group = -1;
    std::vector<std::string> texts;  // of rows made from text
    std::vector<selection::Candidate> files;
    std::vector<std::uint8_t> marks;
    void Load(const ResultsModel& model, int g);
    int Store(ResultsModel& model) const;
};

// A Restore-list entry; it owns the WStringObject that holds its ledger value.
class DeletedEntry : public QListWidgetItem {
public:
    DeletedEntry(const QString& text, std::unique_ptr<WStringObject> value);
    WStringObject* Value() const { return value_.get(); }

private:
    std::unique_ptr<WStringObject> value_;
};

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // State images of the results tree.
    enum StateImage { kUnchecked = 0, kChecked = 1, kGroup = 4, kRoot = 5, kMovedOut = 6 };

    // seams: message boxes and the folder dialog (null: the real ones).
    explicit TMainForm(UiSeams* seams = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Controls, named as their objectName.
    QTabWidget* pageControl;
    QWidget* tabMain;
    QWidget* tabTrash;
    QWidget* tabSettings;
    QGroupBox* grpInput;
    QLineEdit* txtInputFolder;
    QPlainTextEdit* memoFiles;
    QPushButton* btnScan;
    QPushButton* btnStop;
    QProgressBar* ProgressBar1;
    ResultsTree* TreeView1;
    QGroupBox* grpFound;
    QLabel* lblSelected;
    QPushButton* btnUndo;
    QCheckBox* chkScanSubDir;
    QPushButton* btnMove;
    QGroupBox* grpDeleted;
    QLabel* lblDelSelected;
    QListWidget* listDeleted;
    QGroupBox* grpTrashCommand;
    QPushButton* btnRestore;
    QPushButton* btnSelectAllDeleted;
    QPushButton* btnClear;
    QPushButton* btnDeletePermanently;
    QGroupBox* grpTrashLocation;
    QLineEdit* txtOutputFolder;
    QPushButton* btnUseRecycleBin;
    QPushButton* btnUseDefaultTrash;
    // Settings page: keep digests between scans, and empty what was kept.
    QCheckBox* chkDigestCache;
    QPushButton* btnEmptyCache;
    QTimer* Timer1;
    // Finder page, beside the input folder: more folders to scan, each checked
    // when it is a reference folder (compared, never checked or moved).
    QListWidget* lstFolders;
    QPushButton* btnAddFolder;
    QPushButton* btnRemoveFolder;
    // Settings page: what a scan leaves out.
    QPlainTextEdit* txtExclusions;
    QLineEdit* txtMinSize;
    QLineEdit* txtMaxSize;
    QCheckBox* chkIncludeHidden;
    // Shown on the Restore page while Delete Checked runs: done of total, and its stop button.
    QProgressBar* deleteProgress = nullptr;
    QPushButton* btnStopMove = nullptr;
    // What the last Delete Checked or Restore Selected did, in one line (Restore page).
    QLabel* lblTrashStatus = nullptr;
    // Beside lblSelected: the total size of the checked files.
    QLabel* lblSelectedSize;
    // Above the results: the filter, its size and count limits, and how many groups it shows.
    QLineEdit* txtFilter = nullptr;
    QLineEdit* txtFilterMinSize = nullptr;
    QLineEdit* txtFilterMinFiles = nullptr;
    QLabel* lblFilterCount = nullptr;
    // Above listDeleted: shows only the entries holding its text.
    QLineEdit* txtRestoreFilter = nullptr;
    void FilterRestoreList(const QString& text);
    // Space on several selected Restore entries: checks them all (unchecks them
    // all when all were checked); false when fewer than two are selected.
    bool ToggleSelectedEntries();
    // One line on what the last review action did.
    QLabel* lblReview = nullptr;
    // The details pane beside the results, shown while chkDetails is checked.
    QCheckBox* chkDetails = nullptr;
    QWidget* paneDetails = nullptr;
    QLabel* lblDetails = nullptr;
    QLabel* lblPreviewState = nullptr;
    QLabel* imgPreview = nullptr;
    QPlainTextEdit* txtPreview = nullptr;
    // Finder page: the results as file groups or as folders, one tab each.
    QTabWidget* tabsResults = nullptr;
    QWidget* tabFolders = nullptr;
    // The Folders tab: identical and contained folders of the last scan, what
    // it says about them, and the button that checks the selected folder's files.
    QTreeWidget* treeFolders = nullptr;
    QLabel* lblFolders = nullptr;
    QPushButton* btnCheckFolder = nullptr;
    // Fills the Folders tab from the last scan when it is stale (the relations
    // are worked out here, on first showing after a scan).
    void ShowFolderRelations();
    // Checks the files of folder that may go (never the last present copy of a
    // file, never a reference file), refreshes the count and says what it did.
    // Returns how many it checked.
    int CheckFolderFiles(const std::string& folder);
    // Select-all toggle of listDeleted: 0 = next press checks all.
    int listDeletedTag = 0;

    // The scan in progress or last finished.
    std::unique_ptr<WFileList> scanSession;
    FLThread* scanWorker = nullptr;  // not owned: releases itself after ScanFinished
    std::unique_ptr<WTimer> scanStopwatch;

    // Settings
    static QString DataFolder();
    QString SettingsPath();
    void LoadSettings();
    void SaveSettings();
    void UpdateScanButton();

    // Scan control
    void EnableScanControls(bool enabled);
    void ResetScan();
    // The worker's status, progress and activity line: stored from any thread,
    // shown at screen rate.  The memo shows the status, and the activity below it.
    void ShowStatus(const std::string& text);
    void ShowProgress(int value);
    void ShowActivity(const std::string& text);
    // Shows the latest stored status and progress now.
    void FlushScanDisplay();
    void ScanFinished();
    // True from Scan until the tree of its results is filled.
    bool ScanRunning() const { return scanWorker != nullptr || filling_; }
    // The longest a slice of the tree's fill may take before the window answers
    // again; 0 makes every group a slice of its own.
    int fillSliceMs = 20;

    // Scan setup: the options the controls give (the input folder first, then
    // the list); false, with the reason in problem, when one cannot be used.
    bool ReadScanOptions(ScanOptions& options, QString& problem) const;
    // Adds a folder to lstFolders unless it is listed already; false then.
    bool AddListedFolder(const QString& path, FolderRole role);

    // Results tree
    void FillTree();
    void AutoSelect();
    // Marks the files of group `group` (its number in the tree) as proposed.
    void AutoSelectGroup(int group);
    static bool LooksLikeCopy(const QString& text);
    static bool IsHiddenPath(const QString& text, QChar sep = QChar(platform::kNativeSeparator));
    void UpdateSelectedCount();
    void ClearSelections();
    void ClearTree();
    static int StateOf(const QModelIndex& item);
    static void SetState(const QModelIndex& item, int state);
    static WFileItem* RecordOf(const QModelIndex& item);
    // Toggles a file node (level 2); other nodes are left alone.
    void ToggleFileNode(const QModelIndex& item);
    // The column is as wide as the longest row (at least the view), so long
    // rows scroll sideways instead of being cut.
    void FitTreeColumn();

    // Review tools of a file row's context menu.  The marks never leave a group
    // without a present (not moved) file that stays unchecked, and the count and
    // Delete Checked are refreshed at once.
    // The menu for a file row; null for other rows.  The caller owns it.
    QMenu* FileRowMenu(const QModelIndex& item);
    void OpenFile(const QModelIndex& item);
    void OpenContainingFolder(const QModelIndex& item);
    void CopyPath(const QModelIndex& item);
    // In every group the oldest (newest) present file stays, the others are checked.
    void KeepOldestInEveryGroup();
    void KeepNewestInEveryGroup();
    // folder: a path ending in a separator; "in the folder" includes its sub-folders.
    // Files in the folder stay and the other files of their groups are checked;
    // a group wholly in the folder keeps its marks.
    void KeepEveryFileInFolder(const std::string& folder);
    // Files in the folder are checked; when no other file of the group stays,
    // the first one outside the folder is unchecked; a group wholly in the folder
    // keeps its marks.
    void CheckEveryFileInFolder(const std::string& folder);
    // The folder of a file node's record with its trailing separator; empty when none.
    static std::string FolderOfNode(const QModelIndex& item);

    // The selection rules on the groups (all of them, or those listed); the
    // marks are set in bulk.  Returns how many groups changed.
    int ApplyToGroups(const std::function<void(ReviewGroup&)>& rule, const std::vector<int>* groups = nullptr);
    // The folder of a file node and the folders above it up to the scanned folder.
    std::vector<std::string> FoldersOfNode(const QModelIndex& item) const;
    // Checked present files of the row's group stay and the others are checked.
    void InvertGroup(const QModelIndex& item);
    // The dialog of ordered rules; applies them when the user confirms.
    void ChooseWhichCopyStays();
    RulesDialog* ChooseRulesDialog() const { return rulesDialog_; }
    // The ordered rules on every group or on the selected ones.
    int ApplyRuleList(const std::vector<selection::Rule>& rules, bool selectedOnly);
    // Files and bytes the rules would leave checked in the groups they apply to, and those groups.
    struct RulesOutcome {
        int groups = 0;
        int files = 0;
        std::int64_t bytes = 0;
    };
    RulesOutcome PreviewRules(const std::vector<selection::Rule>& rules, bool selectedOnly);
    // The groups of the selected rows.
    std::vector<int> SelectedGroups() const;
    // Rules made the proposal after every scan; empty: the usual proposal.
    std::vector<selection::Rule> proposalRules_;
    // The filter box's text and limits applied to the tree at once.
    void ApplyFilter();
    // The same applied a slice of the event loop at a time (as keys are typed).
    void StartFilter();
    // Checked files in groups the filter hides.
    int HiddenCheckedCount() const;
    // For Delete Checked's question: how many of the checked files the filter hides (empty when none).
    QString HiddenCheckedNote() const;
    // The current row moves to the first file of the next (previous) shown group.
    void GoToGroup(int step);
    void ShowReviewStatus(const QString& text);
    // The details pane for a row (a file row's details and preview; a hint otherwise).
    void ShowDetails(const QModelIndex& item);
    // A preview of a file: a scaled picture, the first lines of a text, or its type.  Any thread.
    struct PreviewResult {
        QImage image;
        QString text;
        QString type;
    };
    static PreviewResult MakePreview(const QString& path);
    // Review settings: a key this part of the window keeps (true when taken),
    // and its keys added to a list about to be saved.
    bool LoadReviewSetting(const std::string& key, const std::string& value);
    void SaveReviewSettings(GStringList& list) const;
    // Writes the review settings into the settings file, leaving its other keys.
    void StoreReviewSettings();

    // Fits the first position and size into the available area of a screen
    // (logical pixels, so any scale factor), leaving room for the frame: the
    // saved place when there is one (savedPlace_), else the first place.
    void FitToScreen(const QRect& available);

    // Ledger and Restore page
    QString LedgerPath();
    void LoadLedger();
    void PurgeMissingEntries();
    void SaveLedger();
    void UpdateRestoreCounter();
    void ResetRestoreChecks();
    // A Restore-list entry for a value the ledger does not hold yet (it is not
    // written); its text comes from the value, which record was written from.
    void AddDeletedEntry(const WFileItem& record, const std::string& ledgerValue);
    DeletedEntry* EntryAt(int row) const;
    // The ledger's entry of a Restore-list row; null when it holds none.
    const LedgerEntry* LedgerEntryAt(int row) const;
    // True when the ledger can be used (it is read now if it could not be
    // before); otherwise says why, followed by refusal, and returns false.
    bool LedgerReady(const QString& refusal);

    // Delete and restore
    bool DeleteCheckedNode(const QModelIndex& node);
    // Beside Delete Checked, in the menu of btnMoreActions (enabled with it):
    // the checked files replaced by hard links to the copies that stay, or
    // sharing their disk blocks.
    QToolButton* btnMoreActions = nullptr;
    QAction* actLink = nullptr;
    QAction* actShare = nullptr;
    void btnLinkClick();
    void btnShareClick();
    enum class FileAction { Move, Link, Share };
    // Acts on one checked file node (core/FileActions) and shows its outcome;
    // true when the file was acted on.
    bool ActOnCheckedNode(const QModelIndex& node, FileAction action);
    // The other files of node's group that stay (unchecked, or reference files).
    std::vector<const WFileItem*> StayingCopies(const QModelIndex& node) const;
    bool MarkRestoredInTree(const WFileItem& record);
    bool Busy() const { return deleting_; }

    // Results files, from the Results menu of the results area: Export Results...
    // (CSV or JSON by the name's extension), Save Results (JSON) and Open Results.
    QToolButton* btnResultsMenu = nullptr;
    QAction* actExportResults = nullptr;
    QAction* actSaveResults = nullptr;
    QAction* actOpenResults = nullptr;
    void BuildResultsMenu(QHBoxLayout* row);
    void ExportResultsClick();
    void SaveResultsClick();
    void OpenResultsClick();
    // Replaces the results with those of a results file, marks included; never
    // during a scan or Delete Checked.  False (said) when nothing was opened.
    bool OpenResultsFile(const QString& path);

signals:
    // The worker's finish event has arrived (the scan itself is over).
    void ScanEnded();
    // The results tree is filled and auto-selected, and the count is shown.
    void TreeReady();

public slots:
    void txtInputFolderClick();
    void txtInputFolderChange(const QString& text);
    // An input folder typed or chosen by the user: saved at once when it names a folder.
    void txtInputFolderEdited(const QString& text);
    void btnScanClick();
    void btnStopClick();
    void Timer1Timer();
    void chkScanSubDirChange() {}
    void TreeView1Click(const QModelIndex& item);
    void TreeView1KeyPress(QChar key);
    void btnUndoClick();
    void btnMoveClick();
    void btnRestoreClick();
    void btnSelectAllDeletedClick();
    void btnClearClick();
    // Delete Permanently: removes the checked entries' moved files for good (after asking).
    void btnDeletePermanentlyClick();
    // Clear List: asks first, then btnClearClick.
    void ConfirmClearList();
    // Enter in the input field: presses Scan when it is enabled.
    void txtInputFolderReturn();
    void listDeletedClickCheck();
    void txtOutputFolderClick();
    void txtOutputFolderChange(const QString& text);
    void btnUseRecycleBinClick();
    void btnUseDefaultTrashClick();
    void btnEmptyCacheClick();
    void btnMainClick();
    void btnGoMainClick();
    void btnTrashClick();
    void btnSettingsClick();
    void btnOutputClick();
    void btnStopMoveClick();
    void btnAddFolderClick();
    void btnRemoveFolderClick();

protected:
    // A new suspended worker reporting through sync.
    virtual FLThread* CreateWorker(SyncTarget& sync) { return new FLThread(true, sync); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    // The pages, each with its own handlers connected.
    void BuildFinderPage();
    void BuildInputGroup(QVBoxLayout* pageLayout);
    void BuildResultsArea(QVBoxLayout* pageLayout);
    void BuildRestorePage();
    void BuildSettingsPage();
    void BuildDeleteProgress();
    void BuildFolderList(QHBoxLayout* row);
    void BuildScanOptionsGroup(QVBoxLayout* settingsLayout);
    // The settings of the scan setup, under keys of their own; written only
    // when they differ from the defaults.
    void LoadScanSettings(const GStringList& list);
    void SaveScanSettings(GStringList& list) const;
    // Writes the input folder's text into the settings file, the other
    // settings as they are there.
    void SaveInputFolder();
    // Folders dropped from a file manager onto lstFolders.
    bool FolderListEvent(QObject* watched, QEvent* event);
    // Lists the entries the ledger read when it was last opened.
    void AddLedgerEntries();
    void AddListEntry(int id);
    // The checked file nodes that an action on files takes, and their bytes.
    QList<QModelIndex> CheckedFileNodes(std::int64_t& bytes) const;
    struct Counts {
        int done = 0;   // files looked at
        int acted = 0;  // files moved, linked or sharing
        std::int64_t bytes = 0;
    };
    // Replace Checked with Links and Share Blocks: asks question (%1 files,
    // %2 bytes), runs the action and says summary (%1 of %2 files, %3 bytes)
    // or nothing; refusal follows a ledger that cannot be used.
    void RunPathKeepingAction(FileAction action, const QString& refusal, const QString& question, const QString& nothing,
                              const QString& summary);
    // Runs an action over the checked file nodes with progress and Stop.
    Counts RunCheckedAction(const QList<QModelIndex>& checked, FileAction action);
    // Says what the run did and rewrites the ledger.
    void FinishCheckedAction(QString summary, const Counts& counts, qsizetype checked);
    // A file system that cannot do the run's action was said once already.
    bool notSupportedSaid_ = false;
    // Removes a Restore-list entry; its ledger line goes at the next SaveLedger.
    void RemoveEntry(int row);
    // Shows the Restore list's counts without counting the check marks again.
    void ShowRestoreCount();
    // Shows what an action on files did, on the Restore page and in the memo.
    void ShowActionSummary(const QString& text);
    void ShowMessage(const QString& text);
    void ShowSelectedSize(std::int64_t bytes);
    void ShowFileRowMenu(const QPoint& pos);
    void KeepByTime(bool oldest);
    // Refreshes the count and says what a mark action did.
    void FinishMarkAction(const QString& what, int changedGroups);
    void ShowFilterCount();
    RulesDialog* rulesDialog_ = nullptr;
    QWidget* BuildDetailsPane(QWidget* parent);
    // The results' tabs: the file groups (results) and the Folders tab.
    QWidget* BuildResultsTabs(QWidget* results);
    // The Folders tab lists what the last scan's groups say about folders;
    // stale from each scan's start until it is next shown.
    bool foldersStale_ = true;
    // The last scan was stopped before its end: its folders are not complete.
    bool scanStopped_ = false;
    quint64 previewGeneration_ = 0;
    std::string savedRules_;  // the dialog's last rules, as saved
    bool rulesAsProposal_ = false;
    // The user moved, resized or hid a column (FitTreeColumn's widths are not a choice).
    bool columnsChosen_ = false;
    // The window's place from the settings (invalid: none), and the place it
    // was first given, which is not saved.
    QRect savedPlace_;
    bool savedMaximized_ = false;
    QRect firstPlace_;
    bool fittingColumns_ = false;
    // The results' columns in the order shown, with their widths and hidden
    // state, as a settings text, and back.
    std::string ColumnsText() const;
    void ApplyColumnsText(const std::string& text);
    QTimer* filterTimer_ = nullptr;
    std::optional<QString> SelectFolder(const QString& title, const QString& preset);
    void SetFieldColour(QLineEdit* field, bool good);
    // Stops a running worker and waits until its finish event has been handled.
    void StopAndWaitForWorker();
    // Asks the running worker to stop and shows that the window waits for it.
    void RequestStop();
    void ShowMemo();
    bool IsRecycleBinSetting() const;
    // The results tree's fill: BeginFill adds the root, unfolded, and starts a
    // walk over the map; each FillSlice adds groups (auto-selected when asked)
    // for about msBudget milliseconds, at least one, and says whether any are
    // left; ShowFilled lays out the groups added since it last did (false when
    // it did not: none were added, or, unless all, the rows have not yet
    // doubled since); EndFill shows the rest and fits the column.
    void BeginFill();
    bool FillSlice(int msBudget, bool autoSelect);
    bool ShowFilled(bool all);
    void EndFill();
    // The next slice of a fill started by ScanFinished, and the end of the scan after the last.
    void ContinueFill();

    UiSeams defaultSeams_;
    UiSeams* seams_;
    GuiSync sync_;
    bool deleting_ = false;
    bool stopDelete_ = false;  // ends Delete Checked after the current file
    int restoreChecked_ = 0;   // checked Restore entries at the last count
    std::unique_ptr<Ledger> ledger_;
    bool closeRequested_ = false;
    // Latest values from the worker, taken by FlushScanDisplay.
    std::mutex displayMutex_;
    std::optional<std::string> pendingStatus_;
    std::optional<int> pendingProgress_;
    std::optional<std::string> pendingActivity_;
    // What the memo shows during a scan: the status line and the activity line.
    QString statusLine_;
    QString activityLine_;
    bool stopping_ = false;
    QTimer* displayTimer_ = nullptr;
    // The fill in progress: the walk over the session's map (from BeginFill
    // until EndFill), at the last group it added, and whether it goes on.
    bool filling_ = false;
    QTimer* fillTimer_ = nullptr;
    std::optional<GFileMap::Enumerator> fillWalk_;
    bool fillLeft_ = false;
    int fillShown_ = 0;  // groups the view has laid out
    // The preview's worker; the last member, so that it has finished before the rest goes.
    std::unique_ptr<QThreadPool> previewPool_;
};

// Converts between the engine's byte-string paths and displayed text.
QString ToQ(std::string_view s);
std::string FromQ(const QString& s);
