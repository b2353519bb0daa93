// TMainForm: the Finder page's results tree and its commands.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMenu>
#include <QToolButton>
#include <QSplitter>
#include <QProgressBar>
#include <QKeyEvent>
#include <functional>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Layout.h"
#include "app/Main.h"

using layout::MakeButton;
using layout::MakeGroup;
using layout::Px;

using layout::KeyFilter;

namespace {

// Gives other buttons the enabled state of the one it watches, whenever that changes.
class EnabledMirror : public QObject {
public:
    // The watched widget becomes the parent, so the filter lives exactly as long as it is needed.
    // Nothing is copied at the start: followers must already have the same enabled state as the
    // watched widget, since only later changes are passed on.
    EnabledMirror(QWidget* watched, std::vector<QWidget*> followers) : QObject(watched), followers_(std::move(followers)) {}

protected:
    // Qt sends EnabledChange after the state has changed, so isEnabled() gives the new one. It
    // goes one way only: enabling a follower directly does not affect the watched widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            const bool enabled = static_cast<QWidget*>(watched)->isEnabled();
            for (QWidget* w : followers_) w->setEnabled(enabled);
        }
        // The event is passed on, not consumed, because the watched button needs it to redraw
        // itself.
        return QObject::eventFilter(watched, event);
    }

private:
    // Not owned; they must outlive the watched widget or at least its last change of state.
    std::vector<QWidget*> followers_;
};

}  // namespace

