// Text for JSON files: file names are bytes that need not be UTF-8, and
// must come back exactly when the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), 0 when
// none starts there (stray continuation byte, overlong form, surrogate, cut off).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// A JSON string literal (quotes included) for bytes that may not be UTF-8.
// Valid UTF-8 is copied, control characters, '"' and '\' are escaped, and
// every byte that is not part of a valid UTF-8 sequence becomes the lone
// surrogate \udcXX (XX: the byte), as Python's "surrogateescape" does, so
// the original bytes can be recovered exactly.
std::string JsonString(std::string_view bytes);
// The same literal appended to out.
void AppendJsonString(std::string& out, std::string_view bytes);
// The literal of first followed by second, appended to out; the two must
// meet between characters (as a folder's text ending with its separator
// and a name do).
void AppendJsonString(std::string& out, std::string_view first, std::string_view second);

// A strict reader of JSON text (RFC 8259) for a reader that knows the shape
// it expects: it pulls one value at a time, so nothing is built but what the
// caller keeps.  Strings come back as bytes: the escapes \udc80 to \udcff
// that stand alone (not after a high surrogate) become the bytes 80 to ff,
// as JsonString writes them; any other lone surrogate, a raw control
// character, bytes that are not UTF-8 and \u0000 (no name holds a NUL) are
// refused.  After the first failure every call fails; Failed and Offset
// say what and where.  Nesting is followed without recursion, so any depth
// of skipped values is safe.  One thread; the text must outlive the cursor.
class JsonCursor {
public:
    enum class Kind { End, Object, Array, String, Number, Bool, Null, Bad };
    enum class Failure { None, Syntax, Nul };
    // What a number is: an integer of at most 64 bits without sign, a
    // negative integer of at most 64 bits, or anything else (Float).
    enum class NumberKind { Unsigned, Negative, Float };

    explicit JsonCursor(std::string_view text) : text_(text) {}

    // The kind of the value that starts after the white space here (End at
    // the text's end); consumes nothing but the white space.
    Kind Peek();
    // Consumes '{' or '['.
    bool BeginObject();
    bool BeginArray();
    // The next member of the object begun: true with its key (valid until
    // the next call), false at its end ('}' consumed) or on a failure.
    bool NextMember(std::string_view& key);
    // True when an element of the array begun follows; false at its end
    // (']' consumed) or on a failure.
    bool NextElement();
    bool ReadString(std::string& out);
    // Appends the string's bytes to out.
    bool AppendString(std::string& out);
    bool ReadNumber(NumberKind& kind, std::uint64_t& value);
    bool ReadBool(bool& value);
    // Any value, with all it holds.
    bool SkipValue();
    // True when nothing but white space is left.
    bool AtEnd();

    Failure Failed() const { return failure_; }
    // Where the reading stands, or where the first failure was found.
    std::size_t Offset() const { return pos_; }

private:
    bool Fail(Failure why);
    void SkipSpace();
    bool Expect(char c);
    bool Literal(std::string_view word);
    bool ScanNumber(NumberKind& kind, std::uint64_t& value);
    // Reads the string at pos_ (its opening quote); out (when given) gets its bytes.
    bool String(std::string* out);
    bool Escape(std::string* out);
    // After a key or an element: ',' or the container's end; true when another follows.
    bool Continue(char close);

    std::string_view text_;
    std::size_t pos_ = 0;
    Failure failure_ = Failure::None;
    // Whether the container just begun has had a member or element yet.
    bool first_ = false;
    std::string key_;
};
