#include "tests/gui/GuiTestUtil.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "twinsweep-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace

WindowTest::WindowTest() : envHome("HOME", home.path()), envData("XDG_DATA_HOME", home / "data"),
      envCache("XDG_CACHE_HOME", home / "cache") {
    App();
}

WindowTest::~WindowTest() { FLThread::WaitForReleasedWorkers(); }

std::unique_ptr<TMainForm> WindowTest::NewForm() { return std::make_unique<TMainForm>(&seams); }

void WindowTest::Scan(TMainForm& form, const std::string& folder) {
    form.txtInputFolder->setText(ToQ(folder));
    ASSERT_TRUE(form.btnScan->isEnabled());
    form.btnScan->click();
    ASSERT_TRUE(WaitUntilFinished(form));
}

bool WindowTest::WaitUntilFinished(TMainForm& form, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (form.ScanRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the scan did not finish within " << timeout.count() << " ms";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    FLThread::WaitForReleasedWorkers();
    return true;
}

std::string WindowTest::SettingsFile() const { return home / "data/Twinsweep/sweepkit.ini"; }
std::string WindowTest::LedgerFile() const { return home / "data/Twinsweep/sweepkit.deleted"; }

QList<QTreeWidgetItem*> WindowTest::FileNodes(TMainForm& form) {
    QList<QTreeWidgetItem*> out;
    QTreeWidgetItem* root = form.TreeView1->topLevelItem(0);
    if (root == nullptr) return out;
    for (int g = 0; g < root->childCount(); ++g) {
        for (int f = 0; f < root->child(g)->childCount(); ++f) out.append(root->child(g)->child(f));
    }
    return out;
}

QStringList WindowTest::TreeTexts(TMainForm& form) {
    QStringList out;
    QTreeWidgetItem* root = form.TreeView1->topLevelItem(0);
    if (root == nullptr) return out;
    out.append(root->text(0));
    for (int g = 0; g < root->childCount(); ++g) {
        out.append(root->child(g)->text(0));
        for (int f = 0; f < root->child(g)->childCount(); ++f) out.append(root->child(g)->child(f)->text(0));
    }
    return out;
}
