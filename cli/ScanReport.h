// Writes the groups of a finished scan: one path per line with a blank line
// after each group (the layout fdupes prints), or a JSON array of groups.
//
// Only groups of two or more records are written, groups in map order and
// records in group order: what the window's results tree shows.  JSON
// records say whether they lie under a reference folder ("reference").  Call on the
// thread that owns the session, after the worker's finish event.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "containers/HashMapList.h"

// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), 0 when
// none starts there (stray continuation byte, overlong form, surrogate, cut off).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// A JSON string literal (quotes included) for bytes that may not be UTF-8.
// Valid UTF-8 is copied, control characters, '"' and '\' are escaped, and
// every byte that is not part of a valid UTF-8 sequence becomes the lone
// surrogate \udcXX (XX: the byte), as Python's "surrogateescape" does, so
// the original bytes can be recovered exactly.
std::string JsonString(std::string_view bytes);

// Both return false when out reported a write error.
bool WriteFdupesGroups(const GFileMap& map, std::FILE* out);
bool WriteJsonGroups(const GFileMap& map, std::FILE* out);
