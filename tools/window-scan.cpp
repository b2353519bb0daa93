// Scans a folder with the real window and exits: twinsweep-window-scan FOLDER
// (or, with --results FILE, opens a results file instead of scanning, and
// prints how long Open Results and Save Results took in the window).
// Prints the memo's last line (counts and elapsed time), then one line of
// timings: the scan (from Scan to the worker's finish event), the fill (from
// that event until the tree is filled, auto-selected and counted), the longest
// gap between the ticks of a 5 ms timer during the fill (how long the window
// did not answer at a stretch) and the peak memory; after them, how long
// Undo All Selections, Do Auto-Select, a toggle and a scroll to the end with
// its repaint take on the filled tree; and a last line with the review's
// timings: sorting the groups by the space they free, a filter keystroke
// (the filter applied for a one-letter text, then for two letters, then
// cleared: each the time until it is applied and shown, and the longest the
// window did not answer meanwhile), the ordered rules previewed and applied
// to every group, and the peak memory after them.  Used by the benchmark to time the window's scan against the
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
#include <cstring>
#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "app/Main.h"
#include "app/Seams.h"
#include "app/Startup.h"

namespace {

// Peak resident memory of this process in MiB; -1 where not known.
double PeakMiB() {
#if defined(__unix__)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
    return -1;
}

// Answers the file dialog with one name, and prints messages instead of showing them.
class ToolSeams final : public UiSeams {
public:
    QString file;
    void ShowMessage(QWidget*, const QString& text) override { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }
    std::optional<QString> SelectFile(QWidget*, const QString&, const QString&, bool) override { return file; }
};

}  // namespace

int main(int argc, char* argv[]) {
    SetUpProcess(argv);
    QApplication app(argc, argv);
    const bool results = argc == 3 && std::strcmp(argv[1], "--results") == 0;
    if (argc != 2 && !results) {
        std::fprintf(stderr, "usage: twinsweep-window-scan FOLDER\n       twinsweep-window-scan --results FILE\n");
        return 2;
    }
    int rc = 0;
    {
        ToolSeams seams;
        TMainForm form(&seams);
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
        if (results) {
            const QString saved = QString::fromLocal8Bit(argv[2]);
            const qint64 opening = clock.elapsed();
            if (!form.OpenResultsFile(saved)) return 1;
            const qint64 opened = clock.elapsed();
            QApplication::processEvents();
            seams.file = saved + QStringLiteral(".window.json");
            const qint64 saving = clock.elapsed();
            form.SaveResultsClick();
            std::printf("%s\n", form.memoFiles->toPlainText().toLocal8Bit().constData());
            std::printf("results opened in %lld ms, saved in %lld ms, peak %.1f MiB", static_cast<long long>(opened - opening),
                        static_cast<long long>(clock.elapsed() - saving), PeakMiB());
        } else {
            form.btnScan->click();
            poll.start(5);
            rc = QApplication::exec();
            std::printf("%s\n", form.memoFiles->toPlainText().toLocal8Bit().constData());
            std::printf("scan %.3f s, fill %.3f s, longest stall %lld ms, peak %.1f MiB", scanEnd / 1000.0,
                        (treeReady - scanEnd) / 1000.0, static_cast<long long>(longestStall), PeakMiB());
        }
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
        // A filter typed: applied in slices of the event loop; the time until
        // it is applied, and the longest slice (the longest gap between the
        // ticks of a 5 ms timer meanwhile).
        struct Applied {
            long long total = 0;
            long long stall = 0;
        };
        const auto filter = [&](const char* text) {
            Applied out;
            QTimer tick;
            qint64 last = clock.elapsed();
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 now = clock.elapsed();
                out.stall = std::max<long long>(out.stall, now - last);
                last = now;
            });
            const qint64 start = clock.elapsed();
            form.txtFilter->setText(QString::fromLatin1(text));
            form.StartFilter();
            tick.start(5);
            last = clock.elapsed();
            while (form.TreeView1->FilterPending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            form.TreeView1->viewport()->repaint();
            const qint64 end = clock.elapsed();
            out.stall = std::max<long long>(out.stall, end - last);
            out.total = end - start;
            return out;
        };
        const Applied filter1 = filter("a");
        const Applied filter2 = filter("ab");
        const Applied filterOff = filter("");
        const std::vector<selection::Rule> rules = {{selection::Criterion::NotLikeCopy, {}},
                                                    {selection::Criterion::Oldest, {}},
                                                    {selection::Criterion::ShortestPath, {}}};
        const long long preview = timed([&] { form.PreviewRules(rules, false); });
        const long long apply = timed([&] { form.ApplyRuleList(rules, false); });
        std::printf("review: %d groups, sort by space freed %lld ms, filter 'a' %lld ms (longest stall %lld ms), "
                    "'ab' %lld ms (%lld ms), off %lld ms (%lld ms), rules preview %lld ms, rules applied %lld ms, "
                    "peak %.1f MiB\n",
                    model.GroupCount(), sort, filter1.total, filter1.stall, filter2.total, filter2.stall, filterOff.total,
                    filterOff.stall, preview, apply, PeakMiB());
    }
    FLThread::WaitForReleasedWorkers();
    return rc;
}
