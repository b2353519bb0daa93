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
#include <QTreeWidget>
#include <tuple>

#include "app/Main.h"

namespace {

constexpr int kStateRole = Qt::UserRole;
constexpr int kRecordRole = Qt::UserRole + 1;

const QIcon& StateIcon(int state) {
    static const QIcon icons[8] = {
        QIcon(QStringLiteral(":/images/state0.png")), QIcon(QStringLiteral(":/images/state1.png")),
        QIcon(QStringLiteral(":/images/state2.png")), QIcon(QStringLiteral(":/images/state3.png")),
        QIcon(QStringLiteral(":/images/state4.png")), QIcon(QStringLiteral(":/images/state5.png")),
        QIcon(QStringLiteral(":/images/state6.png")), QIcon(QStringLiteral(":/images/state7.png")),
    };
    return icons[state >= 0 && state < 8 ? state : 0];
}

// Above zero while BulkMarks is at work (GUI thread only).
int bulkMarking = 0;

// A file row.  It keeps its record and mark in two fields and shows them
// through data(): the text (also the tip) is made from the record when first
// asked for, the state image from the mark.  So a million rows cost little
// more than their allocation, and only the rows on screen are ever formatted.
constexpr int kFileNodeType = QTreeWidgetItem::UserType + 1;

class FileNode final : public QTreeWidgetItem {
public:
    explicit FileNode(WFileItem* record) : QTreeWidgetItem(kFileNodeType), record_(record) {
        setFlags(flags() | Qt::ItemNeverHasChildren);
    }

    WFileItem* Record() const { return record_; }
    int Mark() const { return mark_; }
    void SetMark(int mark) {
        if (mark == mark_) return;
        mark_ = mark;
        if (bulkMarking == 0) emitDataChanged();
    }

    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
            case Qt::ToolTipRole:
                return Text();
            case Qt::DecorationRole:
                return StateIcon(mark_);
            case kStateRole:
                return mark_;
            case kRecordRole:
                return QVariant::fromValue(reinterpret_cast<quintptr>(record_));
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant& value) override {
        if (column == 0) {
            switch (role) {
            case kStateRole:
                SetMark(value.toInt());
                return;
            case kRecordRole:
                record_ = reinterpret_cast<WFileItem*>(value.value<quintptr>());
                return;
            case Qt::DecorationRole:
                return;  // the image follows the mark
            case Qt::DisplayRole:
            case Qt::EditRole:
            case Qt::ToolTipRole:
                text_ = value.toString();
                textReady_ = true;
                emitDataChanged();
                return;
            default:
                break;
            }
        }
        QTreeWidgetItem::setData(column, role, value);
    }

private:
    const QString& Text() const {
        if (!textReady_ && record_ != nullptr) {
            text_ = ToQ(record_->ToString());
            textReady_ = true;
        }
        return text_;
    }

    WFileItem* record_;
    int mark_ = TMainForm::kUnchecked;
    mutable QString text_;
    mutable bool textReady_ = false;
};

const FileNode* AsFileNode(const QTreeWidgetItem* item) {
    return item->type() == kFileNodeType ? static_cast<const FileNode*>(item) : nullptr;
}

// Marks many rows at once: the view hears of each change only as one repaint
// at the end, instead of one notice per row.
class BulkMarks {
public:
    explicit BulkMarks(QTreeWidget* tree) : tree_(tree), blocked_(tree->model()->blockSignals(true)) { ++bulkMarking; }
    ~BulkMarks() {
        --bulkMarking;
        tree_->model()->blockSignals(blocked_);
        tree_->viewport()->update();
    }
    BulkMarks(const BulkMarks&) = delete;
    BulkMarks& operator=(const BulkMarks&) = delete;

private:
    QTreeWidget* tree_;
    bool blocked_;
};

// LooksLikeCopy on a name's bytes.  A name is UTF-8: ASCII letters stand for
// themselves there and nowhere else, so the answer is that of its text.
bool NameLooksLikeCopy(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lower.find("bak") != std::string::npos || lower.find("copy") != std::string::npos;
}

bool IsFileNode(const QTreeWidgetItem* item) {
    return item != nullptr && item->parent() != nullptr && item->parent()->parent() != nullptr;
}

// A file that is still where the scan found it (not moved out).
bool IsPresent(const QTreeWidgetItem* node) {
    const WFileItem* record = TMainForm::RecordOf(node);
    return record != nullptr && !record->Moved && TMainForm::StateOf(node) != TMainForm::kMovedOut;
}

