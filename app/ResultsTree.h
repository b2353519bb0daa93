// The results tree: its rows, and the view that shows them.
//
// ResultsModel: the rows of the results tree: one root row, its groups and their files.
//
// A file row is a record pointer and a mark; its text (also its tip) is made
// from the record only when the view asks for it, and a group row's number
// and tip from its place and its files.  So a million rows cost little more
// than their two vectors, and only the rows on screen are ever formatted.
// Rows made from text alone (no record) keep that text.
//
// Indexes: the root row has internal id 0, a group row an id with bit 31 set
// (GroupId), and a file row the number of its group plus 1, so that a row's
// parent is known without a lookup and rows added at the end leave the other
// indexes as they were.
//
// Groups are numbered in the map's order and keep their numbers; the root
// holds them all in the order of SetOrder (a sorting), so a group's row under
// the root is not its number: GroupNumber tells it.  A filter hides groups
// without taking their rows away (SetGroupHidden; the view hides the rows):
// hiding and showing them again changes no row, no fold and no mark.
// Files keep their group's order in every view.
#pragma once

#include <QAbstractItemModel>
#include <QTimer>
#include <QTreeView>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class GFileItemList;
class WFileItem;

class ResultsModel final : public QAbstractItemModel {
public:
    // Roles beside the standard ones: the row's state image number, and its record.
    static constexpr int kStateRole = Qt::UserRole;
    static constexpr int kRecordRole = Qt::UserRole + 1;
    // The state of a checked file, counted by CheckedCount.
    static constexpr int kChecked = 1;
    // The columns: a file's name, folder, size and time; a group's number, the
    // size of one file, its number of files and the bytes its checked files free.
    enum Column { kColName, kColFolder, kColSize, kColModified, kColFiles, kColFrees, kColumnCount };

    using QAbstractItemModel::QAbstractItemModel;

    // Removes every row.
    void Clear();
    // The root row (there is at most one), added when missing.
    QModelIndex AddRoot(const QString& text, int state);
    QModelIndex Root() const;
    // Adds groups of records at the end, numbered on from the groups before them.
    void AddGroups(const std::vector<const GFileItemList*>& groups, int groupState, int fileState);
    // Rows made from text alone, at the end of the root or of a group.
    QModelIndex AddGroup(const QString& text, int state);
    QModelIndex AddFile(const QModelIndex& group, const QString& text, int state);

    int GroupCount() const { return static_cast<int>(groups_.size()); }
    int FileCount(int group) const { return static_cast<int>(groups_[static_cast<std::size_t>(group)].files.size()); }
    // A group's row (also while the filter hides it).
    QModelIndex GroupIndex(int group) const { return createIndex(RowOfGroup(group), 0, GroupId(RowOfGroup(group))); }
    int RowOfGroup(int group) const { return rowOf_[static_cast<std::size_t>(group)]; }
    QModelIndex FileIndex(int group, int file) const { return createIndex(file, 0, static_cast<quintptr>(group) + 1); }
    // The number of a group row (its place in the map's order).
    int GroupNumber(const QModelIndex& groupRow) const { return shown_[static_cast<std::size_t>(groupRow.row())]; }
    // Not hidden by the filter.
    bool GroupShown(int group) const { return hidden_[static_cast<std::size_t>(group)] == 0; }
    int ShownGroupCount() const { return GroupCount() - hiddenCount_; }
    // Hides a group from the filter's count (the view hides its row); true when that changed.
    bool SetGroupHidden(int group, bool hidden);
    // The bytes the checked files of a group free.
    std::int64_t CheckedBytesOf(int group) const;

