// Reviewing the results with the real window: columns, sorting, the filter,
// the rules dialog, reference files and the way through the groups.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/RulesDialog.h"
#include "core/FileItem.h"
#include "tests/gui/GuiTestUtil.h"

using namespace testutil;

namespace {

// The helpers read two sides of the window: Marks and NodeOf go through the model's group numbers,
// so hidden rows and sorting don't affect them, while GroupSizes follows the rows of the view and
// skips the hidden ones. The three groups of MakeGroups have sizes 1, 2 and 3, so the tests use a
// size as the name of a group; adding a group with one of these sizes would break that.
class ReviewTest : public WindowTest {
protected:
    // Three groups: "a" of 1 byte (2 files), "bbb" of 3 bytes (3 files), "cc" of 2 bytes (2 files).
    std::string MakeGroups() {
        const std::string d = files / "r";
        struct F {
            const char* path;
            const char* content;
            int day;
        };
        // The days make the rules disagree. In "bbb" the oldest is t/b2 (day 1) and the newest
        // s/b1 (day 3), while u/b3 is neither; in "a" the oldest is s/a1, in "cc" it is u/c2. All
        // paths within a group have the same length, so a path length rule cannot decide between
        // them.
        const F tree[] = {{"s/a1", "a", 1},   {"t/a2", "a", 2},   {"s/b1", "bbb", 3}, {"t/b2", "bbb", 1},
                          {"u/b3", "bbb", 2}, {"s/c1", "cc", 2},  {"u/c2", "cc", 1}};
        for (const F& f : tree) {
            WriteFile(d + "/" + f.path, f.content);
            // The time is set after the content, because writing the file would set its
            // modification time to now.
            SetMTime(d + "/" + f.path, LocalStamp(2024, 1, f.day));
        }
        return d;
    }
    // Marks by path below base (with '/'), of every file whatever the filter shows.
    static std::map<std::string, int> Marks(TMainForm& form, const std::string& base) {
        // Base must be the scanned folder without a trailing separator: the + 1 cuts the separator
        // too, so base + "/s/a1" gives the key "s/a1". Keys are turned to '/' so that the same
        // expectations serve on each platform.
        std::map<std::string, int> out;
        const ResultsModel& model = *form.TreeView1->Results();
        for (int g = 0; g < model.GroupCount(); ++g) {
            for (int f = 0; f < model.FileCount(g); ++f) {
                out[PosixPath(model.FileRecord(g, f)->FilePath().substr(base.size() + 1))] = model.FileState(g, f);
            }
        }
        return out;
    }
    // The row of the file at path ('/' standing for the platform's separator).
    static QModelIndex NodeOf(TMainForm& form, const std::string& posixPath) {
        // The comparison is by exact text, so the whole path is converted to the platform's
        // separators first. A path that is not in the results gives an invalid index. The index
        // found is an ordinary QModelIndex: look it up again after anything that reorders the
        // rows.
        const std::string path = NativePath(posixPath);
        const ResultsModel& model = *form.TreeView1->Results();
        for (int g = 0; g < model.GroupCount(); ++g) {
            for (int f = 0; f < model.FileCount(g); ++f) {
                if (model.FileRecord(g, f)->FilePath() == path) return model.FileIndex(g, f);
            }
        }
        return {};
    }
    // The size of one file of each group row, top to bottom.
    static std::vector<std::int64_t> GroupSizes(TMainForm& form) {
        // Files in one group have equal content, so the first child's size speaks for the group.
        // The vector follows the order on screen, which lets one comparison check both sorting and
        // filtering.
        std::vector<std::int64_t> out;
        const QModelIndex root = Root(form);
        // The groups shown: those whose rows the filter does not hide.
        for (int g = 0; g < ChildCount(root); ++g) {
            if (!form.TreeView1->isRowHidden(g, root)) out.push_back(TMainForm::RecordOf(Child(Child(root, g), 0))->Size);
        }
        return out;
    }
};

}  // namespace

TEST_F(ReviewTest, ColumnsShowNameFolderSizeAndGroupTotals) {
    const std::string d = MakeGroups();
    auto form = NewForm();
    Scan(*form, d);
    const ResultsModel& model = *form->TreeView1->Results();
    ASSERT_EQ(model.columnCount(), ResultsModel::kColumnCount);
    QModelIndex group;  // "bbb"
    // "bbb" is found by its three files rather than by its row, since the order in which the scan
    // lists the groups is not assumed.
    for (int g = 0; g < ChildCount(Root(*form)); ++g) {
        if (ChildCount(Child(Root(*form), g)) == 3) group = Child(Root(*form), g);
    }
    ASSERT_TRUE(group.isValid());
    const QModelIndex file = NodeOf(*form, d + "/s/b1");
    ASSERT_EQ(file.parent(), group);
    // Takes the index of any column of a row and reads the text shown in another column of that
    // same row.
    const auto cell = [&](const QModelIndex& row, int column) { return model.index(row.row(), column, row.parent()).data().toString(); };
    // The number is padded with zeros to three digits: row 0 reads "Duplicate 001". Row and group
    // number agree here only because nothing has been sorted yet.
    EXPECT_EQ(cell(group, ResultsModel::kColName), QStringLiteral("Duplicate %1").arg(group.row() + 1, 3, 10, QChar('0')));
    EXPECT_EQ(cell(group, ResultsModel::kColFiles), "3");
    EXPECT_EQ(cell(group, ResultsModel::kColSize), "3 bytes");
    EXPECT_EQ(cell(file, ResultsModel::kColName), "b1");
    EXPECT_EQ(cell(file, ResultsModel::kColFolder), ToQ(d + NativePath("/s/")));
    EXPECT_EQ(cell(file, ResultsModel::kColSize), "3 bytes");
    EXPECT_FALSE(cell(file, ResultsModel::kColModified).isEmpty());
    EXPECT_EQ(Tip(file), ToQ(TMainForm::RecordOf(file)->ToString()));
    // The space freed follows the marks.
    std::int64_t checked = 0;
    // Each checked copy frees its 3 bytes, so two checked files make 6. The sum starts from the
    // marks found, whatever the scan proposed.
    for (int f = 0; f < ChildCount(group); ++f) checked += TMainForm::StateOf(Child(group, f)) == 1 ? 3 : 0;
    EXPECT_EQ(cell(group, ResultsModel::kColFrees), ToQ(WFileItem::FormatSize(checked)));
    form->TreeView1Click(file);
    // The state is read after the click: a file that became checked adds 3 bytes, one that became
    // unchecked takes 3 away. The expectation therefore holds whichever mark the file had before.
    checked += TMainForm::StateOf(file) == 1 ? 3 : -3;
    EXPECT_EQ(cell(group, ResultsModel::kColFrees), ToQ(WFileItem::FormatSize(checked)));
}

