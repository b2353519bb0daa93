// TMainForm: the Restore page.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/Layout.h"
#include "app/Main.h"

using layout::MakeButton;
using layout::MakeGroup;
using layout::Px;

// Builds the Restore page from top to bottom: a counter, a path filter, the list of moved files
// and the command buttons. tabTrash gets no parent here, so the caller has to place it in a
// window. The signals are connected at the end, so setting up the widgets does not run any
// handler.
void TMainForm::BuildRestorePage() {
    tabTrash = new QWidget();
    tabTrash->setObjectName(QStringLiteral("tabTrash"));
    auto* trashLayout = new QVBoxLayout(tabTrash);
    trashLayout->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    trashLayout->setSpacing(Px(6));
    grpDeleted = MakeGroup(tabTrash, "grpDeleted", QStringLiteral("Deleted"));
    // Px turns design pixels into two thirds, rounded: 70 gives 47 logical pixels here, and the
    // buttons below, at 210 by 37, become 140 by 25.
    grpDeleted->setFixedHeight(Px(70));
    auto* deletedLayout = new QHBoxLayout(grpDeleted);
    lblDelSelected = new QLabel(QStringLiteral("0 items 0 selected"), grpDeleted);
    lblDelSelected->setObjectName(QStringLiteral("lblDelSelected"));
    lblDelSelected->setToolTip(QStringLiteral("Total items in the list and the number selected"));
    lblDelSelected->setMinimumWidth(Px(180));
    lblDelSelected->setMaximumWidth(Px(240));
    lblDelSelected->setFixedHeight(Px(37));
    deletedLayout->addWidget(lblDelSelected);
    deletedLayout->addStretch();
    trashLayout->addWidget(grpDeleted);
    txtRestoreFilter = new QLineEdit(tabTrash);
    txtRestoreFilter->setObjectName(QStringLiteral("txtRestoreFilter"));
    txtRestoreFilter->setPlaceholderText(QStringLiteral("Filter by path"));
    txtRestoreFilter->setToolTip(QStringLiteral("Shows only the entries whose text holds this text, in any letter case.\r\n"
                                                "Hidden entries keep their check marks."));
    // The clear button empties the field like typing does, so it also emits textChanged and
    // reaches FilterRestoreList.
    txtRestoreFilter->setClearButtonEnabled(true);
    trashLayout->addWidget(txtRestoreFilter);
    listDeleted = new QListWidget(tabTrash);
    listDeleted->setObjectName(QStringLiteral("listDeleted"));
    listDeleted->setToolTip(QStringLiteral("List of files that were moved from their original location"));
    // Selection and check marks are separate here: several rows can be selected with Shift or
    // Ctrl, and Space then toggles the marks of the selected ones.
    listDeleted->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list places entries by their text as they are added, so a row number says nothing about
    // the order in which entries were added and must not be used as an index into another list.
    listDeleted->setSortingEnabled(true);
    trashLayout->addWidget(listDeleted, 1);
    grpTrashCommand = MakeGroup(tabTrash, "grpTrashCommand", QStringLiteral("Command"));
    grpTrashCommand->setFixedHeight(Px(90));
    auto* commandLayout = new QHBoxLayout(grpTrashCommand);
    btnRestore = MakeButton(grpTrashCommand, "btnRestore", QStringLiteral("Restore Selected"),
                            QStringLiteral("Move files from deleted folder to original location."));
    btnSelectAllDeleted = MakeButton(grpTrashCommand, "btnSelectAllDeleted", QStringLiteral("Select All"),
                                     QStringLiteral("Toggle selection of files in trash"));
    btnClear = MakeButton(grpTrashCommand, "btnClear", QStringLiteral("Clear List"),
                          QStringLiteral("Forget every entry of this list (after asking).\r\n"
                                         "Does not delete files, just entries in the list: the files stay where they are."));
    btnDeletePermanently = MakeButton(grpTrashCommand, "btnDeletePermanently", QStringLiteral("Delete Permanently"),
                                      QStringLiteral("Remove the checked entries' files from the trash folder for good (after asking),\r\n"
                                                     "which frees their space. They cannot be restored after that."));
    // The list starts empty, so no command has anything to work on yet.
    for (QPushButton* b : {btnRestore, btnSelectAllDeleted, btnClear, btnDeletePermanently}) {
        b->setFixedSize(Px(210), Px(37));
        b->setEnabled(false);
    }
    commandLayout->addWidget(btnRestore);
    commandLayout->addWidget(btnSelectAllDeleted);
    // The stretch keeps Restore and Select All apart from the two commands that drop entries or
    // files for good.
    commandLayout->addStretch();
    commandLayout->addWidget(btnDeletePermanently);
    commandLayout->addWidget(btnClear);
    trashLayout->addWidget(grpTrashCommand);

    connect(btnRestore, &QPushButton::clicked, this, &TMainForm::btnRestoreClick);
    connect(btnSelectAllDeleted, &QPushButton::clicked, this, &TMainForm::btnSelectAllDeletedClick);
    connect(btnClear, &QPushButton::clicked, this, &TMainForm::ConfirmClearList);
    connect(btnDeletePermanently, &QPushButton::clicked, this, &TMainForm::btnDeletePermanentlyClick);
    // itemChanged is emitted for a change made by code as well as by a click, and for a change of
    // text as well as of a mark. Code that fills or marks the list in bulk therefore runs this
    // handler for each change unless it blocks the signals.
    connect(listDeleted, &QListWidget::itemChanged, this, &TMainForm::listDeletedClickCheck);
    // Applied at each keystroke, without the pause that the results filter waits for.
    connect(txtRestoreFilter, &QLineEdit::textChanged, this, &TMainForm::FilterRestoreList);
    // Space toggles every selected entry at once.
    listDeleted->installEventFilter(new layout::KeyFilter(listDeleted, [this](QKeyEvent* key) {
        // Only a plain Space is taken; with Shift, Ctrl or another modifier the key goes on to the
        // list's own handling.
        if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
        // The result decides who handles the key: true ends it here, while false lets the list
        // treat Space in its usual way.
        return ToggleSelectedEntries();
    }));
}
