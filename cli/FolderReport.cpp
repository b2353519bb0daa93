/*
 * Formats folder relations as text for reading or as one JSON object, and writes either to a
 * stream. WriteFolderRelations computes the relations from the session, builds the whole report in
 * memory and writes it in one go. Both formats take a set's size from its first folder, so each
 * identical set must hold at least one.
 */
#include "cli/FolderReport.h"

#include <charconv>

#include "cli/ScanReport.h"
#include "core/FileItem.h"

namespace {

// "2 files, 1300 bytes (1 KB)"
std::string Amount(const FolderSummary& f) {
    return std::to_string(f.files) + (f.files == 1 ? " file, " : " files, ") + std::to_string(f.bytes) + " bytes (" +
           WFileItem::FormatSize(f.bytes) + ")";
}

// Empty when the reference count is zero, a plain mark when it equals the file count, else the
// number: 2 of 5 gives "[2 files under a reference folder]". A folder with no files gets no mark,
// as the zero test comes first.
std::string ReferenceNote(const FolderSummary& f) {
    if (f.referenceFiles == 0) return {};
    if (f.referenceFiles == f.files) return "  [reference]";
    return "  [" + std::to_string(f.referenceFiles) + " files under a reference folder]";
}

std::string JsonFolder(const FolderSummary& f) {
    return "{\"path\":" + JsonString(f.path) + ",\"files\":" + std::to_string(f.files) + ",\"bytes\":" + std::to_string(f.bytes) +
           ",\"sizeText\":" + JsonString(WFileItem::FormatSize(f.bytes)) + ",\"referenceFiles\":" + std::to_string(f.referenceFiles) + "}";
}

}  // namespace

// A whole of zero or less gives "0.0" instead of a division by zero; 1 of 3 gives "33.3".
// std::to_chars writes a point in every locale, so the text can also stand as a JSON number.
std::string PercentText(std::int64_t part, std::int64_t whole) {
    const double percent = whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 1);
    return std::string(buf, res.ptr);
}

std::string FolderRelationsText(const FolderRelations& relations) {
    std::string text;
    for (const auto& set : relations.identical) {
        text += "Identical folders: " + Amount(set.folders.front()) + " each\n";
        for (const auto& f : set.folders) text += "  " + f.path + ReferenceNote(f) + "\n";
        text += "\n";
    }
    for (const auto& c : relations.contained) {
        text += "Contained folder: " + Amount(c.folder) + "\n";
        text += "  " + c.folder.path + ReferenceNote(c.folder) + "\n";
        text += "  every file has a copy in " + c.in.path + ReferenceNote(c.in) + ", of which it makes up " +
                PercentText(c.sharedBytes, c.in.bytes) + "% (" + std::to_string(c.sharedBytes) + " of " +
                std::to_string(c.in.bytes) + " bytes, " + std::to_string(c.sharedFiles) + " of " +
                std::to_string(c.in.files) + " files)\n\n";
    }
    return text;
}

std::string FolderRelationsJson(const FolderRelations& relations) {
    std::string text = "{\"identical\":[";
    // Put before each element: a plain newline first, a comma and newline from then on, so no
    // comma trails the last one.
    const char* sep = "\n";
    for (const auto& set : relations.identical) {
        text += sep;
        sep = ",\n";
        text += "{\"files\":" + std::to_string(set.folders.front().files) + ",\"bytes\":" + std::to_string(set.folders.front().bytes) +
                ",\"folders\":[";
        for (std::size_t i = 0; i < set.folders.size(); ++i) text += (i ? ",\n  " : "\n  ") + JsonFolder(set.folders[i]);
        text += "\n]}";
    }
    // An empty list closes on the same line as [], a filled one on a line of its own.
    text += relations.identical.empty() ? "],\n\"contained\":[" : "\n],\n\"contained\":[";
    sep = "\n";
    for (const auto& c : relations.contained) {
        text += sep;
        sep = ",\n";
        text += "{\"folder\":" + JsonFolder(c.folder) + ",\n \"in\":" + JsonFolder(c.in) +
                ",\n \"sharedFiles\":" + std::to_string(c.sharedFiles) + ",\"sharedBytes\":" + std::to_string(c.sharedBytes) +
                ",\"sharePercent\":" + PercentText(c.sharedBytes, c.in.bytes) + "}";
    }
    text += relations.contained.empty() ? "]}\n" : "\n]}\n";
    return text;
}

bool WriteFolderRelations(const WFileList& session, bool json, std::FILE* out) {
    const FolderRelations relations = FindFolderRelations(session);
    const std::string text = json ? FolderRelationsJson(relations) : FolderRelationsText(relations);
    // The flush brings out errors that buffering would hide from fwrite.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}