TEST_F(ReviewTest, SortingKeepsMarksAndTheCurrentRow) {
    const std::string d = MakeGroups();
    auto form = NewForm();
    form->show();
    Scan(*form, d);
    // With this click the marks differ from what the scan proposed, so a sort that put the
    // proposal back would be noticed below.
    form->TreeView1Click(NodeOf(*form, d + "/s/c1"));  // a mark of the user's own
    const auto before = Marks(*form, d);
    const QModelIndex current = NodeOf(*form, d + "/u/b3");
    form->TreeView1->setCurrentIndex(current);
    // Taken before any header is clicked, as both the third click and the order of ties are
    // measured against it.
    const std::vector<std::int64_t> scanOrder = GroupSizes(*form);
    // 2, 2 and 3 files: the ties keep the scan's order.
    std::vector<std::int64_t> byFiles;
    for (std::int64_t size : scanOrder) {
        if (size != 3) byFiles.push_back(size);
    }
    // Only "bbb" has three files, so it comes last in ascending order. A scan order of 3, 1, 2
    // gives 1, 2, 3 here; one of 2, 3, 1 gives 2, 1, 3.
    byFiles.push_back(3);

    struct Step {
        int column;
        std::vector<std::int64_t> sizes;  // after the click
    };
    // The steps build on each other: clicking the same header goes from ascending to descending to
    // unsorted, and the click on another column then begins with ascending. Reordering the entries
    // changes what each click does.
    const Step steps[] = {
        {ResultsModel::kColSize, {1, 2, 3}},  // ascending
        {ResultsModel::kColSize, {3, 2, 1}},  // descending
        {ResultsModel::kColSize, scanOrder},  // the scan's order again
        {ResultsModel::kColFiles, byFiles},
    };
    for (const Step& s : steps) {
        form->TreeView1->HeaderClicked(s.column);
        EXPECT_EQ(GroupSizes(*form), s.sizes) << s.column;
        EXPECT_EQ(Marks(*form, d), before);
        // The current index is asked for again, as the row has moved and the index taken before
        // the sort may point elsewhere. The assertion guards the next line, which needs a file's
        // row to get a record.
        ASSERT_TRUE(ResultsModel::IsFile(form->TreeView1->currentIndex()));
        EXPECT_EQ(TMainForm::RecordOf(form->TreeView1->currentIndex())->FilePath(), d + NativePath("/u/b3"));
        // Every group stays unfolded, and group numbers are the scan's.
        for (int g = 0; g < ChildCount(Root(*form)); ++g) EXPECT_TRUE(form->TreeView1->isExpanded(Child(Root(*form), g)));
    }
    // By the space freed, most first.
    form->TreeView1->Reorder(ResultsModel::kColFrees, Qt::DescendingOrder, {});
    const ResultsModel& model = *form->TreeView1->Results();
    // The largest value lets the first group pass; from then on each group may free at most as
    // much as the one above it.
    std::int64_t last = INT64_MAX;
    for (int g = 0; g < ChildCount(Root(*form)); ++g) {
        // After sorting, a row is no longer the group's number, so the row's index is translated
        // before the model is asked for the bytes.
        const std::int64_t frees = model.CheckedBytesOf(model.GroupNumber(Child(Root(*form), g)));
        EXPECT_LE(frees, last);
        last = frees;
    }
    // Only the 10 characters of "Duplicate " are compared. The digits behind them belong to the
    // scan's numbering, and which group is on top depends on the marks.
    EXPECT_EQ(Text(Child(Root(*form), 0)).left(10), "Duplicate ");
    form->hide();
}

