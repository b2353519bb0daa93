// TMainForm: Delete Checked, the ledger of moved files and the Restore page.
// The ledger's file rules live in core/Ledger; here it meets the Restore list.
#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include "app/Main.h"
#include "containers/GenList.h"
#include "core/Verify.h"

namespace {

QString Bracketed(const std::string& path) { return QStringLiteral("[[") + ToQ(path) + QStringLiteral("]]"); }

// A record read back from a Restore-list entry's ledger value.
WFileItem RecordFromEntry(const DeletedEntry* entry) { return LedgerRecord(entry->Value()->Value); }

QString SizeText(std::int64_t bytes) { return ToQ(WFileItem::FormatSize(bytes)); }

}  // namespace

// ---- Ledger ---------------------------------------------------------------

QString TMainForm::LedgerPath() { return ledger_ ? ToQ(ledger_->Path()) : QString(); }

DeletedEntry* TMainForm::EntryAt(int row) const { return static_cast<DeletedEntry*>(listDeleted->item(row)); }

void TMainForm::AddDeletedEntry(const WFileItem& record, const std::string& ledgerValue) {
    listDeleted->addItem(new DeletedEntry(ToQ(record.ToString()), std::make_unique<WStringObject>(ledgerValue)));
}

void TMainForm::AddLedgerEntries(const std::vector<std::string>& values) {
    const QSignalBlocker block(listDeleted);
    for (const std::string& value : values) AddDeletedEntry(LedgerRecord(value), value);
}

void TMainForm::LoadLedger() {
    ledger_ = std::make_unique<Ledger>(FromQ(DataFolder()));
    std::vector<std::string> values;
    if (ledger_->Open(values)) {
        AddLedgerEntries(values);
        if (!ledger_->Note().empty()) ShowMessage(ToQ(ledger_->Note()));
    } else {
        ShowMessage(ToQ(ledger_->Problem()) +
                    QStringLiteral("\r\nDelete Checked and Restore Selected will not run until it can be used."));
    }
    ResetRestoreChecks();
    UpdateRestoreCounter();
}

bool TMainForm::LedgerReady(const QString& refusal) {
    if (ledger_->Usable()) return true;
    std::vector<std::string> values;
    if (ledger_->Open(values)) {
        // Readable again: what it holds joins the list before anything else happens.
        AddLedgerEntries(values);
        PurgeMissingEntries();
        if (!ledger_->Note().empty()) ShowMessage(ToQ(ledger_->Note()));
        return true;
    }
    ShowMessage(ToQ(ledger_->Problem()) + QStringLiteral("\r\n") + refusal);
    return false;
}

void TMainForm::PurgeMissingEntries() {
    for (int row = listDeleted->count() - 1; row >= 0; --row) {
        if (KeepEntryAtStart(RecordFromEntry(EntryAt(row)))) continue;
        // Another window may be about to move this file: the ledger looks again when it is rewritten.
        const std::unique_ptr<QListWidgetItem> entry(listDeleted->takeItem(row));
        ledger_->DropUnlessMovedSince(static_cast<DeletedEntry*>(entry.get())->Value()->Value);
    }
    UpdateRestoreCounter();
}

void TMainForm::RemoveEntry(int row) {
    const std::unique_ptr<QListWidgetItem> entry(listDeleted->takeItem(row));
    ledger_->Drop(static_cast<DeletedEntry*>(entry.get())->Value()->Value);
}

void TMainForm::SaveLedger() {
    // A ledger that could not be read is never written over.
    if (!ledger_->Usable()) return;
    // Every entry of the list was appended when its file moved and every entry
    // removed since was dropped: the file ends up holding the list (and what
    // other windows added meanwhile).
    if (!ledger_->Compact()) {
        ShowMessage(QStringLiteral("The list of moved files could not be saved:\r\n") + Bracketed(ledger_->Path()) +
                    QStringLiteral("\r\n") + ToQ(ledger_->Error()));
    }
}

void TMainForm::UpdateRestoreCounter() {
    const int n = listDeleted->count();
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (listDeleted->item(i)->checkState() == Qt::Checked) ++m;
    }
    restoreChecked_ = m;
    ShowRestoreCount();
    btnRestore->setEnabled(!IsRecycleBinSetting() && !deleting_);
    btnClear->setEnabled(n > 0 && !deleting_);
    btnDeletePermanently->setEnabled(m > 0 && !deleting_);
    btnSelectAllDeleted->setEnabled(n > 0);
}

