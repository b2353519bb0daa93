// TMainForm: the results tree, the proposed selection and the review tools
// of a file row's context menu.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <string_view>
#include <tuple>

#include "app/Main.h"
#include "app/ResultsTree.h"

namespace {

// The model of a row of the results tree; null for any other index.
ResultsModel* ModelOf(const QModelIndex& index) {
    return dynamic_cast<ResultsModel*>(const_cast<QAbstractItemModel*>(index.model()));
}

// Marks many rows at once: the view hears of each change only as one repaint
// at the end, instead of one notice per row.
class BulkMarks {
public:
    explicit BulkMarks(ResultsTree* tree) : tree_(tree), quiet_(tree->Results()->Quiet()) { tree->Results()->SetQuiet(true); }
    ~BulkMarks() {
        tree_->Results()->SetQuiet(quiet_);
        tree_->viewport()->update();
    }
    BulkMarks(const BulkMarks&) = delete;
    BulkMarks& operator=(const BulkMarks&) = delete;

private:
    ResultsTree* tree_;
    bool quiet_;
};

bool IsFileNode(const QModelIndex& item) { return ModelOf(item) != nullptr && ResultsModel::IsFile(item); }

// LooksLikeCopy on a name's bytes.  A name is UTF-8: ASCII letters stand for
// themselves there and nowhere else, so the answer is that of its text.
bool NameLooksLikeCopy(const std::string& name) {
    const auto has = [&name](std::string_view word) {
        return std::search(name.begin(), name.end(), word.begin(), word.end(), [](char c, char w) {
                   return (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == w;
               }) != name.end();
    };
    return has("bak") || has("copy");
}

// A file that is still where the scan found it (not moved out).
bool IsPresent(const ResultsModel& model, int group, int file) {
    const WFileItem* record = model.FileRecord(group, file);
    return record != nullptr && !record->Moved && model.FileState(group, file) != TMainForm::kMovedOut;
}

bool IsPresent(const QModelIndex& node) {
    return IsFileNode(node) && IsPresent(*ModelOf(node), ResultsModel::GroupOf(node), node.row());
}

bool InFolder(const WFileItem& record, const std::string& folder) {
    return !folder.empty() && record.FilePath.starts_with(folder);
}

auto TimeKey(const WFileItem& r) {
    const auto& t = r.Modified;
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// f(model, group number) for every group, the marks set in bulk.
template <typename F>
void ForEachGroup(ResultsTree* tree, F&& f) {
    ResultsModel& model = *tree->Results();
    const BulkMarks bulk(tree);
    for (int g = 0; g < model.GroupCount(); ++g) f(model, g);
}

// A path for the desktop: only when the bytes survive the conversion to text,
// so that never a different file is opened.
std::optional<QString> DesktopPath(const std::string& path) {
    const QString text = ToQ(path);
    if (FromQ(text) != path) return std::nullopt;
    return text;
}

}  // namespace

static_assert(ResultsModel::kChecked == TMainForm::kChecked);

int TMainForm::StateOf(const QModelIndex& item) {
    const ResultsModel* model = ModelOf(item);
    return model != nullptr ? model->State(item) : 0;
}

void TMainForm::SetState(const QModelIndex& item, int state) {
    if (ResultsModel* model = ModelOf(item)) model->SetState(item, state);
}

WFileItem* TMainForm::RecordOf(const QModelIndex& item) {
    const ResultsModel* model = ModelOf(item);
    return model != nullptr ? model->Record(item) : nullptr;
}

void TMainForm::FillTree() {
    BeginFill();
    while (FillSlice(-1, false)) {
    }
    EndFill();
}

void TMainForm::BeginFill() {
    fillWalk_.reset();
    if (!scanSession) return;
    if (fillTimer_ == nullptr) {
        fillTimer_ = new QTimer(this);
        fillTimer_->setSingleShot(true);
        fillTimer_->setInterval(0);
        connect(fillTimer_, &QTimer::timeout, this, &TMainForm::ContinueFill);
    }
    // The root is unfolded while it is empty, and the view lays out the
    // groups added by slices with ShowFilled, in ticks of their own.
    TreeView1->expand(TreeView1->Results()->AddRoot(QStringLiteral("Duplicates"), kRoot));
    TreeView1->HoldLayout(true);
    fillShown_ = 0;
    fillWalk_.emplace(scanSession->FileMap.GetEnumerator());
    fillLeft_ = true;
}

bool TMainForm::FillSlice(int msBudget, bool autoSelect) {
    if (!fillWalk_) return false;
    QElapsedTimer clock;
    clock.start();
    ResultsModel& model = *TreeView1->Results();
    // Groups go in by the hundred (one at a time for a budget of 0).
    const std::size_t chunk = msBudget == 0 ? 1 : 256;
    std::vector<const GFileItemList*> groups;
    while (fillLeft_) {
        groups.clear();
        while (groups.size() < chunk && (fillLeft_ = fillWalk_->MoveNext())) {
            if (fillWalk_->Current()->Count >= 2) groups.push_back(fillWalk_->Current());
        }
        const int first = model.GroupCount();
        model.AddGroups(groups, kGroup, kUnchecked);
        if (autoSelect) {
            const BulkMarks bulk(TreeView1);
            for (int g = first; g < model.GroupCount(); ++g) AutoSelectGroup(g);
        }
        if (msBudget >= 0 && clock.elapsed() >= msBudget) break;
    }
    return fillLeft_;
}

bool TMainForm::ShowFilled() {
    const int count = TreeView1->Results()->GroupCount();
    if (fillShown_ >= count) return false;
    TreeView1->ShowGroups(fillShown_);
    fillShown_ = count;
    return true;
}

void TMainForm::EndFill() {
    ShowFilled();
    TreeView1->HoldLayout(false);
    fillWalk_.reset();
    fillLeft_ = false;
    FitTreeColumn();
}

void TMainForm::FitTreeColumn() {
    // Through the base class, where the measure is public.
    const QAbstractItemView* view = TreeView1;
    TreeView1->header()->resizeSection(0, std::max(TreeView1->viewport()->width(), view->sizeHintForColumn(0)));
}

void TMainForm::AutoSelect() {
    ResultsModel& model = *TreeView1->Results();
    const BulkMarks bulk(TreeView1);
    for (int g = 0; g < model.GroupCount(); ++g) AutoSelectGroup(g);
}

void TMainForm::AutoSelectGroup(int group) {
    ResultsModel& model = *TreeView1->Results();
    const int count = model.FileCount(group);
    // What decides a file's mark, found once per row and kept in its tags.
    enum : std::uint8_t { kKnown = 1, kCopy = 2, kHidden = 4 };
    const auto tags = [&](int file) {
        std::uint8_t found = model.FileTags(group, file);
        if (found != 0) return found;
        // Only the file's own name tells a copy: not the folders it lies in
        // ("my-copy-of-photos"), nor a name merely holding the letters elsewhere.
        // A row with a record is judged by the record's path, which its text
        // begins with (the size and time after it hold no separator), so the
        // text need not be made.
        found = kKnown;
        if (const WFileItem* record = model.FileRecord(group, file)) {
            if (NameLooksLikeCopy(record->FileName)) found |= kCopy;
            if (record->FilePath.find(std::string{platform::kNativeSeparator, '.'}) != std::string::npos) found |= kHidden;
        } else {
            const QString text = model.FileIndex(group, file).data().toString();
            if (LooksLikeCopy(text.mid(text.lastIndexOf(QChar(platform::kNativeSeparator)) + 1))) found |= kCopy;
            if (IsHiddenPath(text)) found |= kHidden;
        }
        model.SetFileTags(group, file, found);
        return found;
    };
    int leading = 0;
    for (int position = 0; position < count; ++position) {
        const std::uint8_t found = tags(position);
        if (position == leading) {
            if ((found & kCopy) != 0) {
                model.SetFileState(group, position, kChecked);
                ++leading;
            } else {
                model.SetFileState(group, position, kUnchecked);  // the file that stays
            }
        } else {
            model.SetFileState(group, position, (found & kHidden) != 0 ? kUnchecked : kChecked);
        }
    }
    // Every name looks like a copy: the first file stays all the same.
    if (leading == count && count > 0) model.SetFileState(group, 0, kUnchecked);
}

bool TMainForm::LooksLikeCopy(const QString& text) {
    // ASCII letters only are folded, whatever the locale.
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    }
    return lower.contains(QLatin1String("bak")) || lower.contains(QLatin1String("copy"));
}

bool TMainForm::IsHiddenPath(const QString& text, QChar sep) { return text.contains(QString(sep) + QLatin1Char('.')); }

void TMainForm::UpdateSelectedCount() {
    const ResultsModel& model = *TreeView1->Results();
    const int count = model.CheckedCount();
    lblSelected->setText(QStringLiteral("%1 selected").arg(count));
    ShowSelectedSize(model.CheckedBytes());
    btnMove->setEnabled(count > 0 && !ScanRunning() && !deleting_);
}

void TMainForm::ShowSelectedSize(std::int64_t bytes) {
    lblSelectedSize->setText(QStringLiteral("(") + ToQ(WFileItem::FormatSize(bytes)) + QStringLiteral(")"));
}

void TMainForm::ClearSelections() {
    ForEachGroup(TreeView1, [](ResultsModel& model, int g) {
        for (int f = 0; f < model.FileCount(g); ++f) model.SetFileState(g, f, kUnchecked);
    });
    TreeView1->clearSelection();
    lblSelected->setText(QStringLiteral("0 selected"));
    ShowSelectedSize(0);
}

void TMainForm::ClearTree() {
    // A fill still in progress ends here: its groups belong to the session going away.
    if (fillTimer_ != nullptr) fillTimer_->stop();
    filling_ = false;
    fillShown_ = 0;
    TreeView1->HoldLayout(false);
    fillWalk_.reset();
    fillLeft_ = false;
    TreeView1->Results()->Clear();
    lblSelected->setText(QStringLiteral("0 selected"));
    ShowSelectedSize(0);
}

void TMainForm::ToggleFileNode(const QModelIndex& item) {
    if (!IsFileNode(item) || deleting_) return;
    SetState(item, StateOf(item) == kChecked ? kUnchecked : kChecked);
    UpdateSelectedCount();
}

void TMainForm::TreeView1Click(const QModelIndex& item) { ToggleFileNode(item); }

void TMainForm::TreeView1KeyPress(QChar key) {
    if (key == QLatin1Char(' ')) ToggleFileNode(TreeView1->currentIndex());
}

void TMainForm::btnUndoClick() {
    if (btnUndo->text() == QLatin1String("Undo All Selections")) {
        ClearSelections();
        btnUndo->setText(QStringLiteral("Do Auto-Select"));
        lblSelected->setText(QStringLiteral("0 selected"));
        ShowSelectedSize(0);
    } else {
        AutoSelect();
        btnUndo->setText(QStringLiteral("Undo All Selections"));
        UpdateSelectedCount();
    }
}

// ---- Review tools ----------------------------------------------------------

std::string TMainForm::FolderOfNode(const QModelIndex& item) {
    const WFileItem* record = IsFileNode(item) ? RecordOf(item) : nullptr;
    if (record == nullptr) return {};
    const std::size_t sep = record->FilePath.rfind(platform::kNativeSeparator);
    if (sep == std::string::npos) return {};
    return record->FilePath.substr(0, sep + 1);
}

QMenu* TMainForm::FileRowMenu(const QModelIndex& item) {
    if (!IsFileNode(item) || RecordOf(item) == nullptr) return nullptr;
    auto* menu = new QMenu(this);
    const auto add = [menu](const char* name, const QString& text, auto&& slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, menu, slot);
        return action;
    };
    const bool marksAllowed = !deleting_ && !ScanRunning();
    // The row as long as it is there: a new scan clears the tree.
    const QPersistentModelIndex row(item);
    add("actOpen", QStringLiteral("Open"), [this, row] { OpenFile(row); })->setEnabled(IsPresent(item));
    add("actOpenFolder", QStringLiteral("Open Containing Folder"), [this, row] { OpenContainingFolder(row); });
    add("actCopyPath", QStringLiteral("Copy Path"), [this, row] { CopyPath(row); });
    menu->addSeparator();
    add("actKeepOldest", QStringLiteral("Keep the Oldest in Every Group"), [this] { KeepOldestInEveryGroup(); })
        ->setEnabled(marksAllowed);
    add("actKeepNewest", QStringLiteral("Keep the Newest in Every Group"), [this] { KeepNewestInEveryGroup(); })
        ->setEnabled(marksAllowed);
    menu->addSeparator();
    const std::string folder = FolderOfNode(item);
    add("actKeepFolder", QStringLiteral("Keep Every File in This Folder"), [this, folder] { KeepEveryFileInFolder(folder); })
        ->setEnabled(marksAllowed && !folder.empty());
    add("actCheckFolder", QStringLiteral("Check Every File in This Folder"), [this, folder] { CheckEveryFileInFolder(folder); })
        ->setEnabled(marksAllowed && !folder.empty());
    return menu;
}

