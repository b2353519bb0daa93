/*
 * Shows groups of files as a tree of root, groups and files, with a Qt item model and the tree
 * view that owns it. A group keeps the number it was added under; sorting rewrites only shown_
 * (row to number) and rowOf_ (number to row), so folds and hiding, kept by number, outlive a new
 * order. The model records which groups are hidden, and the view hides their rows. Filters run in
 * timed slices, and a model reset ends a running one. Bulk changes schedule a layout, record folds
 * and hidden rows, then lay out once.
 */
#include "app/ResultsTree.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <numeric>

#include "app/Main.h"
#include "core/FileItem.h"
#include "core/FileList.h"

// The icons are made once, on the first call, and shared by all rows. A state outside 0 to 7 gets
// the icon of state 0.
const QIcon& ResultsModel::StateIcon(int state) {
    static const QIcon icons[8] = {
        QIcon(QStringLiteral(":/images/state0.png")), QIcon(QStringLiteral(":/images/state1.png")),
        QIcon(QStringLiteral(":/images/state2.png")), QIcon(QStringLiteral(":/images/state3.png")),
        QIcon(QStringLiteral(":/images/state4.png")), QIcon(QStringLiteral(":/images/state5.png")),
        QIcon(QStringLiteral(":/images/state6.png")), QIcon(QStringLiteral(":/images/state7.png")),
    };
    return icons[state >= 0 && state < 8 ? state : 0];
}

// Rows, texts and checked totals must go together: rows hold positions in texts_, and the totals
// are sums over the rows. The filter and the sort column stay as they are, so groups added
// afterwards still pass through the filter.
void ResultsModel::Clear() {
    beginResetModel();
    hasRoot_ = false;
    rootText_.clear();
    groups_.clear();
    groups_.shrink_to_fit();
    shown_.clear();
    shown_.shrink_to_fit();
    rowOf_.clear();
    rowOf_.shrink_to_fit();
    hidden_.clear();
    hidden_.shrink_to_fit();
    hiddenCount_ = 0;
    texts_.clear();
    checkedCount_ = 0;
    checkedBytes_ = 0;
    endResetModel();
}

// There is one root at most: a second call keeps the first text and state and just returns the
// index of the existing row.
QModelIndex ResultsModel::AddRoot(const QString& text, int state) {
    if (!hasRoot_) {
        beginInsertRows({}, 0, 0);
        hasRoot_ = true;
        rootText_ = text;
        rootState_ = static_cast<std::uint8_t>(state);
        endInsertRows();
    }
    return Root();
}

QModelIndex ResultsModel::Root() const { return hasRoot_ ? createIndex(0, 0, quintptr{0}) : QModelIndex(); }

// Adds many groups with a single insertion signal. Hidden groups have a row in shown_ too, so its
// size equals the old group count and the new numbers start there: with 5 groups present, 3 more
// become numbers 5 to 7 in rows 5 to 7.
void ResultsModel::AddGroups(const std::vector<const GFileItemList*>& groups, int groupState, int fileState) {
    if (!hasRoot_ || groups.empty()) return;
    // New groups go below the other rows, whatever the order (the caller sorts again when it wants).
    const int first = static_cast<int>(shown_.size());
    for (const GFileItemList* files : groups) {
        GroupRow& group = groups_.emplace_back();
        group.state = static_cast<std::uint8_t>(groupState);
        group.files.reserve(static_cast<std::size_t>(files->Count));
        for (auto f = files->GetEnumerator(); f.MoveNext();) {
            // The size is copied into the row, so totals can be kept without asking the record
            // again. The state is set through Mark so that files added as checked enter the
            // totals.
            Mark(group.files.emplace_back(FileRow{f.Current(), f.Current()->Size, -1, 0, 0}), fileState);
            // Each file overwrites this, so the last one's size stands for the whole group; a
            // group without files keeps the default.
            group.copySize = f.Current()->Size;
        }
    }
    // The filter reads the records, so the rows are made first and hidden after.
    hidden_.resize(groups_.size(), 0);
    for (int g = GroupCount() - static_cast<int>(groups.size()); g < GroupCount(); ++g) {
        if (filter_ && !filter_(g)) SetGroupHidden(g, true);
    }
    // Until here the view has seen no change, because rowCount counts shown_, not groups_. The
    // announcement has to come before shown_ grows.
    beginInsertRows(Root(), first, GroupCount() - 1);
    for (int g = first; g < GroupCount(); ++g) {
        rowOf_.push_back(static_cast<int>(shown_.size()));
        shown_.push_back(g);
    }
    endInsertRows();
}

