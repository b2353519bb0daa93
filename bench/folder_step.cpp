// twinsweep-folder-step: the time and memory of working out folder relations
// after a scan.
//
//   twinsweep-folder-step [--runs N] FOLDER
//
// Scans FOLDER as twinsweep-scan --no-cache does, then works out the folder
// relations N times (default 5) and prints one line: the files and folders
// of the scan, what was found, the median and the slowest time of the step
// (the median also as CPU time of the thread), and the peak memory (VmHWM)
// of the scan and of the process while the step ran.  The step's peak is measured after the kernel's high-water mark was
// reset (/proc/self/clear_refs), so it is the session's memory plus what the
// step adds; "n/a" where the mark cannot be reset.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/TerminalSync.h"
#include "core/FileList.h"
#include "core/FolderRelations.h"

namespace {

// Kilobytes of a line of /proc/self/status ("VmHWM:", "VmRSS:"); -1 when unknown.
long StatusKb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double Mib(long kb) { return static_cast<double>(kb) / 1024.0; }

// CPU time of this thread: on a busy machine the wall time also counts the waits for a core.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (folder.empty() && arg.rfind("--", 0) != 0) {
            folder = arg;
        } else {
            std::fputs("Usage: twinsweep-folder-step [--runs N] FOLDER\n", stderr);
            return 2;
        }
    }
    if (folder.empty()) {
        std::fputs("Usage: twinsweep-folder-step [--runs N] FOLDER\n", stderr);
        return 2;
    }

    platform::RaiseOpenFileLimit();
    platform::ShareOneHeap();
    auto session = std::make_unique<WFileList>();
    session->StartFolder(folder);
    if (session->FolderQueue.Count == 0) {
        std::fprintf(stderr, "twinsweep-folder-step: no such folder: %s\n", folder.c_str());
        return 1;
    }
    TerminalSync sync;
    auto* worker = new FLThread(true, sync);
    worker->OnTerminate = [&sync] { sync.NotifyFinished(); };
    worker->Session = session.get();
    const auto scanStart = std::chrono::steady_clock::now();
    if (!worker->Start()) {
        delete worker;
        std::fputs("twinsweep-folder-step: unable to start the scan\n", stderr);
        return 3;
    }
    sync.WaitFinished();
    FLThread::WaitForReleasedWorkers();
    const double scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStart).count();
    const long scanPeak = StatusKb("VmHWM:");

    const bool reset = ResetPeak();
    std::vector<double> times, cpu;
    FolderRelations relations;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        relations = FindFolderRelations(*session);
        cpu.push_back(ThreadCpuSeconds() - cpuStart);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const long stepPeak = reset ? StatusKb("VmHWM:") : -1;
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());

    std::int64_t files = 0;
    for (const auto& f : session->Result.folderCounts) files += f.files;
    std::size_t identicalFolders = 0;
    for (const auto& set : relations.identical) identicalFolders += set.folders.size();
    std::printf("files %lld, folders %zu, groups %d; scan %.2f s; %zu identical sets (%zu folders), %zu contained; "
                "folder step median %.3f s (CPU %.3f s), slowest %.3f s of %d; peak memory: scan %.1f MiB, during the step ",
                static_cast<long long>(files), session->Result.folderCounts.size(), session->FileMap.Count, scanSeconds,
                relations.identical.size(), identicalFolders, relations.contained.size(), times[times.size() / 2],
                cpu[cpu.size() / 2], times.back(), runs, Mib(scanPeak));
    if (stepPeak >= 0) {
        std::printf("%.1f MiB (%.2fx)\n", Mib(stepPeak), scanPeak > 0 ? static_cast<double>(stepPeak) / static_cast<double>(scanPeak) : 0.0);
    } else {
        std::printf("n/a\n");
    }
    std::fflush(stdout);
    std::_Exit(0);
}
