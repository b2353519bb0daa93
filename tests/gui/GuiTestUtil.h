// Fixture for tests of the real window under Qt's offscreen platform: a
// QApplication, a temporary data home and home folder, answers for the
// message and folder-dialog seams, and helpers to run a scan to its end.
#pragma once

#include <gtest/gtest.h>

#include <QIcon>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "app/Main.h"
#include "tests/TestUtil.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* os) { *os << '[' << texts.join("\n").toStdString() << ']'; }

// The window's texts that name paths, written with '/' in the tests: every
// '/' as the platform's separator (the identity on POSIX).
inline QString NativeText(QString text) { return text.replace(QChar('/'), QChar(platform::kNativeSeparator)); }
inline QStringList NativeText(QStringList texts) {
    for (QString& text : texts) text = NativeText(text);
    return texts;
}
// A path with the platform's separators written back as '/' (the identity on POSIX).
inline std::string PosixPath(std::string path) {
    std::replace(path.begin(), path.end(), platform::kNativeSeparator, '/');
    return path;
}
// Where a file moved into the trash folder lies: the folder, then the file's
// path from its first separator on (a drive such as "C:" is left out).
inline std::string InTrash(const std::string& trash, const std::string& path) {
    const auto sep = path.find(platform::kNativeSeparator);
    return trash + (sep == std::string::npos ? path : path.substr(sep));
}

class FakeSeams : public UiSeams {
public:
    void ShowMessage(QWidget*, const QString& text) override {
        messages.append(text);
        if (onMessage) onMessage();
    }
    std::function<void()> onMessage;
    // Questions asked; each is answered by the front of `replies`, or by
    // `defaultReply` when it is empty.
    bool Ask(QWidget*, const QString& text) override {
        questions.append(text);
        if (replies.empty()) return defaultReply;
        const bool reply = replies.front();
        replies.pop_front();
        return reply;
    }
    QStringList questions;
    std::deque<bool> replies;
    bool defaultReply = true;
    // Paths handed to the desktop; never opens anything.
    bool OpenPath(QWidget*, const QString& path) override {
        opened.append(path);
        return true;
    }
    QStringList opened;
    std::optional<QString> SelectDirectory(QWidget*, const QString& title, const QString& preset) override {
        titles.append(title);
        presets.append(preset);
        if (answers.empty() || !answers.front()) {
            if (!answers.empty()) answers.pop_front();
            return std::nullopt;
        }
        const QString folder = *answers.front();
        answers.pop_front();
        return folder;
    }
    // File dialogs: each answered by the front of `fileAnswers` (nullopt: cancelled).
    std::optional<QString> SelectFile(QWidget*, const QString& title, const QString&, bool save) override {
        fileDialogs.append((save ? QStringLiteral("save: ") : QStringLiteral("open: ")) + title);
        if (fileAnswers.empty()) return std::nullopt;
        const std::optional<QString> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    QStringList fileDialogs;
    std::deque<std::optional<QString>> fileAnswers;
    QStringList messages;
    QStringList titles;
    QStringList presets;
    std::deque<std::optional<QString>> answers;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // A new window reading the fixture's data home.
    std::unique_ptr<TMainForm> NewForm();
    // Sets the input folder, presses Scan and waits until the scan has finished.
    void Scan(TMainForm& form, const std::string& folder);
    // Processes events until the scan has finished and its worker is gone.  When
    // the scan is still running after timeout, fails the test and returns false.
    static bool WaitUntilFinished(TMainForm& form, std::chrono::milliseconds timeout = testutil::kWaitLimit);
    std::string SettingsFile() const;
    std::string LedgerFile() const;
    // A folder under files with one pair of equal files: "keep.txt" (older)
    // stays, "keep - Copy.txt" is proposed.
    std::string MakePair(const std::string& sub, const std::string& content = "same bytes");
    // A new window with that trash folder setting, after a scan of dir.
    std::unique_ptr<TMainForm> ScanWithTrash(const std::string& dir, const std::string& trash);
    // File nodes of the results tree, group by group.
    static QList<QModelIndex> FileNodes(TMainForm& form);
    // The rows' texts: root and group rows as shown, file rows as their record's text form.
    static QStringList TreeTexts(TMainForm& form);
    // The results tree's rows: the root (invalid when there is none), a row's
    // children, and a row's text, tip and image.
    static QModelIndex Root(TMainForm& form);
    static QModelIndex Child(const QModelIndex& row, int i);
    static int ChildCount(const QModelIndex& row);
    static QString Text(const QModelIndex& row);
    static QString Tip(const QModelIndex& row);
    static QIcon Icon(const QModelIndex& row);

    testutil::TempDir home;   // $HOME, the data home and the cache home
    testutil::TempDir files;  // the trees that are scanned
    testutil::ScopedEnv envHome;
    testutil::ScopedEnv envData;
    testutil::ScopedEnv envCache;
    FakeSeams seams;
};
