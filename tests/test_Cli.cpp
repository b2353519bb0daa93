// Runs the built twinsweep-scan on real folder trees and checks what it
// prints and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/ScanSetupCases.h"
#include "tests/TestUtil.h"

extern char** environ;

using namespace testutil;

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the scanner with args; stdout and stderr go to files unless stdoutPath
// or stderrPath name another place to write to.  asNobody: as user nobody
// when run as root, so that permission bits take effect.
CliRun RunCli(const std::vector<std::string>& args, std::string stdoutPath = {}, std::string stderrPath = {},
              bool asNobody = false) {
    // The scanner's digest cache goes to a folder of the tests, never the user's.
    static const TempDir cacheHome;
    static const ScopedEnv cacheEnv("XDG_CACHE_HOME", cacheHome.path());
    TempDir capture;
    const bool readOut = stdoutPath.empty(), readErr = stderrPath.empty();
    if (readOut) stdoutPath = capture / "out";
    if (readErr) stderrPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv0 = {TWINSWEEP_SCAN_BIN};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = 0;
    if (asNobody && geteuid() == 0) {
        chmod(capture.path().c_str(), 0777);
        // Run from a copy that user nobody can reach: the build folder may lie
        // where only root can go (a checkout under /root, say).
        const std::string program = capture / "twinsweep-scan";
        std::filesystem::copy_file(TWINSWEEP_SCAN_BIN, program);
        chmod(program.c_str(), 0755);
        pid = fork();
        if (pid == 0) {
            const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
                setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(99);
            }
            // A cache folder of its own: the tests' one belongs to root.
            setenv("XDG_CACHE_HOME", (capture / "cache").c_str(), 1);
            execve(program.c_str(), argv.data(), environ);
            _exit(98);
        }
        spawned = pid > 0 ? 0 : errno;
    } else {
        spawned = posix_spawn(&pid, TWINSWEEP_SCAN_BIN, &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    CliRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TWINSWEEP_SCAN_BIN;
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "twinsweep-scan did not end within " << kWaitLimit.count() << " ms";
        return run;
    }
    if (ended != pid) {
        ADD_FAILURE() << "waitpid failed";
        return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (readOut) run.out = ReadFile(stdoutPath);
    if (readErr) run.err = ReadFile(stderrPath);
    if (WIFSIGNALED(status)) ADD_FAILURE() << "twinsweep-scan ended by signal " << WTERMSIG(status) << ":\n" << run.err;
    return run;
}

std::string Sha1Of(const std::string& content) {
    platform::Sha1 sha;
    sha.Update(content.data(), content.size());
    return sha.HexDigest();
}

// Seconds since the epoch of a local noon, so the date shown is that day in every time zone.
std::int64_t LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

void WriteFileAt(const std::string& path, const std::string& content, std::int64_t mtime) {
    WriteFile(path, content);
    SetMTime(path, mtime);
}

// A tree with three groups, files that must never be grouped, and a second
// path (hard link) to one file of a group.
class CliTree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string r = dir.path();
        // Group "alpha": byte order of the times shown (10/…, 11/…, 9/…) is neither
        // the order of the walk nor the order of the times.
        WriteFileAt(r + "/keep.txt", kAlpha, LocalNoon(2020, 9, 15));
        WriteFileAt(r + "/sub/copy.txt", kAlpha, LocalNoon(2020, 10, 15));
        WriteFileAt(r + "/sub/deeper/third.txt", kAlpha, LocalNoon(2019, 11, 15));
        // Group "beta": b1 has a second name at the top.
        WriteFileAt(r + "/b1", kBeta, LocalNoon(2021, 1, 2));
        WriteFileAt(r + "/sub/b2", kBeta, LocalNoon(2021, 1, 3));
        ASSERT_EQ(link((r + "/b1").c_str(), (r + "/b1-link").c_str()), 0);
        // Group "delta": two at the top, one below.
        WriteFileAt(r + "/d1", kDelta, LocalNoon(2022, 3, 1));
        WriteFileAt(r + "/d2", kDelta, LocalNoon(2022, 2, 1));
        WriteFileAt(r + "/sub/d3", kDelta, LocalNoon(2022, 4, 1));
        // Never grouped: a unique file, empty files, a copy inside a hidden folder.
        WriteFile(r + "/unique", "gamma");
        WriteFile(r + "/empty1", "");
        WriteFile(r + "/sub/empty2", "");
        WriteFile(r + "/.hidden/alpha-copy", kAlpha);
    }

    TempDir dir;
    const std::string kAlpha = "alpha content\n";
    const std::string kBeta = "beta content\n";
    const std::string kDelta = "delta content\n";
};

