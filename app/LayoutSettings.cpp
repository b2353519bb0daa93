// TMainForm: the Settings page.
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
#include "core/DigestCache.h"

using layout::MakeButton;
using layout::MakeGroup;
using layout::Px;

// Builds the Settings page from top to bottom: the trash folder group, the digest cache group,
// then the scan options from BuildScanOptionsGroup. Controls that other methods use are kept in
// the form's members, while labels, layouts and the cache group's frame stay local and belong to
// their Qt parents. Starting values are set first and signals connected last, so building the page
// runs none of the handlers connected here.
void TMainForm::BuildSettingsPage() {
    // Created without a parent and not added to a tab widget here, so it has no Qt owner until one
    // takes it in.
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
    // The layout's left margin already covers 31, so 132 - 31 = 101 more puts the button 132 units
    // from the left edge.
    settingsRow->addSpacing(Px(132 - 31));
    settingsRow->addWidget(btnUseRecycleBin);
    // The first button ends at 132 + 226 = 358, so a gap of 188 brings the second to 546, before
    // any spacing the layout adds itself.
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
    // Hidden rather than left out: the check box and button still exist, so their pointers stay
    // valid and the connect below works. A hidden group takes no room in the layout.
    if (!DigestCache::Available()) grpDigestCache->hide();  // a build without the cache
    settingsLayout->addWidget(grpDigestCache);
    BuildScanOptionsGroup(settingsLayout);
    // Takes up the spare height, so the groups stay at the top.
    settingsLayout->addStretch();

    // QLineEdit has no clicked signal, so mouse clicks on the field can only be noticed through
    // the form's eventFilter.
    txtOutputFolder->installEventFilter(this);
    // The default trash text is set before the change handler is connected,
    // as the field's initial text.
    txtOutputFolder->setText(QString::fromStdString(platform::DefaultTrashText()));
    // textChanged also fires when code calls setText with a different text, so from here on such
    // changes reach the handler just as typing does.
    connect(txtOutputFolder, &QLineEdit::textChanged, this, &TMainForm::txtOutputFolderChange);
    connect(btnUseRecycleBin, &QPushButton::clicked, this, &TMainForm::btnUseRecycleBinClick);
    connect(btnUseDefaultTrash, &QPushButton::clicked, this, &TMainForm::btnUseDefaultTrashClick);
    connect(btnEmptyCache, &QPushButton::clicked, this, &TMainForm::btnEmptyCacheClick);
}
