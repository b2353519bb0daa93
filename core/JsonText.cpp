#include "core/JsonText.h"

#include <algorithm>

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

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    AppendJsonString(out, bytes);
    return out;
}

void AppendJsonString(std::string& out, std::string_view bytes) {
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
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of an escape \udcXX starting at text[i] (the backslash), or -1.
int ByteEscapeAt(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i + 1] != 'u' || (text[i + 2] != 'd' && text[i + 2] != 'D') ||
        (text[i + 3] != 'c' && text[i + 3] != 'C')) {
        return -1;
    }
    const int hi = HexDigit(text[i + 4]), lo = HexDigit(text[i + 5]);
    if (hi < 8 || lo < 0) return -1;
    return hi * 16 + lo;
}

}  // namespace

bool ProtectByteEscapes(std::string_view text, std::string& out) {
    std::size_t first = text.find('\\');
    // Most texts hold no such escape: look before copying.
    bool found = false;
    for (std::size_t i = first; i != std::string_view::npos && i < text.size(); i = text.find('\\', i + 2)) {
        if (ByteEscapeAt(text, i) >= 0) {
            found = true;
            first = i;
            break;
        }
    }
    if (!found) return false;
    out.clear();
    out.reserve(text.size() + text.size() / 64);
    out.append(text.substr(0, first));
    for (std::size_t i = first; i < text.size();) {
        if (text[i] != '\\') {
            const std::size_t next = std::min(text.find('\\', i), text.size());
            out.append(text.substr(i, next - i));
            i = next;
            continue;
        }
        if (ByteEscapeAt(text, i) >= 0) {
            out += "\\u0000";
            out.append(text.substr(i + 4, 2));
            i += 6;
        } else {
            // Any other escape is copied whole, so that "\\" cannot start a false one.
            out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
            i += 2;
        }
    }
    return true;
}

bool RecoverBytes(std::string& parsed) {
    std::size_t at = parsed.find('\0');
    if (at == std::string::npos) return true;
    std::size_t to = at;
    for (std::size_t i = at; i < parsed.size();) {
        if (parsed[i] != '\0') {
            parsed[to++] = parsed[i++];
            continue;
        }
        const int hi = i + 2 < parsed.size() ? HexDigit(parsed[i + 1]) : -1;
        const int lo = i + 2 < parsed.size() ? HexDigit(parsed[i + 2]) : -1;
        if (hi < 8 || lo < 0) return false;
        parsed[to++] = static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    parsed.resize(to);
    return true;
}
