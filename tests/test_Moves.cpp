#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/FileItem.h"
#include "core/Ledger.h"
#include "platform/posix/PosixMove.h"
#include "tests/TestUtil.h"

using namespace testutil;
namespace stdfs = std::filesystem;

namespace {

const std::string kMarker(kRecycleBinMarker);

// Runs `/bin/sh script` in folder cwd; the exit status, or -1 when it did not exit normally.
int RunScript(const std::string& script, const std::string& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Every path below root, relative to it.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        out.insert(stdfs::relative(it->path(), root).string());
    }
    return out;
}

std::string ScriptOf(const std::string& moved) {
    std::string folder, base, ext;
    EXPECT_TRUE(SplitPath(moved, folder, base, ext));
    return folder + base + "_" + (ext.empty() ? ext : ext.substr(1)) + "_undo.sh";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::int64_t MTimeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// A source folder and a trash setting whose levels do not exist yet.
struct MoveFixture : ::testing::Test {
    TempDir dir;
    std::string src = dir / "src";
    std::string trash = dir / "trash/deep/Twinsweep";

    // The record of a new file src/name holding content.
    WFileItem Make(const std::string& name, const std::string& content = "file content") {
        WriteFile(src + "/" + name, content);
        return WFileItem(src + "/" + name, trash);
    }
};

// Fails chosen calls.
class FaultyFs : public platform::ForwardingFileSystem {
public:
    bool failCreateFolder = false;
    bool failMove = false;
    bool CreateFolder(const std::string& p) override { return !failCreateFolder && target_.CreateFolder(p); }
    bool MoveFile(const std::string& a, const std::string& b) override { return !failMove && target_.MoveFile(a, b); }
};

}  // namespace