// Rows store the position returned here, with a negative number meaning no text. Positions stay
// valid because texts_ is only appended to until Clear empties it along with the rows.
std::int32_t ResultsModel::KeepText(const QString& text) {
    texts_.push_back(text);
    return static_cast<std::int32_t>(texts_.size() - 1);
}

// Adds one group that shows a fixed text instead of figures worked out from its files. It starts
// out shown, without being put to the filter. An invalid index comes back when there is no root
// yet.
QModelIndex ResultsModel::AddGroup(const QString& text, int state) {
    if (!hasRoot_) return {};
    const int row = static_cast<int>(shown_.size());
    beginInsertRows(Root(), row, row);
    GroupRow& group = groups_.emplace_back();
    group.text = KeepText(text);
    group.state = static_cast<std::uint8_t>(state);
    rowOf_.push_back(row);
    shown_.push_back(GroupCount() - 1);
    hidden_.push_back(0);
    endInsertRows();
    return GroupIndex(GroupCount() - 1);
}

// Adds a text row with no record and size 0: checking it raises the checked count but not the
// checked bytes. Anything but a group as parent gives an invalid index.
QModelIndex ResultsModel::AddFile(const QModelIndex& group, const QString& text, int state) {
    if (!IsGroup(group)) return {};
    const int number = GroupNumber(group);
    const int row = FileCount(number);
    beginInsertRows(group, row, row);
    Mark(groups_[static_cast<std::size_t>(number)].files.emplace_back(FileRow{nullptr, 0, KeepText(text), 0, 0}), state);
    endInsertRows();
    return FileIndex(number, row);
}

int ResultsModel::State(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    if (IsFile(index)) return FileState(GroupOf(index), index.row());
    if (IsGroup(index)) return groups_[static_cast<std::size_t>(GroupNumber(index))].state;
    return rootState_;
}

// Files go through SetFileState to keep the checked totals right. Group and root states are plain
// icons to the totals: they count nothing and do not spread to the files below.
void ResultsModel::SetState(const QModelIndex& index, int state) {
    if (!index.isValid()) return;
    if (IsFile(index)) {
        SetFileState(GroupOf(index), index.row(), state);
        return;
    }
    std::uint8_t& slot = IsGroup(index) ? groups_[static_cast<std::size_t>(GroupNumber(index))].state : rootState_;
    if (slot == state) return;
    slot = static_cast<std::uint8_t>(state);
    Changed(index);
}

void ResultsModel::SetFileState(int group, int file, int state) {
    if (Mark(FileAt(group, file), state)) Changed(FileIndex(group, file));
}

// Every change of a file's state must pass here, or the totals drift from the rows. Each
// comparison gives 0 or 1, so the difference is +1 on checking, -1 on unchecking and 0 between two
// other states. Unchecking a 500-byte file thus takes 1 off the count and 500 off the bytes. The
// result tells whether the state changed, so callers can skip the signal.
bool ResultsModel::Mark(FileRow& file, int state) {
    if (file.mark == state) return false;
    const int change = (state == kChecked) - (file.mark == kChecked);
    if (change != 0) {
        checkedCount_ += change;
        checkedBytes_ += change * file.size;
    }
    file.mark = static_cast<std::uint8_t>(state);
    return true;
}

