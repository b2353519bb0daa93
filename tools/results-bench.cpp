// Times saving and opening the results of a large tree.
//
//   twinsweep-results-bench FOLDER FILES [RUNS]
//   twinsweep-results-bench --file RESULTS [RUNS]
//
// The first form makes FILES files (pairs of equal files, a thousand to a
// folder) under FOLDER/tree unless they are there from an earlier run,
// builds their records as a scan would (the digest of each pair made up:
// opening a results file never reads a file's bytes), and then, RUNS times
// (default 3): writes the results file (text and atomic save, flushed to
// disk) and opens it again (read, parse, every file checked on disk).  The
// second form opens a results file written before (by twinsweep-scan
// --save-results, say) RUNS times and saves what it opened each time beside
// it, as RESULTS.again.json.  Both print one line per phase with the median
// and the fastest run, in wall-clock time and in the processor time the
// program used (all threads; on a busy shared machine the wall clock mostly
// measures the others' load).  Records get a trash folder setting, as the
// window's do.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ResultsFile.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Time of a phase: wall clock and processor time of the whole program (all threads).
struct Timed {
    double wall = 0;
    double cpu = 0;
};

class Phase {
public:
    Phase() : wall_(std::chrono::steady_clock::now()), cpu_(std::clock()) {}
    Timed Done() const {
        return {Seconds(std::chrono::steady_clock::now() - wall_), static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC};
    }

private:
    std::chrono::steady_clock::time_point wall_;
    std::clock_t cpu_;
};

bool MakeTree(const std::string& tree, long files) {
    auto& fs = platform::Fs();
    if (fs.FileExists(tree + "/done")) return true;
    if (!MakeFolders(tree + "/")) return false;
    for (long i = 0; i < files; ++i) {
        const std::string folder = tree + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0 && !fs.FolderExists(folder) && !fs.CreateFolder(folder)) return false;
        const std::string path = folder + "/file-" + std::to_string(i) + ".txt";
        if (fs.CreateNewFile(path, "pair " + std::to_string(i / 2) + "\n", false) == platform::CreateResult::Failed) return false;
    }
    return fs.CreateNewFile(tree + "/done", "", false) != platform::CreateResult::Failed;
}

struct Held final : ResultsSource {
    std::vector<std::vector<WFileItem*>> groups;
    std::size_t GroupCount() const override { return groups.size(); }
    std::size_t FileCount(std::size_t g) const override { return groups[g].size(); }
    const WFileItem* Record(std::size_t g, std::size_t f) const override { return groups[g][f]; }
    FileMark Mark(std::size_t, std::size_t f) const override { return f == 0 ? FileMark::Unchecked : FileMark::Checked; }
};

// Opened results as a source to save again: groups in map order, with their marks.
struct Reopened final : ResultsSource {
    explicit Reopened(const OpenedResults& opened) {
        std::size_t next = 0;
        for (auto g = opened.map->GetEnumerator(); g.MoveNext();) {
            auto& group = groups.emplace_back();
            for (auto f = g.Current()->GetEnumerator(); f.MoveNext();) group.emplace_back(f.Current(), opened.marks[next++]);
        }
    }
    std::vector<std::vector<std::pair<const WFileItem*, FileMark>>> groups;
    std::size_t GroupCount() const override { return groups.size(); }
    std::size_t FileCount(std::size_t g) const override { return groups[g].size(); }
    const WFileItem* Record(std::size_t g, std::size_t f) const override { return groups[g][f].first; }
    FileMark Mark(std::size_t g, std::size_t f) const override { return groups[g][f].second; }
};

const std::string kTrash = "/tmp/twinsweep-results-bench-trash";

