#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/posix/PosixReadRing.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Digests are compared as strings, so these must stay in the form HexDigest gives: 40 lower-case
// hex digits without separators.
const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
// 56 bytes long, so the end marker and the 8-byte length no longer fit into the first 64-byte
// block (56 + 1 + 8 = 65) and the padding has to spill into a second one.
const std::string kTwoBlockInput = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlockSha1 = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";
const std::string kMillionASha1 = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";

// Hashes data in pieces of chunk bytes, the last one shorter: 56 bytes with chunk 55 give updates
// of 55 and 1. Empty data makes no Update call at all. chunk must not be 0, or pos would never
// move on.
std::string Digest(const std::string& data, std::size_t chunk) {
    platform::Sha1 sha;
    for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
        sha.Update(data.data() + pos, std::min(chunk, data.size() - pos));
    }
    return sha.HexDigest();
}

// ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the test
// that called it. The target need not exist, which is how the tests make broken links.
void Symlink(const std::string& target, const std::string& link) { ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0); }

}  // namespace

TEST(PlatformSha1, FipsVectorsInAnyChunking) {
    struct Case {
        std::string input;
        // A reference is enough here, as the digests are constants at namespace scope and outlive
        // the table.
        const std::string& digest;
    } cases[] = {
        {"", kEmptySha1},
        {"abc", kAbcSha1},
        {kTwoBlockInput, kTwoBlockSha1},
        {std::string(1000000, 'a'), kMillionASha1},
    };
    for (const auto& c : cases) {
        // The sizes sit around the 64-byte block: 63 leaves a block one byte short, 64 fills it
        // exactly, 65 carries one byte over. 1000003 is longer than the longest input, so there
        // everything arrives in a single update.
        for (std::size_t chunk : {1ul, 3ul, 7ul, 55ul, 63ul, 64ul, 65ul, 1024ul, 1000003ul}) {
            if (chunk < 7 && c.input.size() > 100000) continue;  // the million bytes one at a time is slow under ASan
            EXPECT_EQ(Digest(c.input, chunk), c.digest) << "input of " << c.input.size() << " bytes, chunk " << chunk;
        }
    }
}

TEST(PlatformSha1, DigestResetsTheObject) {
    platform::Sha1 sha;
    sha.Update("abc", 3);
    EXPECT_EQ(sha.HexDigest(), kAbcSha1);
    // Nothing was added since the digest above, so a state that had not been reset would show up
    // here as something other than the digest of no input.
    EXPECT_EQ(sha.HexDigest(), kEmptySha1);
    sha.Update("a", 1);
    sha.Update("bc", 2);
    EXPECT_EQ(sha.HexDigest(), kAbcSha1);
}

TEST(PlatformSha1, CopyContinuesFromTheSameState) {
    platform::Sha1 prefix;
    prefix.Update("ab", 2);
    platform::Sha1 copy;
    // Gives the copy a state of its own first: CopyFrom has to replace it, buffered bytes
    // included, and not add to it.
    copy.Update("unrelated", 9);
    copy.CopyFrom(prefix);
    prefix.Update("x", 1);  // the copy does not follow the original
    copy.Update("c", 1);
    EXPECT_EQ(copy.HexDigest(), kAbcSha1);
    // The original must be untouched by the copy's "c": it has seen "ab" and "x", nothing else.
    EXPECT_EQ(prefix.HexDigest(), Digest("abx", 3));
}

// Worked several at a time, each lane taking the next message when its own
// ends, each digest is still its own message's: lengths around the block's end
// and its length field, all of one length or all different, every count up
// to two full sets of four lanes and a remainder, each message other bytes.
TEST(PlatformSha1, ManyAtOnceAsEachAlone) {
    const std::vector<std::size_t> lengths = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 4096, 65537};
    std::mt19937 random(7);
    const auto check = [&](const std::vector<std::size_t>& of) {
        std::vector<std::string> messages;
        std::vector<const unsigned char*> data;
        for (std::size_t length : of) {
            std::string& m = messages.emplace_back(length, '\0');
            for (char& c : m) c = static_cast<char>(random());
        }
        for (const auto& m : messages) data.push_back(reinterpret_cast<const unsigned char*>(m.data()));
        std::vector<std::array<unsigned char, 20>> out(of.size());
        std::unique_ptr<bool[]> known(new bool[of.size()]());
        platform::Sha1OfEach(data.data(), of.data(), of.size(), out.data(), known.get());
        for (std::size_t k = 0; k < of.size(); ++k) {
            ASSERT_TRUE(known[k]);
            std::string hex;
            for (unsigned char b : out[k]) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            EXPECT_EQ(hex, Digest(messages[k], of[k] + 1)) << of[k] << " bytes, message " << k << " of " << of.size();
        }
    };
    for (std::size_t count = 1; count <= 11; ++count) {
        for (std::size_t length : lengths) check(std::vector<std::size_t>(count, length));
        std::vector<std::size_t> mixed;
        for (std::size_t k = 0; k < count; ++k) mixed.push_back(lengths[random() % lengths.size()]);
        check(mixed);
        check(std::vector<std::size_t>(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(std::min(count, lengths.size()))));
    }
    const auto* abc = reinterpret_cast<const unsigned char*>("abc");
    const unsigned char* same[] = {abc, abc, abc, abc, abc};
    const std::size_t three[] = {3, 3, 3, 3, 3};
    std::array<unsigned char, 20> out[5];
    bool known[5] = {};
    platform::Sha1OfEach(same, three, 5, out, known);
    EXPECT_EQ(out[4][0], 0xa9);
    EXPECT_EQ(out[4][19], 0x9d);
    EXPECT_EQ(out[0], out[4]);
}

// An exact match wins over a folded one, so two variables that differ just in case can both be
// reached. The two probes have different values to tell which one was found.
TEST(PlatformEnv, ExactCaseFirstThenAsciiCaseInsensitive) {
    ScopedEnv exact("TwinSweepProbe", std::string("exact"));
    ScopedEnv upper("TWINSWEEPPROBE", std::string("upper"));
    ScopedEnv only("TWINSWEEP_ONLY_UPPER", std::string("value"));
    ScopedEnv empty("TWINSWEEP_EMPTY", std::string(""));
    ScopedEnv unset("TWINSWEEP_UNSET", std::nullopt);

    EXPECT_EQ(platform::GetEnv("TwinSweepProbe"), "exact");
    EXPECT_EQ(platform::GetEnv("TWINSWEEPPROBE"), "upper");
    // This spelling matches neither variable exactly but both when folded. Which of them comes
    // first depends on the order of the environment, so either value is accepted.
    const auto folded = platform::GetEnv("twinsweepprobe");
    ASSERT_TRUE(folded.has_value());
    EXPECT_TRUE(*folded == "exact" || *folded == "upper") << *folded;
    EXPECT_EQ(platform::GetEnv("twinsweep_only_upper"), "value");
    EXPECT_EQ(platform::GetEnv("Twinsweep_Only_Upper"), "value");
    // A variable set to nothing is an empty string, not nullopt; callers can tell it from one that
    // is unset, as the next line shows.
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_EMPTY"), "");
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_UNSET"), std::nullopt);
    // The whole name has to match: neither a prefix of an existing name nor a name with one
    // character more finds it.
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_ONLY"), std::nullopt);
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_ONLY_UPPER_"), std::nullopt);
    EXPECT_EQ(platform::GetEnv(""), std::nullopt);
}

