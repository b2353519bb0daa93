/*
 * Writes byte strings as JSON literals and reads JSON back through a cursor over the caller's
 * text. Both directions share one UTF-8 check: the writer turns each byte that fails it into a
 * lone low surrogate escape, and the reader turns that escape back into the byte. The cursor's
 * public calls look at the next value with Peek and then hand over to a scanner that relies on the
 * position Peek left. Position, first failure and the comma flag are shared by all its methods, so
 * calls must follow the nesting of the text.
 */
#include "core/JsonText.h"

#include <algorithm>

// The lead byte gives the length and, for four leads, a narrower range for the second byte; later
// bytes always span 80 to BF. E0 80 80 fails at its second byte, as E0 needs at least A0 there.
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
        // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards
        // start no sequence.
        return 0;
    }
    // Must come before the bytes after the lead are looked at: a sequence cut off by the end of
    // the text would be read past it.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

namespace {

// Writes just the low eight bits of value, as two lower-case digits; the prefix supplies the rest
// of the escape.
void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
}

// The escaped bytes of a JSON string literal, without its quotes.
void AppendJsonChars(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Printable ASCII but '"' and '\\' goes as it is, a run at a time.
        const std::size_t run = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 && static_cast<unsigned char>(bytes[i]) < 0x80 &&
               bytes[i] != '"' && bytes[i] != '\\') {
            ++i;
        }
        out.append(bytes.substr(run, i - run));
        // The run may have reached the end, and Utf8SequenceLength needs a byte at i.
        if (i == bytes.size()) break;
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
        } else {
            AppendHexEscape(out, "\\u00", c);
        }
        i += len;
    }
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow further.
    out.reserve(bytes.size() + 2);
    AppendJsonString(out, bytes);
    return out;
}

void AppendJsonString(std::string& out, std::string_view bytes) {
    out.push_back('"');
    AppendJsonChars(out, bytes);
    out.push_back('"');
}

// Each part is checked by itself, so a character split between them would come out as two byte
// escapes instead of being copied.
void AppendJsonString(std::string& out, std::string_view first, std::string_view second) {
    out.push_back('"');
    AppendJsonChars(out, first);
    AppendJsonChars(out, second);
    out.push_back('"');
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is no surrogate; Escape handles those before it calls this. E9 takes
// the two-byte form: C0 | 3 and 80 | 29 give C3 A9.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The value of four hex digits at text[i], or -1.
long Hex4(std::string_view text, std::size_t i) {
    if (i + 4 > text.size()) return -1;
    long v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const int d = HexDigit(text[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string holds as they are: printable ASCII but '"' and '\\'.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
// Indexed by byte value, so a char must be cast to unsigned char first, or bytes from 80 on could
// give a negative index.
constexpr PlainBytes kPlain;

}  // namespace

// Keeps the first reason only, and returns false so that callers can fail and return in one
// statement.
bool JsonCursor::Fail(Failure why) {
    if (failure_ == Failure::None) failure_ = why;
    return false;
}

void JsonCursor::SkipSpace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++pos_;
    }
}

// Judges by the first character alone: "tx" is a Bool here and is refused later by Literal. After
// a failure it answers Bad, which is how the reading methods that start with it keep failing.
JsonCursor::Kind JsonCursor::Peek() {
    if (failure_ != Failure::None) return Kind::Bad;
    SkipSpace();
    if (pos_ == text_.size()) return Kind::End;
    switch (text_[pos_]) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        default: return text_[pos_] == '-' || IsDigit(text_[pos_]) ? Kind::Number : Kind::Bad;
    }
}

bool JsonCursor::Expect(char c) {
    if (failure_ != Failure::None) return false;
    SkipSpace();
    if (pos_ == text_.size() || text_[pos_] != c) return Fail(Failure::Syntax);
    ++pos_;
    return true;
}

bool JsonCursor::BeginObject() {
    first_ = true;
    return Expect('{');
}

