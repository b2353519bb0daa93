// The window's scan setup: more folders with their roles, drops from a file
// manager, exclusions and size limits, their settings, and what the window
// does with folders it cannot scan.
#include <QCheckBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>

#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

class ScanSetupTest : public WindowTest {
protected:
    // The row of the file at path ('/' standing for the platform's separator).
    static QModelIndex NodeOf(TMainForm& form, const std::string& posixPath) {
        const std::string path = NativePath(posixPath);
        for (const auto& n : FileNodes(form)) {
            if (TMainForm::RecordOf(n)->FilePath() == path) return n;
        }
        return {};
    }
    // Presses Scan with the input field as it is and waits for the end.
    static void PressScan(TMainForm& form) {
        ASSERT_TRUE(form.btnScan->isEnabled());
        form.btnScan->click();
        ASSERT_TRUE(WaitUntilFinished(form));
    }
};

// Files under a reference folder are read, grouped and shown with their
// mark; a group made only of them is not shown, and the memo says so.
TEST_F(ScanSetupTest, ReferenceFilesAreShownAndMarked) {
    const std::string lib = files / "lib", backup = files / "backup";
    WriteFile(lib + "/a.jpg", "alpha");
    WriteFile(lib + "/sub/a.jpg", "alpha");
    WriteFile(backup + "/a.jpg", "alpha");
    WriteFile(backup + "/r1", "rho");
    WriteFile(backup + "/inner/r2", "rho");
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    ASSERT_TRUE(form->AddListedFolder(ToQ(backup), FolderRole::Normal));
    form->lstFolders->item(0)->setCheckState(Qt::Checked);  // the user's mark: reference
    form->txtInputFolder->setText(ToQ(lib));
    PressScan(*form);
    ASSERT_EQ(FileNodes(*form).size(), 3);
    for (const auto& [path, reference] : {std::pair{lib + "/a.jpg", false}, {lib + "/sub/a.jpg", false}, {backup + "/a.jpg", true}}) {
        const QModelIndex node = NodeOf(*form, path);
        ASSERT_TRUE(node.isValid()) << path;
        EXPECT_EQ(TMainForm::RecordOf(node)->Reference, reference) << path;
    }
    EXPECT_TRUE(form->memoFiles->toPlainText().contains("\n1 group lies wholly in reference folders and is not shown"))
        << form->memoFiles->toPlainText().toStdString();
}

// A reference file is never proposed by the selection after a scan and never
// moved by Delete Checked.
TEST_F(ScanSetupTest, ReferenceFilesAreNeverProposedNorMoved) {
    const std::string lib = files / "lib", backup = files / "backup";
    // Proposed by the names and times alone: the copy's name in backup, and
    // lib's file being the oldest of its group.
    WriteFile(lib + "/a.jpg", "alpha");
    WriteFile(backup + "/Copy of a.jpg", "alpha");
    WriteFile(lib + "/b.jpg", "bravo");
    WriteFile(backup + "/b.jpg", "bravo");
    SetMTime(lib + "/b.jpg", 1600000000);
    SetMTime(backup + "/b.jpg", 1700000000);
    WriteFile(backup + "/r1", "rho");
    WriteFile(backup + "/r2", "rho");
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(files / "trash"));
    ASSERT_TRUE(form->AddListedFolder(ToQ(backup), FolderRole::Reference));
    form->txtInputFolder->setText(ToQ(lib));
    PressScan(*form);

    ASSERT_EQ(FileNodes(*form).size(), 4);  // r1 and r2 lie only in backup
    for (const auto& [path, reference] : {std::pair{lib + "/a.jpg", false}, {backup + "/Copy of a.jpg", true},
                                          {lib + "/b.jpg", false}, {backup + "/b.jpg", true}}) {
        const QModelIndex node = NodeOf(*form, path);
        ASSERT_TRUE(node.isValid()) << path;
        EXPECT_EQ(TMainForm::RecordOf(node)->Reference, reference) << path;
        // The reference file stays, so the other copy is proposed.
        EXPECT_EQ(TMainForm::StateOf(node), reference ? TMainForm::kUnchecked : TMainForm::kChecked) << path;
    }

    // Even checked by other means, Delete Checked leaves a reference file where it is.
    TMainForm::SetState(NodeOf(*form, backup + "/b.jpg"), TMainForm::kChecked);
    TMainForm::SetState(NodeOf(*form, lib + "/b.jpg"), TMainForm::kUnchecked);
    form->UpdateSelectedCount();
    form->btnMove->click();
    EXPECT_TRUE(Exists(backup + "/b.jpg"));
    EXPECT_TRUE(Exists(backup + "/Copy of a.jpg"));
    EXPECT_TRUE(Exists(lib + "/b.jpg"));
    EXPECT_FALSE(Exists(lib + "/a.jpg"));  // a proposed copy beside a reference file goes
}

