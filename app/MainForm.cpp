// TMainForm: construction, layout, settings and the Settings page.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Main.h"
#include "containers/GenList.h"
#include "core/DigestCache.h"

namespace {

// Sizes are given for a 144-DPI design; Qt scales logical pixels itself.
int Px(int designPixels) { return (designPixels * 2 + 1) / 3; }

const QColor kLightGreen(200, 255, 200);
const QColor kLightRed(255, 155, 155);

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {}) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) b->setToolTip(hint);
    return b;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption) {
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(QString::fromLatin1(name));
    return g;
}

}  // namespace

// The images live in a static library, so they are registered explicitly.
static void InitImages() { Q_INIT_RESOURCE(images); }

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string FromQ(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

DeletedEntry::DeletedEntry(const QString& text, std::unique_ptr<WStringObject> value)
    : QListWidgetItem(text), value_(std::move(value)) {
    setFlags(flags() | Qt::ItemIsUserCheckable);
    setCheckState(Qt::Unchecked);
}

TMainForm::TMainForm(UiSeams* seams, QWidget* parent)
    : QWidget(parent), seams_(seams != nullptr ? seams : &defaultSeams_), sync_(this) {
    setObjectName(QStringLiteral("MainForm"));
    platform::EnableDesktopTrash();
    InitImages();
    BuildControls();
    BuildDeleteProgress();
    LoadSettings();
    LoadLedger();
    PurgeMissingEntries();
    lblSelected->hide();
    if (QScreen* s = screen()) FitToScreen(s->availableGeometry());
}

TMainForm::~TMainForm() {
    StopAndWaitForWorker();
    ResetScan();
    listDeleted->clear();  // each entry releases its WStringObject
}

void TMainForm::BuildControls() {
    setWindowTitle(QStringLiteral("Twinsweep v1.0.5 (beta)"));
    setWindowIcon(QIcon(QStringLiteral(":/images/twinsweep.png")));
    resize(Px(1066), Px(748));
    move(Px(475), Px(418));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    pageControl = new QTabWidget(this);
    pageControl->setObjectName(QStringLiteral("pageControl"));
    pageControl->setTabPosition(QTabWidget::West);
    pageControl->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: %1px; }").arg(Px(120)));
    outer->addWidget(pageControl);

    // ---- Finder page
    tabMain = new QWidget();
    tabMain->setObjectName(QStringLiteral("tabMain"));
    auto* mainLayout = new QVBoxLayout(tabMain);
    mainLayout->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    mainLayout->setSpacing(Px(6));

    grpInput = MakeGroup(tabMain, "grpInput", QString());
    grpInput->setFixedHeight(Px(181));
    grpInput->setMinimumWidth(Px(1008) * 2 / 3);
    auto* inputLayout = new QVBoxLayout(grpInput);
    inputLayout->setContentsMargins(Px(10), Px(6), Px(6), Px(6));
    inputLayout->setSpacing(Px(4));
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
    inputLayout->addWidget(ProgressBar1);
    mainLayout->addWidget(grpInput);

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
    mainLayout->addWidget(TreeView1, 1);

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
    mainLayout->addWidget(grpFound);

    // ---- Restore page
    tabTrash = new QWidget();
    tabTrash->setObjectName(QStringLiteral("tabTrash"));
    auto* trashLayout = new QVBoxLayout(tabTrash);
    trashLayout->setContentsMargins(Px(6), Px(6), Px(6), Px(6));
    trashLayout->setSpacing(Px(6));
    grpDeleted = MakeGroup(tabTrash, "grpDeleted", QStringLiteral("Deleted"));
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
    listDeleted = new QListWidget(tabTrash);
    listDeleted->setObjectName(QStringLiteral("listDeleted"));
    listDeleted->setToolTip(QStringLiteral("List of files that were moved from their original location"));
    listDeleted->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
    for (QPushButton* b : {btnRestore, btnSelectAllDeleted, btnClear}) {
        b->setFixedSize(Px(210), Px(37));
        b->setEnabled(false);
    }
    commandLayout->addWidget(btnRestore);
    commandLayout->addWidget(btnSelectAllDeleted);
    commandLayout->addStretch();
    commandLayout->addWidget(btnClear);
    trashLayout->addWidget(grpTrashCommand);

    // ---- Settings page
    tabSettings = new QWidget();
    tabSettings->setObjectName(QStringLiteral("tabSettings"));
    auto* settingsLayout = new QVBoxLayout(tabSettings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    grpTrashLocation = MakeGroup(tabSettings, "grpTrashLocation", QString());
    grpTrashLocation->setFixedHeight(Px(197));
    auto* locationLayout = new QVBoxLayout(grpTrashLocation);
    locationLayout->setContentsMargins(Px(31), Px(12), Px(6), Px(6));
    auto* trashLabel = new QLabel(QStringLiteral("Trash Folder"), grpTrashLocation);
    txtOutputFolder = new QLineEdit(grpTrashLocation);
    txtOutputFolder->setObjectName(QStringLiteral("txtOutputFolder"));
    txtOutputFolder->setToolTip(QStringLiteral("The  folder to use for deleted files."));
    trashLabel->setBuddy(txtOutputFolder);
    locationLayout->addWidget(trashLabel);
    locationLayout->addWidget(txtOutputFolder);
    locationLayout->addSpacing(Px(24));
    auto* settingsRow = new QHBoxLayout();
    btnUseRecycleBin = MakeButton(grpTrashLocation, "btnUseRecycleBin", QStringLiteral("Use Recycle Bin"));
    btnUseDefaultTrash = MakeButton(grpTrashLocation, "btnUseDefaultTrash", QStringLiteral("Use Default"));
    btnUseRecycleBin->setFixedSize(Px(226), Px(37));
    btnUseDefaultTrash->setFixedSize(Px(226), Px(37));
    settingsRow->addSpacing(Px(132 - 31));
    settingsRow->addWidget(btnUseRecycleBin);
    settingsRow->addSpacing(Px(546 - 132 - 226));
    settingsRow->addWidget(btnUseDefaultTrash);
    settingsRow->addStretch();
    locationLayout->addLayout(settingsRow);
    locationLayout->addStretch();
    settingsLayout->addWidget(grpTrashLocation);
    auto* grpDigestCache = MakeGroup(tabSettings, "grpDigestCache", QString());
    auto* cacheLayout = new QHBoxLayout(grpDigestCache);
    cacheLayout->setContentsMargins(Px(31), Px(6), Px(6), Px(6));
    chkDigestCache = new QCheckBox(QStringLiteral("Remember file digests between scans"), grpDigestCache);
    chkDigestCache->setObjectName(QStringLiteral("chkDigestCache"));
    chkDigestCache->setToolTip(
        QStringLiteral("A rescan does not read again what it read before, unless the file has changed."));
    chkDigestCache->setChecked(true);
    btnEmptyCache = MakeButton(grpDigestCache, "btnEmptyCache", QStringLiteral("Empty Cache"),
                               QStringLiteral("Forget the file digests kept between scans"));
    btnEmptyCache->setFixedSize(Px(226), Px(37));
    cacheLayout->addWidget(chkDigestCache);
    cacheLayout->addStretch();
    cacheLayout->addWidget(btnEmptyCache);
    if (!DigestCache::Available()) grpDigestCache->hide();  // a build without the cache
    settingsLayout->addWidget(grpDigestCache);
    settingsLayout->addStretch();

    pageControl->addTab(tabMain, QStringLiteral("Finder"));
    pageControl->addTab(tabTrash, QStringLiteral("Restore"));
    pageControl->addTab(tabSettings, QStringLiteral("Settings"));
    pageControl->setCurrentIndex(0);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2000);
    displayTimer_ = new QTimer(this);
    displayTimer_->setInterval(16);  // about the screen's refresh rate
    connect(displayTimer_, &QTimer::timeout, this, &TMainForm::FlushScanDisplay);

    txtInputFolder->installEventFilter(this);
    txtOutputFolder->installEventFilter(this);

    // The default trash text is set before the change handler is connected,
    // as the field's initial text.
    txtOutputFolder->setText(QString::fromStdString(platform::DefaultTrashText()));

    connect(txtInputFolder, &QLineEdit::textChanged, this, &TMainForm::txtInputFolderChange);
    connect(txtOutputFolder, &QLineEdit::textChanged, this, &TMainForm::txtOutputFolderChange);
    connect(btnScan, &QPushButton::clicked, this, &TMainForm::btnScanClick);
    connect(btnStop, &QPushButton::clicked, this, &TMainForm::btnStopClick);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(chkScanSubDir, &QCheckBox::stateChanged, this, &TMainForm::chkScanSubDirChange);
    connect(TreeView1, &QAbstractItemView::clicked, this, &TMainForm::TreeView1Click);
    connect(btnUndo, &QPushButton::clicked, this, &TMainForm::btnUndoClick);
    connect(btnMove, &QPushButton::clicked, this, &TMainForm::btnMoveClick);
    connect(btnRestore, &QPushButton::clicked, this, &TMainForm::btnRestoreClick);
    connect(btnSelectAllDeleted, &QPushButton::clicked, this, &TMainForm::btnSelectAllDeletedClick);
    connect(btnClear, &QPushButton::clicked, this, &TMainForm::ConfirmClearList);
    connect(txtInputFolder, &QLineEdit::returnPressed, this, &TMainForm::txtInputFolderReturn);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TMainForm::ShowFileRowMenu);
    connect(listDeleted, &QListWidget::itemChanged, this, &TMainForm::listDeletedClickCheck);
    connect(btnUseRecycleBin, &QPushButton::clicked, this, &TMainForm::btnUseRecycleBinClick);
    connect(btnUseDefaultTrash, &QPushButton::clicked, this, &TMainForm::btnUseDefaultTrashClick);
    connect(btnEmptyCache, &QPushButton::clicked, this, &TMainForm::btnEmptyCacheClick);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == txtInputFolder && txtInputFolder->isEnabled()) {
            QTimer::singleShot(0, this, &TMainForm::txtInputFolderClick);
        } else if (watched == txtOutputFolder) {
            QTimer::singleShot(0, this, &TMainForm::txtOutputFolderClick);
        }
    } else if (watched == TreeView1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            TreeView1KeyPress(QChar(' '));
            return true;
        }
    } else if (watched == TreeView1->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, &TMainForm::FitTreeColumn);
    } else if (watched == lblSelected && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        lblSelectedSize->setVisible(event->type() == QEvent::ShowToParent);
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::ShowMessage(const QString& text) { seams_->ShowMessage(this, text); }

std::optional<QString> TMainForm::SelectFolder(const QString& title, const QString& preset) {
    return seams_->SelectDirectory(this, title, preset);
}

void TMainForm::FitToScreen(const QRect& available) {
    // The frame is not known before the window is shown: leave room for a title
    // bar and borders.
    const QMargins frame(8, 40, 8, 8);
    const QRect room = available.marginsRemoved(frame);
    const QSize size = QSize(Px(1066), Px(748)).expandedTo(minimumSizeHint()).boundedTo(room.size());
    resize(size);
    // move() places the frame's top left corner; the client area lies inside it.
    const QPoint offset(frame.left(), frame.top());
    QPoint client = QPoint(Px(475), Px(418)) + offset;
    client.setX(std::max(room.left(), std::min(client.x(), room.right() + 1 - size.width())));
    client.setY(std::max(room.top(), std::min(client.y(), room.bottom() + 1 - size.height())));
    move(client - offset);
}

void TMainForm::txtInputFolderReturn() {
    if (btnScan->isEnabled()) btnScan->click();
}

void TMainForm::ConfirmClearList() {
    const int n = listDeleted->count();
    if (deleting_ || n == 0) return;
    const QString question = n == 1 ? QStringLiteral("Forget 1 entry? The files stay in the trash folder.")
                                    : QStringLiteral("Forget %1 entries? The files stay in the trash folder.").arg(n);
    if (seams_->Ask(this, question)) btnClearClick();
}

void TMainForm::SetFieldColour(QLineEdit* field, bool good) {
    QPalette p = field->palette();
    p.setColor(QPalette::Base, good ? kLightGreen : kLightRed);
    field->setPalette(p);
}

bool TMainForm::IsRecycleBinSetting() const { return FromQ(txtOutputFolder->text()) == kRecycleBinMarker; }

// ---- Settings -------------------------------------------------------------

QString TMainForm::DataFolder() {
    const std::string home = platform::DataHome();
    if (home.empty()) return {};
    std::string folder = home + platform::kNativeSeparator + "Twinsweep";
    if (!platform::Fs().FolderExists(folder)) platform::Fs().CreateFolder(folder);
    return ToQ(folder);
}

QString TMainForm::SettingsPath() {
    const QString folder = DataFolder();
    // Without a data folder there is no settings file (never one in the root folder).
    return folder.isEmpty() ? QString() : folder + QChar(platform::kNativeSeparator) + "sweepkit.ini";
}

namespace {

// A number (non-zero: checked), True or False in any case; anything else leaves the box as it is.
void SetBoxFromSetting(QCheckBox* box, const QString& value) {
    bool isNumber = false;
    const long long number = value.toLongLong(&isNumber);
    if (isNumber) box->setChecked(number != 0);
    else if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) box->setChecked(true);
    else if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) box->setChecked(false);
}

}  // namespace

