// The window's contacts with the user that tests must answer without a real
// modal box: messages, questions, the folder dialog and opening files with the
// desktop.  And the hand-off that runs a worker's call on the GUI thread.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <optional>

#include "core/FileList.h"

class QWidget;

class UiSeams {
public:
    virtual ~UiSeams() = default;
    // A modal box with the text and a single OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text);
    // A modal question with Yes and No buttons; true when the user answers Yes
    // (closing the box counts as No).
    virtual bool Ask(QWidget* parent, const QString& text);
    // A folder dialog; nullopt when the user cancels.
    virtual std::optional<QString> SelectDirectory(QWidget* parent, const QString& title, const QString& preset);
    // A file dialog for a file to write (save) or to read; filter as QFileDialog
    // takes it.  nullopt when the user cancels.
    virtual std::optional<QString> SelectFile(QWidget* parent, const QString& title, const QString& filter, bool save);
    // Opens a file or folder with the desktop's default application; false when
    // the desktop could not be asked.
    virtual bool OpenPath(QWidget* parent, const QString& path);
};

// What a message box shows of a long text: at most maxLines lines of its head,
// then a line "and N more" (N: the non-empty lines left out) and the closing
// paragraph when it is short; `details` holds the whole text whenever lines were
// left out, and is empty otherwise.
struct MessageParts {
    QString text;
    QString details;
};
MessageParts SplitLongMessage(const QString& text, int maxLines = 20);

// A message box for text, shortened as above with the whole text in its
// scrollable details area; not shown yet.  The caller owns it.
QMessageBox* NewMessageBox(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                           QMessageBox::Icon icon = QMessageBox::Information);

// Runs a call on the thread of `receiver` and waits until it has returned
// (a blocking queued call); called from that thread itself it runs the call directly.
// Status and progress values are published in place: the window's handlers
// for them only store the value, and the window shows it at screen rate.
class GuiSync : public SyncTarget {
public:
    explicit GuiSync(QObject* receiver) : receiver_(receiver) {}
    void Synchronize(const std::function<void()>& call) override;
    void Publish(const std::function<void()>& call) override { call(); }

private:
    QObject* receiver_;
};