void TMainForm::ShowRestoreCount() {
    lblDelSelected->setText(QStringLiteral("%1 items %2 selected").arg(listDeleted->count()).arg(restoreChecked_));
}

void TMainForm::ResetRestoreChecks() {
    listDeletedTag = 0;
    {
        const QSignalBlocker block(listDeleted);
        for (int i = 0; i < listDeleted->count(); ++i) listDeleted->item(i)->setCheckState(Qt::Unchecked);
    }
    btnSelectAllDeleted->setText(QStringLiteral("Select All"));
}

// ---- Delete Checked -------------------------------------------------------

void TMainForm::BuildDeleteProgress() {
    // One line per entry: the list lays out thousands of entries without measuring each.
    listDeleted->setUniformItemSizes(true);
    auto* row = static_cast<QHBoxLayout*>(grpDeleted->layout());
    lblTrashStatus = new QLabel(grpDeleted);
    lblTrashStatus->setObjectName(QStringLiteral("lblTrashStatus"));
    // A long line neither widens the window nor pushes the buttons out.
    lblTrashStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblTrashStatus->setContentsMargins(lblDelSelected->fontMetrics().averageCharWidth() * 2, 0, 0, 0);
    row->insertWidget(1, lblTrashStatus, 1);
    deleteProgress = new QProgressBar(grpDeleted);
    deleteProgress->setObjectName(QStringLiteral("deleteProgress"));
    deleteProgress->setFormat(QStringLiteral("%v of %m"));
    deleteProgress->setMinimumWidth(deleteProgress->fontMetrics().horizontalAdvance(QStringLiteral("0000000 of 0000000")) * 3 / 2);
    deleteProgress->hide();
    row->addWidget(deleteProgress);
    btnStopMove = new QPushButton(QStringLiteral("Stop"), grpDeleted);
    btnStopMove->setObjectName(QStringLiteral("btnStopMove"));
    btnStopMove->setToolTip(QStringLiteral("Stop moving files after the current one (Esc)"));
    btnStopMove->hide();
    row->addWidget(btnStopMove);
    connect(btnStopMove, &QPushButton::clicked, this, &TMainForm::btnStopMoveClick);
    // The group is as tall as the progress and Stop need, however the style draws its title and frame.
    const int label = lblDelSelected->maximumHeight();
    const int running = std::max({label, deleteProgress->sizeHint().height(), btnStopMove->sizeHint().height()});
    grpDeleted->setFixedHeight(std::max(grpDeleted->height(), grpDeleted->sizeHint().height() - label + running));
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &TMainForm::btnStopMoveClick);
}

void TMainForm::ShowActionSummary(const QString& text) {
    lblTrashStatus->setText(text);
    lblTrashStatus->setToolTip(text);
    memoFiles->appendPlainText(text);
}

void TMainForm::btnStopMoveClick() {
    if (deleting_) stopDelete_ = true;
}

