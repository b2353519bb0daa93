/*
 * Drives the real main window from a test: redirects the home, data and cache folders to a
 * temporary one, starts scans by clicking the button, and reads the results back from the tree's
 * model. A test makes a window with NewForm or ScanWithTrash, and Scan processes events until the
 * worker is gone. The tree has three levels, root, groups and files, and the static helpers walk
 * it through model indexes.
 */
#include "tests/gui/GuiTestUtil.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

// One application serves all tests of the process. QApplication keeps references to argc and argv,
// so they are static, and it is never deleted, which avoids tearing it down among the static
// objects at exit.
QApplication& App() {
    static int argc = 1;
    static char name[] = "twinsweep-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

#ifdef _WIN32
// The data folder comes from LOCALAPPDATA, the default trash folder from USERPROFILE.
constexpr char kHomeVar[] = "USERPROFILE";
constexpr char kDataVar[] = "LOCALAPPDATA";
#else
constexpr char kHomeVar[] = "HOME";
constexpr char kDataVar[] = "XDG_DATA_HOME";
#endif

// home's sub-folder rel, with the platform's separator.
std::string In(const testutil::TempDir& home, const std::string& rel) {
    return home.path() + platform::kNativeSeparator + rel;
}

}  // namespace

// home is declared before the environment guards, so its path exists when they use it, and the
// variables are restored before the folder is removed.
WindowTest::WindowTest() : envHome(kHomeVar, home.path()), envData(kDataVar, In(home, "data")),
      envCache("XDG_CACHE_HOME", home / "cache") {
#ifdef _WIN32
    // LOCALAPPDATA names a folder that exists; only Twinsweep's own folder in it is made.
    platform::Fs().CreateFolder(In(home, "data"));
#endif
    App();
}

// Runs before the members are destroyed, so that no released worker outlives the folders, the
// environment or the seams.
WindowTest::~WindowTest() { FLThread::WaitForReleasedWorkers(); }

std::unique_ptr<TMainForm> WindowTest::NewForm() { return std::make_unique<TMainForm>(&seams); }

void WindowTest::Scan(TMainForm& form, const std::string& folder) {
    form.txtInputFolder->setText(ToQ(folder));
    // A click on a disabled button does nothing, and the wait below would then take the scan for
    // finished. A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_TRUE(form.btnScan->isEnabled());
    form.btnScan->click();
    ASSERT_TRUE(WaitUntilFinished(form));
}

bool WindowTest::WaitUntilFinished(TMainForm& form, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (form.ScanRunning()) {
        // Checked only between rounds of events, so one slow handler can overrun the timeout.
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the scan did not finish within " << timeout.count() << " ms";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    // The form may report the end of the scan while its worker thread is still winding up.
    FLThread::WaitForReleasedWorkers();
    return true;
}

std::string WindowTest::SettingsFile() const {
    const char sep = platform::kNativeSeparator;
    return In(home, std::string("data") + sep + "Twinsweep" + sep + "sweepkit.ini");
}
std::string WindowTest::LedgerFile() const {
    const char sep = platform::kNativeSeparator;
    return In(home, std::string("data") + sep + "Twinsweep" + sep + "sweepkit.deleted");
}

QList<QModelIndex> WindowTest::FileNodes(TMainForm& form) {
    QList<QModelIndex> out;
    const QModelIndex root = Root(form);
    if (!root.isValid()) return out;
    for (int g = 0; g < ChildCount(root); ++g) {
        // The files of the first group come first, then those of the next; root and group rows are
        // not included.
        for (int f = 0; f < ChildCount(Child(root, g)); ++f) out.append(Child(Child(root, g), f));
    }
    return out;
}

// One group of two files gives four texts: the root, the group and the two files.
QStringList WindowTest::TreeTexts(TMainForm& form) {
    QStringList out;
    const QModelIndex root = Root(form);
    if (!root.isValid()) return out;
    out.append(Text(root));
    for (int g = 0; g < ChildCount(root); ++g) {
        out.append(Text(Child(root, g)));
        // A file row's text is its record's text form, shown as its tip.
        for (int f = 0; f < ChildCount(Child(root, g)); ++f) out.append(Tip(Child(Child(root, g), f)));
    }
    return out;
}

QModelIndex WindowTest::Root(TMainForm& form) { return form.TreeView1->Results()->index(0, 0); }
// An invalid index has a null model, so this check lets the helpers be chained on an empty tree.
QModelIndex WindowTest::Child(const QModelIndex& row, int i) { return row.isValid() ? row.model()->index(i, 0, row) : QModelIndex(); }
int WindowTest::ChildCount(const QModelIndex& row) { return row.isValid() ? row.model()->rowCount(row) : 0; }
QString WindowTest::Text(const QModelIndex& row) { return row.data(Qt::DisplayRole).toString(); }
QString WindowTest::Tip(const QModelIndex& row) { return row.data(Qt::ToolTipRole).toString(); }
QIcon WindowTest::Icon(const QModelIndex& row) { return row.data(Qt::DecorationRole).value<QIcon>(); }

std::string WindowTest::MakePair(const std::string& sub, const std::string& content) {
    const std::string dir = files / sub;
    const std::string keep = dir + testutil::NativePath("/keep.txt"), copy = dir + testutil::NativePath("/keep - Copy.txt");
    testutil::WriteFile(keep, content);
    testutil::WriteFile(copy, content);
    testutil::SetMTime(keep, 1700000000);
    // 40 days later, at 1703456000, so that the two files differ in age while their contents are
    // equal.
    testutil::SetMTime(copy, 1700000000 + 86400 * 40);
    return dir;
}

std::unique_ptr<TMainForm> WindowTest::ScanWithTrash(const std::string& dir, const std::string& trash) {
    auto form = NewForm();
    // The trash folder is entered before the scan starts, so the setting is in place from the
    // beginning.
    form->txtOutputFolder->setText(ToQ(trash));
    Scan(*form, dir);
    return form;
}