TEST_F(MoveFixture, MoveWritesUndoScriptThatRestores) {
    const struct {
        const char* name;
        const char* script;
    } cases[] = {{"photo.jpg", "photo_jpg_undo.sh"}, {"archive.tar.gz", "archive.tar_gz_undo.sh"}, {"README", "README__undo.sh"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WFileItem item = Make(c.name, std::string("content of ") + c.name);
        ASSERT_TRUE(item.Valid);
        const std::string original = item.FilePath(), moved = item.MovedPath();
        EXPECT_EQ(moved, trash + original);
        ASSERT_TRUE(item.MoveToTrash());
        EXPECT_TRUE(item.Moved);
        EXPECT_EQ(item.FilePath(), original);
        EXPECT_EQ(item.MovedPath(), moved);
        EXPECT_FALSE(Exists(original));
        EXPECT_EQ(ReadFile(moved), std::string("content of ") + c.name);

        const std::string script = item.MovedFolder() + c.script;
        ASSERT_TRUE(Exists(script));
        EXPECT_EQ(ModeOf(script), 0755u);
        const std::string text = ReadFile(script);
        const auto lines = Lines(text);
        ASSERT_EQ(lines.size(), 4u) << text;
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(lines[0], "#!/bin/sh");
        EXPECT_EQ(lines[1], "ORIGINAL='" + original + "'");
        EXPECT_EQ(lines[2], "MOVED_LOC='" + moved + "'");

        EXPECT_EQ(RunScript(script, dir.path()), 0);
        EXPECT_EQ(ReadFile(original), std::string("content of ") + c.name);
        EXPECT_FALSE(Exists(moved));
        EXPECT_TRUE(Exists(script));
    }
}

TEST_F(MoveFixture, UndoScriptRefusesOccupiedOriginal) {
    WFileItem item = Make("a.txt", "moved one");
    ASSERT_TRUE(item.MoveToTrash());
    WriteFile(item.FilePath(), "newcomer");
    EXPECT_NE(RunScript(ScriptOf(item.MovedPath()), dir.path()), 0);
    EXPECT_EQ(ReadFile(item.FilePath()), "newcomer");
    EXPECT_EQ(ReadFile(item.MovedPath()), "moved one");
}

// No byte of a file or folder name can make the undo script run anything.
TEST(UndoScript, HostileNamesRunNothing) {
    const char* names[] = {
        "a b.txt",       "it's.txt",        "say \"hi\".txt",   "$HOME.txt",         "`touch pwned`.txt",
        "$(touch pwned)", ";touch pwned;",  "x&touch pwned&",   "x|touch pwned|",    "x\ntouch pwned\n.txt",
        "'$(touch pwned)'", "'\\''; touch pwned; '", "back\\slash\\n.txt", "-n", "--", "*",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string cwd = dir / "cwd";
        ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
        const std::string original = dir / "src $(touch pwned)/" + name;
        WriteFile(original, "precious");
        WFileItem item(original, dir / "trash; touch pwned");
        ASSERT_TRUE(item.MoveToTrash());
        ASSERT_FALSE(Exists(original));
        EXPECT_EQ(RunScript(ScriptOf(item.MovedPath()), cwd), 0);
        EXPECT_EQ(ReadFile(original), "precious");
        EXPECT_FALSE(Exists(item.MovedPath()));
        for (const auto& p : Tree(dir.path())) EXPECT_NE(stdfs::path(p).filename(), "pwned") << p;
        EXPECT_TRUE(Tree(cwd).empty());
    }
}

// An undo script never replaces anything: a taken name (our own script of
// another file, a user's file, a folder, a FIFO, a dangling link) gives the next
// free numbered name, and the occupant stays as it was.
TEST_F(MoveFixture, ScriptsNeverReplaceAnything) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> occupy;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"user file", [](const std::string& p) { WriteFile(p, "#!/bin/sh\necho my own script\n"); },
         [](const std::string& p) { EXPECT_EQ(ReadFile(p), "#!/bin/sh\necho my own script\n"); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         [](const std::string& p) { EXPECT_TRUE(stdfs::is_directory(p)); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         [](const std::string& p) { EXPECT_TRUE(stdfs::is_fifo(p)); }},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("/nonexistent/target", p.c_str()), 0); },
         [](const std::string& p) { EXPECT_TRUE(stdfs::is_symlink(p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WFileItem item = Make(std::string("f_") + c.name + ".txt");
        const std::string script = ScriptOf(item.MovedPath());
        ASSERT_TRUE(MakeFolders(item.MovedFolder()));
        c.occupy(script);
        ASSERT_TRUE(item.MoveToTrash());
        c.check(script);
        EXPECT_EQ(item.UndoScript(), script.substr(0, script.size() - 3) + "_2.sh");
        EXPECT_EQ(RunScript(item.UndoScript(), dir.path()), 0);
        EXPECT_TRUE(Exists(item.FilePath()));
    }
}

// Two names that map to one script name each get a script of their own; a
// restore removes its own script only, whatever the gaps between the numbers.
TEST_F(MoveFixture, SharedScriptNamesAndRemovalAfterRestore) {
    WFileItem a = Make("a.b_c", "first");
    WFileItem b = Make("a_b.c", "second");
    ASSERT_TRUE(a.MoveToTrash());
    ASSERT_TRUE(b.MoveToTrash());
    EXPECT_EQ(a.UndoScript(), a.MovedFolder() + "a_b_c_undo.sh");
    EXPECT_EQ(b.UndoScript(), b.MovedFolder() + "a_b_c_undo_2.sh");

    ASSERT_TRUE(a.RestoreFromTrash());
    EXPECT_TRUE(a.RemoveUndoScript());
    EXPECT_FALSE(Exists(a.UndoScript()));
    EXPECT_TRUE(Exists(b.UndoScript()));
    ASSERT_TRUE(b.RestoreFromTrash());
    EXPECT_TRUE(b.RemoveUndoScript());
    EXPECT_FALSE(Exists(b.UndoScript()));

    // A script the user changed is not ours any more: it stays.
    ASSERT_TRUE(a.MoveToTrash());
    WriteFile(a.UndoScript(), ReadFile(a.UndoScript()) + "# edited\n");
    ASSERT_TRUE(a.RestoreFromTrash());
    EXPECT_FALSE(a.RemoveUndoScript());
    EXPECT_TRUE(Exists(a.UndoScript()));
}

// A name too long to carry "_undo.sh" gets a shortened script name of its own.
TEST_F(MoveFixture, LongNamesGetAShortenedScriptName) {
    const std::string longBase(240, 'n');
    WFileItem one = Make(longBase + "1.txt", "one");
    WFileItem two = Make(longBase + "2.txt", "two");
    ASSERT_TRUE(one.MoveToTrash());
    ASSERT_TRUE(two.MoveToTrash());
    for (const WFileItem* item : {&one, &two}) {
        ASSERT_FALSE(item->UndoScript().empty());
        EXPECT_LE(stdfs::path(item->UndoScript()).filename().string().size(), 255u);
    }
    EXPECT_NE(one.UndoScript(), two.UndoScript());
    EXPECT_EQ(RunScript(two.UndoScript(), dir.path()), 0);
    EXPECT_EQ(ReadFile(two.FilePath()), "two");
}

// A script that cannot be written completely leaves nothing behind; the move still counts.
TEST_F(MoveFixture, IncompleteScriptIsRemoved) {
    WFileItem item = Make("photo.jpg");
    {
        ScopedFileSizeLimit limit(16);
        EXPECT_TRUE(item.MoveToTrash());
    }
    EXPECT_TRUE(item.Moved);
    EXPECT_TRUE(item.UndoScript().empty());
    EXPECT_FALSE(Exists(ScriptOf(item.MovedPath())));
    EXPECT_TRUE(Exists(item.MovedPath()));
}

TEST(MoveFailures, LeaveFileInPlace) {
    const struct {
        const char* name;
        bool removeSource;
        bool failCreateFolder;
        bool failMove;
    } cases[] = {
        {"source missing", true, false, false},
        {"trash folder cannot be created", false, true, false},
        {"move refused", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "src/a.txt", "stay");
        WFileItem item(dir / "src/a.txt", dir / "trash/deep");
        ASSERT_TRUE(item.Valid);
        if (c.removeSource) {
            ASSERT_EQ(unlink(item.FilePath().c_str()), 0);
        }
        FaultyFs faulty;
        faulty.failCreateFolder = c.failCreateFolder;
        faulty.failMove = c.failMove;
        {
            platform::ScopedFileSystem scoped(faulty);
            EXPECT_FALSE(item.MoveToTrash());
        }
        EXPECT_FALSE(item.Moved);
        if (!c.removeSource) {
            EXPECT_EQ(ReadFile(item.FilePath()), "stay");
        }
        EXPECT_FALSE(Exists(item.MovedPath()));
        EXPECT_FALSE(Exists(ScriptOf(item.MovedPath())));
        if (c.failCreateFolder) {
            EXPECT_FALSE(Exists(dir / "trash"));
        }
    }
}

// A second file whose trash path is taken stays where it is.
// Another process creating the same folder level at the same moment is no failure.
TEST_F(MoveFixture, FoldersAnotherProcessCreatesMeanwhileAreNoFailure) {
    // Every level appears just before this process's own creation of it.
    struct Race : platform::ForwardingFileSystem {
        bool CreateFolder(const std::string& p) override {
            target_.CreateFolder(p);
            platform::SetLastFailure("File exists");
            return false;
        }
    } race;
    WFileItem item = Make("a.txt");
    WriteFile(dir / "blocked", "a file, not a folder");
    {
        platform::ScopedFileSystem use(race);
        ASSERT_TRUE(item.MoveToTrash()) << platform::LastFailure();
        // A level that exists as a file is still a failure, with the reason.
        EXPECT_FALSE(MakeFolders(dir / "blocked/sub"));
        EXPECT_EQ(platform::LastFailure(), "File exists");
    }
    EXPECT_EQ(ReadFile(item.MovedPath()), "file content");

    // Two processes creating the same deep folders at once.
    const std::string root = dir / "both";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c = 0;
            if (read(go[0], &c, 1) != 0) _exit(100);  // waits for the start: the write end closing
            int failures = 0;
            for (int i = 0; i < 100; ++i) failures += MakeFolders(root + "/" + std::to_string(i) + "/a/b/c") ? 0 : 1;
            _exit(failures);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "folders a process could not create";
    }
}

