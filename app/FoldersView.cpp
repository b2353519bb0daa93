// TMainForm: the Folders tab beside the results tree.  It lists the folders
// that are copies of each other and the folders wholly held in another, and
// checks the files of the selected folder in the results tree, so that Delete
// Checked moves them like any checked file.
//
// The relations are worked out on the window's thread, and only when the tab
// is shown after a scan (or the scan ends while it is shown): a window that
// never looks at folders never pays for them.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <unordered_map>
#include <utility>

#include "app/Layout.h"
#include "app/Main.h"
#include "core/FolderRelations.h"

using layout::MakeButton;
using layout::Px;

namespace {

// The order must match the header labels set in BuildResultsTabs. kFolderColumns comes last so
// that its value is the number of columns.
enum FolderColumn { kColFolder, kColSize, kColFiles, kColCopies, kFolderColumns };
constexpr int kPathRole = Qt::UserRole;  // a folder row's path, as its bytes

// Picks the singular for exactly 1: Count(1, "file", "files") gives "1 file", and 0 gives "0
// files".
QString Count(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

// A row for one folder; its path is kept as bytes so that the very folder is checked.
QTreeWidgetItem* FolderRow(const FolderSummary& folder, const QString& copies) {
    // Created without a parent; the caller must add it to the tree or to another item, which then
    // owns it.
    auto* row = new QTreeWidgetItem();
    row->setText(kColFolder, ToQ(folder.path));
    // The text shown is a conversion of the path, and a name that is not valid text might not
    // survive the way back. The bytes kept here are what selectedFolder reads and CheckFolderFiles
    // gets.
    row->setData(kColFolder, kPathRole, QByteArray::fromStdString(folder.path));
    row->setText(kColSize, ToQ(WFileItem::FormatSize(folder.bytes)));
    row->setText(kColFiles, QString::number(folder.files));
    row->setText(kColCopies, folder.referenceFiles > 0 ? copies + QStringLiteral(" (reference files stay)") : copies);
    row->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(kColFiles, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

}  // namespace

// Wraps the given results widget as the Files tab and builds the Folders tab beside it. The
// signals are connected only after both tabs are added, so the currentChanged that the first
// addTab emits does not reach ShowFolderRelations while its widgets are still missing.
QWidget* TMainForm::BuildResultsTabs(QWidget* results) {
    tabsResults = new QTabWidget(tabMain);
    tabsResults->setObjectName(QStringLiteral("tabsResults"));
    tabsResults->addTab(results, QStringLiteral("Files"));

    tabFolders = new QWidget(tabsResults);
    tabFolders->setObjectName(QStringLiteral("tabFolders"));
    auto* layout = new QVBoxLayout(tabFolders);
    lblFolders = new QLabel(tabFolders);
    lblFolders->setObjectName(QStringLiteral("lblFolders"));
    lblFolders->setWordWrap(true);
    treeFolders = new QTreeWidget(tabFolders);
    treeFolders->setObjectName(QStringLiteral("treeFolders"));
    treeFolders->setColumnCount(kFolderColumns);
    treeFolders->setHeaderLabels({QStringLiteral("Folder"), QStringLiteral("Size"), QStringLiteral("Files"),
                                  QStringLiteral("Copies")});
    // One folder at a time, since the button below works on the current row alone.
    treeFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    treeFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeFolders->setUniformRowHeights(true);
    treeFolders->header()->resizeSection(kColFolder, Px(480));
    treeFolders->header()->resizeSection(kColSize, Px(120));
    treeFolders->header()->resizeSection(kColFiles, Px(90));
    btnCheckFolder = MakeButton(tabFolders, "btnCheckFolder", QStringLiteral("Check This Folder's Files"));
    btnCheckFolder->setToolTip(QStringLiteral("Checks every file of the selected folder that has a copy staying elsewhere,\r\n"
                                              "so that Delete Checked moves them; reference files are never checked."));
    btnCheckFolder->setEnabled(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnCheckFolder);
    layout->addWidget(lblFolders);
    layout->addWidget(treeFolders, 1);
    layout->addLayout(buttons);
    tabsResults->addTab(tabFolders, QStringLiteral("Folders"));

    // Returns an empty path when there is no current row, and also for the heading of a set of
    // identical folders, which carries no kPathRole data. Both users of this lambda treat empty as
    // "no folder".
    const auto selectedFolder = [this]() -> std::string {
        const QTreeWidgetItem* row = treeFolders->currentItem();
        return row == nullptr ? std::string() : row->data(kColFolder, kPathRole).toByteArray().toStdString();
    };
    // Moving onto a set's heading therefore disables the button, and moving onto a folder row
    // enables it.
    connect(treeFolders, &QTreeWidget::currentItemChanged, this, [this, selectedFolder] {
        btnCheckFolder->setEnabled(!selectedFolder().empty());
    });
    connect(btnCheckFolder, &QPushButton::clicked, this, [this, selectedFolder] { CheckFolderFiles(selectedFolder()); });
    // Switching tabs and finishing a scan lead to the same method. It returns at once unless
    // foldersStale_ is set, so going back and forth between the tabs does not repeat the work.
    connect(tabsResults, &QTabWidget::currentChanged, this, [this] { ShowFolderRelations(); });
    connect(this, &TMainForm::TreeReady, this, &TMainForm::ShowFolderRelations);
    ShowFolderRelations();
    return tabsResults;
}

// Brings the Folders tab up to date. While there is no finished scan, or the tab is not the
// current one, it returns with foldersStale_ still set, so that a later tab switch or TreeReady
// tries again. Once past those tests it settles the matter, with a list or with a message saying
// why there is none.
void TMainForm::ShowFolderRelations() {
    if (treeFolders == nullptr || !foldersStale_) return;
    // Done before any of the tests below, so rows of an earlier scan do not stay selectable while
    // a new one runs.
    treeFolders->clear();
    btnCheckFolder->setEnabled(false);
    if (!scanSession || ScanRunning()) {
        lblFolders->setText(QStringLiteral("After a scan, the folders that are copies of each other, and the folders "
                                           "whose every file has a copy in one other folder, are listed here."));
        return;
    }
    if (tabsResults->currentWidget() != tabFolders) return;  // worked out when shown
    // Cleared before the stopped and failed cases, so their messages stand until something marks
    // the folders stale again.
    foldersStale_ = false;
    if (scanStopped_) {
        lblFolders->setText(QStringLiteral("The scan was stopped before its end, so folders are not compared: "
                                           "a folder's files that were not read could make it look like a copy."));
        return;
    }
    if (!scanSession->Result.failure.empty()) {
        lblFolders->setText(QStringLiteral("The scan ended early, so folders are not compared."));
        return;
    }
    // The comparison blocks the window's thread. Override cursors stack, so each one set needs its
    // restore: a return added between here and restoreOverrideCursor would leave the wait cursor
    // on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const FolderRelations relations = FindFolderRelations(*scanSession);
    for (const IdenticalFolders& set : relations.identical) {
        // The heading shows the size and file count of one folder, not the sum over the set, and
        // front() relies on the set not being empty.
        const FolderSummary& first = set.folders.front();
        auto* top = new QTreeWidgetItem();
        top->setText(kColFolder, QStringLiteral("%1 identical folders").arg(set.folders.size()));
        top->setText(kColSize, ToQ(WFileItem::FormatSize(first.bytes)));
        top->setText(kColFiles, QString::number(first.files));
        top->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
        top->setTextAlignment(kColFiles, Qt::AlignRight | Qt::AlignVCenter);
        for (const FolderSummary& folder : set.folders) {
            QStringList others;
            for (const FolderSummary& other : set.folders) {
                // Both loops walk the same vector by reference, so comparing addresses is enough
                // to leave out the folder itself. In a set of A, B and C, the row of A reads "B;
                // C".
                if (&other != &folder) others.append(ToQ(other.path));
            }
            top->addChild(FolderRow(folder, others.join(QStringLiteral("; "))));
        }
        treeFolders->addTopLevelItem(top);
        // Expanding works only once the item belongs to a tree, so it follows addTopLevelItem.
        top->setExpanded(true);
    }
    for (const ContainedFolder& contained : relations.contained) {
        // The share is that of the containing folder, not of the contained one: 30 shared bytes in
        // a folder of 40 give 75. It is cut, not rounded, so two thirds give 66. A containing
        // folder of zero bytes gives 100, which avoids dividing by zero.
        const int share = contained.in.bytes > 0 ? static_cast<int>(contained.sharedBytes * 100 / contained.in.bytes) : 100;
        // Unlike a set's heading, this top-level row is itself a folder row with a path, so it can
        // be selected and checked.
        treeFolders->addTopLevelItem(FolderRow(
            contained.folder, QStringLiteral("all in %1 (%2% of it)").arg(ToQ(contained.in.path)).arg(share)));
    }
    QApplication::restoreOverrideCursor();
    if (relations.identical.empty() && relations.contained.empty()) {
        lblFolders->setText(QStringLiteral("No folder is a copy of another, nor wholly held in another."));
    } else {
        lblFolders->setText(QStringLiteral("%1 and %2. Select a folder and check its files; "
                                           "the last copy of a file and reference files are never checked.")
                                .arg(Count(static_cast<qint64>(relations.identical.size()), "set of identical folders",
                                           "sets of identical folders"),
                                     Count(static_cast<qint64>(relations.contained.size()), "contained folder",
                                           "contained folders")));
    }
}

// Sets the check marks in the results tree for the files that FilesToCheckInFolder picks, and
// returns how many it newly set. It moves no file. It returns 0 without touching the status texts
// while a deletion or a scan runs, without a scan, or for an empty path.
int TMainForm::CheckFolderFiles(const std::string& folder) {
    if (deleting_ || ScanRunning() || !scanSession || folder.empty()) return 0;
    ResultsModel& model = *TreeView1->Results();
    // Maps each record to its group and file index in the tree. Records are matched by address,
    // which works because the model and the session's FileMap refer to the same objects. One pass
    // here spares a search through the model for every state asked for below.
    std::unordered_map<const WFileItem*, std::pair<int, int>> rows;
    for (int g = 0; g < model.GroupCount(); ++g) {
        for (int f = 0; f < model.FileCount(g); ++f) rows.emplace(model.FileRecord(g, f), std::pair(g, f));
    }
    // A file the tree shows as moved out counts as gone; a file the tree does
    // not show (its group lies in reference folders) counts as staying.
    const auto stateOf = [&](const WFileItem& record) {
        const auto it = rows.find(&record);
        return it == rows.end() ? static_cast<int>(kUnchecked) : model.FileState(it->second.first, it->second.second);
    };
    // The function passed in answers whether a file is already leaving: checked files and moved
    // ones both count, so neither can serve as the copy that stays. Marks set by hand in the tree
    // are thus taken into account.
    const std::vector<WFileItem*> toCheck = FilesToCheckInFolder(
        scanSession->FileMap, folder, [&](const WFileItem& record) { return stateOf(record) != kUnchecked; });
    int checked = 0;
    std::int64_t bytes = 0;
    {
        // The earlier value is put back afterwards instead of a plain false, so a caller that had
        // already made the model quiet keeps it so.
        const bool quiet = model.Quiet();
        model.SetQuiet(true);
        for (const WFileItem* record : toCheck) {
            const auto it = rows.find(record);
            // Skips a record that has no row to mark, and one that already has a mark, so neither
            // adds to the count and bytes reported.
            if (it == rows.end() || model.FileState(it->second.first, it->second.second) != kUnchecked) continue;
            model.SetFileState(it->second.first, it->second.second, kChecked);
            ++checked;
            bytes += record->Size;
        }
        model.SetQuiet(quiet);
        // Repaints the visible rows once, after the whole batch.
        TreeView1->viewport()->update();
    }
    // Must follow the marking, as it is to reflect the new marks.
    UpdateSelectedCount();
    const QString text =
        checked > 0 ? QStringLiteral("Checked %1 (%2) in %3")
                          .arg(Count(checked, "file", "files"), ToQ(WFileItem::FormatSize(bytes)), ToQ(folder))
                    : QStringLiteral("No file in %1 was checked: each is checked already, the last copy of its content, "
                                     "or in a reference folder")
                          .arg(ToQ(folder));
    ShowReviewStatus(text);
    lblFolders->setText(text);
    return checked;
}
