// TMainForm: results files (Export Results..., Save Results, Open Results).
// What the files hold and how opening checks them lives in core/ResultsFile.
#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

#include "app/Main.h"
#include "core/FileList.h"
#include "core/ResultsFile.h"

namespace {

// The results tree as a results file sees it: groups in their numbers' order.
class TreeResults final : public ResultsSource {
public:
    // Only a reference is kept, so the model must outlive this object. Both users pass it on
    // within one function, where the tree holds the model.
    explicit TreeResults(const ResultsModel& model) : model_(model) {}
    std::size_t GroupCount() const override { return static_cast<std::size_t>(model_.GroupCount()); }
    std::size_t FileCount(std::size_t group) const override { return static_cast<std::size_t>(model_.FileCount(static_cast<int>(group))); }
    const WFileItem* Record(std::size_t group, std::size_t file) const override {
        return model_.FileRecord(static_cast<int>(group), static_cast<int>(file));
    }
    FileMark Mark(std::size_t group, std::size_t file) const override {
        // Any state other than checked or moved out is written as Unchecked.
        switch (model_.FileState(static_cast<int>(group), static_cast<int>(file))) {
            case TMainForm::kChecked:
                return FileMark::Checked;
            case TMainForm::kMovedOut:
                return FileMark::Moved;
            default:
                return FileMark::Unchecked;
        }
    }

private:
    const ResultsModel& model_;
};

const QString kJsonFilter = QStringLiteral("Results (*.json)");

}  // namespace

void TMainForm::BuildResultsMenu(QHBoxLayout* row) {
    // The button is a child of the Finder page, so tabMain has to exist before this is called.
    btnResultsMenu = new QToolButton(tabMain);
    btnResultsMenu->setObjectName(QStringLiteral("btnResultsMenu"));
    btnResultsMenu->setText(QStringLiteral("Results"));
    btnResultsMenu->setToolTip(QStringLiteral("Export, save or open the results"));
    // The button has no action of its own; a press opens the menu at once.
    btnResultsMenu->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    auto* menu = new QMenu(btnResultsMenu);
    actExportResults = menu->addAction(QStringLiteral("Export Results..."), this, &TMainForm::ExportResultsClick);
    actExportResults->setToolTip(QStringLiteral("Write the results with each file's mark as CSV or JSON, by the name's extension"));
    actSaveResults = menu->addAction(QStringLiteral("Save Results"), this, &TMainForm::SaveResultsClick);
    actSaveResults->setToolTip(QStringLiteral("Save the results and their marks to open them again later"));
    actOpenResults = menu->addAction(QStringLiteral("Open Results"), this, &TMainForm::OpenResultsClick);
    actOpenResults->setToolTip(QStringLiteral("Replace the results with saved ones; files changed since are left out"));
    // A QMenu does not show its actions' tool tips unless told to.
    menu->setToolTipsVisible(true);
    btnResultsMenu->setMenu(menu);
    row->addWidget(btnResultsMenu);
}

void TMainForm::ExportResultsClick() {
    const auto chosen = seams_->SelectFile(this, QStringLiteral("Export Results"),
                                           QStringLiteral("CSV (*.csv);;JSON (*.json)"), true);
    if (!chosen) return;
    // The name's last extension decides the format, not the filter picked in the dialog.
    // "List.CSV" is written as CSV, while "list.csv.txt" has the suffix "txt" and is refused
    // before anything is written.
    const QString suffix = QFileInfo(*chosen).suffix().toLower();
    if (suffix != QStringLiteral("csv") && suffix != QStringLiteral("json")) {
        ShowMessage(QStringLiteral("Nothing was exported: the name must end in .csv or .json.\r\n") + *chosen);
        return;
    }
    const TreeResults results(*TreeView1->Results());
    std::string error;
    const std::string text = suffix == QStringLiteral("csv") ? ResultsCsv(results) : ResultsJson(results, true);
    if (!WriteResultsFile(FromQ(*chosen), text, error)) {
        ShowMessage(ToQ(error));
        return;
    }
    memoFiles->appendPlainText(QStringLiteral("Results exported to %1.").arg(*chosen));
}

void TMainForm::SaveResultsClick() {
    auto chosen = seams_->SelectFile(this, QStringLiteral("Save Results"), kJsonFilter, true);
    if (!chosen) return;
    // Only a name without any extension is completed: "run" becomes "run.json", but "run.old"
    // stays as it is and still receives JSON.
    if (QFileInfo(*chosen).suffix().isEmpty()) *chosen += QStringLiteral(".json");
    std::string error;
    // The temporary TreeResults lives until the whole condition has been evaluated, which is long
    // enough for ResultsJson to read from it.
    if (!WriteResultsFile(FromQ(*chosen), ResultsJson(TreeResults(*TreeView1->Results()), true), error)) {
        ShowMessage(ToQ(error));
        return;
    }
    memoFiles->appendPlainText(QStringLiteral("Results saved to %1.").arg(*chosen));
}