TEST_F(ReviewTest, FilterHidesGroupsKeepsMarksAndDeleteMovesOnlyTheChecked) {
    const std::string d = MakeGroups();
    const std::string trash = files / "trash";
    auto form = NewForm();
    form->txtOutputFolder->setText(ToQ(trash));
    Scan(*form, d);
    const auto before = Marks(*form, d);
    const std::vector<std::int64_t> scanOrder = GroupSizes(*form);

    // The three texts are combined in one filter, and an empty one sets no limit. Since the
    // groups' sizes differ, the size of the set is also the number of groups the label should
    // count.
    struct Filter {
        const char* text;
        const char* minSize;
        const char* minFiles;
        std::set<std::int64_t> sizes;  // of the groups shown
    };
    const Filter filters[] = {
        {"/B", "", "", {3}},               // substring, any letter case (the temp folder's random name may hold a "b")
        {"/U/", "", "", {3, 2}},           // in two groups
        {"*/t/a?", "", "", {1}},           // a pattern matches the whole path
        {"t/a?", "", "", {}},              // ... and only the whole path
        {"", "2", "", {3, 2}},             // at least 2 bytes
        {"", "1K", "", {}},                // at least 1 KiB
        {"", "", "3", {3}},                // at least 3 files
        {"", "", "", {1, 2, 3}},           // no filter
    };
    for (const Filter& f : filters) {
        form->txtFilter->setText(NativeText(QString::fromUtf8(f.text)));
        form->txtFilterMinSize->setText(QString::fromUtf8(f.minSize));
        form->txtFilterMinFiles->setText(QString::fromUtf8(f.minFiles));
        // Applied directly, so that the rows can be checked at once without waiting for the pause
        // after typing.
        form->ApplyFilter();
        std::vector<std::int64_t> shown;  // in the scan's order
        // A set is sorted by value, the view is not: the expected sizes are put into the scan's
        // order before comparing.
        for (std::int64_t size : scanOrder) {
            if (f.sizes.count(size) != 0) shown.push_back(size);
        }
        EXPECT_EQ(GroupSizes(*form), shown) << f.text << f.minSize << f.minFiles;
        EXPECT_EQ(form->lblFilterCount->text(), QStringLiteral("%1 of 3 groups shown").arg(f.sizes.size()));
        EXPECT_EQ(Marks(*form, d), before);
    }

    // Typing applies the filter once the keys pause.
    form->txtFilter->setText(NativeText("/b"));
    // The last filter of the table left "3 of 3 groups shown" in the label, so this wait cannot
    // succeed on old text. It runs the event loop, which the delayed filter needs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->lblFilterCount->text() == "1 of 3 groups shown"; }, 5000));

    // A filter showing only "bbb": Delete Checked moves exactly the checked files, hidden ones included.
    int checkedHidden = 0;
    // The keys are relative to the scanned folder, so a "b" in the temp folder's name does not
    // count. Of the seven keys just the "bbb" files contain one; what remains is the checked files
    // of "a" and "cc", which the filter hides.
    for (const auto& [path, mark] : before) checkedHidden += mark == 1 && path.find('b') == std::string::npos;
    EXPECT_EQ(form->HiddenCheckedCount(), checkedHidden);
    ASSERT_GT(checkedHidden, 0);
    // The question asked before moving is recorded in the seams, which lets the test see that the
    // user is told about the hidden files.
    form->btnMove->click();
    ASSERT_EQ(seams.questions.size(), 1);
    EXPECT_TRUE(seams.questions[0].contains(QStringLiteral("%1 of them hidden by the filter").arg(checkedHidden)))
        << seams.questions[0].toStdString();
    // Checked in both directions over all seven files: the checked ones are gone from their place,
    // and the unchecked ones are still there, shown or hidden.
    for (const auto& [path, mark] : before) {
        EXPECT_EQ(platform::Fs().FileExists(d + "/" + path), mark != 1) << path;
    }
}

