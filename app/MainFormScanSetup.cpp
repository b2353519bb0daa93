// TMainForm: what a scan covers besides the input folder: more folders with
// their roles (Finder page), exclusions, size limits and hidden folders
// (Settings page), and their settings.
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/Layout.h"
#include "app/Main.h"
#include "containers/GenList.h"

using layout::MakeButton;
using layout::MakeGroup;
using layout::Px;

namespace {

// Settings keys: numbered ones hold one folder or pattern each.
constexpr const char* kFolderKey = "SCANFOLDER";    // "normal|PATH" or "reference|PATH"
constexpr const char* kExcludeKey = "SCANEXCLUDE";  // one pattern
constexpr const char* kMinSizeKey = "SCANMINSIZE";  // the text as typed
constexpr const char* kMaxSizeKey = "SCANMAXSIZE";
constexpr const char* kHiddenKey = "SCANHIDDEN";    // "True" or "False"

// Each role prefix ends in its own bar, so the path starts at a fixed length and may itself
// contain a bar. LoadScanSettings drops a folder entry that starts with neither prefix.
constexpr std::string_view kNormalRole = "normal|";
constexpr std::string_view kReferenceRole = "reference|";

// A folder field's text as the scan takes it: %NAME% expanded, and where the
// platform's separator is '\\', a typed '/' turned into it, so that the
// results and the trash layout never mix the two.
std::string ScanFolderOf(const QString& text) {
    // Expansion comes first so that a '/' brought in by a variable's value is turned as well.
    // Where the separator is '/', nothing is replaced and a backslash stays part of the name.
    std::string folder = ExpandEnvVars(FromQ(text));
    if constexpr (platform::kNativeSeparator != '/') std::replace(folder.begin(), folder.end(), '/', platform::kNativeSeparator);
    return folder;
}

// The number after prefix in key ("SCANFOLDER12" -> 12), or -1.
long NumberAfter(const std::string& key, std::string_view prefix) {
    // At least one and at most six digits may follow the prefix, so n ends at 999999 or below and
    // cannot overflow a long. A real number is never negative, which leaves -1 free to mean "not
    // this key".
    if (!key.starts_with(prefix) || key.size() == prefix.size() || key.size() > prefix.size() + 6) return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

std::string Numbered(const char* prefix, int n) { return std::string(prefix) + std::to_string(n); }

// The local folders among dropped URLs.
QStringList DroppedFolders(const QMimeData* data) {
    // Data that is null or holds no URLs gives an empty list, which FolderListEvent takes as a
    // reason to refuse the drag. Files dropped along with folders are skipped without refusing the
    // folders.
    QStringList folders;
    if (data == nullptr || !data->hasUrls()) return folders;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) folders.append(QDir::toNativeSeparators(path));
    }
    return folders;
}

}  // namespace

void TMainForm::BuildFolderList(QHBoxLayout* row) {
    auto* column = new QVBoxLayout();
    column->setSpacing(Px(4));
    auto* label = new QLabel(QStringLiteral("More Folders (checked: reference, never deleted)"), grpInput);
    lstFolders = new QListWidget(grpInput);
    lstFolders->setObjectName(QStringLiteral("lstFolders"));
    lstFolders->setToolTip(
        QStringLiteral("Folders scanned together with the input folder; drop folders here from the file manager.\n"
                       "A checked folder is a reference folder: its files are compared, but never checked or moved."));
    lstFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFolders->setAcceptDrops(true);
    lstFolders->viewport()->setAcceptDrops(true);
    lstFolders->setMinimumWidth(Px(300));
    label->setBuddy(lstFolders);
    btnAddFolder = MakeButton(grpInput, "btnAddFolder", QStringLiteral("Add Folder..."),
                              QStringLiteral("Add a folder to scan with the input folder"));
    btnRemoveFolder = MakeButton(grpInput, "btnRemoveFolder", QStringLiteral("Remove"),
                                 QStringLiteral("Remove the selected folders from the list"));
    // Nothing is selected yet. From here on the selection handler below and EnableScanControls
    // decide the state together.
    btnRemoveFolder->setEnabled(false);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btnAddFolder);
    buttons->addWidget(btnRemoveFolder);
    buttons->addStretch();
    column->addWidget(label);
    column->addWidget(lstFolders, 1);
    column->addLayout(buttons);
    row->addLayout(column, 2);

    // Item views get their drag and drop events on the viewport, not on the list widget itself, so
    // the filter has to sit there. FolderListEvent compares the watched object with this same
    // viewport.
    lstFolders->viewport()->installEventFilter(this);
    connect(btnAddFolder, &QPushButton::clicked, this, &TMainForm::btnAddFolderClick);
    connect(btnRemoveFolder, &QPushButton::clicked, this, &TMainForm::btnRemoveFolderClick);
    // The selection can change while a scan has the list disabled; testing isEnabled() as well
    // keeps Remove off until EnableScanControls turns the list on again.
    connect(lstFolders, &QListWidget::itemSelectionChanged, this,
            [this] { btnRemoveFolder->setEnabled(lstFolders->isEnabled() && !lstFolders->selectedItems().isEmpty()); });
}

