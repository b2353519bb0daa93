#include "cli/ScanReport.h"

#include <cstdint>

#include "core/FileItem.h"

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
        if (text.size() >= (1u << 16)) {
            if (!WriteText(out, text)) return false;
            text.clear();
        }
    }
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
            text += firstFile ? "\n  {\"path\":" : ",\n  {\"path\":";
            firstFile = false;
            AppendJsonString(text, r.FilePath());
            text += ",\"size\":";
            text += std::to_string(r.Size);
            text += ",\"sizeText\":";
            AppendJsonString(text, r.SizeText());
            text += ",\"modifiedText\":";
            AppendJsonString(text, r.ModifiedText());
            text += ",\"hash\":";
            AppendJsonString(text, r.Hash());
            text += ",\"fileName\":";
            AppendJsonString(text, r.FileName());
            text += r.Reference ? ",\"reference\":true}" : ",\"reference\":false}";
        }
        text += "\n]}";
        if (text.size() >= (1u << 16)) {
            if (!WriteText(out, text)) return false;
            text.clear();
        }
    }
    text += firstGroup ? "]\n" : "\n]\n";
    return WriteText(out, text) && std::fflush(out) == 0;
}