// While quiet_ is set, states and totals still change but the views are not told.
void ResultsModel::Changed(const QModelIndex& index) {
    if (quiet_) return;
    if (IsFile(index)) {
        // The group's freed bytes change with the file.
        const QModelIndex group = GroupIndex(GroupOf(index));
        emit dataChanged(index, index, {Qt::DecorationRole, kStateRole});
        const QModelIndex frees = this->index(group.row(), kColFrees, Root());
        emit dataChanged(frees, frees, {Qt::DisplayRole});
        return;
    }
    emit dataChanged(index, index, {Qt::DecorationRole, kStateRole});
}

// Summed afresh on each call, at a cost that grows with the group's files. The Frees cell and the
// sort by that column both use it.
std::int64_t ResultsModel::CheckedBytesOf(int group) const {
    std::int64_t bytes = 0;
    for (const FileRow& f : groups_[static_cast<std::size_t>(group)].files) {
        if (f.mark == kChecked) bytes += f.size;
    }
    return bytes;
}

// Null for the root, for groups and for file rows that only carry a text.
WFileItem* ResultsModel::Record(const QModelIndex& index) const {
    return IsFile(index) ? FileAt(GroupOf(index), index.row()).record : nullptr;
}

// The internal id tells the levels apart: the root has 0 and a file has its group's number plus 1,
// so files of group 0 carry 1 and never look like the root. As the id holds the group's number and
// not its row, a file index does not depend on the order of the groups. Only column 0 has
// children.
QModelIndex ResultsModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= kColumnCount || row < 0) return {};
    if (!parent.isValid()) return row == 0 && hasRoot_ ? createIndex(0, column, quintptr{0}) : QModelIndex();
    if (IsFile(parent) || parent.column() != 0) return {};
    if (IsGroup(parent)) {
        const int group = GroupNumber(parent);
        return row < FileCount(group) ? createIndex(row, column, static_cast<quintptr>(group) + 1) : QModelIndex();
    }
    return row < static_cast<int>(shown_.size()) ? createIndex(row, column, GroupId(row)) : QModelIndex();
}

// Works from the id alone: id 0 is the root, which has no parent, a group's parent is the root,
// and a file's group is read back from its id.
QModelIndex ResultsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    if (IsGroup(child)) return Root();
    return GroupIndex(GroupOf(child));
}

// Hidden groups are counted as well. The model leaves them in place, and the view hides their
// rows.
int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return hasRoot_ ? 1 : 0;
    if (parent.column() != 0 || IsFile(parent)) return 0;
    if (IsGroup(parent)) return FileCount(GroupNumber(parent));
    return static_cast<int>(shown_.size());
}

int ResultsModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kColName: return QStringLiteral("Name");
        case kColFolder: return QStringLiteral("Folder");
        case kColSize: return QStringLiteral("Size");
        case kColModified: return QStringLiteral("Modified");
        case kColFiles: return QStringLiteral("Files");
        case kColFrees: return QStringLiteral("Frees");
        default: return {};
    }
}

namespace {

QDateTime ToDateTime(const platform::LocalTime& t) {
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.millisecond));
}

// The folder part of a path, separator included.
std::string_view FolderOf(const std::string& path) {
    const std::size_t sep = path.rfind(platform::kNativeSeparator);
    return sep == std::string::npos ? std::string_view() : std::string_view(path).substr(0, sep + 1);
}

}  // namespace

// Only records the flag and keeps the count; the row on screen changes when the view calls
// setRowHidden. The result is false when nothing changed, which lets the filter skip rows already
// in the right state.
bool ResultsModel::SetGroupHidden(int group, bool hidden) {
    std::uint8_t& slot = hidden_[static_cast<std::size_t>(group)];
    if (slot == static_cast<std::uint8_t>(hidden)) return false;
    slot = static_cast<std::uint8_t>(hidden);
    hiddenCount_ += hidden ? 1 : -1;
    return true;
}

