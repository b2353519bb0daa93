// The desktop's trash through Qt Core's implementation of the
// freedesktop.org Trash specification (including trash folders on other mounts).
#include <QFile>
#include <QString>

#include "platform/Platform.h"
#include "platform/posix/DesktopTrash.h"

namespace platform {

namespace {

bool QtMoveToTrash(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    const QString name = QFile::decodeName(bytes);
    // A name that does not survive the conversion could name another file.
    if (QFile::encodeName(name) != bytes) return false;
    return QFile::moveToTrash(name);
}

}  // namespace

void EnableDesktopTrash() { SetDesktopTrash(&QtMoveToTrash); }

}  // namespace platform
