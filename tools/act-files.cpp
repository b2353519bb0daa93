// Acts on the duplicates of a folder through core/FileActions alone, without
// a window: twinsweep-act move|link FOLDER TRASH
// Reads every file under FOLDER, groups equal files, keeps the first of each
// group (by path) and moves the others to TRASH (move) or replaces them with
// hard links to it (link), with the ledger in the data folder as the window
// keeps it.  Prints "acting" before the first file and, at the end, how many
// files were acted on and the time per file; messages go to stderr.  Used by
// the tests that stop the program at random moments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FileActions.h"

namespace {

void Collect(const std::string& folder, std::vector<std::string>& files) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::Fs().ListFolder(folder, entries)) return;
    for (const auto& e : entries) {
        const std::string path = folder + platform::kNativeSeparator + e.name;
        if (e.kind == platform::EntryKind::Folder) Collect(path, files);
        else if (e.kind == platform::EntryKind::File) files.push_back(path);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string action = argc == 4 ? argv[1] : "";
    if (action != "move" && action != "link") {
        std::fprintf(stderr, "usage: twinsweep-act move|link FOLDER TRASH\n");
        return 2;
    }
    const std::string trash = argv[3];
    std::vector<std::string> files;
    Collect(argv[2], files);
    std::sort(files.begin(), files.end());
    std::map<std::string, std::vector<std::unique_ptr<WFileItem>>> groups;
    for (const std::string& path : files) {
        auto record = std::make_unique<WFileItem>(path, trash);
        if (record->Valid) groups[record->Hash()].push_back(std::move(record));
    }
    const std::string home = platform::DataHome();
    if (home.empty()) {
        std::fprintf(stderr, "no data folder\n");
        return 1;
    }
    const std::string data = home + platform::kNativeSeparator + "Twinsweep";
    MakeFolders(data);
    Ledger ledger(data);
    if (!ledger.Open()) {
        std::fprintf(stderr, "%s\n", ledger.Problem().c_str());
        return 1;
    }
    FileActions actions(ledger);
    std::printf("acting\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    int acted = 0;
    bool stop = false;
    for (auto& [hash, group] : groups) {
        if (group.size() < 2 || stop) continue;
        const std::vector<const WFileItem*> staying{group.front().get()};
        for (std::size_t i = 1; i < group.size() && !stop; ++i) {
            const ActionOutcome out = action == "move" ? actions.MoveOut(group[i].get(), trash, staying)
                                                       : actions.LinkToCopy(group[i].get(), staying);
            if (out.kind == ActionOutcome::Kind::Done) ++acted;
            else std::fprintf(stderr, "%s\n", out.message.c_str());
            stop = out.stop();
        }
    }
    if (const std::string problem = actions.SaveLedger(); !problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("acted on %d files in %.3f s, %.3f ms per file\n", acted, seconds, acted > 0 ? seconds * 1000 / acted : 0.0);
    return 0;
}