// Reorders the rows with a model reset and leaves groups_ untouched, so group numbers remain
// valid. A negative column gives the order in which the groups were added. The view loses its
// expanded and hidden rows in the reset, and Reorder puts them back.
void ResultsModel::SetOrder(int column, Qt::SortOrder order) {
    beginResetModel();
    sortColumn_ = column;
    sortOrder_ = order;
    shown_.resize(groups_.size());
    // Starting from number order each time makes the result independent of the previous sort: ties
    // always fall back to the group number.
    std::iota(shown_.begin(), shown_.end(), 0);
    if (column >= 0) {
        // Keys made once per group, compared many times.
        const auto first = [this](int g) -> const WFileItem* {
            const GroupRow& group = groups_[static_cast<std::size_t>(g)];
            return group.files.empty() ? nullptr : group.files.front().record;
        };
        const auto byKey = [&](auto key) {
            using Key = decltype(key(0));
            std::vector<Key> keys(groups_.size());
            for (int g : shown_) keys[static_cast<std::size_t>(g)] = key(g);
            const auto less = [&](int a, int b) { return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)]; };
            // Descending swaps the arguments instead of reversing the result, so ties stay in
            // number order both ways. Sizes 5, 9, 5 for groups 0, 1, 2 give the rows 0, 2, 1
            // ascending and 1, 0, 2 descending.
            if (order == Qt::AscendingOrder) std::stable_sort(shown_.begin(), shown_.end(), less);
            else std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) { return less(b, a); });
        };
        switch (column) {
            case kColName:
                byKey([&](int g) { const WFileItem* r = first(g); return r ? std::string_view(r->FileName()) : std::string_view(); });
                break;
            case kColFolder:
                byKey([&](int g) { const WFileItem* r = first(g); return r ? std::string(FolderOf(r->FilePath())) : std::string(); });
                break;
            case kColModified:
                // The tuple compares from year down to millisecond, which is order in time.
                byKey([&](int g) {
                    const WFileItem* r = first(g);
                    const platform::LocalTime t = r ? r->Modified() : platform::LocalTime{};
                    return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
                });
                break;
            case kColFiles:
                byKey([&](int g) { return FileCount(g); });
                break;
            case kColFrees:
                // The keys are taken at the time of the sort, so checking files later changes the
                // Frees figures but does not move the rows.
                byKey([&](int g) { return CheckedBytesOf(g); });
                break;
            default:
                byKey([&](int g) { return groups_[static_cast<std::size_t>(g)].copySize; });
                break;
        }
    }
    // Rebuilds the inverse map before the reset ends, since views ask for indexes as soon as it
    // does. With shown_ = 1, 0, 2, group 1 gets row 0 and group 0 gets row 1.
    for (std::size_t row = 0; row < shown_.size(); ++row) rowOf_[static_cast<std::size_t>(shown_[row])] = static_cast<int>(row);
    endResetModel();
}

// Expects only the display, tooltip and alignment roles, as data() answers or refuses the others
// first. A row without a record shows its stored text in the name column and nothing elsewhere.
QVariant ResultsModel::FileData(const FileRow& file, int column, int role) const {
    const WFileItem* r = file.record;
    if (role == Qt::ToolTipRole) {
        if (r != nullptr) return ToQ(r->ToString());
        return file.text >= 0 ? texts_[static_cast<std::size_t>(file.text)] : QString();
    }
    if (role == Qt::TextAlignmentRole) {
        return column == kColSize ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    }
    if (r == nullptr) {
        if (column != kColName) return {};
        return file.text >= 0 ? texts_[static_cast<std::size_t>(file.text)] : QString();
    }
    switch (column) {
        case kColName: return ToQ(r->FileName());
        case kColFolder: return ToQ(std::string(FolderOf(r->FilePath())));
        case kColSize: return ToQ(r->SizeText());
        case kColModified:
            // Year 0 is taken as no date and leaves the cell empty.
            if (r->Modified().year == 0) return QString();
            return QLocale().toString(ToDateTime(r->Modified()), QLocale::ShortFormat);
        default: return {};
    }
}

