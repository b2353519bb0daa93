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

// A file that is still where the scan found it (not moved out).
bool IsPresent(const ResultsModel& model, int group, int file) {
    const WFileItem* record = model.FileRecord(group, file);
    return record != nullptr && !record->Moved && model.FileState(group, file) != TMainForm::kMovedOut;
}

bool IsPresent(const QModelIndex& node) {
    return IsFileNode(node) && IsPresent(*ModelOf(node), ResultsModel::GroupOf(node), node.row());
}

bool ProposeFromTags(ResultsModel& model, int group) {
    // What the proposal reads of a row's path is found once and kept in the
    // row's tags, so that proposing again searches no path.  A row made from text has
    // no record: the whole proposal goes through the group's view then.
    const auto count = static_cast<std::size_t>(model.FileCount(group));
    std::vector<std::uint8_t> tags(count), marks(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int f = static_cast<int>(i);
        const WFileItem* record = model.FileRecord(group, f);
        if (record == nullptr) return false;
        std::uint8_t found = model.FileTags(group, f);
        if (found == 0) {
            const std::string path = record->FilePath();
            selection::Candidate c;
            c.path = path;
            c.name = record->FileName();
            found = selection::TagsOf(c);
            model.SetFileTags(group, f, found);
        }
        // The reference flag is the record's, read every time.
        tags[i] = record->Reference ? found | selection::kTagReference : found;
    }
    selection::ProposeTags(tags, marks);
    // The last-copy guard needs to know what is still in place: most groups
    // keep a present file, and the others take the long way.
    bool kept = false;
    for (std::size_t i = 0; i < count && !kept; ++i) kept = marks[i] == selection::kStays && IsPresent(model, group, static_cast<int>(i));
    if (!kept) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int f = static_cast<int>(i);
        if (model.FileState(group, f) != marks[i]) model.SetFileState(group, f, marks[i]);
    }
    return true;
}

}  // namespace

// ---- The rules' view of a group --------------------------------------------

void ReviewGroup::Load(const ResultsModel& model, int g) {
    group = g;
    const auto count = static_cast<std::size_t>(model.FileCount(g));
    texts.clear();
    texts.reserve(count);  // the candidates point into them
    files.resize(count);
    marks.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int f = static_cast<int>(i);
        selection::Candidate& c = files[i];
        marks[i] = static_cast<std::uint8_t>(model.FileState(g, f));
        if (const WFileItem* record = model.FileRecord(g, f)) {
            // The path is formed when asked: kept in texts, like a row made from text, for the candidate to point into.
            texts.push_back(record->FilePath());
            c.path = texts.back();
            c.name = record->FileName();
            c.modified = record->Modified();
            c.size = record->Size;
            c.reference = record->Reference;
            c.present = IsPresent(model, g, f);
        } else {
            // A row made from text: its whole text, and its name after the last separator.
            texts.push_back(FromQ(model.FileIndex(g, f).data(Qt::ToolTipRole).toString()));
            c = {};
            c.path = texts.back();
            c.name = c.path.substr(c.path.rfind(platform::kNativeSeparator) + 1);
            c.present = false;
        }
    }
}

int ReviewGroup::Store(ResultsModel& model) const {
    int changed = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const int f = static_cast<int>(i);
        if (model.FileState(group, f) == marks[i]) continue;
        model.SetFileState(group, f, marks[i]);
        ++changed;
    }
    return changed;
}

int TMainForm::ApplyToGroups(const std::function<void(ReviewGroup&)>& rule, const std::vector<int>* groups) {
    ResultsModel& model = *TreeView1->Results();
    const BulkMarks bulk(TreeView1);
    ReviewGroup view;
    int changed = 0;
    const auto one = [&](int g) {
        view.Load(model, g);
        rule(view);
        if (view.Store(model) > 0) ++changed;
    };
    if (groups != nullptr) {
        for (int g : *groups) one(g);
    } else {
        for (int g = 0; g < model.GroupCount(); ++g) one(g);
    }
    return changed;
}

namespace {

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
        TreeView1->UnfoldGroups(first);
        if (autoSelect) {
            const BulkMarks bulk(TreeView1);
            for (int g = first; g < model.GroupCount(); ++g) AutoSelectGroup(g);
        }
        if (msBudget >= 0 && clock.elapsed() >= msBudget) break;
    }
    return fillLeft_;
}

bool TMainForm::ShowFilled(bool all) {
    const int count = TreeView1->Results()->GroupCount();
    if (fillShown_ >= count) return false;
    // A layout walks every row added so far: laid out again only once they
    // have doubled, the fill's layouts together cost about two of the last.
    if (!all && fillShown_ > 0 && count < 2 * fillShown_) return false;
    TreeView1->ShowGroups();
    fillShown_ = count;
    return true;
}

