// The core's actions on files are stopped with SIGKILL at random moments of a
// long run (twinsweep-act, no window).  After each kill, every path holds a
// file with its bytes, or the ledger as a fresh start reads it names where
// the file is; every link made is listed; one file of every pair stays; and
// every listed link can be made a file of its own again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/FileActions.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

ino_t Inode(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct KillCase {
    const char* action;
    int pairs;
    bool acrossEveryOtherRound;  // the trash folder on another file system (when /dev/shm is one)
};

class ActKill : public ::testing::TestWithParam<KillCase> {};

}  // namespace

TEST_P(ActKill, EveryPathHoldsItsBytesOrIsListed) {
    const KillCase c = GetParam();
    const bool link = std::string(c.action) == "link";
    std::mt19937 random(20261217);
    int killedWhileActing = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        std::string shm = "/dev/shm/twinsweep-kill-XXXXXX";
        const bool across = c.acrossEveryOtherRound && round % 2 == 1 && mkdtemp(shm.data()) != nullptr;
        const std::string tree = dir / "tree", home = dir / "home";
        const std::string trash = across ? shm + "/trash" : dir / "trash";
        for (int i = 0; i < c.pairs; ++i) {
            const std::string content = "pair " + std::to_string(i) + "\n";
            WriteFile(tree + "/a/" + std::to_string(i), content);
            WriteFile(tree + "/b/" + std::to_string(i), content);
            chmod((tree + "/b/" + std::to_string(i)).c_str(), 0640);
        }
        WriteFile(home + "/data/Twinsweep/.keep", "");
        FILE* out = nullptr;
        const pid_t pid = StartKillable({TWINSWEEP_ACT_BIN, c.action, tree, trash}, home, &out);
        ASSERT_GT(pid, 0);
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        ASSERT_EQ(std::string(line), "acting\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        fclose(out);
        if (WIFSIGNALED(status)) ++killedWhileActing;

        // What a fresh start lists.
        Ledger ledger(home + "/data/Twinsweep");
        ASSERT_TRUE(ledger.Open()) << ledger.Problem();
        std::map<std::string, int> listed;
        for (const auto& [id, entry] : ledger.Entries()) {
            if (!KeepEntryAtStart(entry)) continue;
            if (entry.kind == EntryKind::Moved && !Exists(entry.record.MovedPath())) continue;
            listed[entry.record.FilePath()] = id;
        }
        int linked = 0;
        for (int i = 0; i < c.pairs; ++i) {
            const std::string content = "pair " + std::to_string(i) + "\n";
            const std::string a = tree + "/a/" + std::to_string(i), b = tree + "/b/" + std::to_string(i);
            ASSERT_TRUE(Exists(a)) << a;  // the first of each pair stays
            EXPECT_EQ(ReadFile(a), content);
            if (link) {
                ASSERT_TRUE(Exists(b)) << b;
                EXPECT_EQ(ReadFile(b), content) << b;
                if (Inode(a) == Inode(b)) {
                    ++linked;
                    EXPECT_EQ(listed.count(b), 1u) << b << " is a link that no entry lists";
                }
            } else {
                EXPECT_TRUE(Exists(b) || listed.count(b) == 1) << b;
            }
        }
        // A fresh start leaves no temporary link names behind.
        for (const std::string& name : Names(tree + "/b")) EXPECT_EQ(name.find(".twinsweep-"), std::string::npos) << name;
        if (link && linked > 0) {
            // Every listed link becomes a file of its own again, with its bytes and permissions.
            FileActions actions(ledger);
            for (const auto& [path, id] : listed) {
                const RestoreResult back = actions.Restore(id);
                EXPECT_NE(back.outcome, RestoreOutcome::Failed) << path << ": " << back.why;
            }
            for (int i = 0; i < c.pairs; ++i) {
                const std::string a = tree + "/a/" + std::to_string(i), b = tree + "/b/" + std::to_string(i);
                EXPECT_NE(Inode(a), Inode(b)) << b;
                EXPECT_EQ(ReadFile(b), "pair " + std::to_string(i) + "\n");
                struct stat st{};
                ASSERT_EQ(stat(b.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0640u) << b;
            }
        }
        if (across) std::filesystem::remove_all(shm);
    }
    // Most rounds must have hit the run itself, or the test shows nothing.
    EXPECT_GE(killedWhileActing, 4);
}

INSTANTIATE_TEST_SUITE_P(Actions, ActKill,
                         ::testing::Values(KillCase{"move", 600, true}, KillCase{"link", 1000, false}),
                         [](const ::testing::TestParamInfo<KillCase>& param) { return std::string(param.param.action); });
