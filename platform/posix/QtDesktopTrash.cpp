// The desktop's trash through Qt Core's implementation of the
// freedesktop.org Trash specification (including trash folders on other mounts).
#include <QFile>
#include <QString>

#include "platform/Platform.h"
#include "platform/posix/DesktopTrash.h"

namespace platform {

namespace {

bool QtMoveToTrash(const std::string& path, std::string* inTrash) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    const QString name = QFile::decodeName(bytes);
    // A name that does not survive the conversion could name another file.
    if (QFile::encodeName(name) != bytes) {
        SetLastFailure("its name cannot be handed to the desktop's trash unchanged");
        return false;
    }
    QFile file(name);
    if (!file.moveToTrash()) {
        const QString why = file.errorString();
        SetLastFailure(why.isEmpty() ? std::string("the desktop's trash did not take it") : why.toStdString());
        return false;
    }
    // The file's name is now its place in the trash.
    if (inTrash != nullptr) {
        const QByteArray where = QFile::encodeName(file.fileName());
        inTrash->assign(where.constData(), static_cast<std::size_t>(where.size()));
    }
    return true;
}

}  // namespace

void EnableDesktopTrash() { SetDesktopTrash(&QtMoveToTrash); }

}  // namespace platform
