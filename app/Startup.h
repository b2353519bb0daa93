// Program start: the command line  twinsweep [FOLDER]  and the application's names.
//
// The command line is read before the application object exists (so --help and --version work
// without a display).  A FOLDER goes into the input field as typed text would;
// it is saved to the settings only when a scan starts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct CommandLine {
    // When set, the program prints `output` and ends with this status instead
    // of opening the window: 0 after --help or --version (output for stdout),
    // 2 for a usage error (output for stderr).
    std::optional<int> exitStatus;
    QString output;
    // FOLDER made absolute against the working folder; nullopt when none was given.
    std::optional<QString> folder;
};

// arguments[0] is the program's name.
CommandLine ParseCommandLine(const QStringList& arguments);

// The arguments of main as text.
QStringList ArgumentsOf(int argc, char** argv);

// What the window's programs set for their process, first thing in main
// (argv as main got it; this may start the program again): huge pages for
// the allocator's large blocks and as many open files as the system allows.
void SetUpProcess(char** argv);

// Names the application (after the QApplication exists).  No display name is
// set: desktops append one to every window title.
void SetUpApplication();