void TMainForm::EndFill() {
    ShowFilled(true);
    TreeView1->HoldLayout(false);
    fillWalk_.reset();
    fillLeft_ = false;
    // Groups came in the map's order: a chosen order is made again.
    if (TreeView1->Results()->SortColumn() >= 0) {
        const ResultsModel& model = *TreeView1->Results();
        TreeView1->Reorder(model.SortColumn(), model.SortOrder(), TreeView1->Filter());
    }
    ShowFilterCount();
    FitTreeColumn();
}

void TMainForm::FitTreeColumn() {
    // The name and folder columns grow to what the rows on screen need, so that
    // long rows scroll sideways; the user's wider columns stay.  (Through the
    // base class, where the measure is public.)
    const QAbstractItemView* view = TreeView1;
    fittingColumns_ = true;
    for (int column : {ResultsModel::kColName, ResultsModel::kColFolder}) {
        const int wanted = view->sizeHintForColumn(column);
        if (wanted > TreeView1->header()->sectionSize(column)) TreeView1->header()->resizeSection(column, wanted);
    }
    fittingColumns_ = false;
}

void TMainForm::AutoSelect() {
    ResultsModel& model = *TreeView1->Results();
    const BulkMarks bulk(TreeView1);
    for (int g = 0; g < model.GroupCount(); ++g) AutoSelectGroup(g);
}

void TMainForm::AutoSelectGroup(int group) {
    ResultsModel& model = *TreeView1->Results();
    if (proposalRules_.empty() && ProposeFromTags(model, group)) return;
    ReviewGroup view;
    view.Load(model, group);
    if (proposalRules_.empty()) {
        selection::Propose(view.files, view.marks);
    } else {
        // The rules chosen as the proposal.
        selection::ApplyRules(view.files, view.marks, proposalRules_);
    }
    view.Store(model);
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
    // Every mark goes, whatever the records say: no record is read.
    ResultsModel& model = *TreeView1->Results();
    {
        const BulkMarks bulk(TreeView1);
        for (int g = 0; g < model.GroupCount(); ++g) {
            for (int f = 0; f < model.FileCount(g); ++f) model.SetFileState(g, f, kUnchecked);
        }
    }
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
    ShowFilterCount();
    lblSelected->setText(QStringLiteral("0 selected"));
    ShowSelectedSize(0);
}

void TMainForm::ToggleFileNode(const QModelIndex& item) {
    if (!IsFileNode(item) || deleting_) return;
    const WFileItem* record = RecordOf(item);
    if (record != nullptr && record->Reference && StateOf(item) != kChecked) {
        ShowReviewStatus(QStringLiteral("%1 is in a reference folder: it always stays.").arg(ToQ(record->FileName())));
        return;
    }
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
    const std::size_t sep = record->FilePath().rfind(platform::kNativeSeparator);
    if (sep == std::string::npos) return {};
    return record->FilePath().substr(0, sep + 1);
}

std::vector<std::string> TMainForm::FoldersOfNode(const QModelIndex& item) const {
    std::vector<std::string> folders;
    std::string folder = FolderOfNode(item);
    if (folder.empty()) return folders;
    folders.push_back(folder);
    // Up to the scanned folder, when the file lies below it.
    std::string top = scanSession ? scanSession->InputFolder() : std::string();
    if (!top.empty() && top.back() != platform::kNativeSeparator) top += platform::kNativeSeparator;
    if (top.empty() || !folder.starts_with(top)) return folders;
    while (folder.size() > top.size()) {
        const std::size_t sep = folder.rfind(platform::kNativeSeparator, folder.size() - 2);
        if (sep == std::string::npos || sep + 1 < top.size()) break;
        folder.resize(sep + 1);
        folders.push_back(folder);
    }
    return folders;
}

