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
#include "core/FileActions.h"

namespace {

QString Bracketed(const std::string& path) { return QStringLiteral("[[") + ToQ(path) + QStringLiteral("]]"); }

QString SizeText(std::int64_t bytes) { return ToQ(WFileItem::FormatSize(bytes)); }

// An entry's line on the Restore list: a moved file's record, and for links
// and shared blocks what was done.
QString EntryText(const LedgerEntry& entry) {
    const QString text = ToQ(entry.record.ToString());
    switch (entry.kind) {
        case EntryKind::Moved:
            break;
        case EntryKind::Linked:
            return text + QStringLiteral(" - linked to ") + ToQ(entry.stays);
        case EntryKind::Shared:
            return text + QStringLiteral(" - shares blocks with ") + ToQ(entry.stays) +
                   QStringLiteral(" (needs no restore; Restore Selected clears it)");
    }
    return text;
}

// AddListEntry stores the ledger's id in the item itself, so a row keeps its link to the ledger
// when other rows come, go or change place. An item without that data would give 0.
int EntryId(const QListWidgetItem* item) { return item->data(Qt::UserRole).toInt(); }

}  // namespace

// ---- Ledger ---------------------------------------------------------------

QString TMainForm::LedgerPath() { return ledger_ ? ToQ(ledger_->Path()) : QString(); }

// The cast holds because AddListEntry, which fills the list, creates its items as DeletedEntry.
// Anything else added to listDeleted would break it.
DeletedEntry* TMainForm::EntryAt(int row) const { return static_cast<DeletedEntry*>(listDeleted->item(row)); }

// Null when the ledger has no entry under the row's id. PurgeMissingEntries then drops the row,
// while btnDeletePermanentlyClick leaves its size out of the total.
const LedgerEntry* TMainForm::LedgerEntryAt(int row) const { return ledger_->Find(EntryId(listDeleted->item(row))); }

// The line's text is built from the entry that Hold gives an id for, so record plays no part in
// it.
void TMainForm::AddDeletedEntry(const WFileItem& record, const std::string& ledgerValue) {
    (void)record;
    AddListEntry(ledger_->Hold(ledgerValue));
}

void TMainForm::AddListEntry(int id) {
    const LedgerEntry* entry = ledger_->Find(id);
    if (entry == nullptr) return;
    // The id is set before the item joins the list, so the list sends no change signal for an
    // entry that EntryId could not yet read.
    auto* item = new DeletedEntry(EntryText(*entry), std::make_unique<WStringObject>(entry->value));
    item->setData(Qt::UserRole, id);
    listDeleted->addItem(item);
}

// The list's signals are blocked while the rows go in, so the counter has to be brought up to date
// afterwards: LoadLedger does it directly, LedgerReady through PurgeMissingEntries.
void TMainForm::AddLedgerEntries() {
    const QSignalBlocker block(listDeleted);
    for (const int id : ledger_->Opened()) AddListEntry(id);
}

void TMainForm::LoadLedger() {
    // The Ledger object stays even when Open fails. Its Problem text is shown now, and LedgerReady
    // calls Open on the same object again before the next action that needs it.
    ledger_ = std::make_unique<Ledger>(FromQ(DataFolder()));
    if (ledger_->Open()) {
        AddLedgerEntries();
        if (!ledger_->Note().empty()) ShowMessage(ToQ(ledger_->Note()));
    } else {
        ShowMessage(ToQ(ledger_->Problem()) +
                    QStringLiteral("\r\nDelete Checked and Restore Selected will not run until it can be used."));
    }
    ResetRestoreChecks();
    UpdateRestoreCounter();
}

