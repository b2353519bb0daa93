/*
 * Decides what the program does before any window exists. The argument list built from argv goes
 * through one left-to-right pass, which yields either an exit status with text to print or an
 * optional folder to show. Options meant for the toolkit are recognised only to be stepped over,
 * because QApplication reads them itself later. The process setup works on the raw argv, apart
 * from the parsing, and the names are set last.
 */
#include "app/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/Platform.h"

namespace {

constexpr int kExitUsage = 2;

// Converted with fromLatin1, so UTF-8 characters added here would come out garbled.
const char* const kUsage =
    "Usage: twinsweep [FOLDER]\n"
    "Finds files with identical content in a folder tree and moves the unwanted\n"
    "copies into a trash folder, from where they can be restored.\n"
    "\n"
    "  FOLDER          put FOLDER into the Input Folder field (press Scan to scan it)\n"
    "  -h, --help      print this help and exit\n"
    "  -v, --version   print the version and exit\n"
    "\n"
    "Settings and the list of moved files are kept in $XDG_DATA_HOME/Twinsweep\n"
    "(default ~/.local/share/Twinsweep).  twinsweep-scan runs the same scan in a terminal.\n";

// Options that QApplication reads itself (it takes them out of argv later):
// 0 when arg is none of them, else how many arguments the option spans.
int ToolkitOptionLength(const QString& arg) {
    static const char* const withValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-display",
                                            "-geometry", "-qwindowgeometry", "-title", "-qwindowtitle", "-icon",
                                            "-qwindowicon", "-style", "-stylesheet", "-session", "-qmljsdebugger"};
    static const char* const alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    // Both spellings count: "--style" is cut to "-style" before the comparison.
    const QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
    for (const char* o : withValue) {
        if (name == QLatin1String(o)) return 2;
        // With "=" the value is in the same argument. Requiring the "=" also keeps "-stylesheet"
        // from matching "-style".
        if (name.startsWith(QLatin1String(o) + QLatin1Char('='))) return 1;
    }
    for (const char* o : alone) {
        if (name == QLatin1String(o)) return 1;
    }
    return 0;
}

}  // namespace

// The first argument that settles the outcome wins: "--help --bogus" gives status 0, "--bogus
// --help" gives 2.
CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    bool optionsEnded = false;
    const auto usageError = [&result](const QString& why) {
        result.exitStatus = kExitUsage;
        result.output = QStringLiteral("twinsweep: ") + why + QLatin1Char('\n') + QString::fromLatin1(kUsage);
        // Drops a folder accepted before the error, as in "a b".
        result.folder.reset();
        return result;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A lone "-" is too short to be an option and is taken as a folder name.
        if (!optionsEnded && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
            if (arg == QLatin1String("--")) {
                optionsEnded = true;
            } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
                return {0, QString::fromLatin1(kUsage), std::nullopt};
            } else if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
                return {0, QStringLiteral("twinsweep " TWINSWEEP_VERSION "\n"), std::nullopt};
            } else if (const int length = ToolkitOptionLength(arg); length > 0) {
                // The loop adds the last step: for "-style fusion dir", i goes from 1 to 2 here,
                // then to 3, which is "dir".
                i += length - 1;
            } else {
                return usageError(QStringLiteral("unknown option '%1'").arg(arg));
            }
            continue;
        }
        if (result.folder) return usageError(QStringLiteral("only one FOLDER can be given"));
        if (arg.isEmpty()) return usageError(QStringLiteral("FOLDER is empty"));
        // Qt writes '/' on every platform; the field and the scan use the platform's separator.
        result.folder = QDir::toNativeSeparators(QFileInfo(arg).absoluteFilePath());
    }
    return result;
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList out;
    for (int i = 0; i < argc; ++i) out.append(QString::fromLocal8Bit(argv[i]));
    return out;
}

void SetUpProcess(char** argv) {
    // Kept first, since work placed before a restart would run twice.
    platform::TuneAllocator(argv, true);
    platform::RaiseOpenFileLimit();
}

void SetUpApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Twinsweep"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TWINSWEEP_VERSION));
}