QMenu* TMainForm::FileRowMenu(const QModelIndex& item) {
    if (!IsFileNode(item) || RecordOf(item) == nullptr) return nullptr;
    auto* menu = new QMenu(this);
    const auto add = [](QMenu* to, const char* name, const QString& text, auto&& slot) {
        QAction* action = to->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, to, slot);
        return action;
    };
    const bool marksAllowed = !deleting_ && !ScanRunning();
    // The row as long as it is there: a new scan clears the tree.
    const QPersistentModelIndex row(item);
    add(menu, "actOpen", QStringLiteral("Open"), [this, row] { OpenFile(row); })->setEnabled(IsPresent(item));
    add(menu, "actOpenFolder", QStringLiteral("Open Containing Folder"), [this, row] { OpenContainingFolder(row); });
    add(menu, "actCopyPath", QStringLiteral("Copy Path"), [this, row] { CopyPath(row); });
    menu->addSeparator();
    add(menu, "actKeepOldest", QStringLiteral("Keep the Oldest in Every Group"), [this] { KeepOldestInEveryGroup(); })
        ->setEnabled(marksAllowed);
    add(menu, "actKeepNewest", QStringLiteral("Keep the Newest in Every Group"), [this] { KeepNewestInEveryGroup(); })
        ->setEnabled(marksAllowed);
    add(menu, "actInvertGroup", QStringLiteral("Invert Marks in This Group"), [this, row] { InvertGroup(row); })
        ->setEnabled(marksAllowed);
    add(menu, "actChooseRules", QStringLiteral("Choose Which Copy Stays..."), [this] { ChooseWhichCopyStays(); })
        ->setEnabled(marksAllowed);
    menu->addSeparator();
    // The row's own folder and the folders above it, up to the scanned folder.
    const std::vector<std::string> folders = FoldersOfNode(item);
    const auto folderActions = [&](const char* name, const char* caption, auto act) {
        const QString title = QString::fromLatin1(caption);
        if (folders.size() <= 1) {
            const std::string folder = folders.empty() ? std::string() : folders.front();
            add(menu, name, title + (folder.empty() ? QString() : QStringLiteral(": ") + ToQ(folder)),
                [this, folder, act] { (this->*act)(folder); })
                ->setEnabled(marksAllowed && !folder.empty());
            return;
        }
        QMenu* sub = menu->addMenu(title);
        sub->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
        sub->setEnabled(marksAllowed);
        for (const std::string& folder : folders) add(sub, name, ToQ(folder), [this, folder, act] { (this->*act)(folder); });
    };
    folderActions("actKeepFolder", "Keep Every File in This Folder", &TMainForm::KeepEveryFileInFolder);
    folderActions("actCheckFolder", "Check Every File in This Folder", &TMainForm::CheckEveryFileInFolder);
    return menu;
}

void TMainForm::ShowFileRowMenu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(FileRowMenu(TreeView1->indexAt(pos)));
    if (menu) menu->exec(TreeView1->viewport()->mapToGlobal(pos));
}

void TMainForm::OpenFile(const QModelIndex& item) {
    const WFileItem* record = RecordOf(item);
    if (record == nullptr) return;
    const auto path = DesktopPath(record->FilePath());
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the file:\r\n") + ToQ(record->FilePath()));
}

void TMainForm::OpenContainingFolder(const QModelIndex& item) {
    std::string folder = FolderOfNode(item);
    if (folder.empty()) return;
    if (folder.size() > 1) folder.pop_back();  // the folder itself, not "folder/"
    const auto path = DesktopPath(folder);
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the folder:\r\n") + ToQ(folder));
}

void TMainForm::CopyPath(const QModelIndex& item) {
    if (const WFileItem* record = RecordOf(item)) QApplication::clipboard()->setText(ToQ(record->FilePath()));
}

void TMainForm::KeepOldestInEveryGroup() { KeepByTime(true); }
void TMainForm::KeepNewestInEveryGroup() { KeepByTime(false); }

void TMainForm::FinishMarkAction(const QString& what, int changedGroups) {
    UpdateSelectedCount();
    ShowReviewStatus(what + (changedGroups == 1 ? QStringLiteral(": 1 group changed")
                                                : QStringLiteral(": %1 groups changed").arg(changedGroups)));
}

void TMainForm::KeepByTime(bool oldest) {
    if (deleting_ || ScanRunning()) return;
    const int changed = ApplyToGroups([oldest](ReviewGroup& view) { selection::KeepByTime(view.files, view.marks, oldest); });
    FinishMarkAction(oldest ? QStringLiteral("Keep the Oldest") : QStringLiteral("Keep the Newest"), changed);
}

void TMainForm::KeepEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    const int changed = ApplyToGroups([&folder](ReviewGroup& view) { selection::KeepInFolder(view.files, view.marks, folder); });
    FinishMarkAction(QStringLiteral("Keep Every File in ") + ToQ(folder), changed);
}

void TMainForm::CheckEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    const int changed = ApplyToGroups([&folder](ReviewGroup& view) { selection::CheckInFolder(view.files, view.marks, folder); });
    FinishMarkAction(QStringLiteral("Check Every File in ") + ToQ(folder), changed);
}

void TMainForm::InvertGroup(const QModelIndex& item) {
    if (deleting_ || ScanRunning()) return;
    int group = -1;
    if (IsFileNode(item)) group = ResultsModel::GroupOf(item);
    else if (ResultsModel::IsGroup(item)) group = TreeView1->Results()->GroupNumber(item);
    if (group < 0) return;
    const std::vector<int> one{group};
    const int changed = ApplyToGroups([](ReviewGroup& view) { selection::Invert(view.files, view.marks); }, &one);
    FinishMarkAction(QStringLiteral("Invert Marks"), changed);
}