// A filter typed while the one before is still being applied (its rows half
// hidden) takes over: the rows shown are those of the last filter, no mark
// changes, the folds stay, and the tree is laid out again.
TEST_F(ReviewTest, FilterTypedWhileAnotherIsAppliedEndsWithItsRows) {
    // More groups than a slice takes at its shortest (256), so that applying takes several.
    const std::string d = files / "many";
    // At 256 groups a slice, 700 groups need three slices, which leaves room to interrupt the work
    // after the first or second.
    const int groups = 700;
    // Multiples of 3 go under "x", multiples of 5 have "y" second: 0 gives "xy", 3 "xo", 5 "oy"
    // and 1 "oo". Of the 700 groups 187 are in "xo" and 93 in "oy", and no group is in both, so
    // rows left over from the first filter are easy to tell.
    const auto folder = [](int i) { return std::string(i % 3 == 0 ? "x" : "o") + (i % 5 == 0 ? "y" : "o") + platform::kNativeSeparator; };
    for (int i = 0; i < groups; ++i) {
        // Both copies of a pair lie in the same folder and their content holds the pair's number,
        // so each number makes a group of its own and its first file is enough to tell the folder.
        for (const char* side : {"a", "b"}) WriteFile(d + "/" + folder(i) + std::to_string(i) + side, "content " + std::to_string(i));
    }
    auto form = NewForm();
    Scan(*form, d);
    ResultsModel& model = *form->TreeView1->Results();
    ASSERT_EQ(model.GroupCount(), groups);
    const auto before = Marks(*form, d);
    // The user folds one group that the last filter shows.
    int folded = -1;
    // Stops at the first group in "oy". It has to be one the last filter shows; the fold must
    // outlive both filters.
    for (int g = 0; g < groups && folded < 0; ++g) {
        if (model.FileRecord(g, 0)->FilePath().find(NativePath("/oy/")) != std::string::npos) folded = g;
    }
    ASSERT_GE(folded, 0);
    form->TreeView1->collapse(model.GroupIndex(folded));
    // With no time allowed, a slice ends as early as it can, so the filter cannot finish in a
    // single pass on a fast machine.
    form->TreeView1->SetSliceBudget(0);

    form->txtFilter->setText(NativeText("XO/"));
    // Starts the work and returns with it pending, which the loop below depends on.
    form->StartFilter();
    // Until some rows are hidden and the rest are still to be done: a pass of
    // the event loop runs a slice at most (a wait for a condition would run
    // as many as come due while it waits, the rest of the filter included).
    QDeadlineTimer deadline(5000);
    // The loop ends when rows are hidden, when the filter is done or when the time is up. The two
    // assertions after it make sure it was the first case: some rows hidden and work still left.
    while (model.ShownGroupCount() == groups && form->TreeView1->FilterPending() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
    }
    ASSERT_LT(model.ShownGroupCount(), groups);
    ASSERT_TRUE(form->TreeView1->FilterPending());
    form->txtFilter->setText(NativeText("/oY/"));
    // Begun while rows of the first filter are hidden and others not yet visited. "oy" groups that
    // the first filter has hidden must come back, and "xo" groups it has kept must go.
    form->StartFilter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->TreeView1->FilterPending(); }, 5000));

    const QModelIndex root = model.Root();
    int shown = 0;
    // Goes by the model's numbers and translates to rows where the view is asked. Model and view
    // are checked separately, because a group marked as hidden in the model could still have its
    // row on screen.
    for (int g = 0; g < groups; ++g) {
        const std::string path = model.FileRecord(g, 0)->FilePath();
        const bool wanted = path.find(NativePath("/oy/")) != std::string::npos;
        EXPECT_EQ(model.GroupShown(g), wanted) << path;
        EXPECT_EQ(form->TreeView1->isRowHidden(model.RowOfGroup(g), root), !wanted) << path;
        EXPECT_EQ(form->TreeView1->isExpanded(model.GroupIndex(g)), g != folded) << path;
        shown += wanted;
    }
    // Counted from the folder rule instead of the results' paths, as a second source for the
    // number: 93.
    int wanted = 0;
    for (int i = 0; i < groups; ++i) wanted += folder(i) == NativePath("oy/");
    EXPECT_EQ(shown, wanted);
    EXPECT_EQ(form->lblFilterCount->text(), QStringLiteral("%1 of %2 groups shown").arg(shown).arg(groups));
    EXPECT_EQ(Marks(*form, d), before);
    // Laid out: the top row on screen is a shown group.
    const QModelIndex top = form->TreeView1->indexAt(QPoint(4, 4));
    ASSERT_TRUE(top.isValid());
    // The row at the top may be a group, a file or neither. A file leads to its parent; for any
    // other row the one below it is taken, which then has to be a group.
    const QModelIndex topGroup = ResultsModel::IsGroup(top) ? top : (ResultsModel::IsFile(top) ? top.parent() : form->TreeView1->indexBelow(top));
    ASSERT_TRUE(ResultsModel::IsGroup(topGroup));
    EXPECT_TRUE(model.GroupShown(model.GroupNumber(topGroup)));
}

// One window and one scan serve all rounds. Each round makes one file of "bbb" the reference,
// sends every route at it and then clears the flag, so that a round has a single reference file.
TEST_F(ReviewTest, ReferenceFilesAreNeverChecked) {
    const std::string d = MakeGroups();
    using Route = std::function<void(TMainForm&, const QModelIndex&)>;
    // Builds a route that opens the row's menu and triggers the action with the given object name.
    // The caller owns the menu, hence the unique_ptr. The name is captured as a pointer, which is
    // fine for string literals. A failed ASSERT leaves only this route; the test goes on.
    const auto trigger = [](const char* name) {
        return [name](TMainForm& form, const QModelIndex& row) {
            std::unique_ptr<QMenu> menu(form.FileRowMenu(row));
            ASSERT_NE(menu, nullptr);
            auto* a = menu->findChild<QAction*>(name);
            ASSERT_NE(a, nullptr) << name;
            a->trigger();
        };
    };
    const std::vector<std::pair<const char*, Route>> routes = {
        {"click", [](TMainForm& form, const QModelIndex& row) { form.TreeView1Click(row); }},
        {"space",
         [](TMainForm& form, const QModelIndex& row) {
             form.TreeView1->setCurrentIndex(row);
             QTest::keyClick(form.TreeView1, Qt::Key_Space);
         }},
        {"keep oldest", trigger("actKeepOldest")},
        {"keep newest", trigger("actKeepNewest")},
        {"check folder", trigger("actCheckFolder")},
        {"keep other folder",
         [](TMainForm& form, const QModelIndex& row) {
             // First a folder that holds no file of the group, then the folder of the file at
             // position 1. As each of the three files takes its turn as the reference, that folder
             // is the reference file's own in one round and another's in the rest.
             form.KeepEveryFileInFolder(TMainForm::RecordOf(row)->FilePath().substr(0, 1) + NativePath("nowhere/"));
             form.KeepEveryFileInFolder(TMainForm::FolderOfNode(form.TreeView1->Results()->FileIndex(ResultsModel::GroupOf(row), 1)));
         }},
        {"invert", trigger("actInvertGroup")},
        {"proposal",
         [](TMainForm& form, const QModelIndex&) {
             // Pressed twice, so that the second press works on the marks the first one left.
             form.btnUndoClick();
             form.btnUndoClick();
         }},
        {"rules", [](TMainForm& form, const QModelIndex&) {
             // Newest alone would favour s/b1 (day 3) and check the other two, so the rounds with
             // t/b2 and u/b3 show that the reference flag outranks the rules.
             form.ApplyRuleList({{selection::Criterion::Newest, {}}, {selection::Criterion::ShortestPath, {}}}, false);
         }},
    };
    auto form = NewForm();
    form->show();
    Scan(*form, d);
    // Each file of the "bbb" group in turn is the reference file.
    for (const char* name : {"s/b1", "t/b2", "u/b3"}) {
        const QModelIndex ref = NodeOf(*form, d + "/" + name);
        WFileItem* record = TMainForm::RecordOf(ref);
        // Set on the record itself, which spares a scan with a reference folder. It has to be
        // cleared at the end of the round, or the next round's group would have two reference
        // files.
        record->Reference = true;
        for (const auto& [what, route] : routes) {
            // Each route starts from an unchecked reference file, so a failure is blamed on the
            // route that caused it and not on one before.
            TMainForm::SetState(ref, 0);
            route(*form, ref);
            EXPECT_EQ(TMainForm::StateOf(ref), 0) << name << ": " << what;
        }
        form->TreeView1Click(ref);
        EXPECT_TRUE(form->lblReview->text().contains("reference folder")) << form->lblReview->text().toStdString();
        // The proposal keeps the reference file and checks the others of its group.
        form->AutoSelect();
        // Only the group of the reference file is looked at; in the other two groups no file is a
        // reference.
        const int group = ResultsModel::GroupOf(ref);
        for (int f = 0; f < 3; ++f) {
            const QModelIndex other = form->TreeView1->Results()->FileIndex(group, f);
            EXPECT_EQ(TMainForm::StateOf(other), other == ref ? 0 : 1) << name << " " << f;
        }
        record->Reference = false;
    }
    form->hide();
}