// Builds the lower part of the Finder page: the filter row, the tree with its details pane inside
// the tabs, and the Found group with the commands. The order matters in places. Initial states are
// set before the matching signals are connected, and the pane has to exist before the signals that
// call ShowDetails are connected.
void TMainForm::BuildResultsArea(QVBoxLayout* pageLayout) {
    // The filter: a text matched against the paths, and the least size and number of files of a group.
    auto* filterRow = new QHBoxLayout();
    txtFilter = new QLineEdit(tabMain);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(QStringLiteral("Filter by path (* and ? for any text and any character)"));
    txtFilter->setToolTip(QStringLiteral("Shows only the groups with a file whose path holds this text, in any letter case;\r\n"
                                         "with * or ? the whole path must match it as a pattern."));
    txtFilter->setClearButtonEnabled(true);
    txtFilterMinSize = new QLineEdit(tabMain);
    txtFilterMinSize->setObjectName(QStringLiteral("txtFilterMinSize"));
    txtFilterMinSize->setPlaceholderText(QStringLiteral("at least N bytes"));
    txtFilterMinSize->setToolTip(QStringLiteral("Shows only the groups whose files have at least this many bytes each\r\n"
                                                "(a number, optionally followed by K, M or G)."));
    txtFilterMinSize->setMaximumWidth(Px(200));
    txtFilterMinFiles = new QLineEdit(tabMain);
    txtFilterMinFiles->setObjectName(QStringLiteral("txtFilterMinFiles"));
    txtFilterMinFiles->setPlaceholderText(QStringLiteral("at least N files"));
    txtFilterMinFiles->setToolTip(QStringLiteral("Shows only the groups of at least this many files."));
    txtFilterMinFiles->setMaximumWidth(Px(200));
    lblFilterCount = new QLabel(tabMain);
    lblFilterCount->setObjectName(QStringLiteral("lblFilterCount"));
    // Only the path field stretches; the two limits stay narrow, at most Px(200), which is 133
    // logical pixels.
    filterRow->addWidget(txtFilter, 1);
    filterRow->addWidget(txtFilterMinSize);
    filterRow->addWidget(txtFilterMinFiles);
    filterRow->addWidget(lblFilterCount);
    chkDetails = new QCheckBox(QStringLiteral("Details"), tabMain);
    chkDetails->setObjectName(QStringLiteral("chkDetails"));
    chkDetails->setToolTip(QStringLiteral("Show the details and a preview of the current file beside the list."));
    // Set before the toggled signal is connected further down; its handler uses paneDetails, which
    // does not exist yet.
    chkDetails->setChecked(true);
    filterRow->addWidget(chkDetails);
    BuildResultsMenu(filterRow);
    pageLayout->addLayout(filterRow);
    // Typing goes on while the filter waits; it applies once the keys pause.
    filterTimer_ = new QTimer(this);
    // Starting a running timer begins its wait again. Changes at 0, 100 and 200 ms thus lead to a
    // single StartFilter at about 350 ms.
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(150);
    connect(filterTimer_, &QTimer::timeout, this, &TMainForm::StartFilter);
    for (QLineEdit* field : {txtFilter, txtFilterMinSize, txtFilterMinFiles}) {
        // The three fields share one timer, so changing two of them quickly filters once.
        // qOverload picks the start() without arguments, which keeps the interval set above.
        connect(field, &QLineEdit::textChanged, filterTimer_, qOverload<>(&QTimer::start));
    }

    TreeView1 = new ResultsTree(tabMain);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setToolTip(QStringLiteral("Click to select files to delete"));
    // Columns: resized, moved and hidden by the user (a menu on the header).
    TreeView1->header()->setSectionsMovable(true);
    // The first column carries the branches and expanders of the tree, so it stays at the left.
    TreeView1->header()->setFirstSectionMovable(false);
    TreeView1->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    // These starting widths are set before sectionResized is connected, so they do not count as
    // the user's choice of columns.
    TreeView1->header()->resizeSection(ResultsModel::kColName, Px(420));
    TreeView1->header()->resizeSection(ResultsModel::kColFolder, Px(480));
    TreeView1->header()->resizeSection(ResultsModel::kColSize, Px(120));
    TreeView1->header()->resizeSection(ResultsModel::kColModified, Px(240));
    TreeView1->header()->resizeSection(ResultsModel::kColFiles, Px(90));
    TreeView1->header()->resizeSection(ResultsModel::kColFrees, Px(120));
    connect(TreeView1->header(), &QHeaderView::sectionMoved, this, [this] { columnsChosen_ = true; });
    // sectionResized does not tell who changed the width. fittingColumns_ marks resizes made by
    // the program, so only the others set columnsChosen_.
    connect(TreeView1->header(), &QHeaderView::sectionResized, this, [this] {
        if (!fittingColumns_) columnsChosen_ = true;
    });
    connect(TreeView1->header(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Built anew for each request, so its ticks show which columns are hidden at that moment.
        QMenu menu;
        QHeaderView* header = TreeView1->header();
        // Starts at 1, so the first column is not offered and cannot be hidden: at least one
        // column is left, and with it the header that opens this menu.
        for (int c = 1; c < ResultsModel::kColumnCount; ++c) {
            QAction* show = menu.addAction(TreeView1->Results()->headerData(c, Qt::Horizontal).toString());
            show->setCheckable(true);
            // Done before toggled is connected, so showing the present state does not count as a
            // choice.
            show->setChecked(!header->isSectionHidden(c));
            connect(show, &QAction::toggled, header, [this, header, c](bool on) {
                header->setSectionHidden(c, !on);
                columnsChosen_ = true;
            });
        }
        menu.addSeparator();
        // A column of -1 stands for no sorting by column; the present filter is handed back in, so
        // only the order changes.
        connect(menu.addAction(QStringLiteral("Scan Order")), &QAction::triggered, this,
                [this] { TreeView1->Reorder(-1, Qt::AscendingOrder, TreeView1->Filter()); });
        // exec() returns only when the menu has closed, so the menu can live on the stack. The
        // position is relative to the header's viewport and has to be mapped from there.
        menu.exec(header->viewport()->mapToGlobal(pos));
    });
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView1->setAllColumnsShowFocus(true);
    // Makes mouse moves arrive without a button held down.
    TreeView1->setMouseTracking(true);
    TreeView1->setRootIsDecorated(true);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setIconSize(QSize(16, 16));
    // Columns as wide as FitTreeColumn makes them, so that long rows scroll sideways.
    TreeView1->header()->setStretchLastSection(false);
    TreeView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Keys go to the tree itself but mouse events go to its viewport, so the form has to filter
    // both.
    TreeView1->installEventFilter(this);
    TreeView1->viewport()->installEventFilter(this);
    auto* split = new QSplitter(Qt::Horizontal, tabMain);
    split->setObjectName(QStringLiteral("splitResults"));
    // The tree goes in first, so it has index 0 and the pane index 1, which the stretch factors
    // below rely on: spare width is shared 3 to 1.
    split->addWidget(TreeView1);
    split->addWidget(BuildDetailsPane(split));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // The splitter goes into the Files tab as a whole, so the details pane is covered along with
    // the tree while the Folders tab is shown.
    pageLayout->addWidget(BuildResultsTabs(split), 1);
    connect(chkDetails, &QCheckBox::toggled, this, [this](bool on) {
        // Must come before ShowDetails, which stops early while the pane is hidden. The call after
        // it is needed because row changes made while the pane was hidden did not fill it.
        paneDetails->setVisible(on);
        if (on) ShowDetails(TreeView1->currentIndex());
    });
    // Looking at a row (keyboard, or the pane) shows it without changing its mark.
    connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { ShowDetails(current); });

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
    lblReview = new QLabel(grpFound);
    lblReview->setObjectName(QStringLiteral("lblReview"));
    lblReview->setFixedHeight(Px(24));
    selectedRow->addSpacing(Px(24));
    selectedRow->addWidget(lblReview, 1);
    foundLayout->addLayout(selectedRow);
    auto* foundRow = new QHBoxLayout();
    btnUndo = MakeButton(grpFound, "btnUndo", QStringLiteral("Undo All Selections"));
    btnUndo->setFixedSize(Px(263), Px(37));
    btnUndo->setEnabled(false);
    // Sits in this group although it belongs to the scan. That is why the Enter key filter in
    // BuildInputGroup leaves it out of the results area, so Enter on this box can start a scan.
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
    // Beside Delete Checked, enabled with it: the actions that keep every path, in its menu button.
    btnMoreActions = new QToolButton(grpFound);
    btnMoreActions->setObjectName(QStringLiteral("btnMoreActions"));
    btnMoreActions->setToolTip(QStringLiteral("Other actions on the checked files, which keep every path"));
    // The whole button opens the menu; it has no action of its own.
    btnMoreActions->setPopupMode(QToolButton::InstantPopup);
    btnMoreActions->setArrowType(Qt::DownArrow);
    btnMoreActions->setFixedHeight(Px(37));
    // Has to match the starting state of btnMove, as EnabledMirror passes on changes only.
    btnMoreActions->setEnabled(false);
    auto* more = new QMenu(btnMoreActions);
    actLink = more->addAction(QStringLiteral("Replace Checked with Links"));
    actLink->setObjectName(QStringLiteral("actLink"));
    actLink->setToolTip(QStringLiteral("Replace each checked file by a hard link to the copy that stays (same file system only).\r\n"
                                       "Every path stays; the Restore page can make each file its own again."));
    actShare = more->addAction(QStringLiteral("Share Blocks"));
    actShare->setObjectName(QStringLiteral("actShare"));
    actShare->setToolTip(QStringLiteral("Let each checked file share the disk blocks of the copy that stays\r\n"
                                        "(btrfs, XFS with reflink). Every path, its bytes and times stay."));
    // A QMenu does not show the tooltips of its actions unless told to.
    more->setToolTipsVisible(true);
    // setMenu does not take ownership; the menu is deleted with the button because it was created
    // as its child.
    btnMoreActions->setMenu(more);
    // With this, code that enables or disables btnMove needs no second call for btnMoreActions.
    btnMove->installEventFilter(new EnabledMirror(btnMove, {btnMoreActions}));
    foundRow->addWidget(btnMove);
    foundRow->addWidget(btnMoreActions);
    foundLayout->addLayout(foundRow);
    pageLayout->addWidget(grpFound);

    // Connected after setChecked(true) above, so the starting state does not run the handler.
    connect(chkScanSubDir, &QCheckBox::stateChanged, this, &TMainForm::chkScanSubDirChange);
    // clicked comes from the mouse only. Moving with the keys changes just the current row, which
    // goes to ShowDetails and leaves the marks alone.
    connect(TreeView1, &QAbstractItemView::clicked, this, &TMainForm::TreeView1Click);
    connect(btnUndo, &QPushButton::clicked, this, &TMainForm::btnUndoClick);
    connect(btnMove, &QPushButton::clicked, this, &TMainForm::btnMoveClick);
    connect(actLink, &QAction::triggered, this, &TMainForm::btnLinkClick);
    connect(actShare, &QAction::triggered, this, &TMainForm::btnShareClick);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TMainForm::ShowFileRowMenu);
    // The keyboard's way through the groups, and the rules.
    TreeView1->installEventFilter(new KeyFilter(TreeView1, [this](QKeyEvent* key) {
        // Ctrl must be the only modifier, so Ctrl+Shift+Down still goes to the tree; the keypad
        // flag is ignored because arrow keys can carry it. Qt runs the filter installed last
        // first, so these keys are seen here before the form's own filter on the tree.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
        switch (key->key()) {
            // Returning true keeps the tree from also acting on the key, which would move its
            // current row a second time.
            case Qt::Key_Down: GoToGroup(1); return true;
            case Qt::Key_Up: GoToGroup(-1); return true;
            case Qt::Key_I: InvertGroup(TreeView1->currentIndex()); return true;
            case Qt::Key_R: ChooseWhichCopyStays(); return true;
            default: return false;
        }
    }));
}