QVariant ResultsModel::GroupData(int number, int column, int role) const {
    const GroupRow& group = groups_[static_cast<std::size_t>(number)];
    if (role == Qt::TextAlignmentRole) {
        return column == kColSize || column == kColFiles || column == kColFrees ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                                                                 : QVariant();
    }
    // A group with its own text stops here, so it shows no figures and has no tooltip.
    if (group.text >= 0) {
        return role == Qt::DisplayRole && column == kColName ? QVariant(texts_[static_cast<std::size_t>(group.text)]) : QVariant();
    }
    if (role == Qt::ToolTipRole) {
        return QStringLiteral("%1 files of %2 each").arg(group.files.size()).arg(ToQ(WFileItem::FormatSize(group.copySize)));
    }
    switch (column) {
        // The label comes from the group's number and not its row, so it stays with the group in
        // any order: number 0 reads "Duplicate 001" and number 11 "Duplicate 012".
        case kColName: return QStringLiteral("Duplicate %1").arg(number + 1, 3, 10, QChar('0'));
        case kColSize: return ToQ(WFileItem::FormatSize(group.copySize));
        case kColFiles: return static_cast<int>(group.files.size());
        case kColFrees: return ToQ(WFileItem::FormatSize(CheckedBytesOf(number)));
        default: return {};
    }
}

bool ResultsModel::hasChildren(const QModelIndex& parent) const {
    if (IsFile(parent)) return false;
    return rowCount(parent) > 0;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int column = index.column();
    switch (role) {
        case Qt::DecorationRole:
            return column == kColName ? QVariant(StateIcon(State(index))) : QVariant();
        case kStateRole:
            return State(index);
        case kRecordRole:
            // The record's address travels as an integer, 0 for a row without one, and the
            // receiver has to cast it back.
            return QVariant::fromValue(reinterpret_cast<quintptr>(Record(index)));
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::TextAlignmentRole:
            break;
        default:
            return {};
    }
    if (IsFile(index)) return FileData(FileAt(GroupOf(index), index.row()), column, role);
    if (IsGroup(index)) return GroupData(GroupNumber(index), column, role);
    return role == Qt::DisplayRole && column == kColName ? QVariant(rootText_) : QVariant();
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return IsFile(index) ? flags | Qt::ItemNeverHasChildren : flags;
}

// ---- ResultsTree -----------------------------------------------------------

ResultsTree::ResultsTree(QWidget* parent) : QTreeView(parent), model_(new ResultsModel(this)), slices_(new QTimer(this)) {
    setModel(model_);
    // Folds by the user are kept over a new order or filter.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& row) {
        // Stored by group number, as rows change with the order. Reorder reads these flags to
        // unfold the right groups after a reset.
        if (ResultsModel::IsGroup(row)) model_->SetGroupFolded(model_->GroupNumber(row), true);
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& row) {
        if (ResultsModel::IsGroup(row)) model_->SetGroupFolded(model_->GroupNumber(row), false);
    });
    header()->setSectionsClickable(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header(), &QHeaderView::sectionClicked, this, &ResultsTree::HeaderClicked);
    // A single shot at interval 0 runs one slice per pass of the event loop, so input and painting
    // get their turn in between. FilterSlice starts it again while work is left.
    slices_->setSingleShot(true);
    slices_->setInterval(0);
    connect(slices_, &QTimer::timeout, this, &ResultsTree::FilterSlice);
    // A reset takes the rows a filter being applied works on: it ends there,
    // and the groups that come later are filtered as they come.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // The filter is copied out of the job before EndFilterJob destroys it. The job's applied
        // callback is not called in this case.
        if (!job_) return;
        filter_ = job_->keep;
        model_->SetFilter(filter_);
        EndFilterJob(false);  // the reset lays the view out again
    });
}

