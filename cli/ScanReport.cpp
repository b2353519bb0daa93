#include "cli/ScanReport.h"

#include <cstdint>

#include "core/FileItem.h"

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

namespace {

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
}

bool WriteText(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t len = Utf8SequenceLength(bytes, i);
        if (len == 0) {
            AppendHexEscape(out, "\\udc", c);
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(bytes.substr(i, len));
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            AppendHexEscape(out, "\\u00", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

bool WriteFdupesGroups(const GFileMap& map, std::FILE* out) {
    std::string text;
    for (auto g = map.GetEnumerator(); g.MoveNext();) {
        const GFileItemList* group = g.Current();
        if (group->Count < 2) continue;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            text += f.Current()->FilePath;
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
        text += "{\"digest\":" + JsonString(g.CurrentNode->Key) + ",\"files\":[";
        bool firstFile = true;
        for (auto f = group->GetEnumerator(); f.MoveNext();) {
            const WFileItem& r = *f.Current();
            text += firstFile ? "\n" : ",\n";
            firstFile = false;
            text += "  {\"path\":" + JsonString(r.FilePath) + ",\"size\":" + std::to_string(r.Size) +
                    ",\"sizeText\":" + JsonString(r.SizeText.str()) + ",\"modifiedText\":" + JsonString(r.ModifiedText.str()) +
                    ",\"hash\":" + JsonString(r.Hash.str()) + ",\"fileName\":" + JsonString(r.FileName) +
                    ",\"reference\":" + (r.Reference ? "true" : "false") + "}";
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