void Report(const char* what, const std::string& of, const std::vector<Timed>& t) {
    std::vector<double> wall, cpu;
    for (const Timed& x : t) {
        wall.push_back(x.wall);
        cpu.push_back(x.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%s results of %s: wall median %.2f s, fastest %.2f s; processor median %.2f s (%zu runs)\n", what, of.c_str(),
                wall[wall.size() / 2], wall[0], cpu[cpu.size() / 2], t.size());
}

// Opens a results file, adding the time it took to times; false (said on stderr) when it cannot.
bool TimedOpen(const std::string& saved, OpenedResults& opened, std::vector<Timed>& times) {
    std::string error;
    Phase opening;
    if (!OpenResults(saved, kTrash, opened, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    times.push_back(opening.Done());
    return true;
}

// Saves results as a results file, adding the time it took to times and its size to bytes.
bool TimedSave(const ResultsSource& results, bool reviewed, const std::string& path, std::vector<Timed>& times,
               std::size_t& bytes) {
    std::string error;
    Phase saving;
    const std::string text = ResultsJson(results, reviewed);
    if (!WriteResultsFile(path, text, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    times.push_back(saving.Done());
    bytes = text.size();
    return true;
}

// Opens saved RUNS times and saves what it opened beside it.
int OpenSaved(const std::string& saved, int runs) {
    std::vector<Timed> save, open;
    std::size_t files = 0, bytes = 0;
    for (int run = 0; run < runs; ++run) {
        OpenedResults opened;
        if (!TimedOpen(saved, opened, open)) return 1;
        files = opened.marks.size();
        if (opened.changed != 0) std::fprintf(stderr, "%zu files changed since the results were saved\n", opened.changed);
        if (!TimedSave(Reopened(opened), opened.reviewed, saved + ".again.json", save, bytes)) return 1;
    }
    std::printf("results file: %.1f MB, %zu files\n", static_cast<double>(bytes) / 1e6, files);
    Report("open", std::to_string(files) + " files", open);
    Report("save", std::to_string(files) + " files", save);
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: twinsweep-results-bench FOLDER FILES [RUNS]\n"
                   "       twinsweep-results-bench --file RESULTS [RUNS]\n",
                   stderr);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (std::strcmp(argv[1], "--file") == 0) return OpenSaved(argv[2], runs);
    const std::string folder = argv[1];
    const long files = std::atol(argv[2]) / 2 * 2;
    const std::string tree = folder + "/tree-" + std::to_string(files);
    if (!MakeTree(tree, files)) {
        std::fprintf(stderr, "cannot make the tree under %s: %s\n", tree.c_str(), platform::Fs().LastErrorText().c_str());
        return 1;
    }

    GFileMap map;
    Held held;
    for (long i = 0; i < files; i += 2) {
        char digest[41];
        std::snprintf(digest, sizeof digest, "%040lx", static_cast<unsigned long>(i / 2));
        auto* group = new GFileItemList;
        auto& row = held.groups.emplace_back();
        for (long k = i; k < i + 2; ++k) {
            const std::string path = tree + "/d" + std::to_string(k / 1000) + "/file-" + std::to_string(k) + ".txt";
            platform::FileInfo info;
            if (!platform::Fs().Stat(path, info)) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            auto* record = new WFileItem(path, kTrash, info, digest);
            group->AddKeyValue(record->ModifiedText(), record);
            row.push_back(record);
        }
        map.AddKeyValue(digest, group);
    }

    const std::string saved = folder + "/results-" + std::to_string(files) + ".json";
    std::vector<Timed> save, open;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        if (!TimedSave(held, true, saved, save, bytes)) return 1;
        OpenedResults opened;
        if (!TimedOpen(saved, opened, open)) return 1;
        if (opened.saved != static_cast<std::size_t>(files) || opened.changed != 0 ||
            opened.map->Count != static_cast<int>(files / 2)) {
            std::fprintf(stderr, "opened %zu files, %zu changed: not what was saved\n", opened.saved, opened.changed);
            return 1;
        }
    }
    std::printf("results file: %.1f MB\n", static_cast<double>(bytes) / 1e6);
    Report("save", std::to_string(files) + " files", save);
    Report("open", std::to_string(files) + " files", open);
    std::fflush(stdout);
    // The records are many; the system frees them at once.
    std::_Exit(0);
}
