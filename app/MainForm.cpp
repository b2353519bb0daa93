// TMainForm: construction, layout, settings and the Settings page.
#include <QAction>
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

#include "app/Layout.h"
#include "app/Main.h"
#include "containers/GenList.h"
#include "core/DigestCache.h"

using layout::Px;

namespace {

const QColor kLightGreen(200, 255, 200);
const QColor kLightRed(255, 155, 155);

}  // namespace

// The images live in a static library, so they are registered explicitly.
static void InitImages() { Q_INIT_RESOURCE(images); }

// The length is passed along, so the view needs no terminating zero and may be a slice of a longer
// text.
QString ToQ(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The encoded bytes are held in a named array until the string has copied them. The length must
// come from that array and not from s, because UTF-8 can need more bytes than s has characters:
// "é" is one QChar but two bytes.
std::string FromQ(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A list item shows a check box only once a check state is set, so setting Unchecked also makes
// the box appear. The entry owns its value, and deleting the item frees it.
DeletedEntry::DeletedEntry(const QString& text, std::unique_ptr<WStringObject> value)
    : QListWidgetItem(text), value_(std::move(value)) {
    setFlags(flags() | Qt::ItemIsUserCheckable);
    setCheckState(Qt::Unchecked);
}

// The order matters: LoadSettings writes straight into the widgets, so BuildControls has to come
// first, and it also fills savedPlace_ and savedMaximized_, which FitToScreen reads at the end. A
// null seams falls back to the form's own defaultSeams_.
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
    // The worker is stopped first, while the form's members and child widgets still exist; Qt
    // deletes the children only after this body has run.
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

    BuildFinderPage();
    BuildRestorePage();
    BuildSettingsPage();

    // The order of these calls fixes the page numbers: 0 Finder, 1 Restore, 2 Settings.
    // btnMainClick, btnTrashClick and btnSettingsClick use the bare numbers, so a new page in
    // between means changing them too.
    pageControl->addTab(tabMain, QStringLiteral("Finder"));
    pageControl->addTab(tabTrash, QStringLiteral("Restore"));
    pageControl->addTab(tabSettings, QStringLiteral("Settings"));
    pageControl->setCurrentIndex(0);

    // Both timers only get their interval and slot here; neither is started.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2000);
    displayTimer_ = new QTimer(this);
    displayTimer_->setInterval(16);  // about the screen's refresh rate
    connect(displayTimer_, &QTimer::timeout, this, &TMainForm::FlushScanDisplay);

    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
}

// Handles events of other widgets before they do; returning true keeps the event from the watched
// widget. FolderListEvent gets the first look at each event.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (FolderListEvent(watched, event)) return true;
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == txtInputFolder && txtInputFolder->isEnabled()) {
            // The zero timer runs the click handler from the event loop, after the field has
            // finished with this mouse release, so no folder dialog opens in the middle of its
            // event handling.
            QTimer::singleShot(0, this, &TMainForm::txtInputFolderClick);
        } else if (watched == txtOutputFolder) {
            QTimer::singleShot(0, this, &TMainForm::txtOutputFolderClick);
        }
    } else if (watched == TreeView1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            TreeView1KeyPress(QChar(' '));
            // Space is used up here, otherwise the tree would act on the same key as well.
            return true;
        }
    } else if (watched == TreeView1->viewport() && event->type() == QEvent::Resize) {
        // The column is fitted once the view has dealt with its own resize, not during it.
        QTimer::singleShot(0, this, &TMainForm::FitTreeColumn);
    } else if (watched == lblSelected && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // The ToParent events tell of the label's own show() and hide(), even while its page is
        // not the visible one. The size label therefore follows them and is not affected by a
        // change of tabs.
        lblSelectedSize->setVisible(event->type() == QEvent::ShowToParent);
    }
    return QWidget::eventFilter(watched, event);
}

