// TMainForm: the one window.  Finder page (scan, results tree, Delete
// Checked), Restore page (the moved files and the actions on them) and
// Settings page (trash folder).
//
// Everything here runs on the GUI thread.  During a scan the worker owns
// scanSession; the window touches it again only from ScanFinished on.  The
// results tree points into scanSession's map and is cleared before the
// session is released.
#pragma once

#include <QListWidgetItem>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>

#include "app/Seams.h"
#include "core/FileItem.h"
#include "core/FileList.h"
#include "core/Timer.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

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
    QTreeWidget* TreeView1;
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
    QGroupBox* grpTrashLocation;
    QLineEdit* txtOutputFolder;
    QPushButton* btnUseRecycleBin;
    QPushButton* btnUseDefaultTrash;
    QTimer* Timer1;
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
    bool ScanRunning() const { return scanWorker != nullptr; }

    // Results tree
    void FillTree();
    void AutoSelect();
    void AutoSelectGroup(QTreeWidgetItem* firstFile);
    static bool LooksLikeCopy(const QString& text);
    static bool IsHiddenPath(const QString& text, QChar sep = QChar(platform::kNativeSeparator));
    void UpdateSelectedCount();
    void ClearSelections();
    void ClearTree();
    static int StateOf(const QTreeWidgetItem* item);
    static void SetState(QTreeWidgetItem* item, int state);
    static WFileItem* RecordOf(const QTreeWidgetItem* item);
    // Toggles a file node (level 2); other nodes are left alone.
    void ToggleFileNode(QTreeWidgetItem* item);

    // Ledger and Restore page
    QString LedgerPath();
    void LoadLedger();
    void PurgeMissingEntries();
    void SaveLedger();
    void UpdateRestoreCounter();
    void ResetRestoreChecks();
    void AddDeletedEntry(const WFileItem& record, const std::string& ledgerValue);
    DeletedEntry* EntryAt(int row) const;

    // Delete and restore
    bool DeleteCheckedNode(QTreeWidgetItem* node);
    bool MarkRestoredInTree(const WFileItem& record);
    bool Busy() const { return deleting_; }

public slots:
    void txtInputFolderClick();
    void txtInputFolderChange(const QString& text);
    void btnScanClick();
    void btnStopClick();
    void Timer1Timer();
    void chkScanSubDirChange() {}
    void TreeView1Click(QTreeWidgetItem* item);
    void TreeView1KeyPress(QChar key);
    void btnUndoClick();
    void btnMoveClick();
    void btnRestoreClick();
    void btnSelectAllDeletedClick();
    void btnClearClick();
    void listDeletedClickCheck();
    void txtOutputFolderClick();
    void txtOutputFolderChange(const QString& text);
    void btnUseRecycleBinClick();
    void btnUseDefaultTrashClick();
    void btnMainClick();
    void btnGoMainClick();
    void btnTrashClick();
    void btnSettingsClick();
    void btnOutputClick();

protected:
    // A new suspended worker reporting through sync.
    virtual FLThread* CreateWorker(SyncTarget& sync) { return new FLThread(true, sync); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ShowMessage(const QString& text);
    std::optional<QString> SelectFolder(const QString& title, const QString& preset);
    void SetFieldColour(QLineEdit* field, bool good);
    // Stops a running worker and waits until its finish event has been handled.
    void StopAndWaitForWorker();
    // Asks the running worker to stop and shows that the window waits for it.
    void RequestStop();
    void ShowMemo();
    bool IsRecycleBinSetting() const;

    UiSeams defaultSeams_;
    UiSeams* seams_;
    GuiSync sync_;
    bool deleting_ = false;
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
};

// Converts between the engine's byte-string paths and displayed text.
QString ToQ(const std::string& s);
std::string FromQ(const QString& s);