// The second bytes of the two letters, 0x84 and 0xA4, differ in just the bit 0x20, as ASCII upper
// and lower case do. A fold that flipped this bit without checking for A to Z would wrongly take
// them for the same name.
TEST(PlatformEnv, CaseFoldingIsAsciiOnly) {
    ScopedEnv var("TWINSWEEP_\xC3\x84", std::string("a-umlaut"));  // "Ä"
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_\xC3\x84"), "a-umlaut");
    EXPECT_EQ(platform::GetEnv("twinsweep_\xC3\x84"), "a-umlaut");
    EXPECT_EQ(platform::GetEnv("TWINSWEEP_\xC3\xA4"), std::nullopt);  // "ä"
}

TEST(PlatformFiles, ExistenceFollowsLinks) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    Symlink(dir / "file", dir / "link-to-file");
    Symlink(dir / "folder", dir / "link-to-folder");
    Symlink(dir / "missing", dir / "broken");
    // A FIFO exists but is neither a file nor a folder, so both questions must be answered with
    // false.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);

    struct Case {
        std::string name;
        bool file, folder;
    } cases[] = {
        {"file", true, false},   {"folder", false, true}, {"link-to-file", true, false},
        {"link-to-folder", false, true}, {"broken", false, false}, {"missing", false, false},
        {"fifo", false, false},
    };
    auto& fs = platform::Fs();
    // Both questions are asked for each name, so a link to a folder that also counted as a file
    // would be noticed.
    for (const auto& c : cases) {
        EXPECT_EQ(fs.FileExists(dir / c.name), c.file) << c.name;
        EXPECT_EQ(fs.FolderExists(dir / c.name), c.folder) << c.name;
    }
    EXPECT_FALSE(fs.FileExists(""));
    EXPECT_FALSE(fs.FolderExists(""));
}

TEST(PlatformFiles, ListFolderKinds) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    Symlink(dir / "file", dir / "link-to-file");
    Symlink(dir / "folder", dir / "link-to-folder");
    // A relative target is resolved from the folder the link lies in, so this one points to a name
    // that does not exist there.
    Symlink("missing", dir / "broken");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // 0xEF opens a three-byte UTF-8 sequence, and "m" cannot continue it. The name has to come
    // back byte for byte, neither dropped nor converted.
    WriteFile(dir / "na\xefme", "");  // not UTF-8

    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::Fs().ListFolder(dir.path(), entries));
    // The map makes the comparison independent of the order of the listing, but it would also
    // swallow a name listed twice; the comparison of entries.size() below catches that. Entries
    // for "." and ".." would fail here as well.
    std::map<std::string, platform::EntryKind> kinds;
    for (const auto& e : entries) kinds[e.name] = e.kind;
    using K = platform::EntryKind;
    const std::map<std::string, K> expected = {
        {"file", K::File},           {"folder", K::Folder}, {"link-to-file", K::File},
        {"link-to-folder", K::Folder}, {"broken", K::Other}, {"fifo", K::Other},
        {"na\xefme", K::File},
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(entries.size(), expected.size());
    // Files come with their size and identity where the listing gives them.
    platform::FileInfo stat;
    ASSERT_TRUE(platform::Fs().Stat(dir / "file", stat));
    // The link must carry the size and identity of the file it points to, not its own, so both
    // names are compared with the same Stat result.
    for (const auto& e : entries) {
        if (e.name != "file" && e.name != "link-to-file") continue;
        ASSERT_TRUE(e.hasInfo) << e.name;
        EXPECT_EQ(e.info.size, 1) << e.name;
        EXPECT_TRUE(e.info.identity == stat.identity) << e.name;
    }

    // A trailing separator makes no difference.
    ASSERT_TRUE(platform::Fs().ListFolder(dir.path() + "/", entries));
    // The vector still held the first listing when it was passed in again. An equal size therefore
    // also shows that ListFolder replaces the content: appending would give 14 entries in place of
    // 7.
    EXPECT_EQ(entries.size(), expected.size());

    EXPECT_FALSE(platform::Fs().ListFolder(dir / "missing", entries));
    EXPECT_FALSE(platform::Fs().ListFolder(dir / "file", entries));
}

