// TMainForm: the details pane beside the results: what is known of the current
// file row, what the disk says of it now, and a preview made off the GUI thread.
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Main.h"

namespace {

// Limits of the preview: larger files or pictures are not decoded, and a
// preview that takes longer is given up.
constexpr qint64 kMaxImageFileBytes = 64LL * 1024 * 1024;
// Applies to each side by itself, and is checked against the size the reader reports, before any
// pixels are decoded.
constexpr int kMaxImageSide = 20000;
constexpr int kPreviewSide = 360;
// In milliseconds, counted from when ShowDetails queues the preview, so time spent waiting behind
// an earlier preview counts too.
constexpr int kPreviewMs = 3000;
constexpr qint64 kTextBytes = 4096;
constexpr int kTextLines = 20;

// Gives nine characters in the usual owner, group, others order, with a dash for a missing right:
// read and write for the owner and read for the group give "rw-r-----".
QString PermissionsText(QFile::Permissions p) {
    QString s;
    const std::pair<QFile::Permission, char> bits[] = {
        {QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'}, {QFile::ReadGroup, 'r'}, {QFile::WriteGroup, 'w'},
        {QFile::ExeGroup, 'x'},  {QFile::ReadOther, 'r'},  {QFile::WriteOther, 'w'}, {QFile::ExeOther, 'x'}};
    for (const auto& [bit, c] : bits) s += (p & bit) ? QChar::fromLatin1(c) : QChar('-');
    return s;
}

// An invalid time, as Qt returns when the file system does not report one, becomes "unknown"
// rather than an empty text.
QString TimeText(const QDateTime& t) { return t.isValid() ? QLocale().toString(t, QLocale::LongFormat) : QStringLiteral("unknown"); }

}  // namespace

// Runs on a pool thread, so it touches no widget and returns a QImage, since a QPixmap belongs to
// the GUI thread. It tries the file as a picture, then as text, and falls back to naming its type;
// each way out fills just the field that ShowDetails looks for.
TMainForm::PreviewResult TMainForm::MakePreview(const QString& path) {
    PreviewResult out;
    QImageReader reader(path);
    // The bytes decide the format, not the file name's extension, so a picture with a wrong
    // extension is still recognised.
    reader.setDecideFormatFromContent(true);
    if (reader.canRead()) {
        // Not every format can tell its size before decoding. The size is then invalid, with sides
        // of -1, so the side limits pass and only the file size limit holds.
        const QSize size = reader.size();
        if (QFileInfo(path).size() > kMaxImageFileBytes || size.width() > kMaxImageSide || size.height() > kMaxImageSide) {
            out.type = QStringLiteral("Picture too large to preview");
            return out;
        }
        // Scales while decoding, to fit a square of kPreviewSide but never above the picture's own
        // size: 4000x3000 becomes 360x270, while 100x50 would grow to 360x180 and is held at
        // 100x50 by boundedTo.
        if (size.isValid()) reader.setScaledSize(size.scaled(QSize(kPreviewSide, kPreviewSide), Qt::KeepAspectRatio).boundedTo(size));
        out.image = reader.read();
        // A picture that fails to decode is not the end: the file goes on to the text test and
        // then to the type.
        if (!out.image.isNull()) return out;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(kTextBytes);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(head);
        // Text: no NUL byte and nothing that is not UTF-8 (a cut last character aside).
        if (!head.contains('\0') && (!utf8.hasError() || head.size() == kTextBytes)) {
            // Keeps at most the first kTextLines lines; mid() copes with a shorter text.
            out.text = text.split(QLatin1Char('\n')).mid(0, kTextLines).join(QLatin1Char('\n'));
            return out;
        }
    }
    // Reached by files that are neither picture nor text, and by those that could not be opened.
    out.type = QMimeDatabase().mimeTypeForFile(path).comment();
    return out;
}

// Runs on the GUI thread whenever the current row changes or the pane is switched on. The text is
// filled in at once, the preview later. Raising previewGeneration_ first, before any return,
// disowns the timer and the worker result of the row shown before, even when the new row gets no
// preview.
void TMainForm::ShowDetails(const QModelIndex& item) {
    ++previewGeneration_;
    imgPreview->clear();
    imgPreview->hide();
    txtPreview->clear();
    txtPreview->hide();
    const WFileItem* record = ResultsModel::IsFile(item) ? RecordOf(item) : nullptr;
    // isHidden() tells whether the pane itself was hidden, not whether it is on screen now, so it
    // is still filled while another tab covers it. The Details check box calls this method again
    // when it shows the pane.
    if (record == nullptr || paneDetails->isHidden()) {
        lblDetails->setText(record == nullptr ? QStringLiteral("Choose a file row to see its details.") : QString());
        return;
    }
    const QString path = ToQ(record->FilePath());
    QStringList lines;
    lines << path;
    lines << QStringLiteral("Size: %1 bytes").arg(QLocale().toString(static_cast<qlonglong>(record->Size)));
    const QFileInfo now(path);
    bool vanished = !now.exists();
    // A file that was moved out is missing from its old path by design, so it must not be reported
    // as vanished.
    if (record->Moved || StateOf(item) == kMovedOut) {
        lines << QStringLiteral("Moved out to: ") + ToQ(record->MovedPath());
        vanished = false;
    } else if (vanished) {
        lines << QStringLiteral("This file has vanished since the scan.");
    } else {
        const QDateTime modified = now.lastModified();
        // Compared as the scan read it, through the platform layer: Qt's clock
        // may turn the same time into another local time (on Windows it
        // follows a TZ variable, the system does not).
        platform::FileInfo info;
        const platform::LocalTime& scanned = record->Modified();
        // Size and time must both match, the time down to the second. A failed Stat makes this
        // false at once, so info is not read then and the file is reported as changed.
        const bool same = platform::Fs().Stat(record->FilePath(), info) && info.size == record->Size &&
                          info.modified.year == scanned.year && info.modified.month == scanned.month &&
                          info.modified.day == scanned.day && info.modified.hour == scanned.hour &&
                          info.modified.minute == scanned.minute && info.modified.second == scanned.second;
        if (!same) lines << QStringLiteral("This file has changed since the scan.");
        lines << QStringLiteral("Modified: ") + TimeText(modified);
        lines << QStringLiteral("Changed: ") + TimeText(now.metadataChangeTime());
        lines << QStringLiteral("Owner: %1:%2").arg(now.owner(), now.group());
        lines << QStringLiteral("Permissions: ") + PermissionsText(now.permissions());
    }
    const ResultsModel& model = *TreeView1->Results();
    const int group = ResultsModel::GroupOf(item);
    lines << QString() << QStringLiteral("The other files of its group:");
    // File rows stand in the model's file order within their group, so item.row() is the index of
    // the file to leave out.
    for (int f = 0; f < model.FileCount(group); ++f) {
        const WFileItem* other = model.FileRecord(group, f);
        if (f != item.row() && other != nullptr) lines << QStringLiteral("  ") + ToQ(other->FilePath());
    }
    lblDetails->setText(lines.join(QLatin1Char('\n')));
    if (vanished || record->Moved) return;

    // The preview, made on a worker of the pane's own pool; a newer row or the time limit makes it moot.
    const quint64 generation = previewGeneration_;
    lblPreviewState->setText(QStringLiteral("Preparing the preview..."));
    lblPreviewState->show();
    // Raising the generation here makes a result that arrives later be dropped. The worker itself
    // is not interrupted, and as the pool has one thread, the next preview waits until it is done.
    QTimer::singleShot(kPreviewMs, this, [this, generation] {
        if (generation != previewGeneration_) return;
        ++previewGeneration_;
        lblPreviewState->setText(QStringLiteral("No preview: it took too long."));
    });
    // Takes copies of the path and the generation, not the record pointer, so the worker does not
    // depend on the scan's data staying alive.
    previewPool_->start([this, path, generation] {
        PreviewResult result = MakePreview(path);
        // Posts the result to the form's thread, where widgets may be changed and the pixmap may
        // be made.
        QMetaObject::invokeMethod(this, [this, generation, result = std::move(result)] {
            if (generation != previewGeneration_) return;
            lblPreviewState->hide();
            if (!result.image.isNull()) {
                imgPreview->setPixmap(QPixmap::fromImage(result.image));
                imgPreview->show();
            } else if (!result.text.isNull()) {
                txtPreview->setPlainText(result.text);
                txtPreview->show();
            } else {
                // With neither picture nor text, the state label stays and carries the type, or
                // the reason why a picture was not decoded.
                lblPreviewState->setText(QStringLiteral("Type: ") + result.type);
                lblPreviewState->show();
            }
        }, Qt::QueuedConnection);
    });
}

QWidget* TMainForm::BuildDetailsPane(QWidget* parent) {
    previewPool_ = std::make_unique<QThreadPool>();
    // One thread, so previews are made one after another and a quick walk through the rows does
    // not decode many files at once.
    previewPool_->setMaxThreadCount(1);
    paneDetails = new QWidget(parent);
    paneDetails->setObjectName(QStringLiteral("paneDetails"));
    auto* layout = new QVBoxLayout(paneDetails);
    layout->setContentsMargins(0, 0, 0, 0);
    lblDetails = new QLabel(QStringLiteral("Choose a file row to see its details."), paneDetails);
    lblDetails->setObjectName(QStringLiteral("lblDetails"));
    lblDetails->setWordWrap(true);
    // Paths go into this label, and a file name holding markup must appear as it is spelled, not
    // be rendered.
    lblDetails->setTextFormat(Qt::PlainText);
    lblDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblDetails->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    imgPreview = new QLabel(paneDetails);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->hide();
    txtPreview = new QPlainTextEdit(paneDetails);
    txtPreview->setObjectName(QStringLiteral("txtPreview"));
    txtPreview->setReadOnly(true);
    txtPreview->hide();
    lblPreviewState = new QLabel(paneDetails);
    lblPreviewState->setObjectName(QStringLiteral("lblPreviewState"));
    lblPreviewState->hide();
    layout->addWidget(lblDetails);
    layout->addWidget(lblPreviewState);
    layout->addWidget(imgPreview, 1);
    layout->addWidget(txtPreview, 1);
    layout->addStretch();
    return paneDetails;
}
