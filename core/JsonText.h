// Text for JSON files: file names are bytes that need not be UTF-8, and
// must come back exactly when the file is read.
#pragma once

#include <cstddef>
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

// JSON parsers refuse the lone surrogates JsonString writes for bytes that
// are not UTF-8.  This rewrites each escape \udcXX (XX from 80 to ff) of a
// JSON text as \u0000 followed by the two digits XX, which a parser takes;
// RecoverBytes then turns every NUL and its two digits in a parsed string
// back into the byte.  (A name never holds a NUL, so none is lost.)  Returns
// false when the text holds no such escape and can be parsed as it is.
bool ProtectByteEscapes(std::string_view text, std::string& out);
// Puts back the bytes of a string parsed from ProtectByteEscapes' output;
// false when the string holds a NUL that does not stand for such a byte.
bool RecoverBytes(std::string& parsed);
