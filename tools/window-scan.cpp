// Scans a folder with the real window and exits: twinsweep-window-scan FOLDER
// Prints the memo's last line (counts and elapsed time), then one line of
// timings: the scan (from Scan to the worker's finish event), the fill (from
// that event until the tree is filled, auto-selected and counted), the longest
// gap between the ticks of a 5 ms timer during the fill (how long the window
// did not answer at a stretch) and the peak memory; after them, how long
// Undo All Selections, Do Auto-Select, a toggle and a scroll to the end with
// its repaint take on the filled tree; and a last line with the review's
// timings: sorting the groups by the space they free, a filter keystroke
// (the filter applied for a one-letter text, then for two letters), the
// ordered rules previewed and applied to every group, and the peak memory
// after them.  Used by the benchmark to time the window's scan against the
// headless scanner.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <vector>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "app/Main.h"

namespace {

// Peak resident memory of this process in MiB; -1 where not known.
double PeakMiB() {
#if defined(__unix__)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: twinsweep-window-scan FOLDER\n");
        return 2;
    }
    int rc = 0;
    {
        TMainForm form;
        form.show();
        form.txtInputFolder->setText(QString::fromLocal8Bit(argv[1]));
        QElapsedTimer clock;
        qint64 scanEnd = -1, treeReady = -1, lastTick = -1, longestStall = 0;
        QObject::connect(&form, &TMainForm::ScanEnded, [&] { scanEnd = lastTick = clock.elapsed(); });
        QObject::connect(&form, &TMainForm::TreeReady, [&] {
            treeReady = clock.elapsed();
            longestStall = std::max(longestStall, treeReady - lastTick);
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (scanEnd >= 0 && treeReady < 0) {
                longestStall = std::max(longestStall, now - lastTick);
                lastTick = now;
            }
            if (!form.ScanRunning() && treeReady >= 0) QApplication::quit();
        });
        clock.start();
        form.btnScan->click();
        poll.start(5);
        rc = QApplication::exec();
        std::printf("%s\n", form.memoFiles->toPlainText().toLocal8Bit().constData());
        std::printf("scan %.3f s, fill %.3f s, longest stall %lld ms, peak %.1f MiB", scanEnd / 1000.0,
                    (treeReady - scanEnd) / 1000.0, static_cast<long long>(longestStall), PeakMiB());
        const auto timed = [&clock](auto&& action) {
            const qint64 start = clock.elapsed();
            action();
            return static_cast<long long>(clock.elapsed() - start);
        };
        const long long undo = timed([&] { form.btnUndo->click(); });
        const long long redo = timed([&] { form.btnUndo->click(); });
        const ResultsModel& model = *form.TreeView1->Results();
        const QModelIndex first = model.GroupCount() > 0 ? model.FileIndex(0, 0) : QModelIndex();
        const long long toggle = timed([&] { form.TreeView1Click(first); });
        const long long scroll = timed([&] {
            form.TreeView1->verticalScrollBar()->setValue(form.TreeView1->verticalScrollBar()->maximum());
            form.TreeView1->viewport()->repaint();
        });
        std::printf("; undo %lld ms, auto-select %lld ms, toggle %lld ms, scroll %lld ms\n", undo, redo, toggle, scroll);
        const long long sort = timed([&] {
            form.TreeView1->Reorder(ResultsModel::kColFrees, Qt::DescendingOrder, form.TreeView1->Filter());
            form.TreeView1->viewport()->repaint();
        });
        const auto filter = [&](const char* text) {
            return timed([&] {
                form.txtFilter->setText(QString::fromLatin1(text));
                form.ApplyFilter();
                form.TreeView1->viewport()->repaint();
            });
        };
        const long long filter1 = filter("a");
        const long long filter2 = filter("ab");
        const long long filterOff = filter("");
        const std::vector<selection::Rule> rules = {{selection::Criterion::NotLikeCopy, {}},
                                                    {selection::Criterion::Oldest, {}},
                                                    {selection::Criterion::ShortestPath, {}}};
        const long long preview = timed([&] { form.PreviewRules(rules, false); });
        const long long apply = timed([&] { form.ApplyRuleList(rules, false); });
        std::printf("review: %d groups, sort by space freed %lld ms, filter 'a' %lld ms, 'ab' %lld ms, off %lld ms, "
                    "rules preview %lld ms, rules applied %lld ms, peak %.1f MiB\n",
                    model.GroupCount(), sort, filter1, filter2, filterOff, preview, apply, PeakMiB());
    }
    FLThread::WaitForReleasedWorkers();
    return rc;
}