// Groups of an fdupes-layout output: every group is followed by an empty line.
std::vector<std::vector<std::string>> ParseFdupes(const std::string& text, bool& wellFormed) {
    std::vector<std::vector<std::string>> groups(1);
    std::size_t start = 0;
    wellFormed = text.empty() || text.ends_with("\n\n");
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            wellFormed = false;
            break;
        }
        const std::string line = text.substr(start, end - start);
        if (line.empty()) {
            if (groups.back().empty()) wellFormed = false;
            groups.emplace_back();
        } else {
            groups.back().push_back(line);
        }
        start = end + 1;
    }
    groups.pop_back();
    return groups;
}

TEST_F(CliTree, PrintsTheWindowsGroupsInFdupesLayout) {
    const std::string r = dir.path();
    const CliRun run = RunCli({r});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress line when stderr is not a terminal";
    bool wellFormed = false;
    auto groups = ParseFdupes(run.out, wellFormed);
    EXPECT_TRUE(wellFormed) << run.out;
    ASSERT_EQ(groups.size(), 3u) << run.out;

    // Groups in ascending digest order; files in byte order of their time texts.
    struct Expected {
        std::string digest;
        std::vector<std::string> files;
    };
    std::vector<Expected> expected = {
        {Sha1Of(kAlpha), {r + "/sub/copy.txt", r + "/sub/deeper/third.txt", r + "/keep.txt"}},
        {Sha1Of(kBeta), {"b1 or b1-link", r + "/sub/b2"}},
        {Sha1Of(kDelta), {r + "/d2", r + "/d1", r + "/sub/d3"}},
    };
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.digest < b.digest; });
    for (std::size_t g = 0; g < expected.size(); ++g) {
        auto want = expected[g].files;
        if (want[0] == "b1 or b1-link") {
            // One file under two names is one record, under whichever name the walk met first.
            ASSERT_EQ(groups[g].size(), 2u) << run.out;
            EXPECT_TRUE(groups[g][0] == r + "/b1" || groups[g][0] == r + "/b1-link") << groups[g][0];
            want[0] = groups[g][0];
        }
        EXPECT_EQ(groups[g], want) << "group " << g;
    }
    EXPECT_EQ(run.out.find(".hidden"), std::string::npos);
    EXPECT_EQ(run.out.find("empty"), std::string::npos);
    EXPECT_EQ(run.out.find("unique"), std::string::npos);

    // A final separator on the folder gives the same paths.
    EXPECT_EQ(RunCli({r + "/"}).out, run.out);
}

