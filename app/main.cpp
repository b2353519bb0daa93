#include <QApplication>

#include "app/Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Twinsweep"));
    QApplication::setApplicationDisplayName(QStringLiteral("Twinsweep"));
    int rc;
    {
        TMainForm MainForm;
        MainForm.show();
        rc = QApplication::exec();
    }
    // A worker releases itself after its finish event; let it finish doing so.
    FLThread::WaitForReleasedWorkers();
    return rc;
}