TEST_F(MoveFixture, CollisionInTrashLeavesSecondFile) {
    WFileItem first = Make("a.txt", "first");
    ASSERT_TRUE(first.MoveToTrash());
    WFileItem second = Make("a.txt", "second");
    ASSERT_EQ(second.MovedPath(), first.MovedPath());
    EXPECT_FALSE(second.MoveToTrash());
    EXPECT_FALSE(second.Moved);
    EXPECT_EQ(ReadFile(second.FilePath()), "second");
    EXPECT_EQ(ReadFile(first.MovedPath()), "first");
}

// A restore that cannot be done leaves both places as they were and re-creates no folder.
TEST(Restore, FailuresTouchNothing) {
    const struct {
        const char* name;
        std::function<void(const WFileItem&, const std::string& src)> spoil;
    } cases[] = {
        {"original place occupied", [](const WFileItem& i, const std::string&) { WriteFile(i.FilePath(), "newcomer"); }},
        {"original folder gone", [](const WFileItem&, const std::string& src) { stdfs::remove_all(src); }},
        {"moved file gone", [](const WFileItem& i, const std::string&) { ASSERT_EQ(unlink(i.MovedPath().c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        WriteFile(src + "/a.txt", "moved one");
        WFileItem item(src + "/a.txt", dir / "trash");
        ASSERT_TRUE(item.MoveToTrash());
        c.spoil(item, src);
        const auto before = Tree(dir.path());
        const std::string atOriginal = Exists(item.FilePath()) ? ReadFile(item.FilePath()) : "(none)";
        EXPECT_FALSE(item.RestoreFromTrash());
        EXPECT_FALSE(item.Moved);
        EXPECT_EQ(Tree(dir.path()), before);
        EXPECT_EQ(Exists(item.FilePath()) ? ReadFile(item.FilePath()) : "(none)", atOriginal);
        if (Exists(item.MovedPath())) {
            EXPECT_EQ(ReadFile(item.MovedPath()), "moved one");
        }
    }
}

TEST_F(MoveFixture, InvalidRecordsAreNeverMoved) {
    WFileItem empty = Make("empty.txt", "");
    WFileItem notHashed = Make("b.txt", "content");
    notHashed.Valid = false;
    WFileItem blank;
    for (WFileItem* item : {&empty, &notHashed, &blank}) {
        EXPECT_FALSE(item->MoveToTrash());
        EXPECT_FALSE(item->RestoreFromTrash());
        EXPECT_FALSE(item->Moved);
    }
    EXPECT_TRUE(Exists(empty.FilePath()));
    EXPECT_TRUE(Exists(notHashed.FilePath()));
    EXPECT_FALSE(Exists(dir / "trash"));
}

// The desktop trash, inside a temporary XDG data home.
struct SystemTrashFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv home{"HOME", dir / "home"};
    ScopedEnv dataHome{"XDG_DATA_HOME", dir / "home/.local/share"};
    std::string files = dir / "home/.local/share/Trash/files";
    std::string info = dir / "home/.local/share/Trash/info";

    void SetUp() override { ASSERT_TRUE(MakeFolders(dir / "home/.local/share")); }
};

TEST_F(SystemTrashFixture, MarkerSendsToDesktopTrash) {
    for (const std::string name : {"plain.txt", "caf\xc3\xa9 \xc3\xbc.txt", "quote ' \" $x.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / "src/" + name;
        WriteFile(path, "to the bin");
        WFileItem item(path, kMarker);
        EXPECT_EQ(item.MovedPath(), kMarker);
        EXPECT_EQ(item.MovedFolder(), kMarker);
        ASSERT_TRUE(item.MoveToTrash());
        EXPECT_TRUE(item.Moved);
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(ReadFile(files + "/" + name), "to the bin");
        EXPECT_EQ(ReadFile(info + "/" + name + ".trashinfo").rfind("[Trash Info]", 0), 0u);
        // Never brought back by this program.
        EXPECT_FALSE(item.RestoreFromTrash());
        EXPECT_TRUE(Exists(files + "/" + name));
    }
    // No folder of that name, no undo script.
    EXPECT_FALSE(Exists(kMarker));
    EXPECT_EQ(Tree(dir / "src"), std::set<std::string>{});
    EXPECT_EQ(Tree(files).size(), 3u);
}

// What went to the desktop trash comes back from it, never over anything and
// never another file that the trash holds under the same name.
TEST_F(SystemTrashFixture, EntriesComeBackFromTheDesktopTrash) {
    const std::string path = dir / "src/a.txt";
    WriteFile(path, "to the bin");
    WFileItem item(path, kMarker);
    std::string inTrash;
    ASSERT_TRUE(item.MoveToTrash(&inTrash)) << platform::LastFailure();
    EXPECT_EQ(inTrash, files + "/a.txt");
    const std::string value = SystemTrashValue(item, inTrash);
    EXPECT_EQ(SystemTrashPlace(value), inTrash);
    EXPECT_EQ(SystemTrashPlace(item.ToLedgerText()), "");
    const std::string trashInfo = info + "/a.txt.trashinfo";
    const std::string record = ReadFile(trashInfo);
    WFileItem back;
    std::string why;

    // A file now at its place stays, and so does the one in the trash.
    WriteFile(path, "newcomer");
    EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::Failed);
    EXPECT_EQ(why, "a file is at its place already");
    EXPECT_EQ(ReadFile(path), "newcomer");
    ASSERT_EQ(unlink(path.c_str()), 0);

    // The trash's own record names another place: another file of that name.
    WriteFile(trashInfo, "[Trash Info]\nPath=" + dir / "elsewhere/a.txt" + "\nDeletionDate=2024-01-01T00:00:00\n");
    EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::Failed);
    EXPECT_NE(why.find("another file under that name"), std::string::npos) << why;
    WriteFile(trashInfo, record);
    // ... or the size differs from the one moved.
    WriteFile(inTrash, "not the same length");
    EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::Failed);
    EXPECT_NE(why.find("size differs"), std::string::npos) << why;
    WriteFile(inTrash, "to the bin");
    EXPECT_FALSE(Exists(path));

    EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::Restored) << why;
    EXPECT_EQ(ReadFile(path), "to the bin");
    EXPECT_FALSE(Exists(inTrash));
    EXPECT_FALSE(Exists(trashInfo));
    EXPECT_EQ(back.FilePath(), path);
    // Once back, it is back.
    EXPECT_EQ(RestoreEntry(value, back, why), RestoreOutcome::AlreadyBack);
    EXPECT_EQ(ReadFile(path), "to the bin");
}

