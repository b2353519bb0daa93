// Takes a picture of the window after a scan: twinsweep-screenshot FOLDER OUT.png
// Run it through tools/screenshot.sh, which makes a demonstration tree.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Twinsweep"));
    if (argc != 3) return 2;
    auto* form = new TMainForm();
    form->show();
    form->txtInputFolder->setText(QString::fromLocal8Bit(argv[1]));
    form->btnScan->click();
    const QString out = QString::fromLocal8Bit(argv[2]);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form->ScanRunning()) return;
        poll.stop();
        QTimer::singleShot(500, [&] {
            const bool ok = form->grab().save(out);
            delete form;
            QApplication::exit(ok ? 0 : 1);
        });
    });
    poll.start(100);
    const int rc = QApplication::exec();
    FLThread::WaitForReleasedWorkers();
    return rc;
}
