/*
 * Puts messages, questions and file choices before the user, and runs calls on a receiver's
 * thread. Message texts pass through SplitLongMessage, so a long one is cut down and its full text
 * goes into the box's details. The choosers turn a cancelled dialog, which Qt reports as an empty
 * string, into nullopt.
 */
#include "app/Seams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QThread>
#include <QUrl>
#include <memory>

MessageParts SplitLongMessage(const QString& text, int maxLines) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    // A line or two over the limit is shown rather than counted.
    if (maxLines < 1 || lines.size() <= maxLines + 2) return {text, {}};

    // A short closing paragraph (such as advice after a list) stays visible.
    qsizetype tailStart = lines.size();
    for (qsizetype i = lines.size() - 1; i >= lines.size() - 4 && i > maxLines; --i) {
        if (lines[i].trimmed().isEmpty()) {
            tailStart = i;
            break;
        }
    }
    int hidden = 0;
    for (qsizetype i = maxLines; i < tailStart; ++i) {
        if (!lines[i].trimmed().isEmpty()) ++hidden;
    }
    QStringList shown = lines.mid(0, maxLines);
    shown.append(QStringLiteral("and %1 more").arg(hidden));
    shown.append(lines.mid(tailStart));
    return {shown.join(QLatin1Char('\n')), text};
}

// The caller deletes the box; left to a parent, it would stay until the parent goes.
QMessageBox* NewMessageBox(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                           QMessageBox::Icon icon) {
    const MessageParts parts = SplitLongMessage(text);
    auto* box = new QMessageBox(icon, QStringLiteral("Twinsweep"), parts.text, buttons, parent);
    // Keeps Qt from taking text that looks like markup for rich text.
    box->setTextFormat(Qt::PlainText);
    if (!parts.details.isEmpty()) box->setDetailedText(parts.details);
    return box;
}

void UiSeams::ShowMessage(QWidget* parent, const QString& text) {
    std::unique_ptr<QMessageBox> box(NewMessageBox(parent, text, QMessageBox::Ok));
    box->exec();
}

bool UiSeams::Ask(QWidget* parent, const QString& text) {
    std::unique_ptr<QMessageBox> box(NewMessageBox(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question));
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> UiSeams::SelectDirectory(QWidget* parent, const QString& title, const QString& preset) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title, preset);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

bool UiSeams::OpenPath(QWidget*, const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// Waiting until the call has run lets it be captured by reference. On the receiver's own thread
// that wait would never end, so the call is made directly; otherwise that thread must be running
// its event loop.
void GuiSync::Synchronize(const std::function<void()>& call) {
    if (QThread::currentThread() == receiver_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(receiver_, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

std::optional<QString> UiSeams::SelectFile(QWidget* parent, const QString& title, const QString& filter, bool save) {
    const QString path = save ? QFileDialog::getSaveFileName(parent, title, QString(), filter)
                              : QFileDialog::getOpenFileName(parent, title, QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}
