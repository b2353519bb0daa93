// TMainForm: the Restore list's filter and its keyboard.
#include <QLineEdit>
#include <algorithm>
#include <QListWidget>

#include "app/Main.h"

void TMainForm::FilterRestoreList(const QString& text) {
    const QString wanted = text.trimmed();
    for (int row = 0; row < listDeleted->count(); ++row) {
        QListWidgetItem* item = listDeleted->item(row);
        item->setHidden(!wanted.isEmpty() && !item->text().contains(wanted, Qt::CaseInsensitive));
    }
}

bool TMainForm::ToggleSelectedEntries() {
    const QList<QListWidgetItem*> selected = listDeleted->selectedItems();
    if (selected.size() < 2 || deleting_) return false;  // one entry: the list's own toggle
    // All checked when any was unchecked, else all unchecked.
    const bool check = std::any_of(selected.begin(), selected.end(), [](const QListWidgetItem* i) { return i->checkState() != Qt::Checked; });
    for (QListWidgetItem* item : selected) item->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    return true;
}