// The only folder not existing is said at once: no scan, nothing saved.
// Bad patterns and sizes likewise.  With several folders, a missing one is
// named after the scan of the others.
TEST_F(ScanSetupTest, WhatCannotBeScannedIsSaidAndNotSaved) {
    WriteFile(files / "a/1", "same");
    WriteFile(files / "a/2", "same");
    auto form = NewForm();
    const std::string missing = files / "missing";
    const struct {
        const char* input;
        const char* exclusions;
        const char* minSize;
        QString said;
    } cases[] = {
        {"missing", "", "", "The input folder " + ToQ(missing) + " does not exist. Nothing was scanned."},
        {"a", "ok\n[bad", "", "Nothing was scanned: the bad exclusion pattern \"[bad\": a \"[\" without its \"]\" (Settings page)."},
        {"a", "", "1.5M", "Nothing was scanned: \"1.5M\" is not a size; give a number of bytes, optionally followed by K, M or G (Settings page)."},
    };
    for (const auto& c : cases) {
        seams.messages.clear();
        form->txtInputFolder->setText(ToQ(files / c.input));
        form->txtExclusions->setPlainText(c.exclusions);
        form->txtMinSize->setText(c.minSize);
        ASSERT_TRUE(form->btnScan->isEnabled());
        form->btnScan->click();
        EXPECT_FALSE(form->ScanRunning()) << c.input;
        EXPECT_EQ(form->memoFiles->toPlainText(), c.said);
        EXPECT_EQ(seams.messages, QStringList{c.said});
        EXPECT_TRUE(form->btnScan->isEnabled());
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << c.input;
    }

    form->txtExclusions->clear();
    form->txtMinSize->clear();
    form->txtInputFolder->setText(ToQ(files / "a"));
    ASSERT_TRUE(form->AddListedFolder(ToQ(missing), FolderRole::Normal));
    PressScan(*form);
    EXPECT_EQ(FileNodes(*form).size(), 2);
    EXPECT_TRUE(form->memoFiles->toPlainText().contains("The folder " + ToQ(missing) + " could not be read: "))
        << form->memoFiles->toPlainText().toStdString();
}

