// Writes the folder relations of a finished scan (core/FolderRelations.h):
// identical folders and contained folders, largest first, as text or as one
// JSON object.
//
// A scan that ended early reports no folders (an empty text, or empty
// lists).  Call on the thread that owns the session, after the worker's
// finish event.
#pragma once

#include <cstdio>
#include <string>

#include "core/FileList.h"
#include "core/FolderRelations.h"

// The share of whole that part makes up, in percent with one decimal ("65.0").
std::string PercentText(std::int64_t part, std::int64_t whole);
std::string FolderRelationsText(const FolderRelations& relations);
std::string FolderRelationsJson(const FolderRelations& relations);
// False when out reported a write error.
bool WriteFolderRelations(const WFileList& session, bool json, std::FILE* out);