// Gate for the actions that need the ledger: true when it is usable or could be opened just now,
// otherwise the problem is shown with refusal under it. Call it before collecting rows or item
// pointers from listDeleted, since a late opening adds entries and purges others.
bool TMainForm::LedgerReady(const QString& refusal) {
    if (ledger_->Usable()) return true;
    if (ledger_->Open()) {
        // Readable again: what it holds joins the list before anything else happens.
        AddLedgerEntries();
        PurgeMissingEntries();
        if (!ledger_->Note().empty()) ShowMessage(ToQ(ledger_->Note()));
        return true;
    }
    ShowMessage(ToQ(ledger_->Problem()) + QStringLiteral("\r\n") + refusal);
    return false;
}

void TMainForm::PurgeMissingEntries() {
    // Runs from the last row up, because taking a row out shifts those below it: after row 5 goes,
    // row 4 is still row 4. Going down the list would skip the neighbour of each removed row.
    for (int row = listDeleted->count() - 1; row >= 0; --row) {
        const LedgerEntry* entry = LedgerEntryAt(row);
        if (entry != nullptr && KeepEntryAtStart(*entry)) continue;
        // Another window may be about to move this file: the ledger looks again when it is rewritten.
        const std::unique_ptr<QListWidgetItem> item(listDeleted->takeItem(row));
        ledger_->ForgetUnlessMovedSince(EntryId(item.get()));
    }
    UpdateRestoreCounter();
}

// takeItem hands the item over, so it is destroyed here once its id has been read. The ledger file
// is not written from here: callers remove their rows first and then call SaveLedger once.
void TMainForm::RemoveEntry(int row) {
    const std::unique_ptr<QListWidgetItem> item(listDeleted->takeItem(row));
    ledger_->Forget(EntryId(item.get()));
}

void TMainForm::SaveLedger() {
    // Every entry of the list was appended when its file moved and every entry
    // removed since was dropped: the file ends up holding the list (and what
    // other windows added meanwhile).
    if (const std::string problem = FileActions(*ledger_).SaveLedger(); !problem.empty()) ShowMessage(ToQ(problem));
}

// Walks the whole list to count the checked rows, then sets the count label and the page's
// buttons. Restore does not depend on the number checked, but on the trash setting and on no run
// being active; permanent deletion also needs at least one checked entry. Call it after a change
// to deleting_ as well, since three of the buttons follow that flag.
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

// Uses the number kept by the last UpdateRestoreCounter instead of counting again.
// ActOnCheckedNode calls this after each file it has dealt with, and walking a list of thousands
// of rows every time would slow the run as the list grows.
void TMainForm::ShowRestoreCount() {
    lblDelSelected->setText(QStringLiteral("%1 items %2 selected").arg(listDeleted->count()).arg(restoreChecked_));
}

// Unchecks the rows and puts the tag and the caption of the Select All button back in step with
// them. The signals are blocked meanwhile, so the counter is stale until the caller runs
// UpdateRestoreCounter.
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
    // The cast relies on grpDeleted having a QHBoxLayout. The status label goes in at position 1
    // and takes the spare width, while the progress bar and Stop are appended at the right end.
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
    // Reserves one and a half times the width of two seven-digit numbers, so that the bar's text
    // fits and the bar does not change width as the count grows.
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
    // Hidden widgets do not count in a layout's size hint, so the room for the bar and Stop is
    // worked out by hand: the label's height is replaced by the tallest of the three. With a hint
    // of 40, a label of 20 and a button of 28 that gives 40 - 20 + 28 = 48. The outer max keeps
    // the group from shrinking.
    grpDeleted->setFixedHeight(std::max(grpDeleted->height(), grpDeleted->sizeHint().height() - label + running));
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &TMainForm::btnStopMoveClick);
}

// The label may be cut off, as its width does not follow its text, so the tooltip carries the
// whole line. The memo keeps the summaries of earlier actions, which the label overwrites.
void TMainForm::ShowActionSummary(const QString& text) {
    lblTrashStatus->setText(text);
    lblTrashStatus->setToolTip(text);
    memoFiles->appendPlainText(text);
}

// Only raises a flag, which RunCheckedAction reads before it starts the next file, so a file being
// moved is finished first. Esc comes here too, and outside a run it does nothing.
void TMainForm::btnStopMoveClick() {
    if (deleting_) stopDelete_ = true;
}