bool InFolder(const QTreeWidgetItem* node, const std::string& folder) {
    return !folder.empty() && TMainForm::RecordOf(node)->FilePath.starts_with(folder);
}

auto TimeKey(const WFileItem& r) {
    const auto& t = r.Modified;
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

template <typename F>
void ForEachGroup(QTreeWidget* tree, F&& f) {
    if (QTreeWidgetItem* root = tree->topLevelItem(0)) {
        const BulkMarks bulk(tree);
        for (int g = 0; g < root->childCount(); ++g) f(root->child(g));
    }
}

// A path for the desktop: only when the bytes survive the conversion to text,
// so that never a different file is opened.
std::optional<QString> DesktopPath(const std::string& path) {
    const QString text = ToQ(path);
    if (FromQ(text) != path) return std::nullopt;
    return text;
}

}  // namespace

int TMainForm::StateOf(const QTreeWidgetItem* item) {
    if (const FileNode* node = AsFileNode(item)) return node->Mark();
    return item->data(0, kStateRole).toInt();
}

void TMainForm::SetState(QTreeWidgetItem* item, int state) {
    if (item->type() == kFileNodeType) {
        static_cast<FileNode*>(item)->SetMark(state);
        return;
    }
    if (item->data(0, kStateRole).toInt() == state && !item->icon(0).isNull()) return;
    item->setData(0, kStateRole, state);
    item->setIcon(0, StateIcon(state));
}

WFileItem* TMainForm::RecordOf(const QTreeWidgetItem* item) {
    if (const FileNode* node = AsFileNode(item)) return node->Record();
    return reinterpret_cast<WFileItem*>(item->data(0, kRecordRole).value<quintptr>());
}

void TMainForm::FillTree() {
    BeginFill();
    while (FillSlice(-1, false)) {
    }
    EndFill();
}

void TMainForm::BeginFill() {
    fillGroups_.clear();
    fillNext_ = 0;
    fillRoot_ = nullptr;
    if (!scanSession) return;
    if (fillTimer_ == nullptr) {
        fillTimer_ = new QTimer(this);
        fillTimer_->setSingleShot(true);
        fillTimer_->setInterval(0);
        connect(fillTimer_, &QTimer::timeout, this, &TMainForm::ContinueFill);
    }
    fillRoot_ = new QTreeWidgetItem(TreeView1, QStringList(QStringLiteral("Duplicates")));
    SetState(fillRoot_, kRoot);
    for (auto g = scanSession->FileMap.GetEnumerator(); g.MoveNext();) {
        if (g.Current()->Count >= 2) fillGroups_.push_back(g.Current());
    }
}

bool TMainForm::FillSlice(int msBudget, bool autoSelect) {
    if (fillRoot_ == nullptr) return false;
    QElapsedTimer clock;
    clock.start();
    QList<QTreeWidgetItem*> groups;
    const int first = fillRoot_->childCount();
    while (fillNext_ < fillGroups_.size()) {
        const GFileItemList* group = fillGroups_[fillNext_++];
        const int counter = first + static_cast<int>(groups.size()) + 1;
        auto* groupNode = new QTreeWidgetItem(QStringList(QStringLiteral("Duplicate %1").arg(counter, 3, 10, QChar('0'))));
        SetState(groupNode, kGroup);
        QList<QTreeWidgetItem*> files;
        files.reserve(group->Count);
        std::int64_t copySize = 0;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            files.append(new FileNode(f.Current()));
            copySize = f.Current()->Size;
        }
        groupNode->setToolTip(0, QStringLiteral("%1 files of %2 each").arg(files.size()).arg(ToQ(WFileItem::FormatSize(copySize))));
        groupNode->addChildren(files);
        if (autoSelect) AutoSelectGroup(files.first());
        groups.append(groupNode);
        if (msBudget >= 0 && clock.elapsed() >= msBudget) break;
    }
    // The root stays folded while groups are added, so that the view takes
    // each slice without laying out the rows already there.
    fillRoot_->addChildren(groups);
    const QModelIndex rootIndex = TreeView1->model()->index(0, 0);
    for (int g = first; g < fillRoot_->childCount(); ++g) TreeView1->expand(TreeView1->model()->index(g, 0, rootIndex));
    return fillNext_ < fillGroups_.size();
}

void TMainForm::EndFill() {
    // Every group was marked expanded as it was added: one layout of the whole tree.
    if (fillRoot_ != nullptr) TreeView1->expandAll();
    fillGroups_.clear();
    fillGroups_.shrink_to_fit();
    fillNext_ = 0;
    fillRoot_ = nullptr;
    FitTreeColumn();
}

