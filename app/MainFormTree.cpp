// TMainForm: the results tree and the proposed selection.
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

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
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            WFileItem* record = f.Current();
            auto* fileNode = new QTreeWidgetItem(QStringList(ToQ(record->ToString())));
            fileNode->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
            SetState(fileNode, kUnchecked);
            files.append(fileNode);
        }
        groupNode->addChildren(files);
        groups.append(groupNode);
    }
    root->addChildren(groups);
    TreeView1->expandAll();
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
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) {
        for (int g = 0; g < root->childCount(); ++g) {
            QTreeWidgetItem* group = root->child(g);
            for (int f = 0; f < group->childCount(); ++f) {
                if (StateOf(group->child(f)) == kChecked) ++count;
            }
        }
    }
    lblSelected->setText(QStringLiteral("%1 selected").arg(count));
    btnMove->setEnabled(count > 0 && !ScanRunning() && !deleting_);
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
    } else {
        AutoSelect();
        btnUndo->setText(QStringLiteral("Undo All Selections"));
        UpdateSelectedCount();
    }
}