void TMainForm::btnMoveClick() {
    // RunCheckedAction handles events between files, so a click can arrive while a run is still on
    // the stack. This check keeps a second run from starting inside the first.
    if (deleting_ || ScanRunning()) return;
    const std::string setting = FromQ(txtOutputFolder->text());
    if (setting.empty()) {
        ShowMessage(QStringLiteral("No trash folder is set.\r\nChoose one on the Settings page, then try again."));
        return;
    }
    const bool toTrashFolder = setting != kRecycleBinMarker;
    const std::string trash = toTrashFolder ? ExpandEnvVars(setting) : std::string("the desktop trash");
    // Checked after the variables are expanded, so a setting that becomes a full path only through
    // a variable passes. The desktop trash skips this test and the ledger check below, and its
    // text in trash serves the messages alone.
    if (toTrashFolder && !platform::IsFullPath(trash)) {
        ShowMessage(QStringLiteral("The trash folder is not a full path:\r\n") + Bracketed(trash) +
                    QStringLiteral("\r\nChoose a folder on the Settings page, then try again."));
        return;
    }
    if (toTrashFolder && !LedgerReady(QStringLiteral("Nothing was moved."))) return;
    std::int64_t bytes = 0;
    const QList<QModelIndex> checked = CheckedFileNodes(bytes);
    // Moving frees no space by itself: the question says where the files go and when it is freed.
    const QString freed = toTrashFolder
                              ? QStringLiteral("\r\nThe files go to the trash folder %1 and are listed on the Restore page. "
                                               "Their space is freed only when they are deleted permanently there.")
                                    .arg(ToQ(trash))
                              : QStringLiteral("\r\nThe files go to the desktop trash and are listed on the Restore page. "
                                               "Their space is freed only when the desktop trash is emptied.");
    // With nothing checked there is no question. The run still goes through with an empty list, so
    // the summary says that nothing was moved and the ledger is saved as usual.
    if (!checked.isEmpty() &&
        !seams_->Ask(this, QStringLiteral("Move %1 files (%2) to %3?")
                               .arg(checked.size())
                               .arg(ToQ(WFileItem::FormatSize(bytes)))
                               .arg(ToQ(trash)) + freed + HiddenCheckedNote())) {
        return;
    }
    const Counts counts = RunCheckedAction(checked, FileAction::Move);
    // The path is filled in last on purpose: chained arg calls replace the lowest placeholder
    // left, so a folder name containing %1 would swallow the value of a later call.
    QString summary = checked.isEmpty() ? QStringLiteral("No file was checked: nothing was moved.")
                                        : QStringLiteral("Moved %1 of %2 files (%3) to %4.")
                                              .arg(counts.acted)
                                              .arg(checked.size())
                                              .arg(SizeText(counts.bytes))
                                              .arg(ToQ(trash));
    FinishCheckedAction(summary, counts, checked.size());
}

void TMainForm::btnLinkClick() {
    RunPathKeepingAction(FileAction::Link, QStringLiteral("Nothing was linked."),
                         QStringLiteral("Replace %1 files (%2) with hard links to the copies that stay?\r\n"
                                        "Each path stays and shows the same bytes; the space of the replaced files is "
                                        "freed at once. A file on another file system than its copy is left alone. "
                                        "The files are listed on the Restore page, where each can be made a file of "
                                        "its own again."),
                         QStringLiteral("No file was checked: nothing was linked."),
                         QStringLiteral("Replaced %1 of %2 files (%3) with links to the copies that stay."));
}

void TMainForm::btnShareClick() {
    RunPathKeepingAction(FileAction::Share, QStringLiteral("Nothing was shared."),
                         QStringLiteral("Let %1 files (%2) share the disk blocks of the copies that stay?\r\n"
                                        "Every path keeps its bytes, permissions and times; only the space is freed. "
                                        "This works where the file system shares blocks (btrfs, XFS with reflink); "
                                        "the system compares the bytes itself first."),
                         QStringLiteral("No file was checked: nothing was shared."),
                         QStringLiteral("%1 of %2 files (%3) now share blocks with the copies that stay."));
}