void TMainForm::ShowFileRowMenu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(FileRowMenu(TreeView1->indexAt(pos)));
    if (menu) menu->exec(TreeView1->viewport()->mapToGlobal(pos));
}

void TMainForm::OpenFile(const QModelIndex& item) {
    const WFileItem* record = RecordOf(item);
    if (record == nullptr) return;
    const auto path = DesktopPath(record->FilePath);
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the file:\r\n") + ToQ(record->FilePath));
}

void TMainForm::OpenContainingFolder(const QModelIndex& item) {
    std::string folder = FolderOfNode(item);
    if (folder.empty()) return;
    if (folder.size() > 1) folder.pop_back();  // the folder itself, not "folder/"
    const auto path = DesktopPath(folder);
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the folder:\r\n") + ToQ(folder));
}

void TMainForm::CopyPath(const QModelIndex& item) {
    if (const WFileItem* record = RecordOf(item)) QApplication::clipboard()->setText(ToQ(record->FilePath));
}

void TMainForm::KeepOldestInEveryGroup() { KeepByTime(true); }
void TMainForm::KeepNewestInEveryGroup() { KeepByTime(false); }

void TMainForm::KeepByTime(bool oldest) {
    if (deleting_ || ScanRunning()) return;
    ForEachGroup(TreeView1, [oldest](ResultsModel& model, int g) {
        const WFileItem* keep = nullptr;
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (!IsPresent(model, g, f)) continue;
            const WFileItem& record = *model.FileRecord(g, f);
            // On equal times the first in the group's order stays.
            if (keep == nullptr || (oldest ? TimeKey(record) < TimeKey(*keep) : TimeKey(*keep) < TimeKey(record))) keep = &record;
        }
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (IsPresent(model, g, f)) model.SetFileState(g, f, model.FileRecord(g, f) == keep ? kUnchecked : kChecked);
        }
    });
    UpdateSelectedCount();
}

