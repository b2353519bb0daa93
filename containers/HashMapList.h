// The duplicate map of a scan: GFileMap holds one GFileItemList (group) per
// content digest, keyed by the digest text; each group holds the records of
// the files with that digest, keyed by their ModifiedText.
//
// The map owns its groups and each group its records: destroying a list
// destroys the objects still linked in it.  A node detached with UnlinkNode
// (and the objects it refers to) belongs to the caller.
#pragma once

#include "containers/GenList.h"

class WFileItem;

// A scan holds one group per content that has copies: groups come from a pool.
class GFileItemList : public GenLinkedList<WFileItem*>, public PooledAllocation<GFileItemList> {
public:
    GFileItemList() = default;
    ~GFileItemList() override;
};

// Its keys are digests' texts of 40 characters: its nodes hold them in place.
inline constexpr std::size_t kDigestKeyBytes = 41;

class GFileMap : public GenLinkedList<GFileItemList*, kDigestKeyBytes> {
public:
    GFileMap() = default;
    ~GFileMap() override;
};
