// TMainForm: the Finder page and its scan controls.
#include <QCheckBox>
#include <QKeyEvent>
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
#include "app/ResultsTree.h"

using layout::MakeButton;
using layout::MakeGroup;
using layout::Px;

void TMainForm::BuildFinderPage() {
    tabMain = new QWidget();
    tabMain->setObjectName(QStringLiteral("tabMain"));
    auto* pageLayout = new QVBoxLayout(tabMain);
    pageLayout->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    pageLayout->setSpacing(Px(6));

    BuildInputGroup(pageLayout);
    BuildResultsArea(pageLayout);
}

void TMainForm::BuildInputGroup(QVBoxLayout* pageLayout) {
    grpInput = MakeGroup(tabMain, "grpInput", QString());
    grpInput->setFixedHeight(Px(181));
    grpInput->setMinimumWidth(Px(1008) * 2 / 3);
    auto* groupLayout = new QVBoxLayout(grpInput);
    groupLayout->setContentsMargins(Px(10), Px(6), Px(6), Px(6));
    groupLayout->setSpacing(Px(4));
    // Above the progress bar: the input folder and the scan's memo on the
    // left, more folders to scan on the right.
    auto* columns = new QHBoxLayout();
    columns->setSpacing(Px(12));
    auto* inputLayout = new QVBoxLayout();
    inputLayout->setSpacing(Px(4));
    columns->addLayout(inputLayout, 3);
    groupLayout->addLayout(columns, 1);
    auto* inputLabel = new QLabel(QStringLiteral("Input Folder"), grpInput);
    txtInputFolder = new QLineEdit(grpInput);
    txtInputFolder->setObjectName(QStringLiteral("txtInputFolder"));
    txtInputFolder->setToolTip(QStringLiteral("Click the field to select a folder."));
    txtInputFolder->setPlaceholderText(QStringLiteral("Click to choose a folder"));
    txtInputFolder->setMinimumWidth(Px(360));
    inputLabel->setBuddy(txtInputFolder);
    inputLayout->addWidget(inputLabel);
    inputLayout->addWidget(txtInputFolder);

    btnScan = MakeButton(grpInput, "btnScan", QStringLiteral("Scan"),
                         QStringLiteral("Click to scan the for duplicates in the input folder"));
    btnScan->setMinimumWidth(Px(113));
    btnScan->setFixedWidth(Px(202));
    btnScan->setMaximumHeight(Px(37));
    btnScan->setDefault(true);
    btnScan->setAutoDefault(true);
    btnScan->setEnabled(false);
    btnStop = MakeButton(grpInput, "btnStop", QStringLiteral("Stop"), QStringLiteral("Click to stop the current scan"));
    btnStop->setFixedSize(Px(240), Px(37));
    btnStop->setEnabled(false);
    memoFiles = new QPlainTextEdit(grpInput);
    memoFiles->setObjectName(QStringLiteral("memoFiles"));
    memoFiles->setToolTip(QStringLiteral("Progress of the files being scanned"));
    memoFiles->setReadOnly(true);
    memoFiles->setFrameShape(QFrame::NoFrame);
    memoFiles->setFocusPolicy(Qt::NoFocus);
    memoFiles->setBackgroundRole(QPalette::Window);
    memoFiles->viewport()->setAutoFillBackground(false);
    inputLayout->addWidget(memoFiles, 1);
    auto* scanRow = new QHBoxLayout();
    scanRow->addWidget(btnScan);
    scanRow->addWidget(btnStop);
    scanRow->addStretch();
    inputLayout->addLayout(scanRow);
    ProgressBar1 = new QProgressBar(grpInput);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(Px(12));
    groupLayout->addWidget(ProgressBar1);
    BuildFolderList(columns);
    pageLayout->addWidget(grpInput);

    txtInputFolder->installEventFilter(this);
    connect(txtInputFolder, &QLineEdit::textChanged, this, &TMainForm::txtInputFolderChange);
    connect(txtInputFolder, &QLineEdit::textEdited, this, &TMainForm::txtInputFolderEdited);
    connect(btnScan, &QPushButton::clicked, this, &TMainForm::btnScanClick);
    connect(btnStop, &QPushButton::clicked, this, &TMainForm::btnStopClick);
    connect(txtInputFolder, &QLineEdit::returnPressed, this, &TMainForm::txtInputFolderReturn);
    // btnScan is the page's default button: Enter pressed anywhere on the page
    // (and passed on by the control that has the focus) presses it.  Not in the
    // results, though (the filter boxes, the tree, the details pane and the
    // buttons below them): there a rescan would throw away the marks under the
    // user's hands.  The input field presses it on its own.
    tabMain->installEventFilter(new layout::KeyFilter(tabMain, [this](QKeyEvent* key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        QWidget* focus = focusWidget();  // the window's, active or not
        if (focus == txtInputFolder) return true;
        const auto inResults = [focus](const QWidget* part) { return part != nullptr && (focus == part || part->isAncestorOf(focus)); };
        const bool results = focus != nullptr && focus != chkScanSubDir &&
                             (inResults(grpFound) || inResults(TreeView1->parentWidget()) || inResults(txtFilter) ||
                              inResults(txtFilterMinSize) || inResults(txtFilterMinFiles) || inResults(chkDetails));
        if (!results && btnScan->isEnabled()) btnScan->click();
        return true;
    }));
}