void TMainForm::btnMoveClick() {
    if (deleting_ || ScanRunning()) return;
    const std::string setting = FromQ(txtOutputFolder->text());
    if (setting.empty()) {
        ShowMessage(QStringLiteral("No trash folder is set.\r\nChoose one on the Settings page, then try again."));
        return;
    }
    const bool toTrashFolder = setting != kRecycleBinMarker;
    const std::string trash = toTrashFolder ? ExpandEnvVars(setting) : std::string("the desktop trash");
    if (toTrashFolder && !platform::IsFullPath(trash)) {
        ShowMessage(QStringLiteral("The trash folder is not a full path:\r\n") + Bracketed(trash) +
                    QStringLiteral("\r\nChoose a folder on the Settings page, then try again."));
        return;
    }
    if (toTrashFolder && !LedgerReady(QStringLiteral("Nothing was moved."))) return;

    // What the run will move, for the question and the progress.
    QList<QModelIndex> checked;
    std::int64_t bytes = 0;
    const ResultsModel& model = *TreeView1->Results();
    for (int g = 0; g < model.GroupCount(); ++g) {
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (model.FileState(g, f) != kChecked) continue;
            const WFileItem* record = model.FileRecord(g, f);
            // A file under a reference folder is never moved, whatever its mark says.
            if (record != nullptr && record->Reference) continue;
            checked.append(model.FileIndex(g, f));
            if (record != nullptr) bytes += record->Size;
        }
    }
    // Moving frees no space by itself: the question says where the files go and when it is freed.
    const QString freed = toTrashFolder
                              ? QStringLiteral("\r\nThe files go to the trash folder %1 and are listed on the Restore page. "
                                               "Their space is freed only when they are deleted permanently there.")
                                    .arg(ToQ(trash))
                              : QStringLiteral("\r\nThe files go to the desktop trash and are listed on the Restore page. "
                                               "Their space is freed only when the desktop trash is emptied.");
    if (!checked.isEmpty() &&
        !seams_->Ask(this, QStringLiteral("Move %1 files (%2) to %3?")
                               .arg(checked.size())
                               .arg(ToQ(WFileItem::FormatSize(bytes)))
                               .arg(ToQ(trash)) + freed + HiddenCheckedNote())) {
        return;
    }

    pageControl->setCurrentIndex(1);
    deleting_ = true;
    stopDelete_ = false;
    btnMove->setEnabled(false);
    UpdateScanButton();
    UpdateRestoreCounter();
    deleteProgress->setRange(0, static_cast<int>(checked.size()));
    deleteProgress->setValue(0);
    deleteProgress->setVisible(!checked.isEmpty());
    btnStopMove->setVisible(!checked.isEmpty());
    int done = 0;
    int moved = 0;
    std::int64_t movedBytes = 0;
    // The window answers input and repaints between files, a few dozen times a
    // second: painting after every file would cost more than the moves.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    QCoreApplication::processEvents();  // the page, its list and the progress are shown before the first move
    for (const QModelIndex& node : checked) {
        if (stopDelete_) break;
        if (DeleteCheckedNode(node)) {
            ++moved;
            if (const WFileItem* record = RecordOf(node)) movedBytes += record->Size;
        }
        deleteProgress->setValue(++done);
        if (sinceEvents.elapsed() >= 40) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
    }
    QString summary = checked.isEmpty() ? QStringLiteral("No file was checked: nothing was moved.")
                                        : QStringLiteral("Moved %1 of %2 files (%3) to %4.")
                                              .arg(moved)
                                              .arg(checked.size())
                                              .arg(SizeText(movedBytes))
                                              .arg(ToQ(trash));
    if (done < checked.size()) summary += QStringLiteral(" Stopped after %1 files.").arg(done);
    ShowActionSummary(summary);
    deleteProgress->hide();
    btnStopMove->hide();
    deleting_ = false;
    UpdateSelectedCount();
    UpdateScanButton();
    ResetRestoreChecks();
    UpdateRestoreCounter();
    // One rewrite for the whole run; it also drops lines of moves that did not happen.
    SaveLedger();
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
}

QString TMainForm::CopyThatStays(const QModelIndex& node, const WFileItem& record) {
    const ResultsModel& model = *TreeView1->Results();
    const int group = ResultsModel::GroupOf(node);
    const WFileItem* different = nullptr;
    for (int i = 0; i < model.FileCount(group); ++i) {
        const WFileItem* keep = model.FileRecord(group, i);
        // A reference file stays whatever its mark says.
        if (i == node.row() || keep == nullptr || (model.FileState(group, i) != kUnchecked && !keep->Reference) || keep->Moved ||
            !platform::Fs().FileExists(keep->FilePath)) {
            continue;
        }
        switch (CompareCopies(record.FilePath, keep->FilePath)) {
            case CopyCheck::Identical:
                return {};
            case CopyCheck::Different:
                if (different == nullptr) different = keep;
                break;
            case CopyCheck::SameFile:
            case CopyCheck::Unreadable:
                break;
        }
    }
    if (different != nullptr) {
        return QStringLiteral("Not moved: the file is not identical to the copy that stays.\r\n") +
               Bracketed(record.FilePath) + QStringLiteral("\r\n") + Bracketed(different->FilePath);
    }
    return QStringLiteral("Not moved: no copy of this file would stay in place.\r\n") + Bracketed(record.FilePath);
}