void TMainForm::BuildScanOptionsGroup(QVBoxLayout* settingsLayout) {
    auto* group = MakeGroup(tabSettings, "grpScanOptions", QStringLiteral("Leave Out"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(Px(31), Px(6), Px(6), Px(6));
    auto* patternsLabel = new QLabel(
        QStringLiteral("Files and folders matching these patterns, one per line (for example **/node_modules or *.tmp)"), group);
    txtExclusions = new QPlainTextEdit(group);
    txtExclusions->setObjectName(QStringLiteral("txtExclusions"));
    txtExclusions->setToolTip(
        QStringLiteral("Matched against the path below the scanned folder: * and ? within a name, [a-z] one of a set,\n"
                       "** any number of folders. A pattern without / matches a name at any depth; a final / "
                       "matches folders only.\nExcluded folders are never entered."));
    txtExclusions->setTabChangesFocus(true);
    txtExclusions->setMaximumHeight(Px(140));
    patternsLabel->setBuddy(txtExclusions);
    layout->addWidget(patternsLabel);
    layout->addWidget(txtExclusions);

    auto* limits = new QHBoxLayout();
    // This lambda may capture by reference because it is only called inside this method. The inner
    // one lives as long as the connection, so it holds the field pointer by value.
    const auto sizeField = [&](const char* name, const QString& caption, const QString& hint) {
        auto* fieldLabel = new QLabel(caption, group);
        auto* field = new QLineEdit(group);
        field->setObjectName(QString::fromLatin1(name));
        field->setToolTip(hint);
        field->setPlaceholderText(QStringLiteral("no limit"));
        field->setMaximumWidth(Px(200));
        fieldLabel->setBuddy(field);
        limits->addWidget(fieldLabel);
        limits->addWidget(field);
        limits->addSpacing(Px(24));
        // Light red while the text is not a size.
        connect(field, &QLineEdit::textChanged, this, [this, field](const QString& text) {
            // An empty field means no limit and is not an error, so it gets the default palette
            // back and is never passed to ParseSizeText. The colour is only a hint;
            // ReadScanOptions is what refuses a bad size.
            if (text.trimmed().isEmpty()) field->setPalette(QPalette());
            else SetFieldColour(field, ParseSizeText(FromQ(text)).has_value());
        });
        return field;
    };
    txtMinSize = sizeField("txtMinSize", QStringLiteral("Smaller than"),
                           QStringLiteral("Files smaller than this are left out: bytes, or with K, M, G (1024 each), e.g. 100K"));
    txtMaxSize = sizeField("txtMaxSize", QStringLiteral("Larger than"),
                           QStringLiteral("Files larger than this are left out: bytes, or with K, M, G (1024 each), e.g. 2G"));
    chkIncludeHidden = new QCheckBox(QStringLiteral("Include hidden folders"), group);
    chkIncludeHidden->setObjectName(QStringLiteral("chkIncludeHidden"));
    chkIncludeHidden->setToolTip(QStringLiteral("Also scan folders whose names begin with \".\""));
    limits->addWidget(chkIncludeHidden);
    limits->addStretch();
    layout->addLayout(limits);
    settingsLayout->addWidget(group);
}

// Returns false and changes nothing for an empty path or one already listed, so a folder added
// twice keeps its first role. The comparison is on the exact text: paths that differ in case, or a
// %NAME% and its expansion, count as different entries.
bool TMainForm::AddListedFolder(const QString& path, FolderRole role) {
    if (path.isEmpty()) return false;
    for (int i = 0; i < lstFolders->count(); ++i) {
        if (lstFolders->item(i)->text() == path) return false;
    }
    // Constructing the item with the list as parent both appends it and hands over its ownership.
    auto* item = new QListWidgetItem(path, lstFolders);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The check state is what makes the box appear, so it is set for normal folders too.
    // ReadScanOptions and SaveScanSettings read the role back from it; it is stored nowhere else.
    item->setCheckState(role == FolderRole::Reference ? Qt::Checked : Qt::Unchecked);
    return true;
}

void TMainForm::btnAddFolderClick() {
    if (auto folder = SelectFolder(QStringLiteral("Select a folder to scan"), QString())) {
        AddListedFolder(QDir::toNativeSeparators(*folder), FolderRole::Normal);
    }
}

void TMainForm::btnRemoveFolderClick() {
    // Deleting an item also takes it out of the list widget, so the loop runs over a separate list
    // of pointers rather than over the widget's rows.
    const QList<QListWidgetItem*> selected = lstFolders->selectedItems();
    for (QListWidgetItem* item : selected) delete item;
    btnRemoveFolder->setEnabled(false);
}

// True means the event has been dealt with here, even when the drag was refused; false leaves it
// to normal handling. The null test covers events that arrive before BuildFolderList has created
// the list.
bool TMainForm::FolderListEvent(QObject* watched, QEvent* event) {
    if (lstFolders == nullptr || watched != lstFolders->viewport()) return false;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events both derive from QDropEvent, so one cast serves the
            // two cases.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!lstFolders->isEnabled() || DroppedFolders(drag->mimeData()).isEmpty()) {
                drag->ignore();
            } else {
                // Copy is forced because a source that is told "move" may remove its originals
                // after the drop, while here only the path is taken.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // The enabled state is tested again at the drop, since the list may have been disabled
            // after the drag entered it.
            const QStringList folders = lstFolders->isEnabled() ? DroppedFolders(drop->mimeData()) : QStringList();
            for (const QString& folder : folders) AddListedFolder(folder, FolderRole::Normal);
            // Acceptance depends on what was dropped, not on what was added: a folder that is
            // already listed adds no row, yet its drop is accepted.
            if (folders.isEmpty()) {
                drop->ignore();
            } else {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            }
            return true;
        }
        default: return false;
    }
}