TEST(PlatformFiles, OpenReadGivesRegularFilesOnly) {
    TempDir dir;
    WriteFile(dir / "file", "hello");
    Symlink(dir / "file", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);

    auto& fs = platform::Fs();
    // A FIFO without a writer would block an open for reading: it is refused before opening.
    {
        // The watchdog gets the path of the FIFO and is asked within the block, right after the
        // open that might have hung.
        FifoWatchdog watch({dir / "fifo"});
        EXPECT_EQ(fs.OpenRead(dir / "fifo"), nullptr);
        EXPECT_FALSE(watch.Fired()) << "opening a FIFO blocked";
    }
    EXPECT_EQ(fs.OpenRead(dir / "folder"), nullptr);
    EXPECT_EQ(fs.OpenRead(dir / "missing"), nullptr);
    EXPECT_EQ(fs.OpenRead(""), nullptr);
    // A device that can be opened and read without end is refused too; being readable is not
    // enough.
    EXPECT_EQ(fs.OpenRead("/dev/zero"), nullptr);

    auto file = fs.OpenRead(dir / "link");
    ASSERT_NE(file, nullptr);
    char buf[16];
    // The buffer is larger than the file: the first read gives the 5 bytes there are, the next
    // gives 0 for the end, which is not an error.
    EXPECT_EQ(file->Read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(file->Read(buf, sizeof buf), 0);
    platform::FileInfo viaHandle, viaPath;
    ASSERT_TRUE(file->Info(viaHandle));
    ASSERT_TRUE(fs.Stat(dir / "file", viaPath));
    EXPECT_EQ(viaHandle.size, 5);
    // The file was opened through the link but is described as its target, so a handle and a path
    // can be matched by identity.
    EXPECT_EQ(viaHandle.identity, viaPath.identity);
    EXPECT_EQ(viaHandle.modified, viaPath.modified);
}

// Files opened by name through a folder handle are the files of the folder the
// handle holds, wherever that folder has gone since; a name cannot lead out of it.
TEST(PlatformFiles, FolderHandleOpensFilesOfTheHeldFolder) {
    TempDir dir;
    WriteFile(dir / "a/file", "held");
    WriteFile(dir / "a/sub/file", "below");
    ASSERT_EQ(mkfifo((dir / "a/fifo").c_str(), 0644), 0);
    auto& fs = platform::Fs();
    auto folder = fs.OpenFolder(dir / "a/");
    ASSERT_NE(folder, nullptr);
    // The path now names another folder with a file of the same name.
    ASSERT_EQ(rename((dir / "a").c_str(), (dir / "moved").c_str()), 0);
    // The folder "a" has just been renamed away, so this relies on WriteFile making the missing
    // folder again. The content differs from "held", which shows below which of the two files was
    // opened.
    WriteFile(dir / "a/file", "other");

    auto file = folder->OpenListedFile("file", 4);
    ASSERT_NE(file, nullptr);
    char buf[16];
    EXPECT_EQ(file->Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "held");
    platform::FileInfo viaHandle, viaPath;
    ASSERT_TRUE(file->Info(viaHandle));
    // The held file is now found by path under "moved"; the handle must have the identity of that
    // one and not of the new a/file.
    ASSERT_TRUE(fs.Stat(dir / "moved/file", viaPath));
    EXPECT_EQ(viaHandle.identity, viaPath.identity);

    // a/sub/file does exist in the held folder, yet a name with a separator is not accepted: the
    // handle opens direct entries.
    EXPECT_EQ(folder->OpenListedFile("sub/file", 5), nullptr);
    EXPECT_EQ(folder->OpenListedFile("missing", 1), nullptr);
    EXPECT_EQ(folder->OpenListedFile("", 1), nullptr);
    // Opening never blocks, also where a FIFO took a listed file's place.
    {
        FifoWatchdog watch({dir / "moved/fifo"});
        // The result is left unchecked on purpose: refusing the FIFO and handing out a handle are
        // both fine here as long as the call returns.
        folder->OpenListedFile("fifo", 0);
        EXPECT_FALSE(watch.Fired()) << "opening a FIFO blocked";
    }
    EXPECT_EQ(fs.OpenFolder(dir / "missing/"), nullptr);
}

// Many files read at once: each read gives the file's first bytes or says why
// not, whatever the name, in batches or not, and a FIFO that took a listed
// file's place (a writer holding it open, no data) never holds the reading up.
TEST(PlatformFiles, ReadListedFilesGivesEachStartOrWhyNot) {
    TempDir dir;
    const std::string big = std::string(5000, 'b') + std::string(5000, 'c');
    // A newline would break anything that passes names on line by line, and 0xFF does not occur in
    // UTF-8 at all.
    const std::string oddName = "line\nbreak \xff-";
    WriteFile(dir / "a/small", "hello");
    WriteFile(dir / "a/big", big);
    WriteFile(dir / "a/empty", "");
    WriteFile(dir / ("a/" + oddName), "odd name");
    Symlink(dir / "a/small", dir / "a/link");
    ASSERT_EQ(mkdir((dir / "a/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "a/fifo").c_str(), 0644), 0);
    // On Linux, opening a FIFO with O_RDWR does not wait for another end and makes this process a
    // writer. With a writer present an empty FIFO is not at its end, so a read that does not block
    // fails with "Resource temporarily unavailable" where it would otherwise give 0 bytes. The
    // descriptor must stay open until the reads are done.
    const int writer = open((dir / "a/fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    auto& fs = platform::Fs();
    auto held = fs.OpenFolder(dir / "a/");
    ASSERT_NE(held, nullptr);
    constexpr std::int64_t kFailed = platform::ListedRead::kFailed;
    const std::string bigPath = dir / "a/big", missingPath = dir / "a/missing", fifoPath = dir / "a/fifo",
                      folderPath = dir / "a/folder";
    // One row is one request and its expected outcome. With a folder, the name is an entry of it;
    // with a null folder, the name is a whole path. The length is the room in the buffer and also
    // the most that is read: "big" with 4096 gives the first 4096 of its 10000 bytes. "../a/small"
    // names an existing file but is answered as if it were missing. The reasons are the system's
    // error texts, so they depend on the language the test runs in.
    const struct {
        platform::FolderHandle* folder;
        const char* name;
        std::size_t length;
        // Either the number of bytes read, where 0 is a good result for an empty file, or kFailed
        // with the reason in why.
        std::int64_t got;
        std::string bytes;
        std::string why;
    } cases[] = {
        {held.get(), "small", 16, 5, "hello", ""},
        {held.get(), "big", 4096, 4096, big.substr(0, 4096), ""},
        {held.get(), "empty", 8, 0, "", ""},
        {held.get(), oddName.c_str(), 8, 8, "odd name", ""},
        {held.get(), "link", 5, 5, "hello", ""},
        {held.get(), "missing", 4, kFailed, "", "No such file or directory"},
        {held.get(), "folder", 4, kFailed, "", "Is a directory"},
        {held.get(), "fifo", 4, kFailed, "", "Resource temporarily unavailable"},
        {held.get(), "../a/small", 4, kFailed, "", "No such file or directory"},
        {nullptr, bigPath.c_str(), big.size(), static_cast<std::int64_t>(big.size()), big, ""},
        {nullptr, missingPath.c_str(), 4, kFailed, "", "No such file or directory"},
        {nullptr, fifoPath.c_str(), 4, kFailed, "", "Resource temporarily unavailable"},
        {nullptr, folderPath.c_str(), 4, kFailed, "", "Is a directory"},
    };
    // Five rounds: more files than go to the system in one batch.
    std::vector<platform::ListedRead> reads;
    std::vector<std::string> room;
    // The requests keep raw pointers into these strings. Growing the vector would move the
    // strings, and short ones hold their characters inside the object, so the pointers would
    // dangle. 5 rounds of 13 cases need 65 places; adding rounds means changing the 5 here as
    // well.
    room.reserve(5 * std::size(cases));
    for (int round = 0; round < 5; ++round) {
        for (const auto& c : cases) {
            room.emplace_back(c.length, '\0');
            // The request takes the name as a plain pointer too, so oddName and the path strings
            // above have to live as long as reads does.
            reads.emplace_back(c.folder, c.name, c.length, room.back().data());
        }
    }
    {
        FifoWatchdog watch({dir / "a/fifo"});
        fs.ReadListedFiles(reads);
        EXPECT_FALSE(watch.Fired()) << "reading a FIFO blocked";
    }
    for (std::size_t k = 0; k < reads.size(); ++k) {
        // The requests were added round by round in table order, so the remainder leads back to
        // the row: request 14 is row 1, "big", of the second round.
        const auto& c = cases[k % std::size(cases)];
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(k));
        EXPECT_EQ(reads[k].got, c.got);
        EXPECT_EQ(reads[k].why, c.why);
        // The buffer is looked at just for reads that worked; what a failed read leaves in it is
        // not promised.
        if (reads[k].got >= 0) {
            EXPECT_EQ(std::string(reads[k].buffer, static_cast<std::size_t>(reads[k].got)), c.bytes);
        }
    }
    // Asked before the first file, a stop leaves every file unread.
    for (auto& r : reads) r.got = platform::ListedRead::kNotRead;
    fs.ReadListedFiles(reads, [] { return true; });
    EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](const auto& r) { return r.got == platform::ListedRead::kNotRead; }));
    close(writer);

    platform::FileInfo viaHandle, viaPath;
    // StatListedFile follows links as opening does, and the lines further down show that it
    // refuses the same names that lead out of the folder.
    ASSERT_TRUE(held->StatListedFile("link", viaHandle));
    ASSERT_TRUE(fs.Stat(dir / "a/small", viaPath));
    EXPECT_EQ(viaHandle.size, 5);
    EXPECT_EQ(viaHandle.identity, viaPath.identity);
    EXPECT_EQ(viaHandle.modified, viaPath.modified);
    EXPECT_FALSE(held->StatListedFile("../a/small", viaHandle));
    EXPECT_FALSE(held->StatListedFile("missing", viaHandle));
}

// A file read with keepOpen stays open for one later read on the same
// thread, which goes through it (the file opened, whatever its name leads to
// by then) and closes it.  What cannot be read whole through it is read by
// name; a thread keeps a bounded number open, and no number works twice or
// on another thread.
TEST(PlatformFiles, ReadListedFilesKeepsFilesOpenForOneLaterRead) {
    auto& fs = platform::Fs();
    TempDir dir;
    constexpr std::size_t kFiles = platform::ReadRing::kKeptSlots + 20, kLength = 6000;
    std::vector<std::string> names, contents;
    for (std::size_t i = 0; i < kFiles; ++i) {
        names.push_back("f" + std::to_string(i));
        contents.push_back(std::string(kLength, static_cast<char>('a' + i % 26)) + std::to_string(i));
        WriteFile(dir / names.back(), contents.back());
    }
    auto folder = fs.OpenFolder(dir.path() + "/");
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> room(kFiles, std::string(kLength + 8, '\0'));
    // The first bytes of each, kept open where the system can.
    const auto readAll = [&](std::size_t length, bool keep, const std::vector<std::int64_t>& kept) {
        std::vector<platform::ListedRead> reads;
        for (std::size_t i = 0; i < kFiles; ++i) {
            reads.emplace_back(folder.get(), names[i].c_str(), length, room[i].data());
            reads.back().keepOpen = keep;
            reads.back().kept = kept.empty() ? -1 : kept[i];
        }
        fs.ReadListedFiles(reads);
        return reads;
    };
    const auto keptOf = [](const std::vector<platform::ListedRead>& reads) {
        std::vector<std::int64_t> kept;
        for (const auto& r : reads) kept.push_back(r.kept);
        return kept;
    };
    const auto heads = readAll(4096, true, {});
    const std::vector<std::int64_t> kept = keptOf(heads);
    const auto keptCount = static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), [](std::int64_t k) { return k >= 0; }));
    if (keptCount == 0) GTEST_SKIP() << "this system keeps no file open between reads (no io_uring)";
    EXPECT_EQ(keptCount, platform::ReadRing::kKeptSlots);
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(heads[i].got, 4096) << names[i];
        EXPECT_EQ(room[i].substr(0, 4096), contents[i].substr(0, 4096)) << names[i];
    }
    // Between the reads: f0 is replaced under its name, f1 cut short, f2 rewritten in place.
    WriteFile(dir / "new", std::string(kLength + 1, 'z'));
    ASSERT_EQ(rename((dir / "new").c_str(), (dir / "f0").c_str()), 0);
    ASSERT_EQ(truncate((dir / "f1").c_str(), 100), 0);
    const std::string rewritten(kLength + 1, 'r');
    {
        const int fd = open((dir / "f2").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, rewritten.data(), rewritten.size(), 0), static_cast<ssize_t>(rewritten.size()));
        close(fd);
    }
    // Another thread cannot use them: it opens the files by name.
    {
        std::vector<platform::ListedRead> other;
        std::string otherRoom(kLength, '\0');
        other.emplace_back(folder.get(), names[5].c_str(), 10, otherRoom.data());
        other.back().kept = kept[5];
        std::thread([&] { fs.ReadListedFiles(other); }).join();
        EXPECT_FALSE(other[0].readThroughKept);
        EXPECT_EQ(other[0].got, 10);
        EXPECT_EQ(otherRoom.substr(0, 10), contents[5].substr(0, 10));
    }
    const std::size_t whole = kLength + 1;
    const auto again = readAll(whole, false, kept);
    for (std::size_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(again[i].kept, -1);
        const std::string expected = i == 0 ? (kept[0] >= 0 ? contents[0] : std::string(whole, 'z')).substr(0, whole)
                                     : i == 1 ? std::string()
                                     : i == 2 ? rewritten
                                              : contents[i].substr(0, whole);
        if (i == 1) {
            // Shorter than asked through the kept file: read by name, as short as it is now.
            EXPECT_FALSE(again[i].readThroughKept);
            EXPECT_EQ(again[i].got, 100);
            continue;
        }
        EXPECT_EQ(again[i].readThroughKept, kept[i] >= 0);
        ASSERT_EQ(again[i].got, static_cast<std::int64_t>(whole));
        EXPECT_EQ(room[i].substr(0, whole), expected);
    }
    // Each number worked once: now the files are opened by name.
    const auto third = readAll(whole, false, kept);
    EXPECT_TRUE(std::none_of(third.begin(), third.end(), [](const auto& r) { return r.readThroughKept; }));
    EXPECT_EQ(room[0].substr(0, whole), std::string(whole, 'z'));
    // Every file read through was closed, and CloseKept closes the rest: as many are kept again.
    for (int round = 0; round < 2; ++round) {
        const auto reads = readAll(4096, true, {});
        const std::vector<std::int64_t> k = keptOf(reads);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(k.begin(), k.end(), [](std::int64_t n) { return n >= 0; })),
                  platform::ReadRing::kKeptSlots);
        // The numbers of the first round, closed since, do not reach the files now in their slots.
        const auto stale = readAll(4096, false, kept);
        EXPECT_TRUE(std::none_of(stale.begin(), stale.end(), [](const auto& r) { return r.readThroughKept; }));
        fs.CloseKept(k);
    }
}