// Groups are unfolded before the root. If the root was folded, UnfoldRoot already does the layout
// and the last call finds none pending; if it was open, UnfoldRoot returns at once and the last
// call does it.
void ResultsTree::ExpandAll() {
    // With a layout of the whole tree pending, unfolding only records the state.
    scheduleDelayedItemsLayout();
    for (int row = 0; row < model_->GroupCount(); ++row) expand(model_->index(row, 0, model_->Root()));
    UnfoldRoot();
    executeDelayedItemsLayout();
}

// Clicks on one column go through ascending, descending and unsorted (-1); a click on another
// column starts at ascending.
void ResultsTree::HeaderClicked(int column) {
    int next = column;
    Qt::SortOrder order = Qt::AscendingOrder;
    if (model_->SortColumn() == column) {
        if (model_->SortOrder() == Qt::AscendingOrder) order = Qt::DescendingOrder;
        else next = -1;  // the third click: the map's order again
    }
    Reorder(next, order, filter_);
}

void ResultsTree::SyncRow(int group) {
    setRowHidden(model_->RowOfGroup(group), model_->Root(), !model_->GroupShown(group));
}

// Sorts and filters in one go, then restores what the model reset made the view forget: folds,
// hidden rows, the current row and its place on screen. The filter runs over all groups here, not
// in slices.
void ResultsTree::Reorder(int column, Qt::SortOrder order, const ResultsModel::GroupFilter& filter) {
    const ResultsModel::GroupFilter keep = filter;  // (filter may be filter_, which a filter being applied changes)
    // The current row as group and file numbers, and its place in the viewport.
    const QModelIndex current = currentIndex();
    // Numbers are kept because the reset makes the old index useless. -1 means there is no such
    // level, so the root as current row is not restored.
    int group = -1, file = -1;
    if (ResultsModel::IsFile(current)) {
        group = ResultsModel::GroupOf(current);
        file = current.row();
    } else if (ResultsModel::IsGroup(current)) {
        group = model_->GroupNumber(current);
    }
    const int offset = current.isValid() ? visualRect(current).top() : -1;
    const bool rootOpen = model_->Root().isValid() && isExpanded(model_->Root());
    model_->SetOrder(column, order);
    header()->setSortIndicatorShown(column >= 0);
    header()->setSortIndicator(column, order);
    // The reset forgot the folds and hidden rows: they are set again, with one layout.
    scheduleDelayedItemsLayout();
    filter_ = keep;
    model_->SetFilter(keep);
    for (int g = 0; g < model_->GroupCount(); ++g) model_->SetGroupHidden(g, keep && !keep(g));
    const QModelIndex root = model_->Root();
    for (int row = 0; row < model_->GroupCount(); ++row) {
        const int g = model_->GroupNumber(model_->index(row, 0, root));
        if (!model_->GroupFolded(g)) setExpanded(model_->GroupIndex(g), true);
        if (!model_->GroupShown(g)) setRowHidden(row, root, true);
    }
    if (rootOpen) setExpanded(root, true);
    executeDelayedItemsLayout();
    QModelIndex again;
    if (group >= 0 && model_->GroupShown(group)) again = file >= 0 ? model_->FileIndex(group, file) : model_->GroupIndex(group);
    if (!again.isValid()) return;
    selectionModel()->setCurrentIndex(again, QItemSelectionModel::NoUpdate);
    // The current row where it was in the viewport, when it can be.
    scrollTo(again, QAbstractItemView::PositionAtTop);
    // After scrollTo the row is at the top; moving the bar back by the rows that were above it
    // restores its place. An offset of 60 pixels with rows 20 high moves the bar back by 3. A row
    // that was above the viewport has a negative offset and stays at the top.
    if (offset >= 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - offset / std::max(1, rowHeight(again)));
}