// Shared course of Link and Share. The question takes the number of files and their size; the
// summary takes the files done, the files checked and the size done, in that order. Both actions
// need the ledger, and LedgerReady is asked last because it can show a message and change the
// Restore list.
void TMainForm::RunPathKeepingAction(FileAction action, const QString& refusal, const QString& question,
                                     const QString& nothing, const QString& summary) {
    if (deleting_ || ScanRunning() || !LedgerReady(refusal)) return;
    std::int64_t bytes = 0;
    const QList<QModelIndex> checked = CheckedFileNodes(bytes);
    if (!checked.isEmpty() &&
        !seams_->Ask(this, question.arg(checked.size()).arg(ToQ(WFileItem::FormatSize(bytes))) + HiddenCheckedNote())) {
        return;
    }
    const Counts counts = RunCheckedAction(checked, action);
    FinishCheckedAction(checked.isEmpty() ? nothing
                                          : summary.arg(counts.acted).arg(checked.size()).arg(SizeText(counts.bytes)),
                        counts, checked.size());
}

// Collects the checked rows in the tree's order and sums their sizes into bytes, which starts
// again from 0. Checked files of 100 and 50 bytes and a checked reference file of 70 give two rows
// and 150 bytes. A row without a record is returned but adds no size.
QList<QModelIndex> TMainForm::CheckedFileNodes(std::int64_t& bytes) const {
    QList<QModelIndex> checked;
    bytes = 0;
    const ResultsModel& model = *TreeView1->Results();
    for (int g = 0; g < model.GroupCount(); ++g) {
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (model.FileState(g, f) != kChecked) continue;
            const WFileItem* record = model.FileRecord(g, f);
            // A file under a reference folder is never acted on, whatever its mark says.
            if (record != nullptr && record->Reference) continue;
            checked.append(model.FileIndex(g, f));
            if (record != nullptr) bytes += record->Size;
        }
    }
    return checked;
}

// Puts the window into its running state and acts on the rows one by one. It leaves deleting_ set,
// so FinishCheckedAction must follow, as it does in both callers. The indexes are held while
// events are handled, so the tree's rows must not be cleared or reordered during the run.
TMainForm::Counts TMainForm::RunCheckedAction(const QList<QModelIndex>& checked, FileAction action) {
    pageControl->setCurrentIndex(1);
    deleting_ = true;
    stopDelete_ = false;
    notSupportedSaid_ = false;
    btnMove->setEnabled(false);
    UpdateScanButton();
    UpdateRestoreCounter();
    deleteProgress->setRange(0, static_cast<int>(checked.size()));
    deleteProgress->setValue(0);
    deleteProgress->setVisible(!checked.isEmpty());
    btnStopMove->setVisible(!checked.isEmpty());
    Counts counts;
    // The window answers input and repaints between files, a few dozen times a
    // second: painting after every file would cost more than the moves.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    QCoreApplication::processEvents();  // the page, its list and the progress are shown before the first file
    for (const QModelIndex& node : checked) {
        if (stopDelete_) break;
        if (ActOnCheckedNode(node, action)) {
            ++counts.acted;
            if (const WFileItem* record = RecordOf(node)) counts.bytes += record->Size;
        }
        // done counts the files tried, acted those that succeeded. If 10 are checked, 2 fail and
        // Stop comes after the sixth, done is 6 and acted is 4: the summary reads 4 of 10 and
        // FinishCheckedAction adds that it stopped after 6.
        deleteProgress->setValue(++counts.done);
        if (sinceEvents.elapsed() >= 40) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
    }
    return counts;
}