// On false, problem holds the message for the user and options is only partly filled. On true,
// problem is left untouched, which btnScanClick relies on when it tests it for being empty.
// Whether the folders exist is not checked here but by btnScanClick.
bool TMainForm::ReadScanOptions(ScanOptions& options, QString& problem) const {
    options = ScanOptions();
    // The input folder goes in first and always as a normal one, even when its field is empty. So
    // the list is never empty, and a size of 1 in btnScanClick means that only the input folder
    // was given.
    options.folders.push_back({ScanFolderOf(txtInputFolder->text()), FolderRole::Normal});
    for (int i = 0; i < lstFolders->count(); ++i) {
        const QListWidgetItem* item = lstFolders->item(i);
        options.folders.push_back({ScanFolderOf(item->text()),
                                   item->checkState() == Qt::Checked ? FolderRole::Reference : FolderRole::Normal});
    }
    options.scanSubDirs = chkScanSubDir->isChecked();
    options.includeHidden = chkIncludeHidden->isChecked();
    // This object only serves to test the lines one by one; what the scan receives is the trimmed
    // text in options.exclusions.
    ExclusionPatterns patterns;
    for (const QString& line : txtExclusions->toPlainText().split(QChar('\n'))) {
        std::string why;
        if (!patterns.Add(FromQ(line), why)) {
            problem = QStringLiteral("Nothing was scanned: the ") + ToQ(why) + QStringLiteral(" (Settings page).");
            return false;
        }
        if (!line.trimmed().isEmpty()) options.exclusions.push_back(FromQ(line.trimmed()));
    }
    // Each field is paired with the option it fills, so both limits share one check. A blank field
    // is skipped and leaves the default that ScanOptions set.
    const std::pair<QLineEdit*, std::int64_t*> limits[] = {{txtMinSize, &options.minSize}, {txtMaxSize, &options.maxSize}};
    for (const auto& [field, value] : limits) {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) continue;
        const auto size = ParseSizeText(FromQ(text));
        if (!size) {
            problem = QStringLiteral("Nothing was scanned: \"%1\" is not a size; give a number of bytes, optionally "
                                     "followed by K, M or G (Settings page).")
                          .arg(text);
            return false;
        }
        *value = *size;
    }
    // Runs last because it looks at the options as a whole, with folders, patterns and both limits
    // filled in.
    if (const std::string why = options.Check(); !why.empty()) {
        problem = QStringLiteral("Nothing was scanned: ") + ToQ(why) + QStringLiteral(" (Settings page).");
        return false;
    }
    return true;
}