bool JsonCursor::BeginArray() {
    first_ = true;
    return Expect('[');
}

// One flag serves every depth: beginning a container sets it, and closing one clears it, because
// the outer container then has a member. In [[],1] the inner "]" clears it, so a comma is required
// before the 1. False means the end or a failure; Failed tells them apart.
bool JsonCursor::Continue(char close) {
    if (failure_ != Failure::None) return false;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
        // The container this one stands in has had a member: this one.
        first_ = false;
        return false;
    }
    if (!first_ && !Expect(',')) return false;
    first_ = false;
    return true;
}

bool JsonCursor::NextMember(std::string_view& key) {
    if (!Continue('}')) return false;
    // Also refuses a comma before the closing brace, since "}" is not a string.
    if (Peek() != Kind::String) return Fail(Failure::Syntax);
    // A key without escapes is looked at where it stands.
    const std::size_t start = pos_ + 1;
    std::size_t end = start;
    while (end < text_.size() && kPlain.plain[static_cast<unsigned char>(text_[end])]) ++end;
    if (end < text_.size() && text_[end] == '"') {
        key = text_.substr(start, end - start);
        pos_ = end + 1;
    } else {
        // An escape, a non-ASCII byte or an error ended the plain run: String starts again from
        // the opening quote, and the key then points into key_, which the next such key
        // overwrites.
        key_.clear();
        if (!String(&key_)) return false;
        key = key_;
    }
    return Expect(':');
}

bool JsonCursor::NextElement() {
    if (!Continue(']')) return false;
    if (Peek() == Kind::End) return Fail(Failure::Syntax);
    return true;
}

bool JsonCursor::ReadString(std::string& out) {
    out.clear();
    return AppendString(out);
}

// On a failure inside the string, out keeps the bytes appended before it.
bool JsonCursor::AppendString(std::string& out) {
    if (Peek() != Kind::String) return Fail(Failure::Syntax);
    return String(&out);
}

// With a null out the string is checked just as strictly but not stored, which is what SkipValue
// uses.
bool JsonCursor::String(std::string* out) {
    ++pos_;  // the opening quote
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < text_.size() && kPlain.plain[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (out != nullptr) out->append(text_.substr(run, pos_ - run));
        if (pos_ == text_.size()) return Fail(Failure::Syntax);
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!Escape(out)) return false;
            continue;
        }
        // Control characters are valid one-byte UTF-8, so they have to be ruled out before the
        // sequence check.
        const std::size_t len = c < 0x20 ? 0 : Utf8SequenceLength(text_, pos_);
        if (len == 0) return Fail(Failure::Syntax);
        if (out != nullptr) out->append(text_.substr(pos_, len));
        pos_ += len;
    }
}

// Starts at the backslash and moves past the escape only once it has been accepted.
bool JsonCursor::Escape(std::string* out) {
    if (pos_ + 1 >= text_.size()) return Fail(Failure::Syntax);
    const char e = text_[pos_ + 1];
    char plain = 0;
    switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        // Steps onto the unknown letter, so that Offset points at it and not at the backslash.
        default: ++pos_; return Fail(Failure::Syntax);
    }
    if (plain != 0) {
        if (out != nullptr) out->push_back(plain);
        pos_ += 2;
        return true;
    }
    const long unit = Hex4(text_, pos_ + 2);
    if (unit < 0) return Fail(Failure::Syntax);
    if (unit == 0) return Fail(Failure::Nul);
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    std::size_t used = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate needs its low one.
        const long low = pos_ + 8 <= text_.size() && text_[pos_ + 6] == '\\' && text_[pos_ + 7] == 'u' ? Hex4(text_, pos_ + 8) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return Fail(Failure::Syntax);
        code = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        used = 12;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A lone low surrogate: only those that stand for a byte.
        if (unit < 0xDC80 || unit > 0xDCFF) return Fail(Failure::Syntax);
        if (out != nullptr) out->push_back(static_cast<char>(unit & 0xFF));
        pos_ += used;
        return true;
    }
    if (out != nullptr) AppendUtf8(*out, code);
    pos_ += used;
    return true;
}

