// Share Blocks: the platform call on real file systems mounted from images,
// and the checks the core operation makes before it asks for it.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "core/BlockSharing.h"
#include "tests/TestUtil.h"

using testutil::MountedFileSystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;
using Kind = ShareOutcome::Kind;

namespace {

// Callers compare shared with total to tell whether a file is shared throughout. Two zeros are
// equal as well, so such a check also needs total to be above zero.
struct Extents {
    int total = 0;
    int shared = 0;
};

// The file's extents as FIEMAP lists them, and how many of them are shared with another file.
Extents ExtentsOf(const std::string& path) {
    // A failed open or ioctl returns zeros after ADD_FAILURE. ASSERT macros return without a
    // value, so they cannot be used in a function that returns one.
    Extents out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    constexpr unsigned kMax = 256;
    // FIEMAP writes its extent array right behind the header, so both need one block of memory.
    // With a 32-byte header and 56-byte extents that is 32 + 256 * 56 = 14368 bytes, or 1796 words
    // plus one spare. 64-bit elements give the alignment the structs need, and the vector zeroes
    // the fields not set below.
    std::vector<std::uint64_t> room((sizeof(fiemap) + kMax * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(room.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Has the kernel flush the file before it lists the extents, so that data still waiting for a
    // place on disk is not reported.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kMax;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
        ADD_FAILURE() << "FIEMAP failed on " << path;
    } else {
        // With a nonzero fm_extent_count this is the number of entries filled in, at most kMax, so
        // the loop stays inside the buffer. Extents beyond the first 256 are not counted.
        out.total = static_cast<int>(map->fm_mapped_extents);
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0) ++out.shared;
        }
    }
    close(fd);
    return out;
}

// Writes content to path and flushes it, so that it has extents of its own on disk.
void WriteSynced(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_GE(fd, 0);
    // fsync flushes the file's data whichever descriptor wrote it, so a read-only one is enough.
    fsync(fd);
    close(fd);
}

// A failed Stat marks the test as failed but still returns the info, so the caller's later
// comparisons run too.
platform::FileInfo StatOf(const std::string& path) {
    platform::FileInfo info;
    EXPECT_TRUE(platform::Fs().Stat(path, info)) << path;
    return info;
}

// This has to be a macro: GTEST_SKIP and FAIL return from the function they stand in, which must
// be the test itself. An empty path with a reason skips the test, and one without a reason fails
// it. The do/while makes it a single statement that takes a semicolon.
#define SKIP_UNLESS_MOUNTED(mount)                                    \
    do {                                                              \
        if ((mount).path().empty()) {                                 \
            if (!(mount).SkipReason().empty()) GTEST_SKIP() << (mount).SkipReason(); \
            FAIL() << "the file system could not be mounted";         \
        }                                                             \
    } while (0)

}  // namespace

// Equal files on btrfs: afterwards every extent of both is shared, and
// neither file's bytes, identity, size or times changed.  The sizes cross
// the 16 MiB the kernel shares per call and end within a block.
TEST(BlockSharing, EqualFilesOnBtrfsShareEveryExtent) {
    MountedFileSystem mount("btrfs");
    SKIP_UNLESS_MOUNTED(mount);
    std::mt19937 rng(7);
    // The sizes are 12288 bytes, exactly three 4 KiB blocks; 1049810, which ends 1234 bytes into a
    // block; and 16782216, which passes 16 MiB by one whole block and 904 bytes.
    for (const std::size_t size : {std::size_t{3} * 4096, (std::size_t{1} << 20) + 1234, (std::size_t{16} << 20) + 5000}) {
        SCOPED_TRACE(size);
        const std::string content = testutil::RandomBytes(rng, size);
        const std::string keep = mount.path() + "/keep-" + std::to_string(size);
        const std::string copy = mount.path() + "/copy-" + std::to_string(size);
        WriteSynced(keep, content);
        WriteSynced(copy, content);
        // Shows that the two writes did not already share extents; otherwise the counts after the
        // call would prove nothing.
        ASSERT_EQ(ExtentsOf(copy).shared, 0);
        const platform::FileInfo keepBefore = StatOf(keep), copyBefore = StatOf(copy);

        const ShareOutcome out = ShareCopyBlocks(WFileItem(copy, ""), WFileItem(keep, ""));

        ASSERT_EQ(out.kind, Kind::Shared) << out.why;
        // The count is the exact file size, with the partly filled last block not rounded up.
        EXPECT_EQ(out.bytes, static_cast<std::int64_t>(size));
        const Extents copyExtents = ExtentsOf(copy), keepExtents = ExtentsOf(keep);
        // Without this, a file that lists no extents would pass the next check as 0 == 0.
        EXPECT_GT(copyExtents.total, 0);
        EXPECT_EQ(copyExtents.shared, copyExtents.total);
        EXPECT_EQ(keepExtents.shared, keepExtents.total);
        EXPECT_EQ(ReadFile(copy), content);
        EXPECT_EQ(ReadFile(keep), content);
        for (const auto& [before, path] : {std::pair{copyBefore, copy}, std::pair{keepBefore, keep}}) {
            const platform::FileInfo after = StatOf(path);
            EXPECT_EQ(after.identity, before.identity) << path;
            EXPECT_EQ(after.size, before.size) << path;
            EXPECT_EQ(after.writeStamp, before.writeStamp) << path;
        }
    }
}