// Needs the widgets from BuildFolderList and BuildScanOptionsGroup. Entries are collected first
// and shown afterwards in the order of their numbers, whatever their order in the file: 2 comes
// before 10, gaps do no harm, and of two entries with the same number the later one wins.
void TMainForm::LoadScanSettings(const GStringList& list) {
    std::map<long, std::string> folders, patterns;
    for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) {
        if (const long k = NumberAfter(n->Key, kFolderKey); k >= 0) {
            folders[k] = n->Data;
        } else if (const long e = NumberAfter(n->Key, kExcludeKey); e >= 0) {
            patterns[e] = n->Data;
        } else if (n->Key == kMinSizeKey) {
            txtMinSize->setText(ToQ(n->Data));
        } else if (n->Key == kMaxSizeKey) {
            txtMaxSize->setText(ToQ(n->Data));
        } else if (n->Key == kHiddenKey) {
            // "true" in any case checks the box and any other value clears it; without the key the
            // box stays as it is.
            chkIncludeHidden->setChecked(QString::fromStdString(n->Data).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
        }
    }
    for (const auto& [number, value] : folders) {
        // For "reference|/data/a" the first 10 characters are cut off and "/data/a" is added as a
        // checked folder.
        if (value.starts_with(kReferenceRole)) {
            AddListedFolder(ToQ(value.substr(kReferenceRole.size())), FolderRole::Reference);
        } else if (value.starts_with(kNormalRole)) {
            AddListedFolder(ToQ(value.substr(kNormalRole.size())), FolderRole::Normal);
        }
    }
    QStringList lines;
    for (const auto& [number, value] : patterns) lines.append(ToQ(value));
    // The pattern text is replaced, and emptied when no pattern was stored, whereas folders are
    // added to those already listed.
    txtExclusions->setPlainText(lines.join(QChar('\n')));
}

// Only adds keys and removes none, so the list should arrive without earlier scan entries. Folder
// texts go in as shown, with any %NAME% unexpanded.
void TMainForm::SaveScanSettings(GStringList& list) const {
    for (int i = 0; i < lstFolders->count(); ++i) {
        const QListWidgetItem* item = lstFolders->item(i);
        const std::string_view role = item->checkState() == Qt::Checked ? kReferenceRole : kNormalRole;
        list.AddKeyValue(Numbered(kFolderKey, i + 1), std::string(role) + FromQ(item->text()));
    }
    int pattern = 0;
    for (const QString& line : txtExclusions->toPlainText().split(QChar('\n'))) {
        // The number rises only for lines that are kept: "*.tmp", a blank line and "cache/" become
        // SCANEXCLUDE1 and SCANEXCLUDE2.
        if (!line.trimmed().isEmpty()) list.AddKeyValue(Numbered(kExcludeKey, ++pattern), FromQ(line.trimmed()));
    }
    if (!txtMinSize->text().trimmed().isEmpty()) list.AddKeyValue(kMinSizeKey, FromQ(txtMinSize->text().trimmed()));
    if (!txtMaxSize->text().trimmed().isEmpty()) list.AddKeyValue(kMaxSizeKey, FromQ(txtMaxSize->text().trimmed()));
    // An unchecked box writes no key.
    if (chkIncludeHidden->isChecked()) list.AddKeyValue(kHiddenKey, "True");
}

// Loads the stored settings, changes the INPUT entries alone and writes the list back, so other
// edits on the form that are not yet saved stay out of the file. An empty settings path or an
// exception while loading ends it without writing.
void TMainForm::SaveInputFolder() {
    const std::string path = FromQ(SettingsPath());
    if (path.empty()) return;
    GStringList list;
    try {
        // A settings file that exists but cannot be read is never replaced.
        if (!list.LoadFromFile(path, false) && platform::Fs().FileExists(path)) return;
    } catch (const std::exception&) {
        return;
    }
    const std::string input = FromQ(txtInputFolder->text());
    bool found = false, changed = false;
    // Every entry of the key: the last one read is the one that counts.
    for (auto* n = list.FirstNode(); n != nullptr; n = n->Next) {
        if (n->Key != "INPUT") continue;
        found = true;
        // The old value has to be compared before the next line overwrites it, and a difference
        // once seen is kept. With entries "A" and "B" and the input "B", the first sets changed
        // and the second does not clear it.
        changed = changed || n->Data != input;
        n->Data = input;
    }
    if (!found) list.AddKeyValue("INPUT", input);
    // When every INPUT entry already held this text the file is not written; a newly added entry
    // always gets saved.
    if (found && !changed) return;
    list.SaveToFile(path, false);
}
