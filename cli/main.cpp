// twinsweep-scan: the window's scan, run from a terminal.
//
//   twinsweep-scan [OPTION]... FOLDER...
//
// Runs one scan session with its worker on the FOLDERs as given (no trash
// folder, so nothing is created), then prints the groups the results tree
// would show.  Every folder or file that could not be read is named on stderr
// with its reason.  Exit status: 0 done, 1 a FOLDER or DIR does not exist (the
// others are scanned), 2 usage error, 3 the scan could not start or end, or
// the output could not be written.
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
#include <vector>

#include "cli/FolderReport.h"
#include "cli/ScanReport.h"
#include "cli/TerminalSync.h"
#include "core/DigestCache.h"
#include "core/FileList.h"
#include "core/ScanOptions.h"
#include "core/ResultsFile.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoFolder = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

constexpr const char* kUsage =
    "Usage: twinsweep-scan [OPTION]... FOLDER...\n"
    "Finds files with identical content in the FOLDERs and prints every group of two or more.\n"
    "\n"
    "  --reference DIR  scan DIR too, as a reference folder: its files are compared,\n"
    "                   marked \"reference\" in --json output, and a group made only of\n"
    "                   them is not printed\n"
    "  --exclude GLOB   leave out files and folders whose path below their FOLDER or DIR\n"
    "                   matches GLOB (*, ?, [a-z], ** for any number of folders); without\n"
    "                   a \"/\" GLOB matches a name at any depth, a final \"/\" only folders\n"
    "  --min-size N     leave out files smaller than N bytes (suffixes K, M, G, T: 1024 each)\n"
    "  --max-size N     leave out files larger than N bytes\n"
    "  --hidden         also enter folders whose names begin with \".\"\n"
    "  --no-subdirs     scan only the files directly in each FOLDER and DIR\n"
    "  --no-cache       neither use nor update the digest cache (kept between scans in\n"
    "                   $XDG_CACHE_HOME/Twinsweep, by default ~/.cache/Twinsweep)\n"
    "  --json           print a JSON array of groups instead of one path per line\n"
    "  --folders        print the identical and contained folders instead of the groups\n"
    "  --save-results FILE  also write the groups to FILE (replaced) as a Twinsweep\n"
    "                   results file: JSON that can be checked against the files later\n"
    "  -h, --help       print this help and exit\n"
    "\n"
    "--reference and --exclude may be given several times. A folder inside another one,\n"
    "or reached twice through a link, is scanned once; inside a reference folder it is a\n"
    "reference folder too.\n"
    "Without --json each group is printed as one path per line followed by an empty line.\n"
    "Empty files are never grouped, two paths of one file (hard links) count as one file,\n"
    "and files are grouped by their bytes, not by their digest alone. Folders and files\n"
    "that cannot be read are named on stderr (\"twinsweep-scan: cannot read PATH: REASON\"),\n"
    "and so is what the exclusions and size limits left out.\n"
    "\n"
    "Exit status: 0 done, 1 a FOLDER or DIR does not exist (the others are scanned),\n"
    "2 usage error, 3 the scan could not start or end, or the output could not be written.\n";

struct Arguments {
    ScanOptions scan;
    bool json = false;
    bool folders = false;
    bool useCache = true;
    bool help = false;
    std::string resultsFile;
};

