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
#include "core/JsonText.h"

// Both return false when out reported a write error.
bool WriteFdupesGroups(const GFileMap& map, std::FILE* out);
bool WriteJsonGroups(const GFileMap& map, std::FILE* out);