TEST_F(CliTree, NoSubdirsScansOnlyTheTopFolder) {
    const std::string r = dir.path();
    const CliRun run = RunCli({"--no-subdirs", r});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // alpha has one file at the top, beta one file under two names: only delta is left.
    EXPECT_EQ(run.out, r + "/d2\n" + r + "/d1\n\n");
    const CliRun json = RunCli({r, "--json", "--no-subdirs"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("{\"digest\":\"" + Sha1Of(kDelta) + "\",\"files\":["), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find(Sha1Of(kAlpha)), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find(Sha1Of(kBeta)), std::string::npos) << json.out;
}

// A cache file that cannot be read costs one line on stderr, never the
// scan; --no-cache does not touch it.
TEST_F(CliTree, DamagedDigestCacheIsLeftOut) {
    const std::string r = dir.path();
    const CliRun plain = RunCli({"--no-cache", r});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string cache = *platform::GetEnv("XDG_CACHE_HOME") + "/Twinsweep/digests.sqlite";
    WriteFile(cache, std::string(4096, 'x'));
    const CliRun damaged = RunCli({r});
    EXPECT_EQ(damaged.exitCode, 0);
    EXPECT_EQ(damaged.out, plain.out);
    EXPECT_EQ(damaged.err, "twinsweep-scan: The digest cache was left out (file is not a database): " + cache + "\n");
    const CliRun without = RunCli({"--no-cache", r});
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(without.out, plain.out);
    EXPECT_EQ(ReadFile(cache), std::string(4096, 'x'));
    std::remove(cache.c_str());
    EXPECT_EQ(RunCli({r}).out, plain.out);
}

TEST_F(CliTree, JsonHoldsEveryRecordField) {
    const std::string r = dir.path();
    const CliRun run = RunCli({"--json", r});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("[\n{\"digest\":\"")) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n]}\n]\n")) << run.out;
    std::size_t groups = 0, records = 0;
    for (auto p = run.out.find("{\"digest\":"); p != std::string::npos; p = run.out.find("{\"digest\":", p + 1)) ++groups;
    for (auto p = run.out.find("{\"path\":"); p != std::string::npos; p = run.out.find("{\"path\":", p + 1)) ++records;
    EXPECT_EQ(groups, 3u);
    EXPECT_EQ(records, 8u);
    const std::string digest = Sha1Of(kAlpha);
    EXPECT_NE(run.out.find("  {\"path\":\"" + r + "/keep.txt\",\"size\":" + std::to_string(kAlpha.size()) + ",\"sizeText\":\"" +
                           std::to_string(kAlpha.size()) + " bytes\",\"modifiedText\":\"9/15/2020 12:00:00 pm\",\"hash\":\"" +
                           digest + "\",\"fileName\":\"keep.txt\",\"reference\":false}"),
              std::string::npos)
        << run.out;
    // Groups are separated by commas, and so are the records of a group.
    EXPECT_NE(run.out.find("]},\n{\"digest\":"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("},\n  {\"path\":"), std::string::npos) << run.out;
}

TEST(Cli, JsonEscapesEveryKindOfName) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string json;  // the name inside a JSON string literal
    };
    const std::vector<Case> cases = {
        {"q\"uote", "q\\\"uote"},
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\\there"},
        {"new\nline", "new\\nline"},
        {"cr\rhere", "cr\\rhere"},
        {"ctl\x01\x1f", "ctl\\u0001\\u001f"},
        {"esc\x1b[31m", "esc\\u001b[31m"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                   // valid UTF-8 is kept
        {"smile\xf0\x9f\x98\x80", "smile\xf0\x9f\x98\x80"},
        {"latin1-\xe9t\xe9", "latin1-\\udce9t\\udce9"},   // not UTF-8: each byte as \udcXX
        {"bad\xff", "bad\\udcff"},
        {"overlong\xc0\xaf", "overlong\\udcc0\\udcaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\udced\\udca0\\udc80"},
        {"beyond\xf4\x90\x80\x80", "beyond\\udcf4\\udc90\\udc80\\udc80"},
        {"cut\xe2\x82", "cut\\udce2\\udc82"},
        {"stray\x80x", "stray\\udc80x"},
    };
    for (const auto& c : cases) WriteFile(dir / c.name, "same\n");
    const CliRun run = RunCli({"--json", dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& c : cases) {
        EXPECT_NE(run.out.find("\"path\":\"" + dir.path() + "/" + c.json + "\""), std::string::npos) << c.json;
        EXPECT_NE(run.out.find("\"fileName\":\"" + c.json + "\""), std::string::npos) << c.json;
    }
    // Nothing but the layout's own line breaks, and none of the bytes that are
    // invalid here (valid names above hold none of them), reaches the output.
    const std::string invalid = "\xff\xc0\xe9\xed\xf4\xe2";
    for (std::size_t i = 0; i < run.out.size(); ++i) {
        const char c = run.out[i];
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "control byte at " << i;
        EXPECT_EQ(invalid.find(c), std::string::npos) << "invalid UTF-8 byte at " << i;
    }
    EXPECT_EQ(run.out.find("stray\x80"), std::string::npos);
}

TEST(Cli, NothingToGroupPrintsNothingOrAnEmptyArray) {
    TempDir dir;
    WriteFile(dir / "a", "one");
    WriteFile(dir / "b", "two");
    WriteFile(dir / "empty1", "");
    WriteFile(dir / "empty2", "");
    const CliRun plain = RunCli({dir.path()});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, "");
    const CliRun json = RunCli({"--json", dir.path()});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "[]\n");
}