bool TMainForm::DeleteCheckedNode(const QModelIndex& node) {
    if (StateOf(node) != kChecked) return false;
    WFileItem* record = RecordOf(node);
    if (record == nullptr) {
        ShowMessage(QStringLiteral("Unable to parse content. File may be locked."));
        return false;
    }
    if (record->Reference) return false;  // as if it were not checked
    if (record->Moved) {
        ShowMessage(QStringLiteral("File deleted already."));
        return false;
    }
    // Always the trash folder the Settings page names now.
    record->SetTrashLocation(FromQ(txtOutputFolder->text()));
    // The usual three lines, then why.
    const auto unable = [record](const std::string& why) {
        return QStringLiteral("Unable to move file to selected directory:\r\n") + Bracketed(record->FilePath) +
               QStringLiteral("\r\n") + Bracketed(record->MovedPath) + QStringLiteral("\r\n") +
               ToQ(why.empty() ? std::string("unknown error") : why);
    };
    // The ledger line could not carry such a path back to its place.
    for (const std::string* path : {&record->FilePath, &record->MovedPath}) {
        if (const std::string why = WhyLedgerCannotCarry(*path); !why.empty()) {
            ShowMessage(unable(why));
            return false;
        }
    }
    if (!StillAsScanned(*record)) {
        ShowMessage(QStringLiteral("Not moved: the file has changed since the scan.\r\n") + Bracketed(record->FilePath));
        return false;
    }
    if (const QString refusal = CopyThatStays(node, *record); !refusal.isEmpty()) {
        ShowMessage(refusal);
        return false;
    }
    const std::string value = record->ToLedgerText();
    if (record->MovedFolder != kRecycleBinMarker) {
        platform::SetLastFailure({});
        if (!platform::Fs().FolderExists(record->MovedFolder) && !MakeFolders(record->MovedFolder)) {
            ShowMessage(unable("the trash folder cannot be created: " + platform::Fs().LastErrorText()));
            return false;
        }
        // The line is on disk before the file moves.
        if (!ledger_->Append(value)) {
            stopDelete_ = true;
            ShowMessage(QStringLiteral("Not moved: the list of moved files could not be written:\r\n") +
                        Bracketed(ledger_->Path()) + QStringLiteral("\r\n") + ToQ(ledger_->Error()) +
                        QStringLiteral("\r\nDelete Checked has stopped.") + QStringLiteral("\r\n") +
                        Bracketed(record->FilePath));
            return false;
        }
    }
    std::string inSystemTrash;
    if (!record->MoveToTrash(&inSystemTrash)) {
        const std::string why = platform::LastFailure();
        if (record->MovedFolder != kRecycleBinMarker) ledger_->Withdraw(value);
        ShowMessage(unable(why));
        return false;
    }
    record->Moved = true;
    SetState(node, kMovedOut);
    AddDeletedEntry(*record, record->MovedFolder == kRecycleBinMarker ? SystemTrashValue(*record, inSystemTrash) : value);
    ShowRestoreCount();
    return true;
}

// ---- Restore page ---------------------------------------------------------

void TMainForm::listDeletedClickCheck() { UpdateRestoreCounter(); }

void TMainForm::btnSelectAllDeletedClick() {
    const bool check = listDeletedTag == 0;
    listDeletedTag = check ? 1 : 0;
    btnSelectAllDeleted->setText(check ? QStringLiteral("Unselect All") : QStringLiteral("Select All"));
    {
        const QSignalBlocker block(listDeleted);
        for (int i = 0; i < listDeleted->count(); ++i) listDeleted->item(i)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    }
    UpdateRestoreCounter();
}

