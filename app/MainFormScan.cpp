// TMainForm: scan control (input folder, Scan, Stop, the worker's events).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/Main.h"
#include "core/DigestCache.h"

#include <algorithm>

void TMainForm::txtInputFolderClick() {
    if (!txtInputFolder->isEnabled()) return;
    if (auto folder = SelectFolder(QStringLiteral("Select INPUT folder"), txtInputFolder->text())) {
        txtInputFolder->setText(QDir::toNativeSeparators(*folder) + QChar(platform::kNativeSeparator));
        txtInputFolderEdited(txtInputFolder->text());
    }
}

void TMainForm::txtInputFolderEdited(const QString& text) {
    // The user's choice is kept without a scan, but never a path that names no folder.
    if (text.isEmpty() || !platform::Fs().FolderExists(ExpandEnvVars(FromQ(text)))) return;
    SaveInputFolder();
}

void TMainForm::txtInputFolderChange(const QString& text) {
    if (!text.isEmpty()) {
        std::string folder = FromQ(text);
        if (folder.find('%') != std::string::npos) folder = ExpandEnvVars(folder);
        SetFieldColour(txtInputFolder, platform::Fs().FolderExists(folder));
        btnScan->setText(QStringLiteral("Scan"));
    }
    UpdateScanButton();
}

void TMainForm::EnableScanControls(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{btnScan, btnUndo, chkScanSubDir, txtInputFolder, lstFolders, btnAddFolder}) {
        w->setEnabled(enabled);
    }
    btnRemoveFolder->setEnabled(enabled && !lstFolders->selectedItems().isEmpty());
    btnStop->setEnabled(!enabled);
    if (actOpenResults != nullptr) actOpenResults->setEnabled(enabled && !deleting_);
    // Delete Checked: only with a file checked.
    if (enabled) UpdateSelectedCount();
    else btnMove->setEnabled(false);
}

void TMainForm::btnScanClick() {
    if (ScanRunning() || deleting_) return;
    // Options that cannot be scanned, or no folder to scan: said at once, and
    // neither saved nor scanned.
    ScanOptions options;
    QString problem;
    if (ReadScanOptions(options, problem)) {
        const bool anyFolder = std::any_of(options.folders.begin(), options.folders.end(),
                                           [](const ListedFolder& f) { return platform::Fs().FolderExists(f.path); });
        if (!anyFolder) {
            problem = options.folders.size() == 1
                          ? QStringLiteral("The input folder %1 does not exist. Nothing was scanned.").arg(ToQ(options.folders.front().path))
                          : QStringLiteral("None of the folders to scan exists. Nothing was scanned.");
        }
    }
    if (!problem.isEmpty()) {
        memoFiles->setPlainText(problem);
        ShowMessage(problem);
        return;
    }
    EnableScanControls(false);
    SaveSettings();
    if (scanSession) ResetScan();
    scanStopwatch = std::make_unique<WTimer>();
    scanStopwatch->Start();

    FLThread* worker = CreateWorker(sync_);
    worker->OnStatus = [this](const std::string& text) { ShowStatus(text); };
    worker->OnProgress = [this](std::int32_t value) { ShowProgress(value); };
    worker->OnActivity = [this](const std::string& text) { ShowActivity(text); };
    worker->OnTerminate = [this] { ScanFinished(); };
    worker->ScanSubDirs = chkScanSubDir->isChecked();

    scanSession = std::make_unique<WFileList>();
    scanSession->Options = options;
    scanSession->SetTrashFolder(ExpandEnvVars(FromQ(txtOutputFolder->text())));
    if (chkDigestCache->isChecked()) scanSession->Options.digestCacheFile = DigestCache::DefaultPath();
    // Folders that cannot be scanned are named at the end; the others are scanned.
    const bool queued = scanSession->Start();
    worker->Session = scanSession.get();
    scanWorker = worker;
    statusLine_ = memoFiles->toPlainText();
    activityLine_.clear();
    stopping_ = false;
    Timer1->start();
    displayTimer_->start();
    EnableScanControls(false);
    if (!queued || !worker->Start()) {
        // Never ran, so it is still ours to release.
        scanWorker = nullptr;
        delete worker;
        Timer1->stop();
        displayTimer_->stop();
        scanStopwatch.reset();
        EnableScanControls(true);
        UpdateScanButton();
        ShowMessage(queued ? QStringLiteral("Unable to start the scan. Please try again.")
                           : QStringLiteral("Nothing was scanned: ") + ToQ(scanSession->Result.failure));
    }
}

void TMainForm::btnStopClick() { RequestStop(); }