void TMainForm::FitTreeColumn() {
    // Through the base class, where the measure is public.
    const QAbstractItemView* view = TreeView1;
    TreeView1->header()->resizeSection(0, std::max(TreeView1->viewport()->width(), view->sizeHintForColumn(0)));
}

void TMainForm::AutoSelect() {
    QTreeWidgetItem* root = TreeView1->topLevelItem(0);
    if (root == nullptr) return;
    const BulkMarks bulk(TreeView1);
    for (int g = 0; g < root->childCount(); ++g) {
        QTreeWidgetItem* group = root->child(g);
        if (group->childCount() > 0) AutoSelectGroup(group->child(0));
    }
}

void TMainForm::AutoSelectGroup(QTreeWidgetItem* firstFile) {
    QTreeWidgetItem* group = firstFile->parent();
    const int first = group->indexOfChild(firstFile);
    int position = 0;
    int leading = 0;
    for (int i = first; i < group->childCount(); ++i) {
        QTreeWidgetItem* node = group->child(i);
        // Only the file's own name tells a copy: not the folders it lies in
        // ("my-copy-of-photos"), nor a name merely holding the letters elsewhere.
        // A row with a record is judged by the record's path, which its text
        // begins with (the size and time after it hold no separator), so the
        // text need not be made.
        const WFileItem* record = RecordOf(node);
        const auto copy = [&] {
            if (record != nullptr) return NameLooksLikeCopy(record->FileName);
            const QString text = node->text(0);
            return LooksLikeCopy(text.mid(text.lastIndexOf(QChar(platform::kNativeSeparator)) + 1));
        };
        const auto hidden = [&] {
            if (record != nullptr) return record->FilePath.find(std::string{platform::kNativeSeparator, '.'}) != std::string::npos;
            return IsHiddenPath(node->text(0));
        };
        if (position == leading) {
            if (copy()) {
                SetState(node, kChecked);
                ++leading;
            } else {
                SetState(node, kUnchecked);  // the file that stays
            }
        } else {
            SetState(node, hidden() ? kUnchecked : kChecked);
        }
        ++position;
    }
    // Every name looks like a copy: the first file stays all the same.
    if (leading == position && position > 0) SetState(group->child(first), kUnchecked);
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
    int count = 0;
    std::int64_t bytes = 0;
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) {
        for (int g = 0; g < root->childCount(); ++g) {
            QTreeWidgetItem* group = root->child(g);
            for (int f = 0; f < group->childCount(); ++f) {
                if (StateOf(group->child(f)) == kChecked) {
                    ++count;
                    if (const WFileItem* record = RecordOf(group->child(f))) bytes += record->Size;
                }
            }
        }
    }
    lblSelected->setText(QStringLiteral("%1 selected").arg(count));
    ShowSelectedSize(bytes);
    btnMove->setEnabled(count > 0 && !ScanRunning() && !deleting_);
}

void TMainForm::ShowSelectedSize(std::int64_t bytes) {
    lblSelectedSize->setText(QStringLiteral("(") + ToQ(WFileItem::FormatSize(bytes)) + QStringLiteral(")"));
}

void TMainForm::ClearSelections() {
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) {
        const BulkMarks bulk(TreeView1);
        for (int g = 0; g < root->childCount(); ++g) {
            QTreeWidgetItem* group = root->child(g);
            for (int f = 0; f < group->childCount(); ++f) SetState(group->child(f), kUnchecked);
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
    fillGroups_.clear();
    fillNext_ = 0;
    fillRoot_ = nullptr;
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) {
        for (int g = 0; g < root->childCount(); ++g) {
            QTreeWidgetItem* group = root->child(g);
            for (int f = 0; f < group->childCount(); ++f) group->child(f)->setData(0, kRecordRole, QVariant());
        }
    }
    TreeView1->clear();
    lblSelected->setText(QStringLiteral("0 selected"));
    ShowSelectedSize(0);
}

void TMainForm::ToggleFileNode(QTreeWidgetItem* item) {
    if (!IsFileNode(item) || deleting_) return;
    SetState(item, StateOf(item) == kChecked ? kUnchecked : kChecked);
    UpdateSelectedCount();
}

void TMainForm::TreeView1Click(QTreeWidgetItem* item) { ToggleFileNode(item); }