// Applies the filter before returning, by starting the same job as the sliced way and running it
// without a time limit.
void ResultsTree::SetFilter(const ResultsModel::GroupFilter& keep) {
    SetFilterInSlices(keep, {});
    FinishFilter();
}

// The applied callback runs once this job has finished, and not at all if another filter or a
// reset takes its place. filter_ changes at once, so a Reorder meanwhile uses the new filter,
// while the model gets it when the job ends.
void ResultsTree::SetFilterInSlices(const ResultsModel::GroupFilter& keep, std::function<void()> applied) {
    // A filter being applied gives way: the rows it hid or showed already
    // stay so (and the view unlaid) until this one gets to them.
    slices_->stop();
    job_.reset();
    filter_ = keep;
    job_.emplace();
    job_->keep = keep;
    job_->applied = std::move(applied);
    job_->shown.assign(static_cast<std::size_t>(model_->GroupCount()), 1);
    slices_->start();
}

void ResultsTree::FinishFilter() {
    if (job_) RunFilterJob(-1);
}

void ResultsTree::FilterSlice() {
    if (job_ && !RunFilterJob(sliceMs_)) slices_->start();
}

// Does the job in two passes, first matching every group, then hiding or showing rows, and returns
// true once all is done. matched and synced live in the job, so the next call resumes where this
// one stopped. A negative budget means no limit.
bool ResultsTree::RunFilterJob(int budgetMs) {
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return budgetMs >= 0 && clock.elapsed() >= budgetMs; };
    FilterJob& job = *job_;
    const int count = std::min(model_->GroupCount(), static_cast<int>(job.shown.size()));
    const bool rowsLeft = job.matched < count || job.synced < count;
    // Matching reads the records only.
    while (job.matched < count) {
        // The clock is read after each block of 256 groups, not after each group, so a slice may
        // overrun its budget by one block. 600 groups are done in blocks ending at 256, 512 and
        // 600.
        const int end = std::min(count, job.matched + 256);
        for (int g = job.matched; g < end; ++g) job.shown[static_cast<std::size_t>(g)] = !job.keep || job.keep(g);
        job.matched = end;
        if (spent()) return false;
    }
    // Rows are hidden and shown without a layout each: one comes at the end.
    while (job.synced < count) {
        const int end = std::min(count, job.synced + 256);
        for (int g = job.synced; g < end; ++g) {
            if (!model_->SetGroupHidden(g, job.shown[static_cast<std::size_t>(g)] == 0)) continue;
            // Set only when a row really changes, so a filter that changes nothing costs no
            // layout.
            layoutHeld_ = true;
            SyncRow(g);
        }
        job.synced = end;
        if (spent()) return false;
    }
    // The layout at the end walks every row: in slices, it gets a tick of its own
    // rather than following a slice's work in the same one.
    if (rowsLeft && budgetMs >= 0) return false;
    // Moved out first, as EndFilterJob destroys the job and the reference to it. By the time the
    // callback runs no job is left, so it may start a new filter itself.
    const std::function<void()> applied = std::move(job.applied);
    model_->SetFilter(job.keep);
    EndFilterJob(true);
    // A row the filter hid is neither selected nor current: keys act on what is shown.
    const auto hidden = [this](const QModelIndex& row) {
        const QModelIndex group = ResultsModel::IsFile(row) ? row.parent() : row;
        return ResultsModel::IsGroup(group) && !model_->GroupShown(model_->GroupNumber(group));
    };
    for (const QModelIndex& row : selectionModel()->selectedRows()) {
        if (hidden(row)) selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    if (hidden(currentIndex())) selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (applied) applied();
    return true;
}