TEST(Cli, FoldersPrintsIdenticalAndContainedFolders) {
    TempDir dir;
    const std::string a(1000, 'a'), b(300, 'b');
    WriteFile(dir / "photos/1.jpg", a);
    WriteFile(dir / "photos/trip/2.jpg", b);
    WriteFile(dir / "backup/x.jpg", a);
    WriteFile(dir / "backup/sub/y.jpg", b);
    WriteFile(dir / "old/1.jpg", a);
    WriteFile(dir / "old/other.txt", "only here\n");
    WriteFile(dir / "old/empty", "");
    WriteFile(dir / "single/z.jpg", a);
    const std::string p = dir.path();
    const CliRun text = RunCli({"--folders", p});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // single's one file is also in old and in both identical folders: of old it makes up the largest share.
    EXPECT_EQ(text.out, "Identical folders: 2 files, 1300 bytes (1 KB) each\n"
                        "  " + p + "/backup/\n"
                        "  " + p + "/photos/\n"
                        "\n"
                        "Contained folder: 1 file, 1000 bytes (1000 bytes)\n"
                        "  " + p + "/single/\n"
                        "  every file has a copy in " + p + "/old/, of which it makes up 99.0% (1000 of 1010 bytes, 1 of 2 files)\n"
                        "\n");
    const CliRun json = RunCli({"--json", "--folders", p});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto folder = [&p](const std::string& rel, int files, int bytes, const std::string& sizeText) {
        return "{\"path\":\"" + p + "/" + rel + "\",\"files\":" + std::to_string(files) + ",\"bytes\":" + std::to_string(bytes) +
               ",\"sizeText\":\"" + sizeText + "\",\"referenceFiles\":0}";
    };
    EXPECT_EQ(json.out, "{\"identical\":[\n"
                        "{\"files\":2,\"bytes\":1300,\"folders\":[\n"
                        "  " + folder("backup/", 2, 1300, "1 KB") + ",\n"
                        "  " + folder("photos/", 2, 1300, "1 KB") + "\n"
                        "]}\n"
                        "],\n"
                        "\"contained\":[\n"
                        "{\"folder\":" + folder("single/", 1, 1000, "1000 bytes") + ",\n"
                        " \"in\":" + folder("old/", 2, 1010, "1010 bytes") + ",\n"
                        " \"sharedFiles\":1,\"sharedBytes\":1000,\"sharePercent\":99.0}\n"
                        "]}\n");
    // Nothing related: no text, empty lists.
    TempDir none;
    WriteFile(none / "a/1", a);
    WriteFile(none / "a/u", "unique");
    WriteFile(none / "b/1", b);
    const CliRun noText = RunCli({"--folders", none.path()});
    EXPECT_EQ(noText.exitCode, 0);
    EXPECT_EQ(noText.out, "");
    const CliRun noJson = RunCli({"--folders", "--json", none.path()});
    EXPECT_EQ(noJson.exitCode, 0);
    EXPECT_EQ(noJson.out, "{\"identical\":[],\n\"contained\":[]}\n");
}