void TMainForm::LoadSettings() {
    GStringList list;
    try {
        if (!list.LoadFromFile(FromQ(SettingsPath()), false)) return;
    } catch (const std::exception&) {
        return;  // an unreadable settings file leaves the defaults
    }
    for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) {
        const QString value = ToQ(n->Data);
        if (n->Key == "INPUT") {
            txtInputFolder->setText(value);
        } else if (n->Key == "TRASH") {
            txtOutputFolder->setText(value);
        } else if (n->Key == "SCANSUBDIRS") {
            SetBoxFromSetting(chkScanSubDir, value);
        } else if (n->Key == "DIGESTCACHE") {
            SetBoxFromSetting(chkDigestCache, value);
        }
    }
}

void TMainForm::SaveSettings() {
    GStringList list;
    list.AddKeyValue("INPUT", FromQ(txtInputFolder->text()));
    list.AddKeyValue("TRASH", FromQ(txtOutputFolder->text()));
    list.AddKeyValue("SCANSUBDIRS", chkScanSubDir->isChecked() ? "True" : "False");
    list.AddKeyValue("DIGESTCACHE", chkDigestCache->isChecked() ? "True" : "False");
    list.SaveToFile(FromQ(SettingsPath()), false);
}

void TMainForm::btnEmptyCacheClick() {
    // A running scan keeps its own open copy; what it writes goes with the file's name.
    std::string why;
    const std::string path = DigestCache::DefaultPath();
    if (path.empty() || DigestCache::Remove(path, why)) {
        ShowMessage(QStringLiteral("The digest cache is empty."));
    } else {
        ShowMessage(QStringLiteral("The digest cache could not be emptied: ") + ToQ(why));
    }
}

