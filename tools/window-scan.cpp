// Scans a folder with the real window and exits: twinsweep-window-scan FOLDER
// Prints the memo's last line (counts and elapsed time).  Used by the benchmark
// to time the window's scan against the headless scanner.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: twinsweep-window-scan FOLDER\n");
        return 2;
    }
    int rc = 0;
    {
        TMainForm form;
        form.show();
        form.txtInputFolder->setText(QString::fromLocal8Bit(argv[1]));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form.ScanRunning()) QApplication::quit();
        });
        form.btnScan->click();
        poll.start(5);
        rc = QApplication::exec();
        std::printf("%s\n", form.memoFiles->toPlainText().toLocal8Bit().constData());
    }
    FLThread::WaitForReleasedWorkers();
    return rc;
}