TEST(Cli, ExitCodesAndMessages) {
    TempDir dir;
    WriteFile(dir / "a", "same");
    WriteFile(dir / "b", "same");
    const std::string missing = dir / "missing";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inStdout;
        std::string inStderr;
    };
    const std::vector<Case> cases = {
        {{missing}, 1, "", "no such folder: " + missing},
        {{"--json", dir / "a"}, 1, "", "no such folder"},  // a file is not a folder
        {{}, 2, "", "Usage: twinsweep-scan"},
        {{"--bogus", dir.path()}, 2, "", "unknown option '--bogus'"},
        {{"-r", dir.path()}, 2, "", "unknown option '-r'"},
        {{dir.path(), dir.path()}, 0, dir / "a", ""},  // one folder named twice is scanned once
        {{"--no-subdirs", "--json"}, 2, "", "no FOLDER given"},
        {{"--help"}, 0, "Usage: twinsweep-scan", ""},
        {{"-h", "--bogus"}, 0, "Usage: twinsweep-scan", ""},
        {{"--", dir.path()}, 0, dir / "a", ""},
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
        if (c.inStdout.empty()) {
            EXPECT_EQ(run.out, "") << shown;
        } else {
            EXPECT_NE(run.out.find(c.inStdout), std::string::npos) << shown << "\n" << run.out;
        }
        if (c.inStderr.empty()) {
            EXPECT_EQ(run.err, "") << shown;
        } else {
            EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << shown << "\n" << run.err;
        }
    }
}

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    WriteFile(dir / "a", "same");
    WriteFile(dir / "b", "same");
    for (const char* format : {"--json", "--no-subdirs"}) {
        const CliRun run = RunCli({format, dir.path()}, "/dev/full");
        EXPECT_EQ(run.exitCode, 3) << format;
        EXPECT_NE(run.err.find("cannot write the results"), std::string::npos) << run.err;
    }
}