// The expected fields come from localtime_r and not from fixed numbers, so the test holds in
// whatever time zone it runs.
TEST(PlatformFiles, StatGivesLocalModificationTime) {
    TempDir dir;
    WriteFile(dir / "f", "12345678");
    const std::int64_t stamp = 1709845503;  // 2024-03-07 21:05:03 UTC
    SetMTime(dir / "f", stamp);
    std::tm tm{};
    const time_t t = static_cast<time_t>(stamp);
    ASSERT_NE(localtime_r(&t, &tm), nullptr);

    platform::FileInfo info;
    ASSERT_TRUE(platform::Fs().Stat(dir / "f", info));
    EXPECT_EQ(info.size, 8);
    // std::tm counts years from 1900 and months from 0, FileInfo uses calendar numbers: a March
    // 2024 date has tm_year 124 and tm_mon 2 but must give 2024 and 3.
    EXPECT_EQ(info.modified.year, tm.tm_year + 1900);
    EXPECT_EQ(info.modified.month, tm.tm_mon + 1);
    EXPECT_EQ(info.modified.day, tm.tm_mday);
    EXPECT_EQ(info.modified.hour, tm.tm_hour);
    EXPECT_EQ(info.modified.minute, tm.tm_min);
    EXPECT_EQ(info.modified.second, tm.tm_sec);
    EXPECT_FALSE(platform::Fs().Stat(dir / "missing", info));
}