void TMainForm::RequestStop() {
    btnStop->setEnabled(false);
    if (scanWorker == nullptr) return;
    scanWorker->Running = false;
    if (stopping_) return;
    stopping_ = true;
    activityLine_ = QStringLiteral("Stopping the scan...");
    setCursor(Qt::BusyCursor);
    ShowMemo();
}

void TMainForm::Timer1Timer() { ProgressBar1->setValue(std::min(ProgressBar1->value() + 1, ProgressBar1->maximum())); }

void TMainForm::ShowStatus(const std::string& text) {
    std::lock_guard lock(displayMutex_);
    pendingStatus_ = text;
}

void TMainForm::ShowProgress(int value) {
    std::lock_guard lock(displayMutex_);
    pendingProgress_ = value;
}

void TMainForm::ShowActivity(const std::string& text) {
    std::lock_guard lock(displayMutex_);
    pendingActivity_ = text;
}

void TMainForm::FlushScanDisplay() {
    std::optional<std::string> status, activity;
    std::optional<int> progress;
    {
        std::lock_guard lock(displayMutex_);
        status.swap(pendingStatus_);
        progress.swap(pendingProgress_);
        activity.swap(pendingActivity_);
    }
    if (status) statusLine_ = ToQ(*status);
    if (activity && !stopping_) activityLine_ = ToQ(*activity);
    if (status || (activity && !stopping_)) ShowMemo();
    if (progress) ProgressBar1->setValue(*progress);
}

void TMainForm::ShowMemo() {
    memoFiles->setPlainText(activityLine_.isEmpty() ? statusLine_ : statusLine_ + QChar('\n') + activityLine_);
}

void TMainForm::ScanFinished() {
    emit ScanEnded();
    scanStopwatch->Stop();
    Timer1->stop();
    displayTimer_->stop();
    FlushScanDisplay();
    // The counts line with the time, and below it what could not be read.
    QString memo = statusLine_ + " - " + ToQ(scanStopwatch->ToString());
    const ScanResult& result = scanSession->Result;
    if (const std::string skipped = scanSession->SkippedText(); !skipped.empty()) memo += QChar('\n') + ToQ(skipped);
    if (const std::string leftOut = result.LeftOutText(); !leftOut.empty()) memo += QChar('\n') + ToQ(leftOut);
    if (result.referenceOnlyGroups > 0) {
        memo += QChar('\n') + (result.referenceOnlyGroups == 1
                                   ? QStringLiteral("1 group lies wholly in reference folders and is not shown")
                                   : QStringLiteral("%1 groups lie wholly in reference folders and are not shown")
                                         .arg(result.referenceOnlyGroups));
    }
    if (!result.cacheNote.empty()) memo += QChar('\n') + ToQ(result.cacheNote);
    memoFiles->setPlainText(memo);
    activityLine_.clear();
    if (stopping_) unsetCursor();
    scanStopped_ = stopping_;
    foldersStale_ = true;
    stopping_ = false;
    scanStopwatch.reset();
    btnScan->setText(QStringLiteral("Rescan"));
    if (scanSession->CountDuplicates() > 0) lblSelected->show();
    // The worker releases itself once this returns; the scan counts as running
    // until the tree is complete, which is filled and auto-selected group by
    // group in slices so that the window answers between them.
    scanWorker = nullptr;
    filling_ = true;
    BeginFill();
    fillTimer_->start();
}

void TMainForm::ContinueFill() {
    if (!filling_) return;
    if (fillWalk_) {
        // A slice, the layout of what it added, the last layout, the end and
        // the count: each gets a tick of its own, so that the window answers
        // between them.
        if (!ShowFilled(false)) {
            if (fillLeft_) {
                FillSlice(fillSliceMs, true);
            } else if (!ShowFilled(true)) {
                EndFill();
            }
        }
        fillTimer_->start();
        return;
    }
    filling_ = false;
    EnableScanControls(true);
    UpdateRestoreCounter();
    UpdateScanButton();
    emit TreeReady();
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
}

void TMainForm::ResetScan() {
    // Only called while no worker runs: the session is the window's again.
    ClearTree();
    scanSession.reset();
    foldersStale_ = true;
    ShowFolderRelations();
    scanWorker = nullptr;
    scanStopwatch.reset();
    UpdateScanButton();
}

void TMainForm::StopAndWaitForWorker() {
    if (scanWorker != nullptr) {
        RequestStop();
        // The worker's remaining hand-offs are queued calls: keep delivering
        // them until its finish event has run.
        while (scanWorker != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    FLThread::WaitForReleasedWorkers();
}
