// TMainForm: Delete Checked, the ledger of moved files and the Restore page.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/Main.h"
#include "containers/GenList.h"
#include "core/Verify.h"

namespace {

QString Bracketed(const std::string& path) { return QStringLiteral("[[") + ToQ(path) + QStringLiteral("]]"); }

// A record read back from a Restore-list entry's ledger value.
WFileItem RecordFromEntry(const DeletedEntry* entry) {
    WFileItem record;
    record.FromLedgerText(entry->Value()->Value);
    return record;
}

}  // namespace

// ---- Ledger ---------------------------------------------------------------

QString TMainForm::LedgerPath() { return DataFolder() + QChar(platform::kNativeSeparator) + "sweepkit.deleted"; }

DeletedEntry* TMainForm::EntryAt(int row) const { return static_cast<DeletedEntry*>(listDeleted->item(row)); }

void TMainForm::AddDeletedEntry(const WFileItem& record, const std::string& ledgerValue) {
    listDeleted->addItem(new DeletedEntry(ToQ(record.ToString()), std::make_unique<WStringObject>(ledgerValue)));
}

void TMainForm::LoadLedger() {
    GStringList list;
    bool loaded = false;
    try {
        loaded = list.LoadFromFile(FromQ(LedgerPath()), false);
    } catch (const std::exception&) {
        loaded = false;  // an unreadable ledger leaves the list empty
    }
    if (loaded) {
        const QSignalBlocker block(listDeleted);
        for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) {
            WFileItem record;
            record.FromLedgerText(n->Data);
            AddDeletedEntry(record, n->Data);
        }
    }
    ResetRestoreChecks();
    UpdateRestoreCounter();
}

void TMainForm::PurgeMissingEntries() {
    auto& fs = platform::Fs();
    for (int row = listDeleted->count() - 1; row >= 0; --row) {
        const WFileItem record = RecordFromEntry(EntryAt(row));
        if (!fs.FileExists(record.FilePath) && !fs.FileExists(record.MovedPath)) delete listDeleted->takeItem(row);
    }
    UpdateRestoreCounter();
}

void TMainForm::SaveLedger() {
    GStringList list;
    for (int i = 0; i < listDeleted->count(); ++i) {
        const WFileItem record = RecordFromEntry(EntryAt(i));
        if (record.MovedFolder != kRecycleBinMarker) list.AddKeyValue(std::to_string(i), record.ToLedgerText());
    }
    list.SaveToFile(FromQ(LedgerPath()), false);
}

void TMainForm::UpdateRestoreCounter() {
    const int n = listDeleted->count();
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (listDeleted->item(i)->checkState() == Qt::Checked) ++m;
    }
    lblDelSelected->setText(QStringLiteral("%1 items %2 selected").arg(n).arg(m));
    btnRestore->setEnabled(!IsRecycleBinSetting() && !deleting_);
    btnClear->setEnabled(n > 0 && !deleting_);
    btnSelectAllDeleted->setEnabled(n > 0);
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

void TMainForm::btnMoveClick() {
    if (deleting_ || ScanRunning()) return;
    if (txtOutputFolder->text().isEmpty()) {
        ShowMessage(QStringLiteral("No trash folder is set.\r\nChoose one on the Settings page, then try again."));
        return;
    }
    pageControl->setCurrentIndex(1);
    deleting_ = true;
    btnMove->setEnabled(false);
    UpdateScanButton();
    UpdateRestoreCounter();
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) {
        for (int g = 0; g < root->childCount(); ++g) {
            QTreeWidgetItem* group = root->child(g);
            for (int f = 0; f < group->childCount(); ++f) {
                DeleteCheckedNode(group->child(f));
                QCoreApplication::processEvents();
            }
        }
    }
    deleting_ = false;
    btnMove->setEnabled(true);
    UpdateScanButton();
    ResetRestoreChecks();
    UpdateRestoreCounter();
    SaveLedger();
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
}