void TMainForm::btnRestoreClick() {
    if (deleting_ || !LedgerReady(QStringLiteral("Nothing was restored."))) return;
    GStringList failures;
    int count = 0;
    // Checked entries from the top of the sorted list down, each once.
    QList<DeletedEntry*> checked;
    for (int i = 0; i < listDeleted->count(); ++i) {
        if (listDeleted->item(i)->checkState() == Qt::Checked) checked.append(EntryAt(i));
    }
    GStringList reasons;
    int restored = 0;
    std::int64_t restoredBytes = 0;
    for (DeletedEntry* entry : checked) {
        WFileItem record;
        std::string why;
        switch (RestoreEntry(entry->Value()->Value, record, why)) {
            case RestoreOutcome::Restored:
                MarkRestoredInTree(record);
                record.RemoveUndoScript();
                ++restored;
                restoredBytes += record.Size;
                RemoveEntry(listDeleted->row(entry));
                break;
            case RestoreOutcome::AlreadyBack:
                RemoveEntry(listDeleted->row(entry));
                break;
            case RestoreOutcome::Failed:
                // The entry is the only record of where the file is: it stays for another try.
                ++count;
                failures.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + record.ToString());
                reasons.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + why);
                break;
        }
    }
    pageControl->setCurrentIndex(0);
    ResetRestoreChecks();
    QString summary = QStringLiteral("Restored %1 files (%2) to their places.").arg(restored).arg(SizeText(restoredBytes));
    if (count > 0) summary += QStringLiteral(" %1 could not be restored and stay listed.").arg(count);
    ShowActionSummary(summary);
    if (!failures.IsEmpty()) {
        ShowMessage(ToQ("Was not able to restore these files:\r\n\r\n" + failures.Join("\r\n", false, false) +
                        "\r\n\r\nCheck to see if these files exist.\r\n\r\nWhat stood in the way:\r\n" +
                        reasons.Join("\r\n", false, false)));
    }
    SaveLedger();
    UpdateRestoreCounter();
    UpdateSelectedCount();  // restored files are checked again
}

bool TMainForm::MarkRestoredInTree(const WFileItem& record) {
    bool changed = false;
    ResultsModel& model = *TreeView1->Results();
    for (int g = 0; g < model.GroupCount(); ++g) {
        for (int f = 0; f < model.FileCount(g); ++f) {
            WFileItem* own = model.FileRecord(g, f);
            if (own != nullptr && own->IsSameFile(record) && model.FileState(g, f) == kMovedOut) {
                model.SetFileState(g, f, kChecked);
                own->Moved = false;
                changed = true;
            }
        }
    }
    return changed;
}

void TMainForm::btnDeletePermanentlyClick() {
    if (deleting_ || !LedgerReady(QStringLiteral("Nothing was deleted."))) return;
    QList<DeletedEntry*> checked;
    std::int64_t bytes = 0;
    for (int i = 0; i < listDeleted->count(); ++i) {
        if (listDeleted->item(i)->checkState() != Qt::Checked) continue;
        checked.append(EntryAt(i));
        bytes += RecordFromEntry(EntryAt(i)).Size;
    }
    if (checked.isEmpty()) return;
    if (!seams_->Ask(this, QStringLiteral("Delete %1 files (%2) permanently?\r\n"
                                          "They are removed from the trash folder for good and cannot be restored.")
                               .arg(checked.size())
                               .arg(SizeText(bytes)))) {
        return;
    }
    GStringList reasons;
    int count = 0;
    int deleted = 0;
    std::int64_t deletedBytes = 0;
    for (DeletedEntry* entry : checked) {
        WFileItem record;
        std::string why;
        if (DeleteMovedFile(entry->Value()->Value, record, why) == PurgeOutcome::Deleted) {
            ++deleted;
            deletedBytes += record.Size;
            RemoveEntry(listDeleted->row(entry));
            continue;
        }
        // Refused or failed: the entry still says where the file is.
        ++count;
        reasons.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + record.ToString() + "\r\n   " + why);
    }
    ResetRestoreChecks();
    QString summary = QStringLiteral("Deleted %1 files (%2) permanently.").arg(deleted).arg(SizeText(deletedBytes));
    if (count > 0) summary += QStringLiteral(" %1 were not deleted and stay listed.").arg(count);
    ShowActionSummary(summary);
    SaveLedger();
    UpdateRestoreCounter();
    if (!reasons.IsEmpty()) {
        ShowMessage(ToQ("Was not able to delete these files permanently:\r\n\r\n" + reasons.Join("\r\n", false, false)));
    }
}

void TMainForm::btnClearClick() {
    if (deleting_) return;
    for (int row = listDeleted->count() - 1; row >= 0; --row) RemoveEntry(row);
    btnUndoClick();
    btnMove->setEnabled(false);
    SaveLedger();
    UpdateRestoreCounter();
}