// The local time of a write stamp is what a look at a file of that stamp
// gives, in a zone of its own (summer and winter offsets), to the millisecond,
// also before 1970.
TEST(PlatformFiles, LocalTimeOfAStampIsTheStatsTime) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    {
        ScopedEnv zone("TZ", "XST5XDT,M3.2.0,M11.1.0");
        tzset();
        for (const std::int64_t stamp : {std::int64_t{1709845503250000000}, std::int64_t{1720386303999999999}, std::int64_t{0},
                                         std::int64_t{-1500000000}, -946080000 * kNanosPerSecond}) {
            SCOPED_TRACE(stamp);
            const std::int64_t nanos = (stamp % kNanosPerSecond + kNanosPerSecond) % kNanosPerSecond;
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>((stamp - nanos) / kNanosPerSecond), static_cast<long>(nanos)}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
            platform::FileInfo info;
            ASSERT_TRUE(platform::Fs().Stat(dir / "f", info));
            ASSERT_EQ(info.writeStamp, stamp);
            EXPECT_EQ(platform::LocalTimeOfStamp(stamp), info.modified);
        }
        EXPECT_EQ(platform::LocalTimeOfStamp(1720386303999999999LL), (platform::LocalTime{2024, 7, 7, 17, 5, 3, 999}));
        EXPECT_EQ(platform::LocalTimeOfStamp(-1500000000LL), (platform::LocalTime{1969, 12, 31, 18, 59, 58, 500}));
    }
    tzset();
}

// Times met again and again (as a thread converts them, hour after hour) are
// what localtime_r says, in zones whose offset changes on the hour or within
// it, across the changes of offset, over centuries, and after the zone itself
// was changed.
TEST(PlatformFiles, LocalTimesAgreeWithTheZoneWhereverItsOffsetChanges) {
    std::vector<std::int64_t> seconds;
    // The spring and autumn changes of 2024 (on 03-10 and 11-03), minute by minute for a day and a half around them.
    for (const std::int64_t change : {std::int64_t{1710050400}, std::int64_t{1730610000}}) {
        for (std::int64_t s = change - 36 * 3600; s < change + 36 * 3600; s += 59) seconds.push_back(s);
    }
    std::mt19937_64 rng(5);
    for (int k = 0; k < 2000; ++k) seconds.push_back(static_cast<std::int64_t>(rng() % 6311433600) - 2208988800);  // 1900-2100
    // A zone begins with the hour the one before ended with (twice: taken as holding all hour).
    seconds.push_back(seconds.back() + 1);
    seconds.insert(seconds.begin(), seconds.back());
    for (const char* zoneName : {"UTC0", "XST5XDT,M3.2.0,M11.1.0", "YST-5:30YDT,M3.2.0/2:15,M11.1.0/1:45", "ZST3:17:12"}) {
        SCOPED_TRACE(zoneName);
        ScopedEnv zone("TZ", zoneName);
        tzset();
        for (int round = 0; round < 3; ++round) {
            for (const std::int64_t s : seconds) {
                const auto at = static_cast<time_t>(s);
                std::tm tm{};
                ASSERT_NE(localtime_r(&at, &tm), nullptr);
                const platform::LocalTime want{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 123};
                ASSERT_EQ(platform::LocalTimeOfStamp(s * kNanosPerSecond + 123456789), want) << s << " in round " << round;
            }
        }
    }
    tzset();
}

TEST(PlatformFiles, CreateFolderMakesOneLevel) {
    TempDir dir;
    auto& fs = platform::Fs();
    // Missing parents are not made. The next call also proves that this failure left nothing
    // behind: CreateFolder gives false for a folder that exists, so "a" cannot have been created
    // here.
    EXPECT_FALSE(fs.CreateFolder(dir / "a/b"));
    EXPECT_TRUE(fs.CreateFolder(dir / "a"));
    EXPECT_TRUE(fs.CreateFolder(dir / "a/b"));
    EXPECT_TRUE(fs.FolderExists(dir / "a/b"));
    EXPECT_FALSE(fs.CreateFolder(dir / "a"));  // exists already
    EXPECT_FALSE(fs.CreateFolder(""));
}

TEST(PlatformFiles, ScopedFileSystemInstallsAndRestores) {
    // Overrides a single call and inherits the rest, so the checks below can tell an overridden
    // answer from a forwarded one.
    struct NoFiles : platform::ForwardingFileSystem {
        bool FileExists(const std::string&) override { return false; }
    } noFiles;
    TempDir dir;
    WriteFile(dir / "f", "x");
    {
        platform::ScopedFileSystem use(noFiles);
        // The very object is installed, not a copy, so noFiles has to outlive the scope; it is
        // declared before the block for that.
        EXPECT_EQ(&platform::Fs(), &noFiles);
        EXPECT_FALSE(platform::Fs().FileExists(dir / "f"));
        EXPECT_TRUE(platform::Fs().FolderExists(dir.path()));  // forwarded
    }
    EXPECT_EQ(&platform::Fs(), &platform::NativeFileSystem());
    EXPECT_TRUE(platform::Fs().FileExists(dir / "f"));
}

