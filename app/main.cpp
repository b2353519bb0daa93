/*
 * Parses the arguments before creating the application, so help, version and usage errors end the
 * program without a window; otherwise it runs the main form until the event loop ends.
 */
#include <QApplication>
#include <QLineEdit>
#include <cstdio>

#include "app/Main.h"
#include "app/Startup.h"

int main(int argc, char* argv[]) {
    SetUpProcess(argv);
    const CommandLine options = ParseCommandLine(ArgumentsOf(argc, argv));
    if (options.exitStatus) {
        std::FILE* out = *options.exitStatus == 0 ? stdout : stderr;
        std::fputs(options.output.toLocal8Bit().constData(), out);
        return std::fflush(out) == 0 ? *options.exitStatus : 1;
    }
    QApplication app(argc, argv);
    SetUpApplication();
    int rc;
    {
        // The block destroys the form before the wait for workers below, while app still exists.
        TMainForm MainForm;
        if (options.folder) MainForm.txtInputFolder->setText(*options.folder);
        MainForm.show();
        rc = QApplication::exec();
    }
    // A worker releases itself after its finish event; let it finish doing so.
    FLThread::WaitForReleasedWorkers();
    return rc;
}
