/*
 * Streams the duplicate groups of a scan's map to a file, as plain paths or as a JSON array. Both
 * writers walk the map once, collect text in a buffer and pass it on when it is large enough, so
 * the whole report is not held in memory. A failed write ends the walk at once.
 */
#include "cli/ScanReport.h"

#include <cstdint>

#include "core/FileItem.h"
#include "core/ResultsFile.h"

namespace {

bool WriteText(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

bool WriteFdupesGroups(const GFileMap& map, std::FILE* out) {
    std::string text;
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        if (group->Count < 2) continue;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            text += f.Current()->FilePath();
            text.push_back('\n');
        }
        text.push_back('\n');
        // Checked only between groups, so the buffer may pass 65536 bytes by as much as one group.
        if (text.size() >= (1u << 16)) {
            if (!WriteText(out, text)) return false;
            text.clear();
        }
    }
    // Writes what is left below the limit; with nothing left, zero of zero bytes counts as
    // success.
    return WriteText(out, text) && std::fflush(out) == 0;
}

bool WriteJsonGroups(const GFileMap& map, std::FILE* out) {
    std::string text = "[";
    bool firstGroup = true;
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        if (group->Count < 2) continue;
        text += firstGroup ? "\n" : ",\n";
        firstGroup = false;
        // Each text goes straight into the output: no string per field.
        text += "{\"digest\":";
        AppendJsonString(text, g.CurrentNode->Key);
        text += ",\"files\":[";
        bool firstFile = true;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            const WFileItem& r = *f.Current();
            text += firstFile ? "\n  {" : ",\n  {";
            firstFile = false;
            AppendRecordFields(text, r);
            text += r.Reference ? ",\"reference\":true}" : ",\"reference\":false}";
        }
        text += "\n]}";
        if (text.size() >= (1u << 16)) {
            if (!WriteText(out, text)) return false;
            text.clear();
        }
    }
    // With no group written the output is just "[]" and a newline.
    text += firstGroup ? "]\n" : "\n]\n";
    return WriteText(out, text) && std::fflush(out) == 0;
}