// Thousands of groups (formatted a few hundred at a time, on several
// threads): each is printed once, in digest order, in both layouts, and an
// output that fills up midway is still a failure.
TEST(Cli, ManyGroupsArePrintedOnceEachInDigestOrder) {
    TempDir dir;
    constexpr int kPairs = 3000;
    std::vector<std::pair<std::string, int>> byDigest;  // (digest, pair)
    for (int k = 0; k < kPairs; ++k) {
        const std::string content = "pair " + std::to_string(k) + "\n";
        WriteFile(dir / ("a" + std::to_string(k)), content);
        WriteFile(dir / ("b" + std::to_string(k)), content);
        byDigest.emplace_back(Sha1Of(content), k);
    }
    std::sort(byDigest.begin(), byDigest.end());

    const CliRun json = RunCli({"--json", dir.path()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<std::string> digests;
    for (auto p = json.out.find("{\"digest\":\""); p != std::string::npos; p = json.out.find("{\"digest\":\"", p + 1)) {
        digests.push_back(json.out.substr(p + 11, 40));
    }
    ASSERT_EQ(digests.size(), byDigest.size());
    for (std::size_t g = 0; g < digests.size(); ++g) EXPECT_EQ(digests[g], byDigest[g].first) << g;
    EXPECT_TRUE(json.out.starts_with("[\n{") && json.out.ends_with("\n]}\n]\n"));

    const CliRun plain = RunCli({dir.path()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::string expected;
    for (const auto& [digest, k] : byDigest) {
        for (const char* side : {"a", "b"}) expected += dir / (side + std::to_string(k)) + "\n";
        expected += "\n";
    }
    // Within a group the records come in the listing's order: compared as sets.
    const auto groupsOf = [](const std::string& text) {
        std::vector<std::vector<std::string>> groups(1);
        std::size_t from = 0;
        for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            if (end == from) groups.emplace_back();
            else groups.back().push_back(text.substr(from, end - from));
        }
        for (auto& g : groups) std::sort(g.begin(), g.end());
        return groups;
    };
    EXPECT_EQ(groupsOf(plain.out), groupsOf(expected));

    for (const char* format : {"--json", "--no-subdirs"}) {
        const CliRun full = RunCli({format, dir.path()}, "/dev/full");
        EXPECT_EQ(full.exitCode, 3) << format;
    }
}

TEST(Cli, ProgressLineOnATerminalIsClearedAtTheEnd) {
    TempDir dir;
    WriteFileAt(dir / "a", "same", LocalNoon(2020, 1, 1));
    WriteFileAt(dir / "b", "same", LocalNoon(2020, 1, 2));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const CliRun run = RunCli({dir.path()}, {}, terminal);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, dir / "a\n" + dir / "b\n\n");
    // Read what the scanner drew; the terminal's other end is closed by now.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string drawn;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) drawn.append(buf, static_cast<std::size_t>(n));
    close(master);
    EXPECT_TRUE(drawn.starts_with("\r")) << drawn;
    EXPECT_NE(drawn.find(" files, "), std::string::npos) << drawn;
    EXPECT_TRUE(drawn.ends_with("\r\033[K")) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
}

// Two different files with one SHA-1 (tests/data, with the same bytes
// appended, so that they are read as large files are) and a copy of each: two
// groups of two under one digest, never one of four, in both layouts.
TEST(Cli, CollidingFilesArePrintedAsTwoGroups) {
    TempDir dir;
    const std::string after(100 * 1024, 'z');
    const std::string good = ReadFile(TWINSWEEP_TEST_DATA "/good.pdf") + after;
    const std::string bad = ReadFile(TWINSWEEP_TEST_DATA "/bad.pdf") + after;
    ASSERT_EQ(Sha1Of(good), Sha1Of(bad));
    WriteFileAt(dir / "a.pdf", good, LocalNoon(2020, 1, 1));
    WriteFileAt(dir / "a copy.pdf", good, LocalNoon(2020, 1, 2));
    WriteFileAt(dir / "b.pdf", bad, LocalNoon(2020, 1, 3));
    WriteFileAt(dir / "b copy.pdf", bad, LocalNoon(2020, 1, 4));
    const CliRun run = RunCli({dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    bool wellFormed = false;
    auto groups = ParseFdupes(run.out, wellFormed);
    EXPECT_TRUE(wellFormed) << run.out;
    for (auto& g : groups) std::sort(g.begin(), g.end());
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{{dir / "a copy.pdf", dir / "a.pdf"}, {dir / "b copy.pdf", dir / "b.pdf"}}));
    const CliRun json = RunCli({"--json", dir.path()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::string digest = "{\"digest\":\"" + Sha1Of(good) + "\"";
    const auto first = json.out.find(digest);
    ASSERT_NE(first, std::string::npos) << json.out;
    EXPECT_NE(json.out.find(digest, first + 1), std::string::npos) << json.out;
}

// What cannot be read is named on stderr with its reason; the groups that
// could be read are printed and the exit status is 0.  Run as user nobody so
// that permission bits stop the reading even where the tests run as root.
TEST(Cli, NamesWhatItCannotRead) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    WriteFileAt(dir / "x/a", "same", LocalNoon(2020, 1, 1));
    WriteFileAt(dir / "x/b", "same", LocalNoon(2020, 1, 2));
    WriteFile(dir / "x/secret", "same");
    WriteFile(dir / "x/locked/c", "same");
    ASSERT_EQ(chmod((dir / "x").c_str(), 0755), 0);
    for (const char* f : {"x/a", "x/b"}) ASSERT_EQ(chmod((dir / f).c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "x/secret").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / "x/locked").c_str(), 0), 0);
    const CliRun run = RunCli({dir / "x"}, {}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir / "x/a\n" + dir / "x/b\n\n");
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(run.err.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"twinsweep-scan: cannot read " + dir / "x/locked" + ": Permission denied",
                                               "twinsweep-scan: cannot read " + dir / "x/secret" + ": Permission denied"}));
    // The input folder itself.
    ASSERT_EQ(chmod((dir / "x").c_str(), 0), 0);
    const CliRun input = RunCli({"--json", dir / "x"}, {}, {}, true);
    EXPECT_EQ(input.exitCode, 0);
    EXPECT_EQ(input.out, "[]\n");
    EXPECT_EQ(input.err, "twinsweep-scan: cannot read " + dir / "x" + ": Permission denied\n");
}

