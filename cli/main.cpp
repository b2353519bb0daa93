// twinsweep-scan: the window's scan, run from a terminal.
//
//   twinsweep-scan [--no-subdirs] [--no-cache] [--json] [--folders] FOLDER
//
// Runs one scan session with its worker on FOLDER as given (no trash folder,
// so nothing is created), then prints the groups the results tree would
// show.  Every folder or file that could not be read is named on stderr
// with its reason.  Exit status: 0 done, 1 FOLDER does not exist, 2 usage
// error, 3 the scan could not start or end, or the output could not be written.
#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cli/FolderReport.h"
#include "cli/ScanReport.h"
#include "cli/TerminalSync.h"
#include "core/DigestCache.h"
#include "core/FileList.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoFolder = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

constexpr const char* kUsage =
    "Usage: twinsweep-scan [--no-subdirs] [--no-cache] [--json] [--folders] FOLDER\n"
    "Finds files with identical content in FOLDER and prints every group of two or more.\n"
    "\n"
    "  --no-subdirs  scan only the files directly in FOLDER\n"
    "  --no-cache    neither use nor update the digest cache (kept between scans in\n"
    "                $XDG_CACHE_HOME/Twinsweep, by default ~/.cache/Twinsweep)\n"
    "  --json        print a JSON array of groups instead of one path per line\n"
    "  --folders     print the identical and contained folders instead of the groups\n"
    "  -h, --help    print this help and exit\n"
    "\n"
    "Without --json each group is printed as one path per line followed by an empty line.\n"
    "Folders whose names begin with \".\" are not entered, empty files are never grouped,\n"
    "two paths of one file (hard links) count as one file, and files are grouped by their\n"
    "bytes, not by their digest alone. Folders and files that cannot be read are named on\n"
    "stderr (\"twinsweep-scan: cannot read PATH: REASON\").\n"
    "\n"
    "Exit status: 0 done, 1 FOLDER does not exist, 2 usage error,\n"
    "3 the scan could not start or end, or the output could not be written.\n";

struct Options {
    bool scanSubDirs = true;
    bool json = false;
    bool folders = false;
    bool useCache = true;
    bool help = false;
    std::string folder;
};

// Fills options from the command line; an error text for the user when it cannot be used.
std::string ParseArguments(int argc, char** argv, Options& options) {
    bool haveFolder = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--no-subdirs") {
                options.scanSubDirs = false;
            } else if (arg == "--no-cache") {
                options.useCache = false;
            } else if (arg == "--json") {
                options.json = true;
            } else if (arg == "--folders") {
                options.folders = true;
            } else if (arg == "-h" || arg == "--help") {
                options.help = true;
            } else {
                return "unknown option '" + std::string(arg) + "'";
            }
            continue;
        }
        if (haveFolder) return "only one FOLDER can be scanned";
        options.folder = arg;
        haveFolder = true;
    }
    if (!haveFolder && !options.help) return "no FOLDER given";
    return {};
}

#ifdef _WIN32
bool IsTerminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }
int TerminalWidth(std::FILE*) { return 80; }
#else
bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) == 1; }
int TerminalWidth(std::FILE* f) {
    winsize size{};
    if (ioctl(fileno(f), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
#endif

// A path for one line of a terminal: control characters would end the line or steer the terminal.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string error = ParseArguments(argc, argv, options);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "twinsweep-scan: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }

    // A large tree is read faster with its folders held open; the reading
    // threads hand what they allocate to the worker.
    platform::RaiseOpenFileLimit();
    platform::ShareOneHeap();
    auto session = std::make_unique<WFileList>();
    if (options.useCache) session->DigestCacheFile = DigestCache::DefaultPath();
    session->StartFolder(options.folder);
    if (session->FolderQueue.Count == 0) {
        std::fprintf(stderr, "twinsweep-scan: no such folder: %s\n", options.folder.c_str());
        return kExitNoFolder;
    }

    const bool terminal = IsTerminal(stderr);
    ProgressLine progress(stderr, terminal, terminal ? TerminalWidth(stderr) : 0);
    TerminalSync sync;
    auto* worker = new FLThread(true, sync);
    // Off a terminal the line is never drawn: the worker need not form its texts.
    if (terminal) worker->OnStatus = [&progress](const std::string& text) { progress.OnStatus(text); };
    worker->OnTerminate = [&sync] { sync.NotifyFinished(); };
    worker->ScanSubDirs = options.scanSubDirs;
    worker->Session = session.get();
    if (!worker->Start()) {
        // It never ran, so it is still ours to release.
        delete worker;
        std::fputs("twinsweep-scan: unable to start the scan\n", stderr);
        return kExitFailed;
    }
    sync.WaitFinished();
    // The worker releases itself after its finish event; from here on the session is ours.
    FLThread::WaitForReleasedWorkers();
    progress.Clear();
    for (const auto& skipped : session->Skipped) {
        std::fprintf(stderr, "twinsweep-scan: cannot read %s: %s\n", OneLine(skipped.path).c_str(), OneLine(skipped.why).c_str());
    }
    if (!session->DigestCacheNote.empty()) std::fprintf(stderr, "twinsweep-scan: %s\n", OneLine(session->DigestCacheNote).c_str());
    if (!session->ScanFailure.empty()) {
        std::fprintf(stderr, "twinsweep-scan: the scan ended early: %s\n", OneLine(session->ScanFailure).c_str());
    }

    const bool written = options.folders ? WriteFolderRelations(*session, options.json, stdout)
                         : options.json  ? WriteJsonGroups(session->FileMap, stdout)
                                         : WriteFdupesGroups(session->FileMap, stdout);
    if (!written) {
        std::fprintf(stderr, "twinsweep-scan: cannot write the results: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    // The system frees the session's records at once; freeing them one by one takes longer than writing them.
    const int code = session->ScanFailure.empty() ? kExitDone : kExitFailed;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
