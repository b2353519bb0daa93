// Folders that are copies of each other, or wholly held in another folder,
// worked out from the groups of a finished scan: no file is read again.
//
// A folder's files are the files of the folder and of its sub-folders that
// the scan took into account: usable files (readable and not empty), each
// file on disk once (a second name of a file, such as a hard link, is not a
// file of its folder), none in folders the scan did not enter (names
// beginning with ".").  Empty files therefore never count, neither for nor
// against a folder.  A file that could not be read, and a sub-folder that
// could not be listed, count as files without a copy: such a folder is never
// a copy.  Files are compared by content (their group), names ignored.
//
// - Identical folders: two or more folders, none inside another, whose files
//   are the same multiset of contents (a content held twice by one folder
//   must be held twice by the other).
// - A contained folder: every file of it has a copy in one other folder
//   outside it (neither inside it nor above it); that folder is the one of
//   which its contents make up the largest share.
//
// Only the highest folders are reported: a folder inside a folder that is
// reported (or inside a member of an identical set) is reported again only
// as a member of an identical set that also holds a folder outside them.
// Candidates are found by an order-independent hash of each folder's
// contents and confirmed by comparing the contents themselves.
//
// Records that were moved out (Moved) are no longer files of their folders.
// A folder holding no file at all is never reported.
//
// Call on the thread that owns the session (after the scan's finish event);
// nothing here changes the map, its groups or their records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/HashMapList.h"
#include "core/FileList.h"

class WFileItem;

struct FolderSummary {
    std::string path;             // with its final separator
    std::uint32_t files = 0;      // the folder's files, sub-folders included
    std::int64_t bytes = 0;       // their size
    std::uint32_t referenceFiles = 0;  // of them, found under a reference folder
};

struct IdenticalFolders {
    std::vector<FolderSummary> folders;  // two or more, in path order
};

struct ContainedFolder {
    FolderSummary folder;
    FolderSummary in;                // the folder outside it holding a copy of each of its files
    std::uint32_t sharedFiles = 0;   // files of `in` whose content is one of `folder`'s
    std::int64_t sharedBytes = 0;    // and their size: sharedBytes / in.bytes is the share
};

struct FolderRelations {
    std::vector<IdenticalFolders> identical;  // largest first
    std::vector<ContainedFolder> contained;   // largest first
};

// From the groups of map and what the scan took into account in each listed
// folder (its own files, not its sub-folders').  Folders are related through
// their paths: a folder's parent is the listed folder one level up.
FolderRelations FindFolderRelations(const GFileMap& map, const std::vector<ScanResult::FolderCount>& folders);
// The same for a finished scan: its map and listed folders, with the files and
// folders it could not read counted as files without a copy.  A scan that
// ended early (its result's failure) left files unread: nothing is reported for it.
// The same holds after a Stop, which the session does not record: call this
// only for a scan that ran to its end.
FolderRelations FindFolderRelations(const WFileList& session);

// The records to check so that the files of folder (and of its sub-folders)
// go, in group order: present records (not Moved) inside it that isChecked
// does not already report, never one under a reference folder, and never the
// last present, unchecked copy of a group: when every other present copy is
// checked (or inside), the first of the group's records inside stays.
std::vector<WFileItem*> FilesToCheckInFolder(const GFileMap& map, const std::string& folder,
                                             const std::function<bool(const WFileItem&)>& isChecked);