TEST_F(ReviewTest, RulesDialogShowsWhatItChecksAndAppliesOnlyWhenAsked) {
    const std::string d = MakeGroups();
    auto form = NewForm();
    Scan(*form, d);
    form->ChooseWhichCopyStays();
    // Opening the dialog returns at once and leaves it open, so the test can work its controls.
    // The pointer is null when no dialog is open, as the check after Apply shows.
    RulesDialog* dialog = form->ChooseRulesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Choose Which Copy Stays");
    // Only "path contains /u/", then "oldest".
    for (int row = 0; row < dialog->listRules->count(); ++row) dialog->listRules->item(row)->setCheckState(Qt::Unchecked);
    // Finds the row by the criterion stored with the item. It is called again for each rule
    // because moving one rule shifts the rows of others; -1 means that the list lacks the
    // criterion.
    const auto item = [&](selection::Criterion c) {
        for (int row = 0; row < dialog->listRules->count(); ++row) {
            if (dialog->listRules->item(row)->data(Qt::UserRole).toInt() == static_cast<int>(c)) return row;
        }
        return -1;
    };
    dialog->txtContains->setText(NativeText("/U/"));
    // The order of the two moves matters. Oldest goes to the top first; PathContains then goes
    // above it and pushes it to row 1. Both loops rely on the current row following the rule it
    // moves.
    dialog->listRules->setCurrentRow(item(selection::Criterion::Oldest));
    while (dialog->listRules->currentRow() > 0) dialog->MoveCurrent(-1);
    dialog->listRules->setCurrentRow(item(selection::Criterion::PathContains));
    while (dialog->listRules->currentRow() > 0) dialog->MoveCurrent(-1);
    dialog->listRules->item(0)->setCheckState(Qt::Checked);
    dialog->listRules->item(1)->setCheckState(Qt::Checked);
    // Of all the rules listed only the two checked ones are returned, in the list's order, which
    // is their priority.
    ASSERT_EQ(dialog->Rules().size(), 2u);
    EXPECT_EQ(dialog->Rules()[0].criterion, selection::Criterion::PathContains);
    // a: oldest s/a1 stays, t/a2 checked; bbb: u/b3 stays; cc: u/c2 stays.  4 files, 1 + 3 + 3 + 2 bytes.
    EXPECT_EQ(dialog->lblPreview->text(), "Applying them checks 4 files (9 bytes) in 3 groups.");
    const auto before = Marks(*form, d);
    // Ticking the box makes the rules outlast this window; the second window further down depends
    // on it.
    dialog->chkAsProposal->setChecked(true);
    EXPECT_EQ(Marks(*form, d), before);  // nothing happens before Apply
    dialog->buttons->button(QDialogButtonBox::Apply)->click();
    const std::map<std::string, int> want = {{"s/a1", 0}, {"t/a2", 1}, {"s/b1", 1}, {"t/b2", 1}, {"u/b3", 0}, {"s/c1", 1}, {"u/c2", 0}};
    EXPECT_EQ(Marks(*form, d), want);
    EXPECT_EQ(form->lblSelected->text(), "4 selected");
    EXPECT_TRUE(form->lblReview->text().startsWith("Choose Which Copy Stays: ")) << form->lblReview->text().toStdString();
    // Apply has closed the dialog, so the pointer held above must not be used from here on.
    EXPECT_EQ(form->ChooseRulesDialog(), nullptr);

    // The rules are the proposal of the next scan, also in a new window.
    form.reset();
    // The first window is destroyed before this one is made, so the rules can reach it only
    // through the saved settings.
    auto again = NewForm();
    Scan(*again, d);
    EXPECT_EQ(Marks(*again, d), want);
    EXPECT_TRUE(ReadFile(SettingsFile()).find("REVIEWPROPOSAL=True") != std::string::npos);

    // Cancel changes nothing.
    again->TreeView1Click(NodeOf(*again, d + "/u/b3"));
    // Taken after a click on u/b3, which the rules leave unchecked. The marks now differ from the
    // proposal, and a Cancel that applied the rules would show.
    const auto mine = Marks(*again, d);
    again->ChooseWhichCopyStays();
    again->ChooseRulesDialog()->reject();
    EXPECT_EQ(Marks(*again, d), mine);
}

