// Moving a record's file out (trash folder with undo script, or the desktop's
// trash) and back.  GUI thread; results only, no messages.
#include "core/FileItem.h"

namespace {

bool IsMarker(const std::string& s) { return s == kRecycleBinMarker; }

// Longest name a folder entry may have (bytes on POSIX; Windows counts UTF-16
// units, never more than the bytes of the same name in UTF-8).
constexpr std::size_t kMaxName = 255;
// Numbered variants of a taken script name: "_2" ... "_999".
constexpr int kMaxVariant = 999;

// The script names for the file at toPath, in the order they are tried:
// folder + stem + suffix, then numbered variants.  Empty stem when toPath has no name.
struct ScriptName {
    std::string folder;
    std::string stem;

    std::string Variant(int n) const {
        std::string name = folder + stem;
        if (n > 1) name.append(1, '_').append(std::to_string(n));  // not "_" + ...: GCC 12 at -O3 warns wrongly (-Wrestrict)
        return name + platform::UndoScriptSuffix();
    }
};

ScriptName ScriptNameFor(const std::string& toPath) {
    ScriptName name;
    std::string base, ext;
    if (toPath.empty() || !SplitPath(toPath, name.folder, base, ext)) return {};
    if (!ext.empty()) ext.erase(0, 1);
    name.stem = base + "_" + ext + "_undo";
    const std::size_t room = kMaxName - platform::UndoScriptSuffix().size() - 4;  // 4: "_999"
    if (name.stem.size() > room) {
        // Too long for a name: a shortened one, made unique by the digest of the full one.
        platform::Sha1 sha;
        sha.Update(name.stem.data(), name.stem.size());
        std::size_t keep = room - 9;
        while (keep > 0 && (static_cast<unsigned char>(name.stem[keep]) & 0xC0) == 0x80) --keep;  // whole UTF-8 characters
        name.stem = name.stem.substr(0, keep) + "~" + sha.HexDigest().substr(0, 8);
    }
    return name;
}

// True when the file at path holds exactly text.
bool HoldsExactly(const std::string& path, const std::string& text) {
    auto file = platform::Fs().OpenRead(path);
    if (!file) return false;
    // One byte more than text: a longer file is no match either.
    std::string content(text.size() + 1, '\0');
    const std::int64_t got = platform::ReadFully(*file, content.data(), content.size());
    if (got < 0) return false;
    content.resize(static_cast<std::size_t>(got));
    return content == text;
}

}  // namespace

bool WFileItem::MoveToTrash(std::string* inSystemTrash) {
    SetUndoScript({});
    if (inSystemTrash != nullptr) inSystemTrash->clear();
    if (!Valid) {
        platform::SetLastFailure("its content was never read");
        return false;
    }
    if (IsMarker(MovedFolder())) {
        platform::SetLastFailure({});
        const bool ok = SendToRecycleBin(FilePath(), inSystemTrash);
        if (ok) Moved = true;
        else if (platform::LastFailure().empty()) platform::SetLastFailure("the desktop's trash did not take it");
        return ok;
    }
    auto& fs = platform::Fs();
    // Never a folder relative to wherever the program happens to run.
    if (MovedPath().empty() || !platform::IsFullPath(MovedFolder())) {
        platform::SetLastFailure("the trash folder is not a full path");
        return false;
    }
    platform::SetLastFailure({});
    if (!fs.FolderExists(MovedFolder()) && !MakeFolders(MovedFolder())) {
        platform::SetLastFailure("the trash folder cannot be created: " + fs.LastErrorText());
        return false;
    }
    platform::SetLastFailure({});
    if (!fs.MoveFile(FilePath(), MovedPath())) {
        const std::string systemWords = platform::LastFailure();
        // Said in the user's terms where the system's words would puzzle.
        platform::FileInfo info;
        if (fs.Stat(MovedPath(), info)) {
            platform::SetLastFailure("a file of that name is in the trash folder already");
        } else if (!fs.FileExists(FilePath())) {
            platform::SetLastFailure("the file is no longer there");
        } else {
            platform::SetLastFailure(systemWords.empty() ? std::string("unknown error") : systemWords);
        }
        return false;
    }
    // The move counts without its script; UndoScript stays empty then.
    SetUndoScript(WriteUndoScript(FilePath(), MovedPath()));
    Moved = true;
    return true;
}

bool WFileItem::RestoreFromTrash() {
    if (!Valid || IsMarker(MovedFolder())) return false;
    Moved = false;
    return platform::Fs().MoveFile(MovedPath(), FilePath());
}

bool WFileItem::SendToRecycleBin(const std::string& path, std::string* inTrash) {
    return platform::Fs().MoveToSystemTrash(path, inTrash);
}

std::string WFileItem::WriteUndoScript(const std::string& fromPath, const std::string& toPath) {
    const ScriptName name = ScriptNameFor(toPath);
    if (name.stem.empty()) return {};
    const std::string text = platform::UndoScriptText(fromPath, toPath);
    // Never over anything that is there already, ours or not: the next free variant.
    for (int n = 1; n <= kMaxVariant; ++n) {
        const std::string script = name.Variant(n);
        switch (platform::Fs().CreateNewFile(script, text, true)) {
            case platform::CreateResult::Created:
                return script;
            case platform::CreateResult::Exists:
                continue;
            case platform::CreateResult::Failed:
                return {};
        }
    }
    return {};
}

bool WFileItem::RemoveUndoScript() const {
    const ScriptName name = ScriptNameFor(MovedPath());
    if (name.stem.empty() || IsMarker(MovedFolder())) return false;
    const std::string text = platform::UndoScriptText(FilePath(), MovedPath());
    auto& fs = platform::Fs();
    // Variants may have gaps where other files' scripts were removed before.
    int missing = 0;
    for (int n = 1; n <= kMaxVariant && missing < 16; ++n) {
        const std::string script = name.Variant(n);
        if (!fs.FileExists(script)) {
            ++missing;
            continue;
        }
        missing = 0;
        if (HoldsExactly(script, text)) return fs.RemoveFile(script);
    }
    return false;
}

std::string WFileItem::QuotePath(const std::string& s) { return platform::UndoScriptQuote(s); }