void TMainForm::OpenResultsClick() {
    // Tested here so that no dialog opens in vain. OpenResultsFile tests again, as it can be
    // called without this method, and there it says why it refuses.
    if (ScanRunning() || deleting_) return;
    if (const auto chosen = seams_->SelectFile(this, QStringLiteral("Open Results"), kJsonFilter, false)) {
        OpenResultsFile(*chosen);
    }
}

bool TMainForm::OpenResultsFile(const QString& path) {
    // The tree points into the session's map: neither may change under a scan or a run of moves.
    if (ScanRunning() || deleting_) {
        ShowMessage(QStringLiteral("Results cannot be opened while a scan or Delete Checked runs."));
        return false;
    }
    const std::string trash = ExpandEnvVars(FromQ(txtOutputFolder->text()));
    // The file is read and checked into this separate object first. If that fails, the method
    // returns before ResetScan, and the results on display stay untouched.
    OpenedResults opened;
    std::string error;
    if (!OpenResults(FromQ(path), trash, opened, error)) {
        ShowMessage(ToQ(error));
        return false;
    }
    // The old results are dropped before their session is replaced, because the tree points into
    // that session's map.
    ResetScan();
    scanSession = std::make_unique<WFileList>();
    scanSession->SetTrashFolder(trash);
    // The groups change owner: the records, and so the marks' keys, stay where they are.
    while (auto* node = opened.map->FirstNode()) scanSession->FileMap.AppendNode(opened.map->UnlinkNode(node));

    BeginFill();
    // For a reviewed file the second argument is false, and the saved marks are set by the loop
    // below; for any other file that loop is skipped.
    FillSlice(-1, !opened.reviewed);
    ResultsModel& model = *TreeView1->Results();
    // The groups came in the map's order, and the marks with them.
    if (opened.reviewed) {
        // The earlier value is put back after the loop instead of a plain false, so a quiet state
        // already in force outlasts it.
        const bool quiet = model.Quiet();
        model.SetQuiet(true);
        // The marks form one flat list across all groups. With groups of 3 and 2 files, marks 0 to
        // 2 belong to the first group and 3 and 4 to the second. Each file must therefore use up
        // exactly one mark, even when nothing is set for it, or all later files would get their
        // neighbour's mark. If the list is shorter, the remaining files keep the state they have.
        std::size_t next = 0;
        for (int g = 0; g < model.GroupCount(); ++g) {
            for (int f = 0; f < model.FileCount(g) && next < opened.marks.size(); ++f) {
                WFileItem* record = model.FileRecord(g, f);
                switch (opened.marks[next++]) {
                    case FileMark::Checked:
                        // A reference file is never checked, even when the saved mark says so; its
                        // mark is still used up.
                        if (!record->Reference) model.SetFileState(g, f, kChecked);
                        break;
                    case FileMark::Moved:
                        // The flag on the record and the state in the model are set together, so
                        // that both tell of the move.
                        record->Moved = true;
                        model.SetFileState(g, f, kMovedOut);
                        break;
                    case FileMark::Unchecked:
                        break;
                }
            }
        }
        model.SetQuiet(quiet);
    }
    // The fill ends only after the marks are in place.
    EndFill();
    if (model.GroupCount() > 0) lblSelected->show();
    // The path is filled in last, so a "%1" within a file name is not mistaken for a placeholder.
    QString memo = QStringLiteral("Opened %1 groups from %2.").arg(model.GroupCount()).arg(path);
    // This sentence also appears for zero dropped files, whereas the one about files left alone is
    // added only when there are some.
    memo += opened.changed == 1 ? QStringLiteral(" 1 file was dropped: it changed or is gone since the results were saved.")
                                : QStringLiteral(" %1 files were dropped: they changed or are gone since the results were saved.")
                                      .arg(opened.changed);
    if (opened.alone > 0) memo += QStringLiteral(" %1 more were left without a copy and are not shown.").arg(opened.alone);
    // Replaces the memo's text, unlike exporting and saving, which add a line to it.
    memoFiles->setPlainText(memo);
    // The counters and buttons are brought up to date before TreeReady, so its receivers find them
    // matching the new tree.
    UpdateSelectedCount();
    UpdateScanButton();
    UpdateRestoreCounter();
    emit TreeReady();
    return true;
}