// Folders, roles, patterns, limits and hidden folders are saved with a scan
// under keys of their own and read back by the next window; INPUT, TRASH and SCANSUBDIRS
// keep their lines.
TEST_F(ScanSetupTest, SetupIsSavedAndReadBack) {
    WriteFile(files / "in/x", "same");
    WriteFile(files / "in/node_modules/y", "same");
    WriteFile(files / "in/small", "s");
    WriteFile(files / "in/small2", "s");
    WriteFile(files / "more/z", "same");
    std::filesystem::create_directories(files / "ref");
    {
        auto form = NewForm();
        form->txtOutputFolder->setText(ToQ(files / "trash"));
        seams.answers.push_back(ToQ(files / "more"));
        form->btnAddFolder->click();
        EXPECT_EQ(seams.titles.back(), "Select a folder to scan");
        form->AddListedFolder(ToQ(files / "ref"), FolderRole::Reference);
        EXPECT_FALSE(form->AddListedFolder(ToQ(files / "ref"), FolderRole::Normal));  // listed once
        form->txtExclusions->setPlainText("**/node_modules\n\n*.tmp");
        form->txtMinSize->setText("2");
        form->txtMaxSize->setText("1K");
        form->chkIncludeHidden->setChecked(true);
        form->txtInputFolder->setText(ToQ(files / "in"));
        PressScan(*form);
        EXPECT_EQ(FileNodes(*form).size(), 2);  // in/x and more/z
        EXPECT_TRUE(form->memoFiles->toPlainText().contains("Left out: 1 folder by the exclusions, 2 files by the size limits"))
            << form->memoFiles->toPlainText().toStdString();
    }
    EXPECT_EQ(ReadFile(SettingsFile()),
              "DIGESTCACHE=True\r\nINPUT=" + files / "in" + "\r\nSCANEXCLUDE1=**/node_modules\r\nSCANEXCLUDE2=*.tmp\r\n" +
                  "SCANFOLDER1=normal|" + files / "more" + "\r\nSCANFOLDER2=reference|" + files / "ref" +
                  "\r\nSCANHIDDEN=True\r\nSCANMAXSIZE=1K\r\nSCANMINSIZE=2\r\nSCANSUBDIRS=True\r\nTRASH=" + files / "trash" + "\r\n");
    auto again = NewForm();
    ASSERT_EQ(again->lstFolders->count(), 2);
    EXPECT_EQ(again->lstFolders->item(0)->text(), ToQ(files / "more"));
    EXPECT_EQ(again->lstFolders->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(again->lstFolders->item(1)->text(), ToQ(files / "ref"));
    EXPECT_EQ(again->lstFolders->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(again->txtExclusions->toPlainText(), "**/node_modules\n*.tmp");
    EXPECT_EQ(again->txtMinSize->text(), "2");
    EXPECT_EQ(again->txtMaxSize->text(), "1K");
    EXPECT_TRUE(again->chkIncludeHidden->isChecked());

    // Removing the selected folders.
    again->lstFolders->item(0)->setSelected(true);
    EXPECT_TRUE(again->btnRemoveFolder->isEnabled());
    again->btnRemoveFolder->click();
    ASSERT_EQ(again->lstFolders->count(), 1);
    EXPECT_EQ(again->lstFolders->item(0)->text(), ToQ(files / "ref"));
}

// An input folder the user types or picks is saved at once when it names a
// folder, never when it does not; the other settings keep what the file holds.
TEST_F(ScanSetupTest, AnEditedInputFolderIsSavedWithoutAScan) {
    std::filesystem::create_directories(files / "pics");
    std::filesystem::create_directories(files / "picked");
    WriteFile(SettingsFile(), "TRASH=[Recycle Bin]\r\n");
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(files / "trash"));  // not saved without a scan
    QTest::keyClicks(form->txtInputFolder, ToQ(files / "pics"));
    EXPECT_EQ(ReadFile(SettingsFile()), "INPUT=" + files / "pics" + "\r\nTRASH=[Recycle Bin]\r\n");
    QTest::keyClicks(form->txtInputFolder, "-not-there");
    EXPECT_EQ(ReadFile(SettingsFile()), "INPUT=" + files / "pics" + "\r\nTRASH=[Recycle Bin]\r\n");
    seams.answers.push_back(ToQ(files / "picked"));
    form->txtInputFolderClick();
    EXPECT_EQ(ReadFile(SettingsFile()), "INPUT=" + files / "picked/" + "\r\nTRASH=[Recycle Bin]\r\n");
}

// Folders dropped from a file manager join the list; files and remote URLs do not.
TEST_F(ScanSetupTest, DroppedFoldersAreListed) {
    std::filesystem::create_directories(files / "one");
    std::filesystem::create_directories(files / "two");
    WriteFile(files / "file", "x");
    auto form = NewForm();
    form->show();
    QWidget* target = form->lstFolders->viewport();
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop({QUrl::fromLocalFile(ToQ(files / "file")), QUrl("https://example.com/x")}));
    EXPECT_EQ(form->lstFolders->count(), 0);
    EXPECT_TRUE(drop({QUrl::fromLocalFile(ToQ(files / "one")), QUrl::fromLocalFile(ToQ(files / "file")),
                      QUrl::fromLocalFile(ToQ(files / "two"))}));
    ASSERT_EQ(form->lstFolders->count(), 2);
    EXPECT_EQ(form->lstFolders->item(0)->text(), ToQ(files / "one"));
    EXPECT_EQ(form->lstFolders->item(1)->text(), ToQ(files / "two"));
    EXPECT_EQ(form->lstFolders->item(1)->checkState(), Qt::Unchecked);  // normal until the user says otherwise
    form->hide();
}

}  // namespace