void TMainForm::FinishCheckedAction(QString summary, const Counts& counts, qsizetype checked) {
    if (counts.done < checked) summary += QStringLiteral(" Stopped after %1 files.").arg(counts.done);
    ShowActionSummary(summary);
    deleteProgress->hide();
    btnStopMove->hide();
    // Cleared before the updates below, because UpdateSelectedCount and UpdateRestoreCounter read
    // it and would otherwise leave their buttons disabled after the run.
    deleting_ = false;
    UpdateSelectedCount();
    UpdateScanButton();
    ResetRestoreChecks();
    UpdateRestoreCounter();
    // One rewrite for the whole run; it also drops lines of moves that did not happen.
    SaveLedger();
    // A close asked for during the run is carried out here. The zero timer lets it wait for the
    // event loop, so this handler and its caller have returned before the window closes.
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
}

// The copies in the node's group that a run leaves in place, apart from the node itself. In a
// group with the node, an unchecked file, a checked reference file and a file already moved out,
// it returns the unchecked one and the reference file. It is worked out anew for each file, and
// the pointers belong to the model.
std::vector<const WFileItem*> TMainForm::StayingCopies(const QModelIndex& node) const {
    const ResultsModel& model = *TreeView1->Results();
    const int group = ResultsModel::GroupOf(node);
    std::vector<const WFileItem*> staying;
    for (int i = 0; i < model.FileCount(group); ++i) {
        const WFileItem* keep = model.FileRecord(group, i);
        // A reference file stays whatever its mark says.
        if (i != node.row() && keep != nullptr && (model.FileState(group, i) == kUnchecked || keep->Reference)) {
            staying.push_back(keep);
        }
    }
    return staying;
}

// Moves a single file without the frame of a run: no progress, no summary and no SaveLedger follow
// from here.
bool TMainForm::DeleteCheckedNode(const QModelIndex& node) { return ActOnCheckedNode(node, FileAction::Move); }

// Acts on one row and returns true only when the action succeeded and its entry was put on the
// Restore list. The mark is read again here, as the row was collected before the run began.
bool TMainForm::ActOnCheckedNode(const QModelIndex& node, FileAction action) {
    if (StateOf(node) != kChecked) return false;
    WFileItem* record = RecordOf(node);
    if (record != nullptr && record->Reference) return false;  // as if it were not checked
    FileActions actions(*ledger_);
    ActionOutcome out;
    switch (action) {
        case FileAction::Move:
            // The folder goes in as it stands in the settings field. The expanded path in
            // btnMoveClick was for its check and its messages only.
            out = actions.MoveOut(record, FromQ(txtOutputFolder->text()), StayingCopies(node));
            break;
        case FileAction::Link:
            out = actions.LinkToCopy(record, StayingCopies(node));
            break;
        case FileAction::Share:
            out = actions.ShareWithCopy(record, StayingCopies(node));
            break;
    }
    if (out.kind != ActionOutcome::Kind::Done) {
        // An outcome that makes going on pointless ends the run through the same flag as the Stop
        // button, and the files left keep their marks.
        if (out.stop()) stopDelete_ = true;
        // A file system that cannot do it is said once per run, not for each of its files.
        if (out.kind == ActionOutcome::Kind::NotSupported && action != FileAction::Move) {
            if (notSupportedSaid_) return false;
            notSupportedSaid_ = true;
        }
        ShowMessage(ToQ(out.message));
        return false;
    }
    // Linked and sharing files get this state too, though their paths stay. It takes them out of
    // the checked files, keeps them from being offered as a staying copy to the rest of the group,
    // and is what MarkRestoredInTree looks for later.
    SetState(node, kMovedOut);
    AddListEntry(out.entry);
    ShowRestoreCount();
    return true;
}

// ---- Restore page ---------------------------------------------------------

void TMainForm::listDeletedClickCheck() { UpdateRestoreCounter(); }