void TMainForm::KeepEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    ForEachGroup(TreeView1, [&folder](ResultsModel& model, int g) {
        int inside = 0, outside = 0;
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (IsPresent(model, g, f)) ++(InFolder(*model.FileRecord(g, f), folder) ? inside : outside);
        }
        if (inside == 0 || outside == 0) return;  // not in the folder, or wholly in it
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (IsPresent(model, g, f)) model.SetFileState(g, f, InFolder(*model.FileRecord(g, f), folder) ? kUnchecked : kChecked);
        }
    });
    UpdateSelectedCount();
}

void TMainForm::CheckEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    ForEachGroup(TreeView1, [&folder](ResultsModel& model, int g) {
        int firstOutside = -1;
        bool inside = false, outsideStays = false;
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (!IsPresent(model, g, f)) continue;
            if (InFolder(*model.FileRecord(g, f), folder)) {
                inside = true;
            } else {
                if (firstOutside < 0) firstOutside = f;
                if (model.FileState(g, f) == kUnchecked) outsideStays = true;
            }
        }
        if (!inside || firstOutside < 0) return;  // not in the folder, or wholly in it
        for (int f = 0; f < model.FileCount(g); ++f) {
            if (IsPresent(model, g, f) && InFolder(*model.FileRecord(g, f), folder)) model.SetFileState(g, f, kChecked);
        }
        // One copy of the group stays: outside the folder.
        if (!outsideStays) model.SetFileState(g, firstOutside, kUnchecked);
    });
    UpdateSelectedCount();
}