TEST_F(SystemTrashFixture, NonUtf8NameGoesIntactOrNowhere) {
    const std::string name = "bad\xff\xfe name.txt";
    const std::string path = dir / "src/" + name;
    WriteFile(path, "odd bytes");
    WriteFile(dir / "src/bad\xef\xbf\xbd\xef\xbf\xbd name.txt", "a different file");
    WFileItem item(path, kMarker);
    ASSERT_TRUE(item.Valid);
    if (item.MoveToTrash()) {
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(ReadFile(files + "/" + name), "odd bytes");
    } else {
        EXPECT_FALSE(item.Moved);
        EXPECT_EQ(ReadFile(path), "odd bytes");
        EXPECT_TRUE(Tree(files).empty());
    }
    EXPECT_EQ(ReadFile(dir / "src/bad\xef\xbf\xbd\xef\xbf\xbd name.txt"), "a different file");
}

TEST_F(SystemTrashFixture, MissingFileIsNotTrashed) {
    EXPECT_FALSE(WFileItem::SendToRecycleBin(dir / "src/missing.txt"));
    EXPECT_TRUE(Tree(files).empty());
}

namespace {

// A temporary folder on a file system other than the one TempDir uses, if the machine has one.
class OtherFsDir {
public:
    explicit OtherFsDir(const std::string& near) {
        struct stat here{};
        if (stat(near.c_str(), &here) != 0) return;
        for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
            struct stat st{};
            if (stat(candidate, &st) != 0 || st.st_dev == here.st_dev) continue;
            std::string tmpl = std::string(candidate) + "/twinsweep-xfs-XXXXXX";
            if (mkdtemp(tmpl.data()) != nullptr) {
                path_ = tmpl;
                return;
            }
        }
    }
    ~OtherFsDir() {
        std::error_code ec;
        if (!path_.empty()) stdfs::remove_all(path_, ec);
    }
    OtherFsDir(const OtherFsDir&) = delete;
    OtherFsDir& operator=(const OtherFsDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST(CrossFileSystem, MoveAndRestoreKeepContentModeAndTime) {
    TempDir dir;
    OtherFsDir other(dir.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system";
    const std::string path = dir / "src/a.bin";
    std::string content(300 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
    WriteFile(path, content);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    SetMTime(path, 1'000'000'000);
    WFileItem item(path, other.path() + "/trash");
    ASSERT_TRUE(item.MoveToTrash());
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadFile(item.MovedPath()), content);
    EXPECT_EQ(ModeOf(item.MovedPath()), 0640u);
    EXPECT_EQ(MTimeOf(item.MovedPath()), 1'000'000'000);
    EXPECT_TRUE(Exists(ScriptOf(item.MovedPath())));

    // Never replaces across file systems either.
    WriteFile(path, "newcomer");
    EXPECT_FALSE(item.RestoreFromTrash());
    EXPECT_EQ(ReadFile(path), "newcomer");
    EXPECT_EQ(ReadFile(item.MovedPath()), content);
    ASSERT_EQ(unlink(path.c_str()), 0);

    ASSERT_TRUE(item.RestoreFromTrash());
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(MTimeOf(path), 1'000'000'000);
    EXPECT_FALSE(Exists(item.MovedPath()));

    // The undo script works across file systems too.
    ASSERT_TRUE(item.MoveToTrash());
    EXPECT_EQ(RunScript(ScriptOf(item.MovedPath()), dir.path()), 0);
    EXPECT_EQ(ReadFile(path), content);
}

// The copy step used across file systems: on failure nothing is left at the
// target and the source is untouched.
TEST(CrossFileSystem, CopyStepCleansUpOnFailure) {
    TempDir dir;
    const std::string from = dir / "from.bin", to = dir / "to.bin";
    const std::string content(256 * 1024, 'x');
    WriteFile(from, content);
    SetMTime(from, 1'200'000'000);

    // A write fails midway (file-size limit): the partial copy is removed.
    {
        ScopedFileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(platform::CopyThenRemove(from, to));
    }
    EXPECT_FALSE(Exists(platform::PartialCopyPath(to)));
    EXPECT_FALSE(Exists(to));
    EXPECT_EQ(ReadFile(from), content);

    // An existing target is never replaced.
    WriteFile(to, "keep");
    EXPECT_FALSE(platform::CopyThenRemove(from, to));
    EXPECT_EQ(ReadFile(to), "keep");
    EXPECT_EQ(ReadFile(from), content);
    ASSERT_EQ(unlink(to.c_str()), 0);

    // A FIFO is not copied (and opening it does not block).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(platform::CopyThenRemove(dir / "fifo", to));
    EXPECT_FALSE(Exists(to));

    // What a copy that was killed midway left under the partial name blocks nothing.
    WriteFile(platform::PartialCopyPath(to), "half a cop");
    ASSERT_TRUE(platform::CopyThenRemove(from, to));
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadFile(to), content);
    EXPECT_EQ(MTimeOf(to), 1'200'000'000);
    EXPECT_FALSE(Exists(platform::PartialCopyPath(to)));
}
