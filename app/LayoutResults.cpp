// TMainForm: the Finder page's results tree and its commands.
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

void TMainForm::BuildResultsArea(QVBoxLayout* pageLayout) {
    TreeView1 = new ResultsTree(tabMain);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setToolTip(QStringLiteral("Click to select files to delete"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView1->setAllColumnsShowFocus(true);
    TreeView1->setMouseTracking(true);
    TreeView1->setRootIsDecorated(true);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setIconSize(QSize(16, 16));
    // One column, sized by FitTreeColumn, so that long rows scroll sideways.
    TreeView1->header()->setStretchLastSection(false);
    TreeView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView1->installEventFilter(this);
    TreeView1->viewport()->installEventFilter(this);
    pageLayout->addWidget(TreeView1, 1);

    grpFound = MakeGroup(tabMain, "grpFound", QStringLiteral("Found"));
    grpFound->setFixedHeight(Px(112));
    auto* foundLayout = new QVBoxLayout(grpFound);
    foundLayout->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    lblSelected = new QLabel(QStringLiteral("0 selected"), grpFound);
    lblSelected->setObjectName(QStringLiteral("lblSelected"));
    lblSelected->setFixedHeight(Px(24));
    lblSelectedSize = new QLabel(QStringLiteral("(0 bytes)"), grpFound);
    lblSelectedSize->setObjectName(QStringLiteral("lblSelectedSize"));
    lblSelectedSize->setToolTip(QStringLiteral("Total size of the checked files"));
    lblSelectedSize->setFixedHeight(Px(24));
    lblSelectedSize->hide();
    // lblSelectedSize is shown and hidden with lblSelected.
    lblSelected->installEventFilter(this);
    auto* selectedRow = new QHBoxLayout();
    selectedRow->addWidget(lblSelected);
    selectedRow->addWidget(lblSelectedSize);
    selectedRow->addStretch();
    foundLayout->addLayout(selectedRow);
    auto* foundRow = new QHBoxLayout();
    btnUndo = MakeButton(grpFound, "btnUndo", QStringLiteral("Undo All Selections"));
    btnUndo->setFixedSize(Px(263), Px(37));
    btnUndo->setEnabled(false);
    chkScanSubDir = new QCheckBox(QStringLiteral("Scan Sub-directories"), grpFound);
    chkScanSubDir->setObjectName(QStringLiteral("chkScanSubDir"));
    chkScanSubDir->setToolTip(QStringLiteral("Scan the input directory and all sub directories."));
    chkScanSubDir->setChecked(true);
    chkScanSubDir->setMinimumWidth(Px(240));
    chkScanSubDir->setMaximumWidth(Px(360));
    chkScanSubDir->setFixedHeight(Px(37));
    btnMove = MakeButton(grpFound, "btnMove", QStringLiteral("Delete Checked"));
    btnMove->setFixedSize(Px(263), Px(37));
    btnMove->setEnabled(false);
    foundRow->addWidget(btnUndo);
    foundRow->addSpacing(Px(12));
    foundRow->addWidget(chkScanSubDir);
    foundRow->addStretch();
    foundRow->addWidget(btnMove);
    foundLayout->addLayout(foundRow);
    pageLayout->addWidget(grpFound);

    connect(chkScanSubDir, &QCheckBox::stateChanged, this, &TMainForm::chkScanSubDirChange);
    connect(TreeView1, &QAbstractItemView::clicked, this, &TMainForm::TreeView1Click);
    connect(btnUndo, &QPushButton::clicked, this, &TMainForm::btnUndoClick);
    connect(btnMove, &QPushButton::clicked, this, &TMainForm::btnMoveClick);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TMainForm::ShowFileRowMenu);
}
