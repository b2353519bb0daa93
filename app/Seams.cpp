#include "app/Seams.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

void UiSeams::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Twinsweep"), text, QMessageBox::Ok);
}

bool UiSeams::Ask(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QStringLiteral("Twinsweep"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> UiSeams::SelectDirectory(QWidget* parent, const QString& title, const QString& preset) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title, preset);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

void GuiSync::Synchronize(const std::function<void()>& call) {
    if (QThread::currentThread() == receiver_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(receiver_, [&call] { call(); }, Qt::BlockingQueuedConnection);
}