    // The order of the groups under the root: sorted by column (-1: the
    // map's order; ties keep it).  Resets the model: the view lays itself out
    // again (and forgets which rows it hid and unfolded).
    void SetOrder(int column, Qt::SortOrder order);
    // Which groups a filter shows; groups added later are hidden by it when it refuses them.
    using GroupFilter = std::function<bool(int group)>;
    void SetFilter(GroupFilter keep) { filter_ = std::move(keep); }
    const GroupFilter& Filter() const { return filter_; }
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    // Folded by the user: kept over SetOrder.
    bool GroupFolded(int group) const { return groups_[static_cast<std::size_t>(group)].folded; }
    void SetGroupFolded(int group, bool folded) { groups_[static_cast<std::size_t>(group)].folded = folded; }
    // What a row is; a file row's group is GroupOf, its place in it row().
    static bool IsFile(const QModelIndex& index) {
        return index.isValid() && index.internalId() != 0 && (index.internalId() & kGroupTag) == 0;
    }
    static bool IsGroup(const QModelIndex& index) { return index.isValid() && (index.internalId() & kGroupTag) != 0; }
    static int GroupOf(const QModelIndex& file) { return static_cast<int>(file.internalId() - 1); }

    int State(const QModelIndex& index) const;
    // Sets a row's state; the view hears of it unless Quiet is on.
    void SetState(const QModelIndex& index, int state);
    WFileItem* Record(const QModelIndex& index) const;
    // The state and record of file `file` of group `group`, without an index.
    int FileState(int group, int file) const { return FileAt(group, file).mark; }
    void SetFileState(int group, int file, int state);
    WFileItem* FileRecord(int group, int file) const { return FileAt(group, file).record; }
    // A file row's byte for the window's own use (0 until it sets one): what
    // it found out about the record, so as not to read the record again.
    std::uint8_t FileTags(int group, int file) const { return FileAt(group, file).tags; }
    void SetFileTags(int group, int file, std::uint8_t tags) { FileAt(group, file).tags = tags; }
    // The number of file rows in the checked state, and the size of their records.
    int CheckedCount() const { return checkedCount_; }
    std::int64_t CheckedBytes() const { return checkedBytes_; }
    // While on, marks change without a notice per row (the caller repaints).
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    bool Quiet() const { return quiet_; }
    // The image of a state.
    static const QIcon& StateIcon(int state);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static constexpr quintptr kGroupTag = quintptr{1} << 31;
    // A group row's internal id: the tag, and below it a number chosen so that
    // Qt's hash of the row's index, (row << 4) + column + internal id, is a
    // constant plus the row.  The model's table of persistent indexes holds
    // one for every unfolded group, and a layout looks each group up in it in
    // row order: so it goes from one bucket to the next instead of missing the
    // cache at every group (a third of the layout of a million rows), and no
    // two groups share a bucket.  The id follows the row: rows are only added
    // at the end or all made again (SetOrder resets the model).
    static quintptr GroupId(int row) {
        return kGroupTag | ((kGroupTag - 1 - 15 * static_cast<quintptr>(row)) & (kGroupTag - 1));
    }

    struct FileRow {
        WFileItem* record = nullptr;
        std::int64_t size = 0;   // the record's, counted without reading the record
        std::int32_t text = -1;  // in texts_, for a row made from text
        std::uint8_t mark = 0;
        std::uint8_t tags = 0;
    };
    struct GroupRow {
        std::vector<FileRow> files;
        std::int64_t copySize = 0;
        std::int32_t text = -1;  // in texts_; -1: "Duplicate NNN" with its tip
        std::uint8_t state = 0;
        bool folded = false;
    };
    QVariant FileData(const FileRow& file, int column, int role) const;
    QVariant GroupData(int group, int column, int role) const;


    const FileRow& FileAt(int group, int file) const {
        return groups_[static_cast<std::size_t>(group)].files[static_cast<std::size_t>(file)];
    }
    FileRow& FileAt(int group, int file) {
        return groups_[static_cast<std::size_t>(group)].files[static_cast<std::size_t>(file)];
    }
    std::int32_t KeepText(const QString& text);
    // Sets a file row's mark, keeping the checked count; true when it changed.
    bool Mark(FileRow& file, int state);
    void Changed(const QModelIndex& index);

    bool hasRoot_ = false;
    QString rootText_;
    std::uint8_t rootState_ = 0;
    std::vector<GroupRow> groups_;
    std::vector<QString> texts_;
    std::vector<int> shown_;  // row under the root -> group number
    std::vector<int> rowOf_;  // group number -> row under the root
    std::vector<std::uint8_t> hidden_;  // by group number: hidden by the filter
    int hiddenCount_ = 0;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    GroupFilter filter_;
    bool quiet_ = false;
    int checkedCount_ = 0;
    std::int64_t checkedBytes_ = 0;
};

