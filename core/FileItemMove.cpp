// Moving a record's file out (trash folder with undo script, or the desktop's
// trash) and back.  GUI thread; results only, no messages.
#include "core/FileItem.h"

namespace {

bool IsMarker(const std::string& s) { return s == kRecycleBinMarker; }

// The fixed beginning of every undo script this program writes.
std::string UndoScriptHeader() {
    const std::string text = platform::UndoScriptText("", "");
    return text.substr(0, text.find("ORIGINAL=") + 9);
}

// True when nothing is at path, or one of our own undo scripts (which may be replaced).
bool MayWriteScript(const std::string& path) {
    auto& fs = platform::Fs();
    // A folder, FIFO or device under that name is left alone (opening a FIFO to write would block).
    platform::FileInfo info;
    if (!fs.FileExists(path)) return !fs.Stat(path, info);
    const std::string header = UndoScriptHeader();
    auto file = fs.OpenRead(path);
    if (!file) return false;
    std::string head(header.size(), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const auto r = file->Read(head.data() + got, head.size() - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got == head.size() && head == header;
}

}  // namespace

bool WFileItem::MoveToTrash() {
    if (!Valid) return false;
    if (IsMarker(MovedFolder)) {
        const bool ok = SendToRecycleBin(FilePath);
        if (ok) Moved = true;
        return ok;
    }
    auto& fs = platform::Fs();
    if (MovedPath.empty() || MovedFolder.empty()) return false;
    if (!fs.FolderExists(MovedFolder) && !MakeFolders(MovedFolder)) return false;
    if (!fs.MoveFile(FilePath, MovedPath)) return false;
    WriteUndoScript(FilePath, MovedPath);
    Moved = true;
    return true;
}

bool WFileItem::RestoreFromTrash() {
    if (!Valid || IsMarker(MovedFolder)) return false;
    Moved = false;
    return platform::Fs().MoveFile(MovedPath, FilePath);
}

bool WFileItem::SendToRecycleBin(const std::string& path) { return platform::Fs().MoveToSystemTrash(path); }

void WFileItem::WriteUndoScript(const std::string& fromPath, const std::string& toPath) {
    std::string folder, base, ext;
    if (toPath.empty() || !SplitPath(toPath, folder, base, ext)) return;
    if (!ext.empty()) ext.erase(0, 1);
    const std::string script = folder + base + "_" + ext + "_undo" + platform::UndoScriptSuffix();
    // Never replace a user's file that happens to carry a script's name (it may itself be a moved file).
    if (!MayWriteScript(script)) return;
    platform::Fs().WriteFile(script, platform::UndoScriptText(fromPath, toPath), true);
}

std::string WFileItem::QuotePath(const std::string& s) { return platform::UndoScriptQuote(s); }