void TMainForm::btnSelectAllDeletedClick() {
    // The tag decides, not the actual checks: if three of ten entries were checked by hand while
    // it is 0, the click checks all ten, and the next one clears them.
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
    // The items are gathered before anything is restored, because removing a row shifts the
    // others. A pointer stays good until its own item is deleted, and its current row is looked up
    // at that moment.
    for (int i = 0; i < listDeleted->count(); ++i) {
        if (listDeleted->item(i)->checkState() == Qt::Checked) checked.append(EntryAt(i));
    }
    GStringList reasons;
    int restored = 0;
    std::int64_t restoredBytes = 0;
    FileActions actions(*ledger_);
    for (DeletedEntry* entry : checked) {
        const RestoreResult result = actions.Restore(EntryId(entry));
        switch (result.outcome) {
            case RestoreOutcome::Restored:
                MarkRestoredInTree(result.record);
                ++restored;
                restoredBytes += result.record.Size;
                delete listDeleted->takeItem(listDeleted->row(entry));
                break;
            case RestoreOutcome::AlreadyBack:
                // Nothing was brought back in this case, so it is not counted in the summary, but
                // the entry has served its purpose and leaves the list. Only a linked file gets
                // its mark in the tree back here.
                if (result.kind == EntryKind::Linked) MarkRestoredInTree(result.record);
                delete listDeleted->takeItem(listDeleted->row(entry));
                break;
            case RestoreOutcome::Failed:
                // The entry is the only record of where the file is: it stays for another try.
                ++count;
                // The same number keys both lists, so that entry 2 among the failures belongs to
                // reason 2 further down in the message.
                failures.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + result.record.ToString());
                reasons.AddKeyValue(std::to_string(count), std::to_string(count) + ") " + result.why);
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

// Turns a restored file's row from moved out back to checked and clears its Moved flag, without
// which the tree's tools would still take it as gone. It searches the whole tree and does not stop
// at the first match. False means no row matched, as when the entry is older than the present
// results.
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
        // Only moved files add to the size, since deleting an entry of another kind frees nothing.
        // Two moved files of 10 and 20 bytes and a link of 50 are asked about as 3 files and 30
        // bytes.
        if (const LedgerEntry* entry = LedgerEntryAt(i); entry != nullptr && entry->kind == EntryKind::Moved) {
            bytes += entry->record.Size;
        }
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
        // The kind is looked up again for each entry. An entry the ledger does not find goes on to
        // DeleteMovedFile, which works from the value kept in the row itself.
        const LedgerEntry* listed = ledger_->Find(EntryId(entry));
        if (listed != nullptr && listed->kind != EntryKind::Moved) {
            // A linked or sharing file is the one at its path: nothing of it lies in the trash folder.
            record = listed->record;
            why = "it was not moved to the trash folder but " +
                  std::string(listed->kind == EntryKind::Linked ? "replaced by a link" : "shares its blocks") +
                  ": nothing of it is there to delete";
        } else if (DeleteMovedFile(entry->Value()->Value, record, why) == PurgeOutcome::Deleted) {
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
    // The ledger is saved before the failures are shown, so the file on disk is up to date while
    // the message waits for an answer.
    SaveLedger();
    UpdateRestoreCounter();
    if (!reasons.IsEmpty()) {
        ShowMessage(ToQ("Was not able to delete these files permanently:\r\n\r\n" + reasons.Join("\r\n", false, false)));
    }
}

// Empties the Restore list and forgets its entries; no call here moves or deletes a file. The rows
// go from the bottom up, so the remaining row numbers stay right.
void TMainForm::btnClearClick() {
    if (deleting_) return;
    for (int row = listDeleted->count() - 1; row >= 0; --row) RemoveEntry(row);
    btnUndoClick();
    // Comes after btnUndoClick, which acts by its button's caption: it either clears the marks,
    // leaving btnMove as it was, or proposes them again, which can enable it. Set here, the button
    // ends up disabled both ways.
    btnMove->setEnabled(false);
    SaveLedger();
    UpdateRestoreCounter();
}