// Files of one size whose bytes differ: the kernel refuses, nothing is shared, nothing changes.
TEST(BlockSharing, DifferingFilesOnBtrfsAreRefused) {
    MountedFileSystem mount("btrfs");
    SKIP_UNLESS_MOUNTED(mount);
    std::mt19937 rng(11);
    const std::string content = testutil::RandomBytes(rng, (1 << 20) + 77);
    struct Case {
        const char* name;
        std::size_t at;  // the byte that differs
    };
    for (const Case& c : {Case{"first", 0}, Case{"middle", content.size() / 2}, Case{"last", content.size() - 1}}) {
        SCOPED_TRACE(c.name);
        std::string other = content;
        // XOR with a nonzero value changes the byte whatever the random content holds there, so
        // the files surely differ at this one place.
        other[c.at] = static_cast<char>(other[c.at] ^ 0x5a);
        const std::string keep = mount.path() + "/keep-" + c.name;
        const std::string copy = mount.path() + "/copy-" + c.name;
        WriteSynced(keep, content);
        WriteSynced(copy, other);

        // The records claim equal files, as a stale digest could.
        WFileItem record(copy, ""), stays(keep, "");
        EXPECT_EQ(ShareCopyBlocks(record, stays).kind, Kind::Differs);
        // The platform call takes the file that stays first and the copy second, the reverse of
        // ShareCopyBlocks. It is asked directly too, so the refusal is seen at both levels.
        EXPECT_EQ(platform::Fs().ShareBlocks(keep, copy), platform::ShareResult::Differs);
        EXPECT_EQ(ReadFile(copy), other);
        EXPECT_EQ(ReadFile(keep), content);
        // Only a difference in the first byte leaves no equal range ahead of it that could have
        // been shared, so only then must the count be zero. The contents must be intact in each
        // case.
        if (c.at == 0) {
            EXPECT_EQ(ExtentsOf(copy).shared, 0);
        }
    }
}

// File systems without copy-on-write extents say so; the files stay as they were.
TEST(BlockSharing, FileSystemsWithoutSharedExtentsSaySo) {
    for (const char* type : {"tmpfs", "ext4"}) {
        SCOPED_TRACE(type);
        MountedFileSystem mount(type);
        // Written out instead of using the macro so that the failure names the type. A skip here
        // ends the whole test, not just this round.
        if (mount.path().empty()) {
            if (!mount.SkipReason().empty()) GTEST_SKIP() << mount.SkipReason();
            FAIL() << type << " could not be mounted";
        }
        const std::string content(100000, 'x');
        WriteSynced(mount.path() + "/keep", content);
        WriteSynced(mount.path() + "/copy", content);
        const ShareOutcome out = ShareCopyBlocks(WFileItem(mount.path() + "/copy", ""), WFileItem(mount.path() + "/keep", ""));
        EXPECT_EQ(out.kind, Kind::NotSupported);
        EXPECT_NE(out.why.find("cannot share blocks"), std::string::npos) << out.why;
        EXPECT_EQ(ReadFile(mount.path() + "/copy"), content);
    }
}

namespace {

// Answers ShareBlocks as told and counts the calls; stamps one path's device apart on request.
class ShareFake : public platform::ForwardingFileSystem {
public:
    platform::ShareResult answer = platform::ShareResult::Shared;
    std::string why;
    std::string otherDevicePath;
    int calls = 0;
    bool Stat(const std::string& p, platform::FileInfo& o) override {
        if (!target_.Stat(p, o)) return false;
        // Adding one to the real device number makes it differ from that of the other file, though
        // both lie in one temporary folder.
        if (p == otherDevicePath) o.identity.device += 1;
        return true;
    }
    // Defined below, because it creates a ShiftedFile, which has to be a complete type by then.
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override;
    platform::ShareResult ShareBlocks(const std::string&, const std::string&) override {
        ++calls;
        // Leaves the reason where the platform's callers look for it; the case table then expects
        // the same text in the outcome's why.
        platform::SetLastFailure(why);
        return answer;
    }
};

// An open file whose identity shows the fake's other device, as Stat does.
class ShiftedFile : public platform::InputFile {
public:
    explicit ShiftedFile(std::unique_ptr<platform::InputFile> f) : f_(std::move(f)) {}
    std::int64_t Read(void* b, std::size_t n) override { return f_->Read(b, n); }
    // Must shift the device by the same amount as ShareFake::Stat, or the open file and its path
    // would look like two different files.
    bool Info(platform::FileInfo& o) override {
        if (!f_->Info(o)) return false;
        o.identity.device += 1;
        return true;
    }

private:
    std::unique_ptr<platform::InputFile> f_;
};

std::unique_ptr<platform::InputFile> ShareFake::OpenRead(const std::string& p) {
    auto f = target_.OpenRead(p);
    // A failed open is passed on as null and not wrapped, since ShiftedFile calls through its
    // pointer without checking it.
    if (f && p == otherDevicePath) return std::make_unique<ShiftedFile>(std::move(f));
    return f;
}

}  // namespace

