// The program is killed at random moments of a long Delete Checked; after
// each kill every copy is either in place or listed by the ledger as a fresh
// start reads it, and one file of every pair stays in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Ledger.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

// Enough pairs that a run of moves outlasts the longest wait before the kill.
constexpr int kPairs = 600;

}  // namespace

TEST(DeleteKill, EveryMovedFileIsInPlaceOrListed) {
    std::mt19937 random(20261217);
    int killedWhileMoving = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        // Every other round the trash folder lies on another file system (when
        // /dev/shm is one), where a move is a copy and a removal.
        std::string shm = "/dev/shm/twinsweep-kill-XXXXXX";
        const bool across = round % 2 == 1 && mkdtemp(shm.data()) != nullptr;
        const std::string tree = dir / "tree", home = dir / "home";
        const std::string trash = across ? shm + "/trash" : dir / "trash";
        for (int i = 0; i < kPairs; ++i) {
            const std::string content = "pair " + std::to_string(i) + "\n";
            WriteFile(tree + "/a/" + std::to_string(i), content);
            WriteFile(tree + "/b/" + std::to_string(i), content);
            SetMTime(tree + "/a/" + std::to_string(i), 1600000000);
            SetMTime(tree + "/b/" + std::to_string(i), 1700000000);
        }
        WriteFile(home + "/data/Twinsweep/.keep", "");
        FILE* out = nullptr;
        const pid_t pid = StartKillable({TWINSWEEP_DELETE_BIN, tree, trash}, home, &out);
        ASSERT_GT(pid, 0);
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        ASSERT_EQ(std::string(line), "moving\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        fclose(out);
        if (WIFSIGNALED(status)) ++killedWhileMoving;

        // What a fresh start lists.
        Ledger ledger(home + "/data/Twinsweep");
        std::vector<std::string> values;
        ASSERT_TRUE(ledger.Open(values)) << ledger.Problem();
        std::set<std::string> listed;
        for (const auto& v : values) {
            WFileItem record;
            record.FromLedgerText(v);
            if (KeepEntryAtStart(record) && Exists(record.MovedPath())) listed.insert(record.FilePath());
        }
        // Which file of a pair is proposed depends on the order of their time
        // texts; either way a missing file must be listed.  (A kill between a
        // copy across file systems and the removal of its source leaves the file
        // in place and listed as well: nothing is lost.)
        for (int i = 0; i < kPairs; ++i) {
            const std::string a = tree + "/a/" + std::to_string(i), b = tree + "/b/" + std::to_string(i);
            EXPECT_TRUE(Exists(a) || Exists(b)) << i;
            for (const std::string& f : {a, b}) EXPECT_TRUE(Exists(f) || listed.count(f) == 1) << f;
        }
        if (across) std::filesystem::remove_all(shm);
    }
    // Most rounds must have hit the run itself, or the test shows nothing.
    EXPECT_GE(killedWhileMoving, 4);
}