// The table of option sets over one tree, through the command line: the same
// groups as the session gives, reference files marked in the JSON output.
TEST(Cli, OptionSetsGiveTheirGroups) {
    TempDir dir;
    scansetup::MakeTree(dir.path());
    for (const auto& c : scansetup::Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--json", "--no-cache"};
        for (const ListedFolder& f : scansetup::OptionsOf(c, dir.path()).folders) {
            if (f.role == FolderRole::Reference) args.push_back("--reference");
            args.push_back(f.path);
        }
        for (const auto& e : c.exclusions) args.insert(args.end(), {"--exclude", e});
        if (c.minSize >= 0) args.push_back("--min-size=" + std::to_string(c.minSize));
        if (c.maxSize >= 0) args.insert(args.end(), {"--max-size", std::to_string(c.maxSize)});
        if (c.hidden) args.push_back("--hidden");
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.leftOut.empty() ? "" : "twinsweep-scan: " + c.leftOut + "\n");
        std::set<std::string> groups;
        const std::string pathKey = "{\"path\":\"", referenceKey = ",\"reference\":";
        for (auto g = run.out.find("{\"digest\":"); g != std::string::npos;) {
            const auto next = run.out.find("{\"digest\":", g + 1);
            std::vector<std::string> paths;
            for (auto p = run.out.find(pathKey, g); p != std::string::npos && p < next; p = run.out.find(pathKey, p + 1)) {
                const auto start = p + pathKey.size();
                const auto flag = run.out.find(referenceKey, start);
                ASSERT_NE(flag, std::string::npos) << run.out;
                paths.push_back(run.out.substr(start + dir.path().size() + 1, run.out.find('"', start) - start - dir.path().size() - 1) +
                                (run.out.compare(flag + referenceKey.size(), 4, "true") == 0 ? "*" : ""));
            }
            groups.insert(scansetup::GroupText(paths));
            g = next;
        }
        EXPECT_EQ(groups, c.groups) << run.out;
    }
}

// Bad patterns, sizes and limits are usage errors that say what is wrong; a
// folder that does not exist is named, the others are scanned, and the exit
// status says that not everything was there.
TEST(Cli, ScanOptionErrors) {
    TempDir dir;
    WriteFileAt(dir / "a/1", "same", LocalNoon(2020, 1, 1));
    WriteFileAt(dir / "a/2", "same", LocalNoon(2020, 1, 2));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string inStderr;
    } cases[] = {
        {{"--exclude", "[abc", dir / "a"}, 2, "bad exclusion pattern \"[abc\""},
        {{"--exclude=a**", dir / "a"}, 2, "\"**\" must be a whole part"},
        {{"--min-size", "ten", dir / "a"}, 2, "bad size 'ten' for --min-size"},
        {{"--max-size=-1", dir / "a"}, 2, "bad size '-1' for --max-size"},
        {{"--max-size", "99999999999T", dir / "a"}, 2, "bad size '99999999999T'"},
        {{"--min-size", "2K", "--max-size", "1K", dir / "a"}, 2, "the minimum size (2048 bytes) is above the maximum size (1024 bytes)"},
        {{dir / "a", "--min-size"}, 2, "option '--min-size' needs a value"},
        {{"--hidden=yes", dir / "a"}, 2, "option '--hidden' takes no value"},
        {{"--reference", dir / "a"}, 2, "no FOLDER given"},
        {{dir / "a", "--reference", dir / "missing"}, 1, "no such folder: " + dir / "missing"},
        {{dir / "missing", dir / "a"}, 1, "no such folder: " + dir / "missing"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << shown << "\n" << run.err;
        // Only a missing folder still gives the groups of the others.
        EXPECT_EQ(run.out, c.exitCode == 1 ? dir / "a/1\n" + dir / "a/2\n\n" : "") << shown;
    }
}

}  // namespace

// --save-results writes the groups it prints as a results file, none marked yet.
TEST_F(CliTree, SaveResultsWritesAResultsFile) {
    TempDir out;
    const std::string saved = out / "results.json";
    const CliRun run = RunCli({"--save-results", saved, dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(saved);
    EXPECT_TRUE(text.starts_with("{\"format\":\"twinsweep-results\",\"version\":1,\"reviewed\":false,\"groups\":[")) << text;
    std::size_t files = 0;
    for (auto p = text.find("{\"path\":"); p != std::string::npos; p = text.find("{\"path\":", p + 1)) ++files;
    EXPECT_EQ(files, 8u);
    EXPECT_EQ(text.find("\"mark\":\"checked\""), std::string::npos);
    EXPECT_NE(text.find("{\"path\":\"" + dir.path() + "/keep.txt\",\"size\":" + std::to_string(kAlpha.size())), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    for (const Case& c : {Case{{"--save-results"}, 2, "option '--save-results' needs a value"},
                          Case{{"--save-results", out / "no/such/folder/r.json", dir.path()}, 3, "could not be written"}}) {
        const CliRun bad = RunCli(c.args);
        EXPECT_EQ(bad.exitCode, c.exitCode) << bad.err;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    }
}
