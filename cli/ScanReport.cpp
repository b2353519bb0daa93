#include "cli/ScanReport.h"

#include <cstdint>

#include "core/FileItem.h"
#include "core/ResultsFile.h"

namespace {

bool WriteText(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Calls each(group node) for every group of two or more records, in map
// order.  The groups and records of a large scan lie all over memory: those
// a few groups ahead are fetched into the cache while this one is written.
template <typename Each>
void ForEachGroup(const GFileMap& map, Each each) {
    constexpr int kAhead = 8;  // groups whose records are fetched ahead
    const GFileMap::Node* ahead = map.Head;
    for (int k = 0; k < 2 * kAhead && ahead != nullptr; ++k) ahead = ahead->Next;
    const GFileMap::Node* near = map.Head;
    for (int k = 0; k < kAhead && near != nullptr; ++k) near = near->Next;
    for (const GFileMap::Node* node = map.Head; node != nullptr; node = node->Next) {
        if (ahead != nullptr) {
            __builtin_prefetch(ahead->Data);
            ahead = ahead->Next;
        }
        if (near != nullptr) {
            for (const GFileItemList::Node* n = near->Data->Head; n != nullptr; n = n->Next) __builtin_prefetch(n->Data);
            near = near->Next;
        }
        if (node->Data->Count >= 2) each(*node);
    }
}

}  // namespace

bool WriteFdupesGroups(const GFileMap& map, std::FILE* out) {
    std::string text;
    bool written = true;
    ForEachGroup(map, [&](const GFileMap::Node& group) {
        for (auto f = group.Data->GetEnumerator(); f.MoveNext();) {
            const auto [folder, name] = f.Current()->FilePathParts();
            text += folder;
            text += name;
            text.push_back('\n');
        }
        text.push_back('\n');
        if (text.size() >= (1u << 16)) {
            written = written && WriteText(out, text);
            text.clear();
        }
    });
    return written && WriteText(out, text) && std::fflush(out) == 0;
}

bool WriteJsonGroups(const GFileMap& map, std::FILE* out) {
    std::string text = "[";
    bool firstGroup = true;
    bool written = true;
    ForEachGroup(map, [&](const GFileMap::Node& group) {
        text += firstGroup ? "\n" : ",\n";
        firstGroup = false;
        // Each text goes straight into the output: no string per field.
        text += "{\"digest\":";
        AppendJsonString(text, group.Key);
        text += ",\"files\":[";
        bool firstFile = true;
        for (auto f = group.Data->GetEnumerator(); f.MoveNext();) {
            const WFileItem& r = *f.Current();
            text += firstFile ? "\n  {" : ",\n  {";
            firstFile = false;
            AppendRecordFields(text, r);
            text += r.Reference ? ",\"reference\":true}" : ",\"reference\":false}";
        }
        text += "\n]}";
        if (text.size() >= (1u << 16)) {
            written = written && WriteText(out, text);
            text.clear();
        }
    });
    text += firstGroup ? "]\n" : "\n]\n";
    return written && WriteText(out, text) && std::fflush(out) == 0;
}