// Fills arguments from the command line; an error text for the user when it cannot be used.
std::string ParseArguments(int argc, char** argv, Arguments& args) {
    std::vector<ListedFolder> normal, reference;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            // An option with a value: "--name VALUE" or "--name=VALUE".
            std::string_view name = arg, value;
            bool hasValue = false;
            if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
            const auto takeValue = [&]() -> bool {
                if (hasValue) return true;
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            };
            const bool needsValue = name == "--reference" || name == "--exclude" || name == "--min-size" ||
                                    name == "--max-size" || name == "--save-results";
            if (hasValue && !needsValue) return "option '" + std::string(name) + "' takes no value";
            if (needsValue && !takeValue()) return "option '" + std::string(name) + "' needs a value";
            if (arg == "--") {
                optionsEnded = true;
            } else if (name == "--reference") {
                if (value.empty()) return "--reference needs a folder";
                reference.push_back({std::string(value), FolderRole::Reference});
            } else if (name == "--exclude") {
                ExclusionPatterns check;
                std::string why;
                if (!check.Add(value, why)) return why;
                args.scan.exclusions.emplace_back(value);
            } else if (name == "--min-size" || name == "--max-size") {
                const auto size = ParseSizeText(value);
                if (!size) {
                    return "bad size '" + std::string(value) + "' for " + std::string(name) +
                           ": give a number of bytes, optionally followed by K, M, G or T";
                }
                (name == "--min-size" ? args.scan.minSize : args.scan.maxSize) = *size;
            } else if (arg == "--hidden") {
                args.scan.includeHidden = true;
            } else if (arg == "--no-subdirs") {
                args.scan.scanSubDirs = false;
            } else if (arg == "--no-cache") {
                args.useCache = false;
            } else if (arg == "--json") {
                args.json = true;
            } else if (arg == "--folders") {
                args.folders = true;
            } else if (name == "--save-results") {
                if (value.empty()) return "--save-results needs a FILE";
                args.resultsFile = std::string(value);
            } else if (arg == "-h" || arg == "--help") {
                args.help = true;
            } else {
                return "unknown option '" + std::string(arg) + "'";
            }
            continue;
        }
        normal.push_back({std::string(arg), FolderRole::Normal});
    }
    if (normal.empty() && !args.help) return "no FOLDER given";
    args.scan.folders = std::move(normal);
    args.scan.folders.insert(args.scan.folders.end(), reference.begin(), reference.end());
    if (std::string problem = args.scan.Check(); !problem.empty() && !args.help) return problem;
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
    platform::TuneAllocator(argv, false);
    Arguments args;
    const std::string error = ParseArguments(argc, argv, args);
    if (args.help) {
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
    session->Options = args.scan;
    if (args.useCache) session->Options.digestCacheFile = DigestCache::DefaultPath();
    const bool started = session->Start();
    // Listed folders that cannot be scanned come first in the result.
    bool missing = false;
    for (const auto& skipped : session->Result.skipped) {
        std::fprintf(stderr, "twinsweep-scan: no such folder: %s (%s)\n", OneLine(skipped.path).c_str(), OneLine(skipped.why).c_str());
        missing = true;
    }
    if (!started) {
        if (!missing) std::fprintf(stderr, "twinsweep-scan: %s\n", OneLine(session->Result.failure).c_str());
        return missing ? kExitNoFolder : kExitUsage;
    }
    const std::size_t namedBefore = session->Result.skipped.size();

    const bool terminal = IsTerminal(stderr);
    ProgressLine progress(stderr, terminal, terminal ? TerminalWidth(stderr) : 0);
    TerminalSync sync;
    auto* worker = new FLThread(true, sync);
    // Off a terminal the line is never drawn: the worker need not form its texts.
    if (terminal) {
        worker->OnStatus = [&progress, worker](const std::string& text) {
            progress.OnStatus(text, worker->FilesMet.load(std::memory_order_relaxed),
                              worker->DuplicatesMet.load(std::memory_order_relaxed));
        };
    }
    worker->OnTerminate = [&sync] { sync.NotifyFinished(); };
    worker->ScanSubDirs = args.scan.scanSubDirs;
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
    const ScanResult& result = session->Result;
    for (std::size_t i = namedBefore; i < result.skipped.size(); ++i) {
        const auto& skipped = result.skipped[i];
        std::fprintf(stderr, "twinsweep-scan: cannot read %s: %s\n", OneLine(skipped.path).c_str(), OneLine(skipped.why).c_str());
    }
    if (const std::string leftOut = result.LeftOutText(); !leftOut.empty()) std::fprintf(stderr, "twinsweep-scan: %s\n", leftOut.c_str());
    if (!result.cacheNote.empty()) std::fprintf(stderr, "twinsweep-scan: %s\n", OneLine(result.cacheNote).c_str());
    if (!result.failure.empty()) {
        std::fprintf(stderr, "twinsweep-scan: the scan ended early: %s\n", OneLine(result.failure).c_str());
    }

    const bool written = args.folders ? WriteFolderRelations(*session, args.json, stdout)
                         : args.json  ? WriteJsonGroups(session->FileMap, stdout)
                                      : WriteFdupesGroups(session->FileMap, stdout);
    if (!written) {
        std::fprintf(stderr, "twinsweep-scan: cannot write the results: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    if (std::string why; !args.resultsFile.empty() &&
                         !WriteResultsFile(args.resultsFile, ResultsJson(MapResults(session->FileMap), false), why)) {
        std::fprintf(stderr, "twinsweep-scan: %s\n", OneLine(why).c_str());
        return kExitFailed;
    }
    // The system frees the session's records at once; freeing them one by one takes longer than writing them.
    const int code = !result.failure.empty() ? kExitFailed : missing ? kExitNoFolder : kExitDone;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
