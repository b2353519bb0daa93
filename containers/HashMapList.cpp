/*
 * Empties each list from its end; deleting a group runs its destructor, which deletes its records
 * first.
 */
#include "containers/HashMapList.h"

#include "core/FileItem.h"

GFileItemList::~GFileItemList() {
    while (Count > 0) {
        NodePtr n = RemoveLast();
        delete n->Data;
        n->Data = nullptr;
    }
}

GFileMap::~GFileMap() {
    while (Count > 0) {
        NodePtr n = RemoveLast();
        delete n->Data;
        n->Data = nullptr;
    }
}