// What is checked before the system is asked, and how its answers come back.
TEST(BlockSharing, OutcomeOfEachCase) {
    struct Case {
        const char* name;
        // Runs after the records are made, so what it does to the files counts as a change since
        // the scan.
        std::function<void(const std::string& copy, const std::string& keep, ShareFake&)> arrange;
        Kind expected;
        // Whether ShareBlocks must be reached; false means that an earlier check has to settle the
        // outcome.
        bool asked;
    };
    const std::vector<Case> cases = {
        {"shared", [](auto&, auto&, ShareFake&) {}, Kind::Shared, true},
        {"copy edited since the scan", [](auto& copy, auto&, ShareFake&) { WriteFile(copy, "other bytes!"); }, Kind::Changed, false},
        {"copy touched since the scan",
         [](auto& copy, auto&, ShareFake&) { testutil::SetMTime(copy, 1'000'000'000); }, Kind::Changed, false},
        {"copy gone", [](auto& copy, auto&, ShareFake&) { std::remove(copy.c_str()); }, Kind::Changed, false},
        {"copy replaced by another file of the same size and time",
         [](auto& copy, auto&, ShareFake&) {
             // Content length and time match the old copy, so only the identity can give the swap
             // away. The old file still exists while the new one is written, so the two cannot
             // have the same inode number.
             WriteFile(copy + ".new", "same bytes!!");
             testutil::SetMTime(copy + ".new", 1'600'000'000);
             std::rename((copy + ".new").c_str(), copy.c_str());
         },
         Kind::Changed, false},
        {"copy that stays gone", [](auto&, auto& keep, ShareFake&) { std::remove(keep.c_str()); }, Kind::StaysChanged, false},
        {"stays edited", [](auto&, auto& keep, ShareFake&) { WriteFile(keep, "changed"); }, Kind::StaysChanged, false},
        {"other file system", [](auto&, auto&, ShareFake&) {}, Kind::OtherFileSystem, false},
        {"kernel finds different bytes",
         [](auto&, auto&, ShareFake& fake) { fake.answer = platform::ShareResult::Differs; }, Kind::Differs, true},
        {"not supported",
         [](auto&, auto&, ShareFake& fake) {
             fake.answer = platform::ShareResult::NotSupported;
             fake.why = "this file system cannot share blocks between files";
         },
         Kind::NotSupported, true},
        {"failed",
         [](auto&, auto&, ShareFake& fake) {
             fake.answer = platform::ShareResult::Failed;
             fake.why = "Operation not permitted";
         },
         Kind::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string copy = dir / "b/copy.txt", keep = dir / "a/keep.txt";
        WriteFile(copy, "same bytes!!");
        WriteFile(keep, "same bytes!!");
        // A fixed time in the past makes any later write visible by its time. The edited copy
        // needs this: "other bytes!" has 12 bytes, just like "same bytes!!", so its size tells
        // nothing.
        testutil::SetMTime(copy, 1'600'000'000);
        testutil::SetMTime(keep, 1'500'000'000);
        ShareFake fake;
        // Installed before the records are built, so that they read through the fake as well.
        // Being declared after the fake, it is destroyed first and never outlives it.
        const platform::ScopedFileSystem use(fake);
        // The device is told apart from the scan on, as a real second file system would be.
        if (std::string(c.name) == "other file system") fake.otherDevicePath = keep;
        const WFileItem record(copy, ""), stays(keep, "");
        c.arrange(copy, keep, fake);
        const ShareOutcome out = ShareCopyBlocks(record, stays);
        EXPECT_EQ(out.kind, c.expected);
        // An exact count also catches a second request for the same pair.
        EXPECT_EQ(fake.calls, c.asked ? 1 : 0);
        if (c.expected == Kind::Shared) {
            EXPECT_EQ(out.bytes, 12);
        }
        if (c.expected == Kind::Failed || c.expected == Kind::NotSupported) {
            EXPECT_EQ(out.why, fake.why);
        }
    }
}

// Two names of one file are never shared with each other.
TEST(BlockSharing, HardLinksAreOneFile) {
    TempDir dir;
    WriteFile(dir / "a.txt", "same bytes!!");
    ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
    // The fake would answer Shared if asked, so SameFile can only come from a check made before
    // the call.
    ShareFake fake;
    const platform::ScopedFileSystem use(fake);
    EXPECT_EQ(ShareCopyBlocks(WFileItem(dir / "b.txt", ""), WFileItem(dir / "a.txt", "")).kind, Kind::SameFile);
    EXPECT_EQ(fake.calls, 0);
}