void TMainForm::TreeView1KeyPress(QChar key) {
    if (key == QLatin1Char(' ')) ToggleFileNode(TreeView1->currentItem());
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

std::string TMainForm::FolderOfNode(const QTreeWidgetItem* item) {
    const WFileItem* record = IsFileNode(item) ? RecordOf(item) : nullptr;
    if (record == nullptr) return {};
    const std::size_t sep = record->FilePath.rfind(platform::kNativeSeparator);
    if (sep == std::string::npos) return {};
    return record->FilePath.substr(0, sep + 1);
}

QMenu* TMainForm::FileRowMenu(QTreeWidgetItem* item) {
    if (!IsFileNode(item) || RecordOf(item) == nullptr) return nullptr;
    auto* menu = new QMenu(this);
    const auto add = [menu](const char* name, const QString& text, auto&& slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, menu, slot);
        return action;
    };
    const bool marksAllowed = !deleting_ && !ScanRunning();
    add("actOpen", QStringLiteral("Open"), [this, item] { OpenFile(item); })->setEnabled(IsPresent(item));
    add("actOpenFolder", QStringLiteral("Open Containing Folder"), [this, item] { OpenContainingFolder(item); });
    add("actCopyPath", QStringLiteral("Copy Path"), [this, item] { CopyPath(item); });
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
    QTreeWidgetItem* item = TreeView1->itemAt(pos);
    std::unique_ptr<QMenu> menu(FileRowMenu(item));
    if (menu) menu->exec(TreeView1->viewport()->mapToGlobal(pos));
}

void TMainForm::OpenFile(QTreeWidgetItem* item) {
    const WFileItem* record = RecordOf(item);
    if (record == nullptr) return;
    const auto path = DesktopPath(record->FilePath);
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the file:\r\n") + ToQ(record->FilePath));
}

void TMainForm::OpenContainingFolder(QTreeWidgetItem* item) {
    std::string folder = FolderOfNode(item);
    if (folder.empty()) return;
    if (folder.size() > 1) folder.pop_back();  // the folder itself, not "folder/"
    const auto path = DesktopPath(folder);
    if (!path || !seams_->OpenPath(this, *path)) ShowMessage(QStringLiteral("Unable to open the folder:\r\n") + ToQ(folder));
}

void TMainForm::CopyPath(QTreeWidgetItem* item) {
    if (const WFileItem* record = RecordOf(item)) QApplication::clipboard()->setText(ToQ(record->FilePath));
}

void TMainForm::KeepOldestInEveryGroup() { KeepByTime(true); }
void TMainForm::KeepNewestInEveryGroup() { KeepByTime(false); }

void TMainForm::KeepByTime(bool oldest) {
    if (deleting_ || ScanRunning()) return;
    ForEachGroup(TreeView1, [oldest](QTreeWidgetItem* group) {
        QTreeWidgetItem* keep = nullptr;
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (!IsPresent(node)) continue;
            // On equal times the first in the group's order stays.
            if (keep == nullptr || (oldest ? TimeKey(*RecordOf(node)) < TimeKey(*RecordOf(keep))
                                           : TimeKey(*RecordOf(keep)) < TimeKey(*RecordOf(node)))) {
                keep = node;
            }
        }
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (IsPresent(node)) SetState(node, node == keep ? kUnchecked : kChecked);
        }
    });
    UpdateSelectedCount();
}

void TMainForm::KeepEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    ForEachGroup(TreeView1, [&folder](QTreeWidgetItem* group) {
        int inside = 0, outside = 0;
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (IsPresent(node)) ++(InFolder(node, folder) ? inside : outside);
        }
        if (inside == 0 || outside == 0) return;  // not in the folder, or wholly in it
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (IsPresent(node)) SetState(node, InFolder(node, folder) ? kUnchecked : kChecked);
        }
    });
    UpdateSelectedCount();
}

void TMainForm::CheckEveryFileInFolder(const std::string& folder) {
    if (deleting_ || ScanRunning() || folder.empty()) return;
    ForEachGroup(TreeView1, [&folder](QTreeWidgetItem* group) {
        QTreeWidgetItem* firstOutside = nullptr;
        bool inside = false, outsideStays = false;
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (!IsPresent(node)) continue;
            if (InFolder(node, folder)) {
                inside = true;
            } else {
                if (firstOutside == nullptr) firstOutside = node;
                if (StateOf(node) == kUnchecked) outsideStays = true;
            }
        }
        if (!inside || firstOutside == nullptr) return;  // not in the folder, or wholly in it
        for (int f = 0; f < group->childCount(); ++f) {
            QTreeWidgetItem* node = group->child(f);
            if (IsPresent(node) && InFolder(node, folder)) SetState(node, kChecked);
        }
        // One copy of the group stays: outside the folder.
        if (!outsideStays) SetState(firstOutside, kUnchecked);
    });
    UpdateSelectedCount();
}