void TMainForm::UpdateScanButton() {
    if (ScanRunning() || deleting_) {
        btnScan->setEnabled(false);
        return;
    }
    btnScan->setEnabled(!txtInputFolder->text().isEmpty() && !txtOutputFolder->text().isEmpty());
}

void TMainForm::txtOutputFolderClick() {
    const QString preset = txtOutputFolder->text();
    if (auto folder = SelectFolder(QStringLiteral("Select Trash folder"), preset)) {
        txtOutputFolder->setText(QDir::toNativeSeparators(*folder) + QChar(platform::kNativeSeparator));
    }
}

void TMainForm::btnOutputClick() { txtOutputFolderClick(); }

void TMainForm::txtOutputFolderChange(const QString& text) {
    if (!text.isEmpty()) {
        const std::string t = FromQ(text);
        bool good;
        const std::string expanded = ExpandEnvVars(t);
        if (t == kRecycleBinMarker) {
            good = true;
        } else if (!platform::IsFullPath(expanded)) {
            good = false;  // never a folder relative to wherever the program was started
        } else {
            // The default folder is created when first needed.
            good = t == platform::DefaultTrashText() || platform::Fs().FolderExists(expanded);
        }
        SetFieldColour(txtOutputFolder, good);
    }
    btnScan->setText(QStringLiteral("Scan"));
    UpdateScanButton();
    // Restore Selected depends on the trash setting: follow it at once.
    UpdateRestoreCounter();
}

void TMainForm::btnUseRecycleBinClick() { txtOutputFolder->setText(ToQ(std::string(kRecycleBinMarker))); }

void TMainForm::btnUseDefaultTrashClick() { txtOutputFolder->setText(QString::fromStdString(platform::DefaultTrashText())); }

void TMainForm::btnMainClick() { pageControl->setCurrentIndex(0); }
void TMainForm::btnGoMainClick() { pageControl->setCurrentIndex(0); }
void TMainForm::btnTrashClick() { pageControl->setCurrentIndex(1); }
void TMainForm::btnSettingsClick() { pageControl->setCurrentIndex(2); }

void TMainForm::closeEvent(QCloseEvent* event) {
    if (ScanRunning()) {
        // The worker may be waiting in a hand-off that this very call is nested
        // in; so ask it to stop and close once its finish event has arrived.
        closeRequested_ = true;
        RequestStop();
        event->ignore();
        return;
    }
    if (deleting_) {
        // Delete Checked finishes its current file and then lets the window close.
        closeRequested_ = true;
        stopDelete_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
