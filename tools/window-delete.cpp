// Scans a folder with the real window, then presses Delete Checked (answering
// Yes) and exits: twinsweep-window-delete [--link] FOLDER TRASH
// With --link it presses Replace Checked with Links instead.  Prints "moving"
// when the action starts and, at the end, how many files were moved (or
// linked) and the time per file.  Messages go to stderr.  Used by the
// delete benchmark and by the test that stops the program at random moments.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/Main.h"

namespace {

class Answers : public UiSeams {
public:
    void ShowMessage(QWidget*, const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    bool Ask(QWidget*, const QString&) override {
        std::printf("moving\n");
        std::fflush(stdout);
        start = std::chrono::steady_clock::now();
        return true;
    }
    std::chrono::steady_clock::time_point start;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const bool link = argc == 4 && std::string(argv[1]) == "--link";
    if (argc != (link ? 4 : 3)) {
        std::fprintf(stderr, "usage: twinsweep-window-delete [--link] FOLDER TRASH\n");
        return 2;
    }
    const char* folder = argv[link ? 2 : 1];
    const char* trash = argv[link ? 3 : 2];
    int rc = 0;
    {
        Answers answers;
        TMainForm form(&answers);
        form.show();
        form.txtOutputFolder->setText(QString::fromLocal8Bit(trash));
        form.txtInputFolder->setText(QString::fromLocal8Bit(folder));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (form.ScanRunning()) return;
            poll.stop();
            if (link) form.actLink->trigger();
            else form.btnMove->click();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - answers.start).count();
            const int moved = form.listDeleted->count();
            std::printf("moved %d files in %.3f s, %.3f ms per file\n", moved, seconds,
                        moved > 0 ? seconds * 1000 / moved : 0.0);
            QApplication::quit();
        });
        form.btnScan->click();
        poll.start(5);
        rc = QApplication::exec();
    }
    FLThread::WaitForReleasedWorkers();
    return rc;
}
