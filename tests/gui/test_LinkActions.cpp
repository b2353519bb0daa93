// Replace Checked with Links and Share Blocks in the real window, and their
// entries on the Restore page.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

// Gives the inode number that stands for a path's file: on one file system, two paths with the
// same number are hard links to one file. A failed stat gives 0, so two missing paths would also
// compare equal; the tests read the contents as well.
ino_t Inode(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds nothing to WindowTest; the type of its own only gives these tests their own suite name on
// the same fixture.
class LinkTest : public WindowTest {};

}  // namespace

TEST_F(LinkTest, LinkedFilesAreListedAndRestoredAsFilesOfTheirOwn) {
    const std::string dir = MakePair("links");
    const std::string keep = dir + "/keep.txt", copy = dir + "/keep - Copy.txt";
    // Must come before the link is made: a mode belongs to the inode, so once linked the path
    // shows the mode of keep.txt, and only a proper restore brings 0640 back.
    chmod(copy.c_str(), 0640);
    auto form = ScanWithTrash(dir, files / "trash");
    EXPECT_TRUE(form->btnMoreActions->isEnabled());

    form->actLink->trigger();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    ASSERT_EQ(seams.questions.size(), 1);
    // "same bytes" is 10 characters long, hence 10 bytes for the one checked copy.
    EXPECT_TRUE(seams.questions[0].startsWith("Replace 1 files (10 bytes) with hard links to the copies that stay?"));
    // The contents were equal before the action too, so only the shared inode proves that a link
    // was made.
    EXPECT_EQ(Inode(copy), Inode(keep));
    EXPECT_EQ(ReadFile(copy), "same bytes");
    EXPECT_FALSE(form->btnMoreActions->isEnabled());  // nothing is left checked
    EXPECT_EQ(form->lblTrashStatus->text(), "Replaced 1 of 1 files (10 bytes) with links to the copies that stay.");
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_TRUE(form->listDeleted->item(0)->text().endsWith(" - linked to " + ToQ(keep)));

    // A new window lists it from the ledger; Delete Permanently leaves it alone.
    form.reset();
    form = NewForm();
    ASSERT_EQ(form->listDeleted->count(), 1);
    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnDeletePermanently->click();
    EXPECT_EQ(ReadFile(copy), "same bytes");
    ASSERT_EQ(form->listDeleted->count(), 1);
    // The list was still empty after linking, so a message here comes from the later steps.
    ASSERT_FALSE(seams.messages.isEmpty());
    EXPECT_TRUE(seams.messages.last().contains("replaced by a link")) << seams.messages.last().toStdString();

    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    EXPECT_EQ(form->listDeleted->count(), 0);
    EXPECT_NE(Inode(copy), Inode(keep));
    EXPECT_EQ(ReadFile(copy), "same bytes");
    struct stat st{};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The mask 07777 drops the file type bits from st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(form->lblTrashStatus->text(), "Restored 1 files (10 bytes) to their places.");
}

// Where the file system cannot share blocks (the temporary folder here is no
// btrfs), Share Blocks says so once and leaves every file as it was.
TEST_F(LinkTest, ShareBlocksSaysWhereItCannot) {
    const std::string dir = MakePair("share");
    const std::string copy = dir + "/keep - Copy.txt";
    auto form = ScanWithTrash(dir, files / "trash");
    const ino_t own = Inode(copy);
    form->actShare->trigger();
    // An entry in the list means that the sharing worked, so the refusal expected below cannot be
    // tested here.
    if (form->listDeleted->count() == 1) GTEST_SKIP() << "this file system shares blocks";
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].startsWith("Not shared: this file system cannot share blocks between files"))
        << seams.messages[0].toStdString();
    EXPECT_EQ(Inode(copy), own);
    EXPECT_EQ(ReadFile(copy), "same bytes");
    EXPECT_EQ(form->lblTrashStatus->text(), "0 of 1 files (0 bytes) now share blocks with the copies that stay.");
}

// On btrfs the window's Share Blocks shares the copy's blocks, keeps its path,
// bytes and identity, and lists it; Restore Selected only clears the entry.
TEST_F(LinkTest, ShareBlocksOnBtrfsIsListedAndNeedsNoRestore) {
    MountedFileSystem mount("btrfs");
    // An empty path means that nothing was mounted: with a reason given the test is skipped,
    // without one it fails.
    if (mount.path().empty()) {
        if (!mount.SkipReason().empty()) GTEST_SKIP() << mount.SkipReason();
        FAIL() << "btrfs could not be mounted";
    }
    const std::string dir = mount.path() + "/pair";
    // Large enough to take up data blocks of its own; btrfs can keep very small files inside its
    // metadata. 300000 / 1024 is 292.97, which the status line cuts to 292 KB.
    const std::string content(300000, 'z');
    WriteFile(dir + "/keep.txt", content);
    WriteFile(dir + "/keep - Copy.txt", content);
    SetMTime(dir + "/keep.txt", 1700000000);
    SetMTime(dir + "/keep - Copy.txt", 1700000000 + 86400 * 40);
    // Btrfs allocates blocks late, so the data is written out first to give both files extents on
    // disk.
    sync();
    const std::string copy = dir + "/keep - Copy.txt";
    const ino_t own = Inode(copy);
    auto form = ScanWithTrash(dir, files / "trash");
    form->actShare->trigger();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(form->lblTrashStatus->text(), "1 of 1 files (292 KB) now share blocks with the copies that stay.");
    // Unlike a hard link, sharing leaves the copy its own inode; only the data blocks become
    // common.
    EXPECT_EQ(Inode(copy), own);
    EXPECT_EQ(ReadFile(copy), content);
    ASSERT_EQ(form->listDeleted->count(), 1);
    EXPECT_TRUE(form->listDeleted->item(0)->text().contains(" - shares blocks with " + ToQ(dir + "/keep.txt")));
    EXPECT_NE(ReadFile(LedgerFile()).find("|shared|" + dir + "/keep.txt"), std::string::npos);

    form->listDeleted->item(0)->setCheckState(Qt::Checked);
    form->btnRestore->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join("\n").toStdString();
    EXPECT_EQ(form->listDeleted->count(), 0);
    EXPECT_EQ(Inode(copy), own);
    EXPECT_EQ(ReadFile(copy), content);
    EXPECT_EQ(ReadFile(LedgerFile()), "");
}