// Every call of a forwarding file system reaches the one beneath it; a call
// left to the base class would pass by a fake that a test put underneath.
TEST(PlatformFiles, ForwardingFileSystemForwardsEveryCall) {
    // Notes the name of each call it receives and answers with a fixed value. The comma
    // expressions record first and then return. OpenFolder and ReadListedFiles are not overridden,
    // so they show up just through the calls they lead to.
    struct Recorder final : platform::FileSystem {
        std::vector<std::string> calls;
        bool FileExists(const std::string&) override { return calls.push_back("FileExists"), true; }
        bool FolderExists(const std::string&) override { return calls.push_back("FolderExists"), true; }
        bool CreateFolder(const std::string&) override { return calls.push_back("CreateFolder"), true; }
        bool Stat(const std::string&, platform::FileInfo&) override { return calls.push_back("Stat"), true; }
        std::unique_ptr<platform::InputFile> OpenRead(const std::string&) override {
            calls.push_back("OpenRead");
            return nullptr;
        }
        std::unique_ptr<platform::InputFile> OpenListedFile(const std::string&, std::int64_t) override {
            calls.push_back("OpenListedFile");
            return nullptr;
        }
        bool ListFolder(const std::string&, std::vector<platform::FolderEntry>&) override {
            return calls.push_back("ListFolder"), true;
        }
        bool MoveFile(const std::string&, const std::string&) override { return calls.push_back("MoveFile"), true; }
        bool MoveToSystemTrash(const std::string&, std::string*) override { return calls.push_back("MoveToSystemTrash"), true; }
        bool RestoreFromSystemTrash(const std::string&, const std::string&) override {
            return calls.push_back("RestoreFromSystemTrash"), true;
        }
        bool ReadLink(const std::string&, std::string&) override { return calls.push_back("ReadLink"), true; }
        // Gives the path back as it came, which lets the test see that both the argument and the
        // result went through unchanged.
        std::string RealPath(const std::string& p) override { return calls.push_back("RealPath"), p; }
        bool ReplaceFile(const std::string&, const std::string&) override { return calls.push_back("ReplaceFile"), true; }
        platform::CreateResult CreateNewFile(const std::string&, const std::string&, bool) override {
            calls.push_back("CreateNewFile");
            return platform::CreateResult::Created;
        }
        bool AppendFile(const std::string&, const std::string&) override { return calls.push_back("AppendFile"), true; }
        bool RemoveFile(const std::string&) override { return calls.push_back("RemoveFile"), true; }
        platform::ShareResult ShareBlocks(const std::string&, const std::string&) override {
            calls.push_back("ShareBlocks");
            // The answer is one the test can recognise as the target's: the case for ShareBlocks
            // compares with exactly this value.
            return platform::ShareResult::Differs;
        }
    } target;
    platform::ForwardingFileSystem forward(target);
    platform::FileInfo info;
    std::vector<platform::FolderEntry> entries;
    // Opened once for the cases that work through a folder handle. Whatever it records is cleared
    // before the first case is made.
    auto folder = forward.OpenFolder("d/");
    ASSERT_NE(folder, nullptr);
    char buf[1];
    // One request goes through the folder handle and one by whole path, so both ways of naming a
    // listed file are covered.
    platform::ListedRead reads[] = {{folder.get(), "f", 1, buf}, {nullptr, "d/f", 1, buf}};
    // Each call, and the call of the file system beneath that it comes to
    // (the ways of opening a listed file all come to OpenRead or Stat).
    std::string pointsTo;
    // A new call of the file system needs an override in Recorder and a row here. The name in
    // reaches may differ from the call: OpenListedFile has to arrive as OpenRead, although
    // Recorder has an OpenListedFile of its own that would be recorded under that name.
    const struct {
        const char* call;
        std::function<bool()> make;  // true: the call's result is the target's
        const char* reaches;
    } cases[] = {
        {"FileExists", [&] { return forward.FileExists("f"); }, "FileExists"},
        {"FolderExists", [&] { return forward.FolderExists("f"); }, "FolderExists"},
        {"CreateFolder", [&] { return forward.CreateFolder("f"); }, "CreateFolder"},
        {"Stat", [&] { return forward.Stat("f", info); }, "Stat"},
        {"OpenRead", [&] { return forward.OpenRead("f") == nullptr; }, "OpenRead"},
        {"OpenListedFile", [&] { return forward.OpenListedFile("f", 1) == nullptr; }, "OpenRead"},
        {"FolderHandle::OpenListedFile", [&] { return folder->OpenListedFile("f", 1) == nullptr; }, "OpenRead"},
        {"FolderHandle::StatListedFile", [&] { return folder->StatListedFile("f", info); }, "Stat"},
        {"ReadListedFiles",
         [&] {
             // Recorder's OpenRead gives nullptr, so both requests must end as failed; a request
             // that was skipped would keep another value.
             forward.ReadListedFiles(reads);
             return reads[0].got == platform::ListedRead::kFailed && reads[1].got == platform::ListedRead::kFailed;
         },
         "OpenRead"},
        {"ListFolder", [&] { return forward.ListFolder("f", entries); }, "ListFolder"},
        {"MoveFile", [&] { return forward.MoveFile("f", "g"); }, "MoveFile"},
        {"MoveToSystemTrash", [&] { return forward.MoveToSystemTrash("f"); }, "MoveToSystemTrash"},
        {"RestoreFromSystemTrash", [&] { return forward.RestoreFromSystemTrash("t", "f"); }, "RestoreFromSystemTrash"},
        {"ReadLink", [&] { return forward.ReadLink("f", pointsTo); }, "ReadLink"},
        {"RealPath", [&] { return forward.RealPath("f") == "f"; }, "RealPath"},
        {"ReplaceFile", [&] { return forward.ReplaceFile("f", "x"); }, "ReplaceFile"},
        {"CreateNewFile", [&] { return forward.CreateNewFile("f", "x", false) == platform::CreateResult::Created; },
         "CreateNewFile"},
        {"AppendFile", [&] { return forward.AppendFile("f", "x"); }, "AppendFile"},
        {"RemoveFile", [&] { return forward.RemoveFile("f"); }, "RemoveFile"},
        {"ShareBlocks", [&] { return forward.ShareBlocks("f", "g") == platform::ShareResult::Differs; }, "ShareBlocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        target.calls.clear();
        EXPECT_TRUE(c.make());
        // Needed because the loop below would pass without checking anything if nothing had been
        // recorded.
        ASSERT_FALSE(target.calls.empty()) << "never reached the file system beneath";
        // The number of calls is left open, as one call may need several beneath, such as one per
        // request in ReadListedFiles; but none of them may be a different call.
        for (const auto& call : target.calls) EXPECT_EQ(call, c.reaches);
    }
}

// ReplaceFile writes a new file and renames it over the old one: a second link
// to the old file and a descriptor opened on it still see the old content.
TEST(PlatformReplace, NewFileTakesThePlaceOfTheOld) {
    TempDir dir;
    auto& fs = platform::NativeFileSystem();
    const std::string path = dir / "f.ini";
    WriteFile(path, "old content");
    // A hard link shares the file itself and not just its name, so writing into the old file in
    // place would change what is read through this second name.
    ASSERT_EQ(link(path.c_str(), (dir / "second link").c_str()), 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before{};
    ASSERT_EQ(fstat(fd, &before), 0);

    EXPECT_TRUE(fs.ReplaceFile(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(dir / "second link"), "old content");
    char buf[64] = {};
    // "old content" has 11 bytes. pread reads from offset 0 whatever the descriptor's position,
    // and the zeroed, larger buffer ends the string for the comparison below.
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 11);
    EXPECT_EQ(std::string(buf), "old content");
    struct stat after{};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The open descriptor and the second link keep the old file alive, so its inode number cannot
    // have been given to the new file by chance.
    EXPECT_NE(after.st_ino, before.st_ino);
    close(fd);
    // The full list of names also shows that no temporary file was left in the folder.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"f.ini", "second link"}));

    // A file that is not there yet is created; a path that cannot be written gives false.
    EXPECT_TRUE(fs.ReplaceFile(dir / "fresh.ini", ""));
    EXPECT_TRUE(Exists(dir / "fresh.ini"));
    EXPECT_FALSE(fs.ReplaceFile("", "x"));
    EXPECT_FALSE(fs.ReplaceFile(dir / "missing/f.ini", "x"));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"f.ini", "fresh.ini", "second link"}));
}