bool TMainForm::DeleteCheckedNode(QTreeWidgetItem* node) {
    if (StateOf(node) != kChecked) return false;
    WFileItem* record = RecordOf(node);
    if (record == nullptr) {
        ShowMessage(QStringLiteral("Unable to parse content. File may be locked."));
        return false;
    }
    if (record->Moved) {
        ShowMessage(QStringLiteral("File deleted already."));
        return false;
    }
    // Always the trash folder the Settings page names now.
    record->SetTrashLocation(FromQ(txtOutputFolder->text()));
    const QString unable = QStringLiteral("Unable to move file to selected directory:\r\n") + Bracketed(record->FilePath) +
                           QStringLiteral("\r\n") + Bracketed(record->MovedPath);
    // The ledger line could not carry such a path back to its place.
    if (!LedgerSafe(record->FilePath) || !LedgerSafe(record->MovedPath)) {
        ShowMessage(unable);
        return false;
    }
    if (!StillAsScanned(*record)) {
        ShowMessage(QStringLiteral("Not moved: the file has changed since the scan.\r\n") + Bracketed(record->FilePath));
        return false;
    }
    // A file that stays in the group must hold exactly the same bytes.
    QTreeWidgetItem* group = node->parent();
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* other = group->child(i);
        WFileItem* keep = RecordOf(other);
        if (other == node || StateOf(other) != kUnchecked || keep == nullptr || keep->Moved ||
            !platform::Fs().FileExists(keep->FilePath)) {
            continue;
        }
        if (!SameContent(record->FilePath, keep->FilePath)) {
            ShowMessage(QStringLiteral("Not moved: the file is not identical to the copy that stays.\r\n") +
                        Bracketed(record->FilePath) + QStringLiteral("\r\n") + Bracketed(keep->FilePath));
            return false;
        }
        break;
    }
    if (!record->MoveToTrash()) {
        ShowMessage(unable);
        return false;
    }
    record->Moved = true;
    SetState(node, kMovedOut);
    AddDeletedEntry(*record, record->ToLedgerText());
    // Saved after every file, so an interruption never loses track of a moved file.
    SaveLedger();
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
    if (deleting_) return;
    GStringList failures;
    int count = 0;
    // Checked entries from the top of the sorted list down, each once.
    QList<DeletedEntry*> checked;
    for (int i = 0; i < listDeleted->count(); ++i) {
        if (listDeleted->item(i)->checkState() == Qt::Checked) checked.append(EntryAt(i));
    }
    for (DeletedEntry* entry : checked) {
        WFileItem record = RecordFromEntry(entry);
        bool keepEntry = false;
        if (record.Valid) {
            if (record.RestoreFromTrash()) {
                MarkRestoredInTree(record);
            } else {
                ++count;
                failures.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + record.ToString());
                // The entry is the only record of where the file is: it stays for another try.
                keepEntry = record.MovedFolder != kRecycleBinMarker;
            }
        }
        if (!keepEntry) delete listDeleted->takeItem(listDeleted->row(entry));
    }
    pageControl->setCurrentIndex(0);
    ResetRestoreChecks();
    if (!failures.IsEmpty()) {
        ShowMessage(ToQ("Was not able to restore these files:\r\n\r\n" + failures.Join("\r\n", false, false) +
                        "\r\n\r\nCheck to see if these files exist."));
    }
    SaveLedger();
    UpdateRestoreCounter();
}

bool TMainForm::MarkRestoredInTree(const WFileItem& record) {
    bool changed = false;
    QTreeWidgetItem* root = TreeView1->topLevelItem(0);
    if (root == nullptr) return false;
    for (int g = 0; g < root->childCount(); ++g) {
        QTreeWidgetItem* group = root->child(g);
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            WFileItem* own = RecordOf(node);
            if (own != nullptr && own->IsSameFile(record) && StateOf(node) == kMovedOut) {
                SetState(node, kChecked);
                own->Moved = false;
                changed = true;
            }
        }
    }
    return changed;
}

void TMainForm::btnClearClick() {
    if (deleting_) return;
    listDeleted->clear();  // each entry releases its WStringObject
    btnUndoClick();
    btnMove->setEnabled(false);
    SaveLedger();
    UpdateRestoreCounter();
}
