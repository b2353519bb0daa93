#include "app/ResultsTree.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "app/Main.h"
#include "core/FileItem.h"
#include "core/FileList.h"

const QIcon& ResultsModel::StateIcon(int state) {
    static const QIcon icons[8] = {
        QIcon(QStringLiteral(":/images/state0.png")), QIcon(QStringLiteral(":/images/state1.png")),
        QIcon(QStringLiteral(":/images/state2.png")), QIcon(QStringLiteral(":/images/state3.png")),
        QIcon(QStringLiteral(":/images/state4.png")), QIcon(QStringLiteral(":/images/state5.png")),
        QIcon(QStringLiteral(":/images/state6.png")), QIcon(QStringLiteral(":/images/state7.png")),
    };
    return icons[state >= 0 && state < 8 ? state : 0];
}

void ResultsModel::Clear() {
    beginResetModel();
    hasRoot_ = false;
    rootText_.clear();
    groups_.clear();
    groups_.shrink_to_fit();
    texts_.clear();
    checkedCount_ = 0;
    checkedBytes_ = 0;
    endResetModel();
}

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

void ResultsModel::AddGroups(const std::vector<const GFileItemList*>& groups, int groupState, int fileState) {
    if (!hasRoot_ || groups.empty()) return;
    const int first = GroupCount();
    beginInsertRows(Root(), first, first + static_cast<int>(groups.size()) - 1);
    for (const GFileItemList* files : groups) {
        GroupRow& group = groups_.emplace_back();
        group.state = static_cast<std::uint8_t>(groupState);
        group.files.reserve(static_cast<std::size_t>(files->Count));
        for (auto f = files->GetEnumerator(); f.MoveNext();) {
            Mark(group.files.emplace_back(FileRow{f.Current(), f.Current()->Size, -1, 0, 0}), fileState);
            group.copySize = f.Current()->Size;
        }
    }
    endInsertRows();
}

std::int32_t ResultsModel::KeepText(const QString& text) {
    texts_.push_back(text);
    return static_cast<std::int32_t>(texts_.size() - 1);
}

QModelIndex ResultsModel::AddGroup(const QString& text, int state) {
    if (!hasRoot_) return {};
    const int row = GroupCount();
    beginInsertRows(Root(), row, row);
    GroupRow& group = groups_.emplace_back();
    group.text = KeepText(text);
    group.state = static_cast<std::uint8_t>(state);
    endInsertRows();
    return GroupIndex(row);
}

QModelIndex ResultsModel::AddFile(const QModelIndex& group, const QString& text, int state) {
    if (!IsGroup(group)) return {};
    const int row = FileCount(group.row());
    beginInsertRows(group, row, row);
    Mark(groups_[static_cast<std::size_t>(group.row())].files.emplace_back(FileRow{nullptr, 0, KeepText(text), 0, 0}), state);
    endInsertRows();
    return FileIndex(group.row(), row);
}

int ResultsModel::State(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    if (IsFile(index)) return FileState(GroupOf(index), index.row());
    if (IsGroup(index)) return groups_[static_cast<std::size_t>(index.row())].state;
    return rootState_;
}

void ResultsModel::SetState(const QModelIndex& index, int state) {
    if (!index.isValid()) return;
    if (IsFile(index)) {
        SetFileState(GroupOf(index), index.row(), state);
        return;
    }
    std::uint8_t& slot = IsGroup(index) ? groups_[static_cast<std::size_t>(index.row())].state : rootState_;
    if (slot == state) return;
    slot = static_cast<std::uint8_t>(state);
    Changed(index);
}

void ResultsModel::SetFileState(int group, int file, int state) {
    if (Mark(FileAt(group, file), state)) Changed(FileIndex(group, file));
}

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

void ResultsModel::Changed(const QModelIndex& index) {
    if (!quiet_) emit dataChanged(index, index, {Qt::DecorationRole, kStateRole});
}

WFileItem* ResultsModel::Record(const QModelIndex& index) const {
    return IsFile(index) ? FileAt(GroupOf(index), index.row()).record : nullptr;
}

QModelIndex ResultsModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 && hasRoot_ ? Root() : QModelIndex();
    if (IsFile(parent)) return {};
    if (IsGroup(parent)) return row < FileCount(parent.row()) ? FileIndex(parent.row(), row) : QModelIndex();
    return row < GroupCount() ? GroupIndex(row) : QModelIndex();
}

QModelIndex ResultsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    if (IsGroup(child)) return Root();
    return GroupIndex(GroupOf(child));
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return hasRoot_ ? 1 : 0;
    if (parent.column() != 0 || IsFile(parent)) return 0;
    if (IsGroup(parent)) return FileCount(parent.row());
    return GroupCount();
}

int ResultsModel::columnCount(const QModelIndex&) const { return 1; }

bool ResultsModel::hasChildren(const QModelIndex& parent) const {
    if (IsFile(parent)) return false;
    return rowCount(parent) > 0;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0) return {};
    switch (role) {
        case Qt::DecorationRole:
            return StateIcon(State(index));
        case kStateRole:
            return State(index);
        case kRecordRole:
            return QVariant::fromValue(reinterpret_cast<quintptr>(Record(index)));
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            break;
        default:
            return {};
    }
    if (IsFile(index)) {
        const FileRow& file = FileAt(GroupOf(index), index.row());
        if (file.record != nullptr) return ToQ(file.record->ToString());
        return file.text >= 0 ? texts_[static_cast<std::size_t>(file.text)] : QString();
    }
    if (IsGroup(index)) {
        const GroupRow& group = groups_[static_cast<std::size_t>(index.row())];
        if (group.text >= 0) return role == Qt::DisplayRole ? QVariant(texts_[static_cast<std::size_t>(group.text)]) : QVariant();
        if (role == Qt::DisplayRole) return QStringLiteral("Duplicate %1").arg(index.row() + 1, 3, 10, QChar('0'));
        return QStringLiteral("%1 files of %2 each").arg(group.files.size()).arg(ToQ(WFileItem::FormatSize(group.copySize)));
    }
    return role == Qt::DisplayRole ? QVariant(rootText_) : QVariant();
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return IsFile(index) ? flags | Qt::ItemNeverHasChildren : flags;
}

// ---- ResultsTree -----------------------------------------------------------

ResultsTree::ResultsTree(QWidget* parent) : QTreeView(parent), model_(new ResultsModel(this)) { setModel(model_); }

void ResultsTree::ExpandAll() {
    // With a layout of the whole tree pending, unfolding only records the state.
    scheduleDelayedItemsLayout();
    for (int g = 0; g < model_->GroupCount(); ++g) expand(model_->GroupIndex(g));
    UnfoldRoot();
    executeDelayedItemsLayout();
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

void ResultsTree::ShowGroups(int first) {
    scheduleDelayedItemsLayout();
    for (int g = first; g < model_->GroupCount(); ++g) expand(model_->GroupIndex(g));
    executeDelayedItemsLayout();
}

void ResultsTree::rowsInserted(const QModelIndex& parent, int start, int end) {
    if (hold_ && parent.isValid() && parent == model_->Root()) {
        QAbstractItemView::rowsInserted(parent, start, end);  // laid out by ShowGroups
        return;
    }
    QTreeView::rowsInserted(parent, start, end);
}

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