// A write that fails part-way (the file-size limit) leaves the old file as it
// was and no temporary file beside it.
TEST(PlatformReplace, WriteThatFailsPartWayKeepsTheOldFile) {
    TempDir dir;
    auto& fs = platform::NativeFileSystem();
    const std::string path = dir / "f.ini";
    WriteFile(path, "old content");
    {
        // The content is four times the limit, so writing can begin and then fails before the end.
        // The limit is gone again when the block ends, before the checks run.
        ScopedFileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(fs.ReplaceFile(path, std::string(256 * 1024, 'n')));
    }
    EXPECT_EQ(ReadFile(path), "old content");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f.ini"});
}

TEST(PlatformDataHome, XdgDataHomeThenHomeLocalShare) {
    TempDir dir;
    {
        // The value ends in a separator and names two levels that do not exist yet: DataHome must
        // drop the separator and make both folders.
        ScopedEnv xdg("XDG_DATA_HOME", dir / "xdg/data/");
        ScopedEnv home("HOME", dir / "home");
        EXPECT_EQ(platform::DataHome(), dir / "xdg/data");
        EXPECT_TRUE(platform::Fs().FolderExists(dir / "xdg/data"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        ScopedEnv home("HOME", dir / "home");
        EXPECT_EQ(platform::DataHome(), dir / "home/.local/share");
        EXPECT_TRUE(platform::Fs().FolderExists(dir / "home/.local/share"));
    }
    {
        // Empty or relative values are not used.
        ScopedEnv home("HOME", dir / "home2");
        for (const char* bad : {"", "relative/data"}) {
            ScopedEnv xdg("XDG_DATA_HOME", std::string(bad));
            EXPECT_EQ(platform::DataHome(), dir / "home2/.local/share") << "XDG_DATA_HOME=" << bad;
        }
        // A relative value would be resolved from the working directory; nothing may have been
        // created there.
        EXPECT_FALSE(Exists("relative"));
    }
    {
        // Neither variable: the home folder of the password database.
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        // Expects the home folder of the user who runs the test, which lies outside dir, unlike
        // the cases above.
        const passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(platform::DataHome(), std::string(pw->pw_dir) + "/.local/share");
    }
}

// A user without an entry in the password database and without HOME has no
// data folder at all: never the root folder.  Run as such a user in a child.
TEST(PlatformDataHome, NoneWithoutAnyHome) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // The user change and the removed variables cannot be undone easily, so they happen in a child
    // process and the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        // The start value is arbitrary: the loop goes up from it until it meets a number that has
        // no password entry.
        uid_t uid = 54321;
        while (getpwuid(uid) != nullptr) ++uid;
        // The group has to change first: once setuid has given up root, setgid would no longer be
        // allowed.
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
        // _exit ends the child at once, so it neither goes on as a second test run nor flushes
        // output buffers copied from the parent. The status tells the outcome: 0 for no data
        // folder, 1 for some folder, 2 if the user could not be changed.
        _exit(platform::DataHome().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// The dynamic loader this test runs under (empty when none is found).
std::string Loader() {
    std::istringstream maps(ReadFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.find("/ld-linux", at) != std::string::npos) return line.substr(at);
    }
    return {};
}

}  // namespace

// A program started with TuneAllocator runs again with the allocator's
// per-thread cache larger and asking for huge pages, each unless the caller's
// GLIBC_TUNABLES already names it, and not at all when started through the
// loader by hand; either way it sees GLIBC_TUNABLES as the caller set it,
// which the programs it starts inherit, and keeps its name.
TEST(PlatformAllocator, StartsAgainOnceAndKeepsTheCallersSetting) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes no such setting";
#endif
    const bool onRequest = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos;
    const std::string loader = Loader();
    ASSERT_FALSE(loader.empty());
    const struct {
        const char* env;  // the env(1) arguments the probe is started with
        bool byLoader;
        const char* sees;
        const char* cache;  // the per-thread cache: "large" (as asked) or "default"
        bool huge;
    } cases[] = {
        {"-u GLIBC_TUNABLES", false, "unset", "large", onRequest},
        {"GLIBC_TUNABLES=glibc.malloc.arena_max=2", false, "glibc.malloc.arena_max=2", "large", onRequest},
        {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", false, "glibc.malloc.hugetlb=0", "large", false},
        {"GLIBC_TUNABLES=glibc.malloc.tcache_count=7", false, "glibc.malloc.tcache_count=7", "default", onRequest},
        {"GLIBC_TUNABLES=glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=0", false,
         "glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=0", "default", false},
        {"-u GLIBC_TUNABLES", true, "unset", "default", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + (c.byLoader ? ", through the loader" : ""));
        const std::string command =
            std::string("env ") + c.env + " " + (c.byLoader ? loader + " " : std::string()) + TWINSWEEP_LARGE_PAGES_PROBE;
        std::FILE* probe = popen(command.c_str(), "r");
        ASSERT_NE(probe, nullptr);
        char sees[256] = {}, cache[16] = {}, marked[8] = {}, name[64] = {};
        const bool read = std::fgets(sees, sizeof sees, probe) != nullptr && std::fgets(cache, sizeof cache, probe) != nullptr &&
                          std::fgets(marked, sizeof marked, probe) != nullptr && std::fgets(name, sizeof name, probe) != nullptr;
        EXPECT_EQ(pclose(probe), 0);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(sees), std::string(c.sees) + "\n");
        EXPECT_EQ(std::string(cache), std::string(c.cache) + "\n");
        // The system keeps the first 15 bytes of the file's name (through the
        // loader, the process is the loader's).
        const std::string file = TWINSWEEP_LARGE_PAGES_PROBE;
        if (!c.byLoader) {
            EXPECT_EQ(std::string(name), file.substr(file.rfind('/') + 1, 15) + "\n");
        }
        // Where huge pages come without asking, a mapping may be marked either way.
        if (onRequest) {
            EXPECT_EQ(std::string(marked), c.huge ? "1\n" : "0\n");
        }
    }
}

