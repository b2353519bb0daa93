// TMainForm: the results tree, the proposed selection and the review tools
// of a file row's context menu.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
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

int TMainForm::StateOf(const QTreeWidgetItem* item) { return item->data(0, kStateRole).toInt(); }

void TMainForm::SetState(QTreeWidgetItem* item, int state) {
    if (item->data(0, kStateRole).toInt() == state && !item->icon(0).isNull()) return;
    item->setData(0, kStateRole, state);
    item->setIcon(0, StateIcon(state));
}

WFileItem* TMainForm::RecordOf(const QTreeWidgetItem* item) {
    return reinterpret_cast<WFileItem*>(item->data(0, kRecordRole).value<quintptr>());
}

void TMainForm::FillTree() {
    if (!scanSession) return;
    auto* root = new QTreeWidgetItem(TreeView1, QStringList(QStringLiteral("Duplicates")));
    SetState(root, kRoot);
    int counter = 1;
    QList<QTreeWidgetItem*> groups;
    for (auto g = scanSession->FileMap.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        if (group->Count < 2) continue;
        auto* groupNode = new QTreeWidgetItem(QStringList(QStringLiteral("Duplicate %1").arg(counter, 3, 10, QChar('0'))));
        SetState(groupNode, kGroup);
        ++counter;
        QList<QTreeWidgetItem*> files;
        std::int64_t copySize = 0;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            WFileItem* record = f.Current();
            const QString text = ToQ(record->ToString());
            auto* fileNode = new QTreeWidgetItem(QStringList(text));
            fileNode->setToolTip(0, text);
            fileNode->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
            SetState(fileNode, kUnchecked);
            files.append(fileNode);
            copySize = record->Size;
        }
        groupNode->setToolTip(0, QStringLiteral("%1 files of %2 each").arg(files.size()).arg(ToQ(WFileItem::FormatSize(copySize))));
        groupNode->addChildren(files);
        groups.append(groupNode);
    }
    root->addChildren(groups);
    TreeView1->expandAll();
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
        const QString text = node->text(0);
        // Only the file's own name tells a copy: not the folders it lies in
        // ("my-copy-of-photos"), nor a name merely holding the letters elsewhere.
        const WFileItem* record = RecordOf(node);
        const QString name = record != nullptr ? ToQ(record->FileName)
                                               : text.mid(text.lastIndexOf(QChar(platform::kNativeSeparator)) + 1);
        if (position == leading) {
            if (LooksLikeCopy(name)) {
                SetState(node, kChecked);
                ++leading;
            } else {
                SetState(node, kUnchecked);  // the file that stays
            }
        } else {
            SetState(node, IsHiddenPath(text) ? kUnchecked : kChecked);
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