// Needs pos_ on "-" or a digit, as Peek leaves it for a Number. The value is the size without its
// sign: -5 gives Negative and 5.
bool JsonCursor::ScanNumber(NumberKind& kind, std::uint64_t& value) {
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size() || !IsDigit(text_[pos_])) return Fail(Failure::Syntax);
    std::uint64_t n = 0;
    bool overflow = false;
    // Nothing may follow a leading zero but a fraction or exponent; in 01 the 1 is left over, and
    // the next Continue or AtEnd refuses it.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tested before multiplying, which would wrap. With n at 1844674407370955161 a final 5
            // just fits in 64 bits, while a 6 sets overflow.
            if (n > (UINT64_MAX - d) / 10) overflow = true;
            n = n * 10 + d;
            ++pos_;
        }
    }
    bool integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integer = false;
        ++pos_;
        if (pos_ == text_.size() || !IsDigit(text_[pos_])) return Fail(Failure::Syntax);
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == text_.size() || !IsDigit(text_[pos_])) return Fail(Failure::Syntax);
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    value = n;
    // A negative integer may reach 2^63, the size of the lowest signed 64-bit value. For a Float,
    // value holds only the integer part, wrapped if it overflowed, so it does not stand for the
    // number.
    if (!integer || overflow || (negative && n > std::uint64_t{1} << 63)) kind = NumberKind::Float;
    else kind = negative ? NumberKind::Negative : NumberKind::Unsigned;
    return true;
}

bool JsonCursor::ReadNumber(NumberKind& kind, std::uint64_t& value) {
    if (Peek() != Kind::Number) return Fail(Failure::Syntax);
    return ScanNumber(kind, value);
}

bool JsonCursor::Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail(Failure::Syntax);
    pos_ += word.size();
    return true;
}

bool JsonCursor::ReadBool(bool& value) {
    if (Peek() != Kind::Bool) return Fail(Failure::Syntax);
    value = text_[pos_] == 't';
    return Literal(value ? "true" : "false");
}

// The string of closing characters replaces recursion. For {"a":[1,2]} it grows to "}" and then
// "}]", and it is emptied again from the back as each container ends.
bool JsonCursor::SkipValue() {
    // The closing characters of the containers entered.
    std::string open;
    for (;;) {
        switch (Peek()) {
            case Kind::Object:
            case Kind::Array:
                open.push_back(text_[pos_] == '{' ? '}' : ']');
                first_ = true;
                ++pos_;
                break;
            case Kind::String:
                if (!String(nullptr)) return false;
                break;
            case Kind::Number: {
                NumberKind kind;
                std::uint64_t value;
                if (!ScanNumber(kind, value)) return false;
                break;
            }
            case Kind::Bool: {
                bool value;
                if (!ReadBool(value)) return false;
                break;
            }
            case Kind::Null:
                if (!Literal("null")) return false;
                break;
            default:
                return Fail(Failure::Syntax);
        }
        // Leave the containers that end here; stop where the next value starts.
        while (!open.empty()) {
            std::string_view key;
            const bool more = open.back() == '}' ? NextMember(key) : NextElement();
            // NextMember and NextElement also return false on a failure, which must not be taken
            // for the container's end.
            if (failure_ != Failure::None) return false;
            if (more) break;
            open.pop_back();
        }
        // Nothing is open any more, so the value asked for is complete; otherwise the position is
        // at the next value inside it.
        if (open.empty()) return true;
    }
}

// Call it after the last value: text left over there counts as a syntax error and is recorded as
// the failure.
bool JsonCursor::AtEnd() {
    if (failure_ != Failure::None) return false;
    SkipSpace();
    return pos_ == text_.size() || Fail(Failure::Syntax);
}