// ReadFully has three outcomes: the wanted count with no reason, a smaller count with
// kChangedWhileRead when the file ends early, and -1 with the error text. With 1000 bytes in steps
// of 7 it has to put together 142 full reads and one of 6. The 300 bytes before the read error are
// not reported. A count of 0 is ambiguous by itself: why is empty if nothing was asked for and set
// if the file was empty.
TEST(PlatformRead, ReadFullyGoesOnAfterShortReadsAndSaysWhyItCameShort) {
    const struct {
        const char* name;
        // step is the most a single read gives, failAt the offset at which reading fails; SIZE_MAX
        // lies beyond any content and so means no failure.
        std::size_t size, step, failAt, want;
        std::int64_t got;
        std::string why;
    } cases[] = {
        {"short reads", 1000, 7, SIZE_MAX, 1000, 1000, ""},
        {"ends first", 600, 64, SIZE_MAX, 1000, 600, platform::kChangedWhileRead},
        {"nothing at all", 0, 64, SIZE_MAX, 10, 0, platform::kChangedWhileRead},
        {"read error", 1000, 64, 300, 1000, -1, "Input/output error"},
        {"nothing asked", 10, 64, SIZE_MAX, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed seed gives the same content in each run, so a failure can be repeated.
        std::mt19937 rng(1);
        const std::string content = RandomBytes(rng, c.size);
        ScriptedInput file(content, c.step, c.failAt, "Input/output error");
        std::string buf(c.want, '\0'), why;
        ASSERT_EQ(platform::ReadFully(file, buf.data(), c.want, &why), c.got);
        EXPECT_EQ(why, c.why);
        if (c.got > 0) {
            EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(c.got)), content.substr(0, static_cast<std::size_t>(c.got)));
        }
    }
}

TEST(PlatformRead, CompareFilesComparesBytesNotReads) {
    std::mt19937 rng(2);
    // Two whole chunks and a rest of 100 bytes, so that full chunks and a short last one are both
    // compared.
    const std::string big = RandomBytes(rng, platform::kCompareChunk * 2 + 100);
    std::string lastDiffers = big;
    // Flipping one bit is sure to change the byte, whatever random value it has.
    lastDiffers.back() ^= 1;
    // bytesRead adds up both files, so comparing 1000 bytes gives 2000. A chunk counts once it was
    // read in full from both, even if it then differs. A chunk that came short or failed does not:
    // the file cut to 5000 bytes gives 0, and the failure at 300000 leaves just the first chunk
    // counted. With one byte more in one file, the unequal rests of 100 and 101 bytes are left
    // out.
    const struct {
        const char* name;
        std::string a, b;
        std::int64_t size;  // -1: to the end of both
        std::size_t failAt;  // of b
        platform::Comparison want;
        std::int64_t bytesRead;
    } cases[] = {
        {"equal, read in other pieces", big, big, static_cast<std::int64_t>(big.size()), SIZE_MAX, platform::Comparison::Same,
         2 * static_cast<std::int64_t>(big.size())},
        {"the last byte differs", big, lastDiffers, static_cast<std::int64_t>(big.size()), SIZE_MAX,
         platform::Comparison::Different, 2 * static_cast<std::int64_t>(big.size())},
        {"only the first bytes asked for", big, lastDiffers, 1000, SIZE_MAX, platform::Comparison::Same, 2000},
        {"one ends before the size", big, big.substr(0, 5000), static_cast<std::int64_t>(big.size()), SIZE_MAX,
         platform::Comparison::Different, 0},
        {"a read fails", big, big, static_cast<std::int64_t>(big.size()), 300000, platform::Comparison::Unreadable,
         2 * static_cast<std::int64_t>(platform::kCompareChunk)},
        {"to the end: equal", big, big, -1, SIZE_MAX, platform::Comparison::Same, 2 * static_cast<std::int64_t>(big.size())},
        {"to the end: one is longer", big, big + "x", -1, SIZE_MAX, platform::Comparison::Different,
         2 * static_cast<std::int64_t>(platform::kCompareChunk * 2)},
        {"nothing to compare", "", "", 0, SIZE_MAX, platform::Comparison::Same, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two inputs hand out pieces of different length, so comparing the result of one read
        // with that of the other would go wrong; the chunks have to be filled first.
        ScriptedInput a(c.a, 4096), b(c.b, 1000, c.failAt, "Input/output error");
        std::int64_t bytes = 0;
        // The empty stop function means that nobody asks for a stop.
        EXPECT_EQ(platform::CompareFiles(a, b, c.size, {}, &bytes), c.want);
        EXPECT_EQ(bytes, c.bytesRead);
    }
    // A stop request comes before the first chunk that is still to be read.
    ScriptedInput a(big, 4096), b(big, 4096);
    int asked = 0;
    // The first question is answered with no and the second with yes, so the comparison starts,
    // gets through some data and is then stopped. The result must be Stopped and not Same,
    // although no difference was found up to there.
    EXPECT_EQ(platform::CompareFiles(a, b, -1, [&] { return ++asked == 2; }), platform::Comparison::Stopped);
}

// A process held to fewer cores than the machine has (taskset, a container's
// CPU set) counts only those: more threads would only take turns on them.
TEST(PlatformCores, UsableCoresFollowTheAffinity) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(platform::UsableCores(), static_cast<unsigned>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned held = platform::UsableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
}

// The table of open files is grown once at start, so that a scan holding many
// folders open does not make the kernel grow it with threads running (each
// growth then waits for an RCU grace period).
TEST(PlatformOpenFiles, TheTableOfOpenFilesIsGrownAtStart) {
    platform::RaiseOpenFileLimit();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string status = ReadFile("/proc/self/status");
    const std::size_t at = status.find("FDSize:");
    ASSERT_NE(at, std::string::npos);
    const long size = std::stol(status.substr(at + 7));
    EXPECT_GE(size, static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 15)));
}
