/*
 * Checks a map of two levels, groups of file records under their digest and records under their
 * time text, and above all who destroys what. File builds both levels, and the destructors of
 * CountedItem and CountedGroup add to a shared Counters. The tests close an inner scope and then
 * read the totals, so the Counters object has to be declared outside that scope and outlive each
 * record and group that refers to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/HashMapList.h"
#include "core/FileItem.h"
#include "core/FileList.h"

namespace {

// Records and groups that count their destructions.
struct Counters {
    int records = 0;
    int groups = 0;
};

class CountedItem : public WFileItem {
public:
    CountedItem(Counters& c, const std::string& path, const std::string& hash, const std::string& time) : c_(c) {
        SetFilePath(path);
        SetHash(hash);
        DateTime t;
        // The result is not looked at, so tests that do not care about the time can pass a text
        // such as "t1".
        ParseFileTime(time, t);
        SetModified(t);
        Valid = true;
    }
    // Overrides a virtual destructor, so the count also rises when the record is deleted through a
    // WFileItem pointer.
    ~CountedItem() override { ++c_.records; }

private:
    Counters& c_;
};

class CountedGroup : public GFileItemList {
public:
    explicit CountedGroup(Counters& c) : c_(c) {}
    ~CountedGroup() override { ++c_.groups; }

private:
    Counters& c_;
};

// Adds a record to the group of its digest (made when missing), keyed by its time text.
void File(GFileMap& map, Counters& c, const std::string& path, const std::string& hash, const std::string& time) {
    auto* item = new CountedItem(c, path, hash, time);
    GFileItemList* group = nullptr;
    // Looking first keeps one group per digest; a second group under the same key would split the
    // copies.
    if (map.Contains(item->Hash())) {
        group = map.ValueOf(item->Hash());
    } else {
        group = new CountedGroup(c);
        group->NullValue = nullptr;
        map.AddKeyValue(item->Hash(), group);
    }
    // From here the group owns the record, as the map owns the group, so nothing in File deletes
    // either.
    group->AddKeyValue(item->ModifiedText(), item);
}

std::vector<std::string> Paths(const GFileItemList& group) {
    std::vector<std::string> out;
    auto e = group.GetEnumerator();
    while (e.MoveNext()) out.push_back(e.Current()->FilePath());
    return out;
}

// The first characters 0, 9 and a fix the order of the three. The digit and middle digests differ
// in that character alone.
const std::string kDigitHash = "0a4d55a8d778e5022fab701977c5d840bbc486d0";
const std::string kLetterHash = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kMiddleHash = "9a4d55a8d778e5022fab701977c5d840bbc486d0";

}  // namespace

TEST(HashMapList, GroupsStandInDigestOrderAndRecordsInTimeTextOrder) {
    Counters c;
    {
        GFileMap map;
        map.Name = "hash_map";
        // The largest digest goes in first and its records are spread among the others, so order
        // of arrival cannot pass for sorted order.
        File(map, c, "/l1", kLetterHash, "9/30/2023 10:00:00 am");
        File(map, c, "/d1", kDigitHash, "1/1/2024 12:00:00 am");
        File(map, c, "/l2", kLetterHash, "10/1/2023 10:00:00 am");
        File(map, c, "/m1", kMiddleHash, "1/1/2024 12:00:00 am");
        File(map, c, "/l3", kLetterHash, "9/30/2023 10:00:00 am");
        File(map, c, "/l4", kLetterHash, "10/1/2023 09:00:00 pm");

        std::vector<std::string> keys;
        for (auto* n = map.FirstNode(); n != nullptr; n = n->Next) {
            keys.push_back(n->Key);
            for (auto e = n->Data->GetEnumerator(); e.MoveNext();) EXPECT_EQ(e.Current()->Hash(), n->Key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{kDigitHash, kMiddleHash, kLetterHash}));

        GFileItemList* letters = map.ValueOf(kLetterHash);
        ASSERT_NE(letters, nullptr);
        EXPECT_EQ(letters->Count, 4);
        // Month 10 sorts before month 9 by its first digit; equal texts keep the order they came in.
        EXPECT_EQ(Paths(*letters), (std::vector<std::string>{"/l4", "/l2", "/l1", "/l3"}));

        EXPECT_FALSE(map.Contains(""));
        // Sorts behind the three digests, so this lookup runs past the last group.
        EXPECT_FALSE(map.Contains(std::string(40, 'f')));
        EXPECT_EQ(map.ValueOf(std::string(40, 'f')), nullptr);
        EXPECT_EQ(letters->ValueOf("no such time"), nullptr);
    }
    // Six calls of File made six records in three groups; a higher total would mean a double
    // delete, a lower one a leak.
    EXPECT_EQ(c.records, 6);
    EXPECT_EQ(c.groups, 3);
}

TEST(HashMapList, DestroyingAGroupDestroysItsRecords) {
    Counters c;
    {
        CountedGroup group(c);
        group.AddKeyValue("t", new CountedItem(c, "/a", kDigitHash, "t"));
        // The same key again must add a second record, not replace the first.
        group.AddKeyValue("t", new CountedItem(c, "/b", kDigitHash, "t"));
    }
    EXPECT_EQ(c.records, 2);
    EXPECT_EQ(c.groups, 1);
}

// The end of a scan: files and duplicates are counted, then every group of one
// is removed and destroyed with its record; the groups of copies stay.
TEST(HashMapList, PruningDestroysTheGroupsOfOne) {
    Counters c;
    {
        WFileList session;
        File(session.FileMap, c, "/a", kDigitHash, "t1");
        File(session.FileMap, c, "/b", kMiddleHash, "t1");
        File(session.FileMap, c, "/c", kMiddleHash, "t2");
        File(session.FileMap, c, "/d", kLetterHash, "t1");
        EXPECT_EQ(session.CountFiles(), 4);
        EXPECT_EQ(session.CountDuplicates(), 1);

        // The groups of one are the first and the last of the chain, so pruning has to move both
        // Head and Tail to the middle group.
        session.PruneSingles();
        EXPECT_EQ(c.groups, 2);
        EXPECT_EQ(c.records, 2);
        ASSERT_EQ(session.FileMap.Count, 1);
        EXPECT_EQ(session.FileMap.Head->Key, kMiddleHash);
        EXPECT_EQ(session.FileMap.Head, session.FileMap.Tail);
        EXPECT_EQ(Paths(*session.FileMap.Head->Data), (std::vector<std::string>{"/b", "/c"}));
        EXPECT_EQ(session.CountDuplicates(), 1);
    }
    // The totals include the pruning: two groups and two records went then, one group with two
    // records goes with the session.
    EXPECT_EQ(c.groups, 3);
    EXPECT_EQ(c.records, 4);
}

// A group detached with UnlinkNode belongs to the caller: the map's destruction leaves it alone.
TEST(HashMapList, DetachedGroupOutlivesTheMap) {
    Counters c;
    std::unique_ptr<GFileItemList> detached;
    {
        GFileMap map;
        File(map, c, "/a", kDigitHash, "t1");
        File(map, c, "/b", kLetterHash, "t1");
        // The first node is the group of /a, since '0' sorts before 'a'; /b stays behind in the
        // map.
        detached.reset(map.UnlinkNode(map.FirstNode())->Data);
    }
    // Only the group of /b went with the map.
    EXPECT_EQ(c.groups, 1);
    EXPECT_EQ(c.records, 1);
    EXPECT_EQ(Paths(*detached), std::vector<std::string>{"/a"});
    detached.reset();
    EXPECT_EQ(c.groups, 2);
    EXPECT_EQ(c.records, 2);
}