// layoutHeld_ has to be cleared before the layout is asked for, because doItemsLayout does nothing
// while it is set. Without layOut the layout is only scheduled.
void ResultsTree::EndFilterJob(bool layOut) {
    slices_->stop();
    job_.reset();
    if (!layoutHeld_) return;
    layoutHeld_ = false;
    scheduleDelayedItemsLayout();
    if (layOut) executeDelayedItemsLayout();
}

void ResultsTree::doItemsLayout() {
    if (layoutHeld_) return;  // rows are being hidden: laid out once they all are
    if (unfolded_) return;     // groups are being added and unfolded: laid out by ShowGroups
    QTreeView::doItemsLayout();
}

void ResultsTree::UnfoldRoot() {
    const QModelIndex root = model_->Root();
    if (!root.isValid() || isExpanded(root)) return;
    // With a layout of the whole tree pending, unfolding only records the
    // state; the layout then takes every row once.
    scheduleDelayedItemsLayout();
    expand(root);
    executeDelayedItemsLayout();
}

// Brackets a fill: while held, new groups under the root are added without a layout. Letting go
// schedules the layout that is still owed if groups were unfolded since the last ShowGroups.
void ResultsTree::HoldLayout(bool hold) {
    hold_ = hold;
    if (hold || !unfolded_) return;
    unfolded_ = false;
    scheduleDelayedItemsLayout();
}

// Takes the number of the first new group and unfolds from there to the last. Those the filter hid
// on arrival have their rows hidden here, since AddGroups sets only the model's flag.
void ResultsTree::UnfoldGroups(int first) {
    if (first >= model_->GroupCount()) return;
    // With a layout pending, unfolding only records the state (else each
    // group would be looked for among the rows laid out); the layout itself
    // waits for ShowGroups, so that the fill pays for it once per ShowGroups.
    scheduleDelayedItemsLayout();
    // Without a hold the flag stays false and the scheduled layout runs as usual.
    unfolded_ = hold_;
    for (int g = first; g < model_->GroupCount(); ++g) {
        expand(model_->GroupIndex(g));
        if (!model_->GroupShown(g)) SyncRow(g);
    }
}

// The flag is cleared first or doItemsLayout would return early, and a layout must be scheduled
// because executing does nothing when none is pending.
void ResultsTree::ShowGroups() {
    unfolded_ = false;
    scheduleDelayedItemsLayout();
    executeDelayedItemsLayout();
}

// Under a hold, groups skip the tree view's own handling of new rows and get only the base
// class's. The root row and files take the normal way.
void ResultsTree::rowsInserted(const QModelIndex& parent, int start, int end) {
    if (hold_ && parent.isValid() && parent == model_->Root()) {
        QAbstractItemView::rowsInserted(parent, start, end);  // laid out by ShowGroups
        return;
    }
    QTreeView::rowsInserted(parent, start, end);
}

// The input handlers below catch the unfolding of the root and send it through UnfoldRoot or
// ExpandAll, which lay out once. Other rows are left to QTreeView.
bool ResultsTree::IsFoldedRoot(const QModelIndex& target) const {
    return itemsExpandable() && target.isValid() && target == model_->Root() && !isExpanded(target);
}

void ResultsTree::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex target = indexAt(at);
    // A press left of the root's text: its fold mark.
    if (event->button() == Qt::LeftButton && IsFoldedRoot(target) &&
        (isRightToLeft() ? at.x() > visualRect(target).right() : at.x() < visualRect(target).left())) {
        UnfoldRoot();
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ResultsTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && expandsOnDoubleClick() && IsFoldedRoot(indexAt(event->position().toPoint()))) {
        UnfoldRoot();
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void ResultsTree::keyPressEvent(QKeyEvent* event) {
    const int unfold = isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
    // The keypad modifier is masked out so that the keypad's plus and asterisk count as plain
    // keys. With any other modifier the key goes to QTreeView.
    if (IsFoldedRoot(currentIndex()) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (event->key() == unfold || event->key() == Qt::Key_Plus) {
            UnfoldRoot();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Asterisk) {
            ExpandAll();
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}