// Messages and folder choices go through seams_, so the object given to the constructor decides
// how they appear.
void TMainForm::ShowMessage(const QString& text) { seams_->ShowMessage(this, text); }

std::optional<QString> TMainForm::SelectFolder(const QString& title, const QString& preset) {
    return seams_->SelectDirectory(this, title, preset);
}

void TMainForm::FitToScreen(const QRect& available) {
    // The frame is not known before the window is shown: leave room for a title
    // bar and borders.
    const QMargins frame(8, 40, 8, 8);
    // Example: a screen of 1920 x 1080 at 0,0 leaves a room at 8,40 of 1904 x 1032. A saved place
    // of 1500,900 with size 1000 x 700 gives a client corner of 1508,940, which is pulled back to
    // 912,372, and move() then gets 904,332.
    const QRect room = available.marginsRemoved(frame);
    const bool saved = savedPlace_.isValid();
    // The bound to the room comes last, so on a small screen it wins over the minimum size hint.
    // It also means the upper limits used for the corner below cannot fall short of the lower
    // ones.
    const QSize size = (saved ? savedPlace_.size() : QSize(Px(1066), Px(748))).expandedTo(minimumSizeHint()).boundedTo(room.size());
    resize(size);
    // move() places the frame's top left corner; the client area lies inside it.
    const QPoint offset(frame.left(), frame.top());
    QPoint client = (saved ? savedPlace_.topLeft() : QPoint(Px(475), Px(418))) + offset;
    // QRect::right() is left + width - 1, hence the + 1 to get the true edge; bottom() works the
    // same way.
    client.setX(std::max(room.left(), std::min(client.x(), room.right() + 1 - size.width())));
    client.setY(std::max(room.top(), std::min(client.y(), room.bottom() + 1 - size.height())));
    move(client - offset);
    // Kept as frame corner plus client size, the same form SaveReviewSettings builds. A window
    // still at this place then writes no WINDOWPLACE.
    if (!saved) firstPlace_ = QRect(pos(), this->size());
    // Shown maximised, and back at the saved place when it is no longer.
    if (saved && savedMaximized_) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::txtInputFolderReturn() {
    // Going through the button means the conditions set by UpdateScanButton hold for this way of
    // starting too.
    if (btnScan->isEnabled()) btnScan->click();
}

void TMainForm::ConfirmClearList() {
    // The count includes rows that FilterRestoreList has hidden, so the question names the whole
    // list and not just what is visible.
    const int n = listDeleted->count();
    if (deleting_ || n == 0) return;
    const QString question = n == 1 ? QStringLiteral("Forget 1 entry? The files stay in the trash folder.")
                                    : QStringLiteral("Forget %1 entries? The files stay in the trash folder.").arg(n);
    if (seams_->Ask(this, question)) btnClearClick();
}

void TMainForm::SetFieldColour(QLineEdit* field, bool good) {
    // Only the Base colour changes on a copy of the palette; the field's other colours stay.
    QPalette p = field->palette();
    p.setColor(QPalette::Base, good ? kLightGreen : kLightRed);
    field->setPalette(p);
}

// The field's text is itself the setting. The comparison is exact, so the marker in another case
// or with a space added counts as an ordinary path.
bool TMainForm::IsRecycleBinSetting() const { return FromQ(txtOutputFolder->text()) == kRecycleBinMarker; }

// ---- Settings -------------------------------------------------------------

QString TMainForm::DataFolder() {
    const std::string home = platform::DataHome();
    // An empty result means there is no data home; SettingsPath passes that emptiness on to its
    // callers.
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
    // "2" and "-1" check the box and "0" clears it. Text that is no number, or one too large for
    // 64 bits, fails to parse and goes on to the word comparisons.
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
    // Nodes are applied in list order, so for a repeated key such as INPUT the later one wins.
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
        } else {
            // LoadReviewSetting returns false for keys it does not know, and that is ignored here:
            // the scan keys also pass through this branch and are picked up by LoadScanSettings
            // from the whole list afterwards.
            LoadReviewSetting(n->Key, n->Data);
        }
    }
    LoadScanSettings(list);
}