// The view of a ResultsModel that it owns.  Qt's own unfolding of a row lays
// out each of its unfolded children one after the other, which for the root
// of a large tree takes minutes; UnfoldRoot does it with one layout of the
// whole tree, also when the user unfolds the root by mouse or keyboard.
//
// A filter hides the rows of the groups it refuses (setRowHidden), so rows,
// folds, marks and the current row stay as they are.  SetFilterInSlices
// applies one a slice of the event loop at a time (none much longer than
// kSliceMs, but the one layout of the tree at the end): first every group is
// matched, then the rows whose state changes are hidden or shown, then the
// tree is laid out once.  A filter set while another is being applied takes
// its place; whatever resets the model (a new order, emptying it) ends it.
class ResultsTree final : public QTreeView {
public:
    static constexpr int kSliceMs = 15;

    explicit ResultsTree(QWidget* parent = nullptr);
    ResultsModel* Results() const { return model_; }
    // Marks every group unfolded, and unfolds the root with one layout.
    void ExpandAll();
    // Unfolds the root with one layout; its groups keep their state.
    void UnfoldRoot();
    // While held, groups added at the end of the root are not laid out (each
    // addition would cost a layout of the whole tree) until ShowGroups.
    void HoldLayout(bool hold);
    // While held: marks the groups from `first` on unfolded (those the filter
    // refuses hidden) and lays nothing out; ShowGroups shows them.
    void UnfoldGroups(int first);
    // Lays the tree out once, with every group added and unfolded so far.
    void ShowGroups();
    // SetOrder of the model with the filter `keep` applied at once, keeping
    // the current row, the groups the user folded and the view's place on the
    // current row.
    void Reorder(int column, Qt::SortOrder order, const ResultsModel::GroupFilter& keep);
    // A click on a header: sorts by it ascending, then descending, then back to the map's order.
    void HeaderClicked(int column);
    // Sets the filter and applies it at once, keeping the order.
    void SetFilter(const ResultsModel::GroupFilter& keep);
    // Sets the filter and applies it in slices (see above); `applied` is
    // called when it is (not when another filter or a reset ends it first).
    void SetFilterInSlices(const ResultsModel::GroupFilter& keep, std::function<void()> applied);
    // Applies the rest of a filter being applied in slices at once.
    void FinishFilter();
    bool FilterPending() const { return job_.has_value(); }
    // The time a slice may take (kSliceMs unless a test wants slices as short as can be).
    void SetSliceBudget(int ms) { sliceMs_ = ms; }
    // The filter applied last, or being applied.
    const ResultsModel::GroupFilter& Filter() const { return filter_; }
    void doItemsLayout() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A filter being applied in slices.
    struct FilterJob {
        ResultsModel::GroupFilter keep;
        std::function<void()> applied;
        std::vector<std::uint8_t> shown;  // by group number, as far as matched
        int matched = 0;                  // groups matched so far
        int synced = 0;                   // groups whose rows were hidden or shown as matched
    };
    // True when target is the root, folded, and the user may unfold it.
    bool IsFoldedRoot(const QModelIndex& target) const;
    // Runs the filter job until budgetMs have passed (negative: to its end); true when it ended.
    bool RunFilterJob(int budgetMs);
    void FilterSlice();
    // Drops the job; layOut: lay the view out now when rows were hidden or shown.
    void EndFilterJob(bool layOut);
    // Hides or shows group's row as the model says.
    void SyncRow(int group);

    ResultsModel* model_;
    ResultsModel::GroupFilter filter_;
    std::optional<FilterJob> job_;
    QTimer* slices_;
    int sliceMs_ = kSliceMs;
    bool hold_ = false;
    // While on (held, groups unfolded since the last ShowGroups), the layout
    // that unfolding keeps pending waits for ShowGroups.
    bool unfolded_ = false;
    // While on, the view is not laid out: rows are being hidden and shown.
    bool layoutHeld_ = false;
};