TEST_F(ReviewTest, KeysWalkTheGroupsAndInvertOne) {
    const std::string d = MakeGroups();
    auto form = NewForm();
    form->show();
    Scan(*form, d);
    const QModelIndex root = Root(*form);
    // Starts on the second file of the first group, so that landing on the first file of the next
    // group shows that the position within the group is not carried over.
    form->TreeView1->setCurrentIndex(Child(Child(root, 0), 1));
    QTest::keyClick(form->TreeView1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(form->TreeView1->currentIndex(), Child(Child(root, 1), 0));
    QTest::keyClick(form->TreeView1, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(form->TreeView1, Qt::Key_Down, Qt::ControlModifier);  // stays on the last group
    // Three presses from group 0 would reach group 3; there are only groups 0 to 2, so the last
    // press changes nothing.
    EXPECT_EQ(form->TreeView1->currentIndex(), Child(Child(root, 2), 0));
    QTest::keyClick(form->TreeView1, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(form->TreeView1->currentIndex(), Child(Child(root, 1), 0));
    // Moving through the groups changes no mark; Ctrl+I inverts the current group.
    const QModelIndex group = Child(root, 1);
    std::vector<int> marks;
    for (int f = 0; f < ChildCount(group); ++f) marks.push_back(TMainForm::StateOf(Child(group, f)));
    QTest::keyClick(form->TreeView1, Qt::Key_I, Qt::ControlModifier);
    // A mark is 0 or 1, so 1 - mark is its opposite. Reading the marks after the four moves, not
    // before, keeps the check to the one key.
    for (int f = 0; f < ChildCount(group); ++f) EXPECT_EQ(TMainForm::StateOf(Child(group, f)), 1 - marks[static_cast<std::size_t>(f)]) << f;
    EXPECT_EQ(form->lblReview->text(), "Invert Marks: 1 group changed");
    form->hide();
}

TEST_F(ReviewTest, FolderMarksOfferTheFoldersUpToTheScannedOne) {
    const std::string d = files / "deep";
    WriteFile(d + "/x/y/a", "A");
    WriteFile(d + "/z/a", "A");
    // One time for both, so that the group lists them in the order met (z/a
    // first, the copy kept) also where the clock passed a second between the writes.
    std::filesystem::last_write_time(d + "/x/y/a", std::filesystem::last_write_time(d + "/z/a"));
    auto form = NewForm();
    Scan(*form, d);
    const QModelIndex row = NodeOf(*form, d + "/x/y/a");
    // From the file's own folder outwards, ending with the scanned folder itself; nothing above
    // that is offered.
    EXPECT_EQ(form->FoldersOfNode(row), (std::vector<std::string>{d + NativePath("/x/y/"), d + NativePath("/x/"), d + NativePath("/")}));
    std::unique_ptr<QMenu> menu(form->FileRowMenu(row));
    QStringList keep;
    // All the folder actions share one object name, so they are collected together and told apart
    // by their text and order.
    for (QAction* a : menu->findChildren<QAction*>("actKeepFolder")) keep.append(a->text());
    EXPECT_EQ(keep, (QStringList{ToQ(d + NativePath("/x/y/")), ToQ(d + NativePath("/x/")), ToQ(d + NativePath("/"))}));
    // Entry 1 is the folder x/. The file lies deeper, in x/y/, so this also checks that a folder
    // stands for its subfolders.
    menu->findChildren<QAction*>("actKeepFolder")[1]->trigger();
    // The marks have changed places: z/a was the copy kept after the scan, and now x/y/a is kept
    // and z/a checked.
    EXPECT_EQ(TMainForm::StateOf(row), 0);
    EXPECT_EQ(TMainForm::StateOf(NodeOf(*form, d + "/z/a")), 1);
    EXPECT_EQ(form->lblReview->text(), ToQ("Keep Every File in " + d + NativePath("/x/") + ": 1 group changed"));
}

TEST_F(ReviewTest, DetailsPaneShowsTheFileAndItsPreview) {
    const std::string d = files / "p";
    // A picture, a text and a binary file, each twice.
    QImage picture(40, 20, QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled.
    picture.fill(Qt::red);
    // Saving a picture does not create its folder, so the folder has to exist first.
    ASSERT_TRUE(MakeFolders(d));
    ASSERT_TRUE(picture.save(ToQ(d + "/pic.png"), "PNG"));
    // The second picture is written from the bytes of the first, not encoded again, so the two are
    // certain to be duplicates.
    const std::string png = ReadFile(d + "/pic.png");
    WriteFile(d + "/pic2.png", png);
    WriteFile(d + "/notes.txt", "first line\nsecond line\n");
    WriteFile(d + "/notes2.txt", "first line\nsecond line\n");
    // The length is given because the content holds zero bytes: built from the literal alone, the
    // string would end after its first byte.
    WriteFile(d + "/blob", std::string("\x01\x00\x02\x00", 4));
    WriteFile(d + "/blob2", std::string("\x01\x00\x02\x00", 4));
    auto form = NewForm();
    form->show();
    Scan(*form, d);
    ASSERT_FALSE(form->paneDetails->isHidden());
    // The details text is there as soon as the row is current, so it is returned directly. The
    // preview comes later, which is why the checks on it wait.
    const auto look = [&](const std::string& name) {
        form->TreeView1->setCurrentIndex(NodeOf(*form, d + "/" + name));
        return form->lblDetails->text();
    };
    const int marked = form->TreeView1->Results()->CheckedCount();

    const QString text = look("pic.png");
    EXPECT_TRUE(text.startsWith(ToQ(d + NativePath("/pic.png")))) << text.toStdString();
    // The expected number goes through QLocale too, since the digit grouping depends on the locale
    // the test runs in.
    EXPECT_TRUE(text.contains(QStringLiteral("Size: %1 bytes").arg(QLocale().toString(static_cast<qlonglong>(png.size())))));
    EXPECT_TRUE(text.contains("Permissions: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(ToQ(d + NativePath("/pic2.png"))));
    EXPECT_FALSE(text.contains("changed since the scan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->imgPreview->isVisible(); }, 5000));
    EXPECT_EQ(form->imgPreview->pixmap().toImage().pixel(5, 5), QColor(Qt::red).rgb());
    // The picture keeps its 40 pixels of width and is not enlarged to fill the pane.
    EXPECT_EQ(form->imgPreview->pixmap().width(), 40);

    look("notes.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->txtPreview->isVisible(); }, 5000));
    EXPECT_EQ(form->txtPreview->toPlainText(), "first line\nsecond line\n");
    EXPECT_FALSE(form->imgPreview->isVisible());

    look("blob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->lblPreviewState->text().startsWith("Type: "); }, 5000));

    // Changed and vanished since the scan.
    WriteFile(d + "/notes2.txt", "first line\nsecond line, longer now\n");
    // The file grows from 23 to 35 bytes, so the change can be seen even if the modification time
    // were the same. Its row was not current before, so selecting it now reads the changed file.
    EXPECT_TRUE(look("notes2.txt").contains("This file has changed since the scan."));
    ASSERT_EQ(std::remove((d + "/blob2").c_str()), 0);
    // The row is still in the results although its file is gone. With no file to ask, the
    // permissions line is left out.
    const QString gone = look("blob2");
    EXPECT_TRUE(gone.contains("This file has vanished since the scan.")) << gone.toStdString();
    EXPECT_FALSE(gone.contains("Permissions: "));
    // Looking changes no mark; the pane can be hidden.
    EXPECT_EQ(form->TreeView1->Results()->CheckedCount(), marked);
    form->chkDetails->setChecked(false);
    EXPECT_TRUE(form->paneDetails->isHidden());
    form->hide();
}

TEST_F(ReviewTest, RestoreListSpaceTogglesTheSelectedAndFilters) {
    auto form = NewForm();
    form->show();
    // The entries are made up from paths alone; no file has to be moved to fill the restore list.
    for (const char* name : {"/x/alpha", "/x/beta", "/x/gamma"}) {
        WFileItem record;
        record.SetFilePath(name);
        record.SetMovedPath(std::string("/trash") + name);
        form->AddDeletedEntry(record, record.ToLedgerText());
    }
    QListWidget* list = form->listDeleted;
    ASSERT_EQ(list->count(), 3);
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    // NoUpdate leaves the selection alone. Without it, making an item current could drop the
    // selection of item 0, and Space would have one item to toggle instead of two.
    list->setCurrentItem(list->item(2), QItemSelectionModel::NoUpdate);
    // One digit per entry from top to bottom, hidden entries included: "101" means that the first
    // and third are checked.
    const auto checks = [&] {
        QString s;
        for (int i = 0; i < list->count(); ++i) s += list->item(i)->checkState() == Qt::Checked ? '1' : '0';
        return s;
    };
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(checks(), "101");
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(checks(), "000");
    list->item(1)->setCheckState(Qt::Checked);
    form->txtRestoreFilter->setText("ALPHA");
    EXPECT_FALSE(list->item(0)->isHidden());
    EXPECT_TRUE(list->item(1)->isHidden());
    EXPECT_TRUE(list->item(2)->isHidden());
    EXPECT_EQ(checks(), "010");  // hidden entries keep their marks
    form->txtRestoreFilter->clear();
    EXPECT_FALSE(list->item(1)->isHidden());
    form->hide();
}

TEST_F(ReviewTest, EnterPressesScanExceptInTheResults) {
    const std::string d = MakeGroups();
    auto form = NewForm();
    form->show();
    Scan(*form, d);
    struct Case {
        const char* where;
        QWidget* focus;
        bool scans;
    };
    const Case cases[] = {
        {"the scan button", form->btnScan, true},
        {"the input field", form->txtInputFolder, true},
        {"the folder list", form->lstFolders, true},
        {"Scan Sub-directories", form->chkScanSubDir, true},
        {"the results tree", form->TreeView1, false},
        {"the filter box", form->txtFilter, false},
        {"the size filter", form->txtFilterMinSize, false},
        {"Delete Checked", form->btnMove, false},
        {"Undo All Selections", form->btnUndo, false},
    };
    // The scanning cases drop the marks and the others keep them, so each round makes its own mark
    // and takes its own copy to compare with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        form->TreeView1Click(NodeOf(*form, d + "/s/c1"));  // a mark a rescan would drop
        const auto marks = Marks(*form, d);
        ASSERT_TRUE(form->btnScan->isEnabled());
        c.focus->setFocus();
        // Makes sure the widget really took the focus, so that a refused focus is reported as such
        // and not as a wrong answer to Enter.
        ASSERT_EQ(form->focusWidget(), c.focus);
        QTest::keyClick(c.focus, Qt::Key_Return);
        // Asked straight after the key, while a scan that it started is still under way. The wait
        // below then lets it end, so the next round finds the scan button enabled; with no scan
        // running the wait succeeds too.
        EXPECT_EQ(form->ScanRunning(), c.scans);
        ASSERT_TRUE(WaitUntilFinished(*form));
        if (!c.scans) {
            EXPECT_EQ(Marks(*form, d), marks);
        }
    }
}

TEST_F(ReviewTest, WindowPlaceAndLayoutAreSavedOnClose) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        // An untouched window leaves the settings file as it was, or absent.
        auto form = NewForm();
        form->show();
        form->close();
        EXPECT_FALSE(platform::Fs().FileExists(SettingsFile()));
        // The exact bytes are compared after closing, so even rewriting the same settings in
        // another order or with other line ends would fail.
        const std::string text = "INPUT=" + (files / "r") + "\r\nTRASH=[Recycle Bin]\r\n";
        WriteFile(SettingsFile(), text);
        auto again = NewForm();
        again->show();
        again->close();
        EXPECT_EQ(ReadFile(SettingsFile()), text);
    }
    {
        // Moved, resized, a column hidden and the pane closed: all of it comes back.
        auto form = NewForm();
        form->show();
        // Never smaller than the window's minimum hint, since a size the layout refuses would not
        // come back as asked.
        form->resize(form->minimumSizeHint().expandedTo(QSize(700, 500)));
        form->move(screen.topLeft() + QPoint(30, 60));
        form->TreeView1->header()->resizeSection(ResultsModel::kColSize, 150);  // as a drag would
        form->TreeView1->header()->setSectionHidden(ResultsModel::kColFolder, true);
        form->chkDetails->setChecked(false);
        // Position and size are the pair that move() and resize() take: pos() includes the window
        // frame, size() does not. The same pair is compared after reopening.
        const QRect place(form->pos(), form->size());
        form->close();
        const std::string saved = ReadFile(SettingsFile());
        EXPECT_NE(saved.find("WINDOWPLACE="), std::string::npos) << saved;
        EXPECT_NE(saved.find("REVIEWDETAILS=False"), std::string::npos) << saved;
        auto again = NewForm();
        // The size is restored before the window is shown; the position is compared only after
        // show().
        EXPECT_EQ(again->size(), place.size());
        EXPECT_TRUE(again->TreeView1->header()->isSectionHidden(ResultsModel::kColFolder));
        EXPECT_EQ(again->TreeView1->header()->sectionSize(ResultsModel::kColSize), 150);
        EXPECT_FALSE(again->chkDetails->isChecked());
        again->show();
        EXPECT_EQ(again->pos(), place.topLeft());
    }
    {
        // Maximised: the place it had before is saved with the state, and both come back.
        auto form = NewForm();
        form->show();
        form->resize(form->minimumSizeHint().expandedTo(QSize(700, 500)));
        form->move(screen.topLeft() + QPoint(40, 50));
        // Taken before maximising, because afterwards the window reports the maximised place.
        const QRect place(form->pos(), form->size());
        form->showMaximized();
        // The window system may maximise with a delay, and closing too early would save the normal
        // state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->isMaximized(); }, 5000));
        form->close();
        const std::string saved = ReadFile(SettingsFile());
        // Left, top, width and height, then 1 for maximised. On a screen starting at 0,0 with a
        // hint below 700 x 500 and the move honoured exactly, the line is
        // WINDOWPLACE=40,50,700,500,1.
        const std::string line = "WINDOWPLACE=" + std::to_string(place.x()) + "," + std::to_string(place.y()) + "," +
                                 std::to_string(place.width()) + "," + std::to_string(place.height()) + ",1\r\n";
        EXPECT_NE(saved.find(line), std::string::npos) << saved;
        auto again = NewForm();
        again->show();
        EXPECT_TRUE(again->isMaximized());
        again->showNormal();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !again->isMaximized(); }, 5000));
        EXPECT_EQ(again->size(), place.size());
        EXPECT_EQ(again->pos(), place.topLeft());
        // No longer maximised when closed: no longer saved so.
        again->close();
        EXPECT_EQ(ReadFile(SettingsFile()).find(",1\r\n"), std::string::npos);
    }
    // A saved place off the screen or larger than it is brought onto it.
    const char* const offScreen[] = {"WINDOWPLACE=50000,50000,800,600\r\n", "WINDOWPLACE=-9000,-9000,99999,99999\r\n",
                                     "WINDOWPLACE=10,10,0,0\r\n", "WINDOWPLACE=nonsense\r\n"};
    for (const char* line : offScreen) {
        SCOPED_TRACE(line);
        WriteFile(SettingsFile(), line);
        auto form = NewForm();
        // Checked before the window is shown, so the correction has to be made while the settings
        // are loaded. The whole rectangle must fit, not just a corner of it.
        EXPECT_TRUE(screen.contains(form->geometry())) << form->geometry().x() << ',' << form->geometry().y() << ' '
                                                       << form->width() << 'x' << form->height();
    }
}