void TMainForm::SaveSettings() {
    // The list starts empty and not from the file, so each group of keys has to be added here.
    // StoreReviewSettings goes the other way: it loads the file's list and exchanges only the
    // review keys.
    GStringList list;
    list.AddKeyValue("INPUT", FromQ(txtInputFolder->text()));
    list.AddKeyValue("TRASH", FromQ(txtOutputFolder->text()));
    list.AddKeyValue("SCANSUBDIRS", chkScanSubDir->isChecked() ? "True" : "False");
    list.AddKeyValue("DIGESTCACHE", chkDigestCache->isChecked() ? "True" : "False");
    SaveScanSettings(list);
    SaveReviewSettings(list);
    list.SaveToFile(FromQ(SettingsPath()), false);
}

void TMainForm::btnEmptyCacheClick() {
    // A running scan keeps its own open copy; what it writes goes with the file's name.
    std::string why;
    const std::string path = DigestCache::DefaultPath();
    // Without a path there is no cache file to remove, which counts as success; Remove is then not
    // called.
    if (path.empty() || DigestCache::Remove(path, why)) {
        ShowMessage(QStringLiteral("The digest cache is empty."));
    } else {
        ShowMessage(QStringLiteral("The digest cache could not be emptied: ") + ToQ(why));
    }
}

void TMainForm::UpdateScanButton() {
    // Opening results needs no folders, so unlike Scan it depends only on nothing else running.
    // The action may still be null when this is called.
    if (actOpenResults != nullptr) actOpenResults->setEnabled(!ScanRunning() && !deleting_);
    if (ScanRunning() || deleting_) {
        btnScan->setEnabled(false);
        return;
    }
    // Only emptiness counts here; the red or green colour of a field has no influence on the
    // button.
    btnScan->setEnabled(!txtInputFolder->text().isEmpty() && !txtOutputFolder->text().isEmpty());
}

void TMainForm::txtOutputFolderClick() {
    const QString preset = txtOutputFolder->text();
    // Without a result the field keeps its text.
    if (auto folder = SelectFolder(QStringLiteral("Select Trash folder"), preset)) {
        txtOutputFolder->setText(QDir::toNativeSeparators(*folder) + QChar(platform::kNativeSeparator));
    }
}

void TMainForm::btnOutputClick() { txtOutputFolderClick(); }

void TMainForm::txtOutputFolderChange(const QString& text) {
    // An empty field is not judged and keeps the colour it had, but the button and the Restore
    // counter are still updated below.
    if (!text.isEmpty()) {
        const std::string t = FromQ(text);
        bool good;
        const std::string expanded = ExpandEnvVars(t);
        // The marker and the default folder are compared with the text as typed, since that is
        // what the two buttons put into the field. The path checks use the expanded text.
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

// Writing the field is all it takes to change the setting: IsRecycleBinSetting reads the marker
// back from there.
void TMainForm::btnUseRecycleBinClick() { txtOutputFolder->setText(ToQ(std::string(kRecycleBinMarker))); }

void TMainForm::btnUseDefaultTrashClick() { txtOutputFolder->setText(QString::fromStdString(platform::DefaultTrashText())); }

void TMainForm::btnMainClick() { pageControl->setCurrentIndex(0); }
void TMainForm::btnGoMainClick() { pageControl->setCurrentIndex(0); }
void TMainForm::btnTrashClick() { pageControl->setCurrentIndex(1); }
void TMainForm::btnSettingsClick() { pageControl->setCurrentIndex(2); }

// A close during a scan or Delete Checked is refused for now and remembered in closeRequested_.
// Only a close that finds neither running stores the review settings and goes through.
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
    StoreReviewSettings();  // the layout and the window's place
    QWidget::closeEvent(event);
}
