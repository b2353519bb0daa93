// Results files: what is written (JSON and CSV), what comes back when one is
// opened again, which files are left out then, and how damaged or foreign
// files are refused.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/HelperThreads.h"
#include "core/JsonText.h"
#include "core/ResultsFile.h"
#include "tests/TestUtil.h"

using testutil::ReadFile;
using testutil::SetMTime;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Groups of records with marks, as a window holds them.
class HeldResults final : public ResultsSource {
public:
    // The record sits behind a unique_ptr, so its address stays the same when the vector of files
    // grows. That is what lets a caller keep the reference Add returns while it adds more files.
    struct File {
        std::unique_ptr<WFileItem> record;
        FileMark mark = FileMark::Unchecked;
    };
    std::vector<std::vector<File>> groups;

    // Adds the file at path (read now) to the last group.
    WFileItem& Add(const std::string& path, FileMark mark = FileMark::Unchecked) {
        // Uses the last group without checking that there is one, so NewGroup must have been
        // called first: back() on an empty vector is undefined behaviour.
        groups.back().push_back({std::make_unique<WFileItem>(path, ""), mark});
        return *groups.back().back().record;
    }
    void NewGroup() { groups.emplace_back(); }

    std::size_t GroupCount() const override { return groups.size(); }
    std::size_t FileCount(std::size_t g) const override { return groups[g].size(); }
    // The pointer is borrowed from this object and lasts as long as it does. Neither index is
    // checked, so callers stay below GroupCount() and FileCount(g).
    const WFileItem* Record(std::size_t g, std::size_t f) const override { return groups[g][f].record.get(); }
    FileMark Mark(std::size_t g, std::size_t f) const override { return groups[g][f].mark; }
};

struct Found {
    std::string path;
    FileMark mark;
    bool moved;
};

// The files of opened results, group by group in map order, with their marks.
std::vector<std::vector<Found>> Contents(const OpenedResults& opened) {
    std::vector<std::vector<Found>> out;
    // Marks come as one flat list beside the map, not one list per group, so next is not reset
    // between groups. With groups of 3 and 2 files, the second group's first file has marks[3].
    std::size_t next = 0;
    for (auto g = opened.map->GetEnumerator(); g.MoveNext();) {
        auto& group = out.emplace_back();
        for (auto f = g.Current()->GetEnumerator(); f.MoveNext(); ++next) {
            EXPECT_LT(next, opened.marks.size());
            // EXPECT_LT records a failure but lets the test go on, so the index is tested again
            // here to keep a list of marks that is too short from being read past its end.
            const FileMark mark = next < opened.marks.size() ? opened.marks[next] : FileMark::Unchecked;
            group.push_back({f.Current()->FilePath(), mark, f.Current()->Moved});
        }
    }
    // The check inside the loop finds too few marks; this one also finds marks left over that
    // belong to no file.
    EXPECT_EQ(next, opened.marks.size());
    return out;
}

// Sorted, so that a test can compare which files a group holds without depending on the order the
// map lists them in.
std::vector<std::string> Paths(const std::vector<Found>& group) {
    std::vector<std::string> out;
    for (const Found& f : group) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Three copies of one content, with distinct times, in folder.
void WriteTrio(const std::string& folder, const std::string& content) {
    WriteFile(folder + "/one", content);
    WriteFile(folder + "/two", content);
    WriteFile(folder + "/three", content);
    // The fixed times matter to later tests: one that swaps "two" for another file gives the new
    // file the same 1'600'000'000, so that size and time alone cannot tell them apart.
    SetMTime(folder + "/one", 1'500'000'000);
    SetMTime(folder + "/two", 1'600'000'000);
    SetMTime(folder + "/three", 1'700'000'000);
}

// A trio of equal files in folder, and results holding a group of two of them.
HeldResults PairIn(const std::string& folder, FileMark secondMark = FileMark::Unchecked) {
    // The content is 7 bytes long, and the tests that edit the JSON search for "size":7, so
    // another length here would break them. "three" is written to disk but is not part of the
    // results.
    WriteTrio(folder, "content");
    HeldResults held;
    held.NewGroup();
    held.Add(folder + "/one");
    held.Add(folder + "/two", secondMark);
    return held;
}

}  // namespace

// Every record, its mark and its group come back; names that are not UTF-8
// or hold JSON's special characters come back byte for byte.
TEST(ResultsFile, RoundTripKeepsFilesMarksAndNames) {
    TempDir dir;
    // The last two names hold a real backslash followed by text that looks like an escape. If the
    // writer did not double that backslash, the first would come back as the single byte 0x80, and
    // the second would be refused as a NUL.
    const std::vector<std::string> names = {"plain", "q\"uote", "back\\slash", "new\nline", "caf\xc3\xa9",
                                            "latin1-\xe9t\xe9", "bad\xff", "not-an-escape\\udc80", "zero\\u0000"};
    HeldResults held;
    held.NewGroup();
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteFile(dir / ("a/" + names[i]), "first content");
        SetMTime(dir / ("a/" + names[i]), 1'500'000'000 + static_cast<std::int64_t>(i));
        held.Add(dir / ("a/" + names[i]), i % 2 == 0 ? FileMark::Checked : FileMark::Unchecked);
    }
    WriteTrio(dir / "b", "second content, longer");
    held.NewGroup();
    held.Add(dir / "b/one");
    // Reference is set through the returned record, which has to happen before ResultsJson turns
    // the records into text below.
    held.Add(dir / "b/two", FileMark::Checked).Reference = true;
    held.Add(dir / "b/three", FileMark::Checked);

    const std::string text = ResultsJson(held, true);
    OpenedResults opened;
    std::string error;
    ASSERT_TRUE(ReadResults(text, "", opened, error)) << error;

    EXPECT_TRUE(opened.reviewed);
    // Nine names and the trio make 12 files saved. None was touched since, so both counts of files
    // left out stay at zero.
    EXPECT_EQ(opened.saved, names.size() + 3);
    EXPECT_EQ(opened.changed, 0u);
    EXPECT_EQ(opened.alone, 0u);
    ASSERT_EQ(opened.map->Count, 2);
    for (const auto& group : held.groups) {
        for (const auto& file : group) {
            // Find the record that came back for this one, and its mark.
            const WFileItem* back = nullptr;
            FileMark mark = FileMark::Unchecked;
            // Each saved file is looked up by path through the whole map, with the position
            // counted from the start again, because the order of groups and files after reopening
            // is not assumed.
            std::size_t next = 0;
            for (auto g = opened.map->GetEnumerator(); g.MoveNext();) {
                for (auto f = g.Current()->GetEnumerator(); f.MoveNext(); ++next) {
                    // The continue still runs ++next in the loop header, so next stays in step
                    // with the marks for files that are passed over as well.
                    if (f.Current()->FilePath() != file.record->FilePath()) continue;
                    back = f.Current();
                    mark = opened.marks.at(next);
                }
            }
            // An ASSERT, not an EXPECT: the checks below dereference back, so the test has to end
            // here if the file did not come back.
            ASSERT_NE(back, nullptr) << file.record->FilePath();
            EXPECT_EQ(back->Hash(), file.record->Hash());
            EXPECT_EQ(back->Size, file.record->Size);
            EXPECT_EQ(back->Modified(), file.record->Modified());
            EXPECT_EQ(back->ModifiedText(), file.record->ModifiedText());
            EXPECT_EQ(back->FileName(), file.record->FileName());
            EXPECT_EQ(back->Identity, file.record->Identity);
            EXPECT_EQ(back->Reference, file.record->Reference);
            EXPECT_TRUE(back->Valid);
            EXPECT_FALSE(back->Moved);
            EXPECT_EQ(mark, file.mark) << file.record->FilePath();
        }
    }
}

// What a file holds for each file: the fields twinsweep-scan --json prints,
// its group and mark, and what reopening compares.
TEST(ResultsFile, JsonHoldsTheScanFieldsWithGroupAndMark) {
    TempDir dir;
    const HeldResults held = PairIn(dir.path(), FileMark::Checked);
    // Parsed with a separate JSON library instead of ReadResults, so a mistake shared by the
    // project's writer and reader would still show. Text that is not valid JSON makes parse throw,
    // which fails the test.
    const nlohmann::json doc = nlohmann::json::parse(ResultsJson(held, false));
    EXPECT_EQ(doc["format"], "twinsweep-results");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["reviewed"], false);
    ASSERT_EQ(doc["groups"].size(), 1u);
    // Group numbers in the file count from 1 while the array counts from 0, so groups[0] carries
    // the number 1.
    EXPECT_EQ(doc["groups"][0]["group"], 1);
    EXPECT_EQ(doc["groups"][0]["digest"], held.groups[0][0].record->Hash());
    const auto& file = doc["groups"][0]["files"][1];
    const WFileItem& r = *held.groups[0][1].record;
    EXPECT_EQ(file["path"], r.FilePath());
    EXPECT_EQ(file["size"], r.Size);
    EXPECT_EQ(file["sizeText"], r.SizeText());
    EXPECT_EQ(file["modifiedText"], r.ModifiedText());
    EXPECT_EQ(file["hash"], r.Hash());
    EXPECT_EQ(file["fileName"], "two");
    EXPECT_EQ(file["group"], 1);
    EXPECT_EQ(file["mark"], "checked");
    EXPECT_EQ(file["reference"], false);
    EXPECT_EQ(file["device"], r.Identity.device);
    EXPECT_EQ(file["inode"], r.Identity.index);
    EXPECT_TRUE(file["modified"].get<std::string>().starts_with(std::to_string(r.Modified().year) + "-"));
    EXPECT_EQ(doc["groups"][0]["files"][0]["mark"], "unchecked");
}

// A file that is no longer the one saved is left out at reopening and
// counted; its group stays while two files are left, else it goes too.
TEST(ResultsFile, FilesChangedAfterSavingAreLeftOut) {
    // Each change gets only a path, because it is applied to one file of the group of three and to
    // one of the pair. It must leave that path differing from what was saved in size, time,
    // identity or kind.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
    };
    const std::vector<Case> cases = {
        {"edited (size)", [](const std::string& p) { WriteFile(p, "something else entirely"); }},
        {"edited (same size, new time)",
         [](const std::string& p) {
             // "CONTENT" has the same 7 bytes in length as "content", so the size cannot give the
             // edit away. The time set next, which differs from the saved 1'600'000'000, is what
             // has to.
             WriteFile(p, "CONTENT");
             SetMTime(p, 1'650'000'000);
         }},
        {"touched", [](const std::string& p) { SetMTime(p, 1'650'000'000); }},
        {"replaced by another file of the same size and time",
         [](const std::string& p) {
             // The new file is made while the old one still exists, so the two cannot share an
             // inode number. Deleting first could let the file system hand out the same number
             // again, and then nothing would differ.
             const std::string other = p + ".new";
             WriteFile(other, "content");
             SetMTime(other, 1'600'000'000);
             ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
         }},
        {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
        {"replaced by a folder",
         [](const std::string& p) {
             // The file has to go first, since mkdir fails on a name that is taken.
             ASSERT_EQ(unlink(p.c_str()), 0);
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTrio(dir / "three", "content");
        WriteFile(dir / "pair/one", "content");
        WriteFile(dir / "pair/two", "content");
        // Gives the pair's "two" the same time as the trio's, so the replacement case, which sets
        // 1'600'000'000, leaves only the identity to differ in both groups.
        SetMTime(dir / "pair/two", 1'600'000'000);
        HeldResults held;
        held.NewGroup();
        for (const char* n : {"one", "two", "three"}) held.Add(dir / (std::string("three/") + n));
        held.NewGroup();
        for (const char* n : {"one", "two"}) held.Add(dir / (std::string("pair/") + n));
        // The text is made before the files change, so it describes them as they were when Add
        // read them.
        const std::string text = ResultsJson(held, true);

        c.change(dir / "three/two");
        c.change(dir / "pair/two");

        OpenedResults opened;
        std::string error;
        ASSERT_TRUE(ReadResults(text, "", opened, error)) << error;
        // Five files were saved and the "two" of each group changed. That leaves the pair with
        // "pair/one" only, which is counted as alone and dropped with its group, while the trio
        // keeps two files and stays.
        EXPECT_EQ(opened.saved, 5u);
        EXPECT_EQ(opened.changed, 2u);
        EXPECT_EQ(opened.alone, 1u);
        const auto groups = Contents(opened);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(Paths(groups[0]), (std::vector<std::string>{dir / "three/one", dir / "three/three"}));
    }
}

// Moved files stay listed as moved while their place is free; one that is
// back (as saved) comes back checked; one whose place holds another file goes.
TEST(ResultsFile, MovedFilesComeBackAsTheyAre) {
    TempDir dir;
    WriteTrio(dir.path(), "content");
    WriteFile(dir / "four", "content");
    HeldResults held;
    held.NewGroup();
    held.Add(dir / "one");
    // The reference stays valid through the two calls of Add that follow, because the record
    // itself does not move when the group's vector grows.
    WFileItem& gone = held.Add(dir / "two", FileMark::Moved);
    held.Add(dir / "three", FileMark::Moved);
    held.Add(dir / "four", FileMark::Moved);
    // Only this record gets the Moved flag; "three" and "four" are marked as moved without it. The
    // text is made after this line, so it includes the flag as set here.
    gone.Moved = true;
    const std::string text = ResultsJson(held, true);
    // "two" is out in a trash folder, "three" was moved back, "four" was replaced.
    ASSERT_EQ(rename((dir / "two").c_str(), (dir / "two.moved").c_str()), 0);
    ASSERT_EQ(unlink((dir / "four").c_str()), 0);
    // "other" is 5 bytes against the saved 7, so the file now in this place differs by size
    // whatever its time or inode.
    WriteFile(dir / "four", "other");

    OpenedResults opened;
    std::string error;
    ASSERT_TRUE(ReadResults(text, dir / "trash", opened, error)) << error;
    // Only "four" counts as changed. "two" is missing from its place as well, but for a file saved
    // as moved that is the expected state, so it stays listed.
    EXPECT_EQ(opened.changed, 1u);
    const auto groups = Contents(opened);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 3u);
    for (const Found& f : groups[0]) {
        if (f.path == dir / "one") {
            EXPECT_EQ(f.mark, FileMark::Unchecked);
            EXPECT_FALSE(f.moved);
        } else if (f.path == dir / "two") {
            EXPECT_EQ(f.mark, FileMark::Moved);
            EXPECT_TRUE(f.moved);
        } else {
            EXPECT_EQ(f.path, dir / "three");
            EXPECT_EQ(f.mark, FileMark::Checked);
            EXPECT_FALSE(f.moved);
        }
    }
    // The moved record knows where Delete Checked would send it again.
    for (auto g = opened.map->GetEnumerator(); g.MoveNext();) {
        for (auto f = g.Current()->GetEnumerator(); f.MoveNext();) {
            // The moved path is the trash folder followed by the full original path: with the
            // trash at /t/trash, the file /t/two would go to /t/trash/t/two.
            EXPECT_EQ(f.Current()->MovedPath(), dir / "trash" + f.Current()->FilePath());
            if (f.Current()->Moved) {
                // Nothing is at this path any more, so the size and time can only have come from
                // the saved text.
                EXPECT_EQ(f.Current()->Size, 7);
                EXPECT_EQ(f.Current()->SizeText(), "7 bytes");
                EXPECT_EQ(f.Current()->ModifiedText(), gone.ModifiedText());
            }
        }
    }
}

// Files are looked at on helper threads when there are many: every file
// once, with the same outcome as on the caller's thread alone (also when no
// helper can be started).
TEST(ResultsFile, ManyFilesAreCheckedOnceWhateverThreadsThereAre) {
    TempDir dir;
    HeldResults held;
    const int pairs = 1500;
    for (int i = 0; i < pairs; ++i) {
        held.NewGroup();
        for (int side = 0; side < 2; ++side) {
            // File number n = 2 * i + side ends up in folder n % 7, so the two files of a pair lie
            // in different folders. The number is also the file name, from which the checks below
            // work out the pair and the side.
            const std::string path = dir / ("f" + std::to_string((2 * i + side) % 7) + "/" + std::to_string(2 * i + side));
            WriteFile(path, "pair " + std::to_string(i));
            held.Add(path, side == 1 ? FileMark::Checked : FileMark::Unchecked);
        }
    }
    const std::string text = ResultsJson(held, true);
    // Three files change: their groups go.
    for (int i : {10, 1001, 2999}) WriteFile(held.groups[i / 2][i % 2].record->FilePath(), "changed");
    struct Counting : platform::ForwardingFileSystem {
        // Atomic because Stat may be called from several helper threads at once; a plain int could
        // lose counts and would be a data race.
        std::atomic<int> stats{0};
        bool Stat(const std::string& p, platform::FileInfo& o) override {
            ++stats;
            return target_.Stat(p, o);
        }
    };
    for (const int threads : {-1, 0}) {
        SCOPED_TRACE(threads);
        // The setting applies to the whole process, so the former value is kept and put back after
        // the reading.
        const int before = HelperThreads::SetFailAfter(threads);
        Counting counting;
        OpenedResults opened;
        std::string error;
        {
            // The inner block ends the use of the counting file system as soon as the reading is
            // done, so nothing the checks do later is counted.
            const platform::ScopedFileSystem use(counting);
            ASSERT_TRUE(ReadResults(text, "", opened, error)) << error;
        }
        HelperThreads::SetFailAfter(before);
        // Exactly 3000: a higher count would mean a file was looked at twice, a lower one that
        // some file was passed over.
        EXPECT_EQ(counting.stats.load(), 2 * pairs);
        EXPECT_EQ(opened.saved, 2u * pairs);
        EXPECT_EQ(opened.changed, 3u);
        // The three changed files belong to three different pairs, so each leaves one partner
        // alone and 1497 groups remain.
        EXPECT_EQ(opened.alone, 3u);
        const auto groups = Contents(opened);
        ASSERT_EQ(groups.size(), static_cast<std::size_t>(pairs - 3));
        for (const auto& group : groups) {
            ASSERT_EQ(group.size(), 2u);
            for (const Found& f : group) {
                // An odd number was side 1 and was saved as checked. Testing this for the files
                // that are left shows that the marks still line up after files were dropped from
                // between them.
                const int n = std::stoi(f.path.substr(f.path.rfind('/') + 1));
                EXPECT_EQ(f.mark, n % 2 == 1 ? FileMark::Checked : FileMark::Unchecked) << f.path;
            }
        }
    }
}

// Damaged and foreign files are refused with a reason, and what the caller
// holds is left as it was.
TEST(ResultsFile, DamagedOrForeignFilesAreRefused) {
    TempDir dir;
    const std::string good = ResultsJson(PairIn(dir.path()), true);
    // Changes only the first occurrence, so the damage falls on one spot and the rest stays as
    // written. If the writer's format changes and the text is no longer found, the EXPECT reports
    // it, instead of the case running on undamaged text.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // Most cases stay valid JSON, so that the check on the value is reached and not just the
    // parser. For the inode, a text takes its place and the old number moves to a new member
    // "was". The binary case gives its length, 10, because it holds NUL bytes that would end a
    // plain C string.
    const std::vector<Case> cases = {
        {"empty", "", "not a Twinsweep results file"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "not a Twinsweep results file"},
        {"twinsweep-scan --json", "[\n{\"digest\":\"ab\",\"files\":[]}\n]\n", "not a Twinsweep results file"},
        {"other format", replaced("twinsweep-results", "something-else"), "not a Twinsweep results file"},
        {"format not first", "{\"groups\":[],\"format\":\"twinsweep-results\"}", "not a Twinsweep results file"},
        {"empty object", "{}", "not a Twinsweep results file"},
        {"later version", replaced("\"version\":1", "\"version\":2"), "later version"},
        {"version not a number", replaced("\"version\":1", "\"version\":\"1\""), "damaged: its version is not a number"},
        {"negative device", replaced("\"device\":", "\"device\":-"), "damaged: a file's device is not a number"},
        {"inode a text", replaced("\"inode\":", "\"inode\":\"x\",\"was\":"), "damaged: a file's inode is not a number"},
        {"cut short", good.substr(0, good.size() / 2), "damaged near byte"},
        {"trailing garbage", good + "}", "damaged near byte"},
        {"no groups", "{\"format\":\"twinsweep-results\",\"version\":1}", "no list of groups"},
        {"size not a number", replaced("\"size\":7", "\"size\":\"7\""), "size"},
        {"negative size", replaced("\"size\":7", "\"size\":-7"), "size"},
        {"unknown mark", replaced("\"mark\":\"unchecked\"", "\"mark\":\"maybe\""), "mark"},
        {"path missing", replaced("\"path\":", "\"pathname\":"), "lacks"},
        {"relative path", replaced("\"path\":\"/", "\"path\":\""), "full path"},
        {"bad time", replaced("\"modified\":\"", "\"modified\":\"x"), "modification time"},
        {"NUL in a name", replaced("\"fileName\":\"one\"", "\"fileName\":\"o\\u0000ne\""), "character"},
        {"group is a number", replaced("{\"group\":1,", "7,{\"group\":1,"), "value stands where"},
        {"files are a number", replaced("\"files\":[", "\"files\":7,\"rest\":["), "files are not a list"},
        {"a lone surrogate", replaced("\"fileName\":\"one\"", "\"fileName\":\"\\ud800\""), "damaged near byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedResults held_out;
        // Something for a failed read to disturb: a map recognised by its address and a count of
        // 42. A reader that filled the result in as it went would change one or the other.
        held_out.map = std::make_unique<GFileMap>();
        held_out.saved = 42;
        GFileMap* before = held_out.map.get();
        std::string error;
        EXPECT_FALSE(ReadResults(c.text, "", held_out, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(error.starts_with("The results file cannot be opened: ")) << error;
        EXPECT_EQ(held_out.map.get(), before);
        EXPECT_EQ(held_out.saved, 42u);
    }
}

// Members a later version may add are passed over.
TEST(ResultsFile, UnknownMembersArePassedOver) {
    TempDir dir;
    std::string text = ResultsJson(PairIn(dir.path()), true);
    // Replacing zero characters inserts the text before the member found. The new members go into
    // the document, then the group, then a file, so passing over is tried at each level.
    text.replace(text.find("\"reviewed\""), 0, "\"note\":{\"a\":[1,{\"b\":2}]},");
    text.replace(text.find("\"digest\""), 0, "\"tags\":[\"x\",{\"y\":[]}],");
    // The "files" inside "extra" must not be taken for the group's own list. The 100,000 nested
    // arrays would exhaust the call stack of a reader that calls itself once per level.
    text.replace(text.find("\"mark\""), 0, "\"extra\":{\"files\":[]},\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
    OpenedResults opened;
    std::string error;
    ASSERT_TRUE(ReadResults(text, "", opened, error)) << error;
    EXPECT_EQ(opened.map->Count, 1);
    EXPECT_EQ(opened.changed, 0u);
}

// Saving and opening through files: a file that cannot be read or written is named with the reason.
TEST(ResultsFile, FilesOnDisk) {
    TempDir dir;
    const HeldResults held = PairIn(dir / "t");
    std::string error;
    ASSERT_TRUE(WriteResultsFile(dir / "saved.json", ResultsJson(held, true), error)) << error;
    OpenedResults opened;
    ASSERT_TRUE(OpenResults(dir / "saved.json", "", opened, error)) << error;
    EXPECT_EQ(opened.map->Count, 1);

    EXPECT_FALSE(OpenResults(dir / "missing.json", "", opened, error));
    EXPECT_NE(error.find(dir / "missing.json"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    // Only the replacing step fails; everything else is forwarded to the real file system. The
    // target must therefore still hold its old content afterwards, and the failure text set here
    // must reach the caller's message.
    struct Full : platform::ForwardingFileSystem {
        bool ReplaceFile(const std::string&, const std::string&) override {
            platform::SetLastFailure("No space left on device");
            return false;
        }
    } full;
    const platform::ScopedFileSystem use(full);
    WriteFile(dir / "kept.json", "what was there");
    EXPECT_FALSE(WriteResultsFile(dir / "kept.json", ResultsJson(held, true), error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find(dir / "kept.json"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "kept.json"), "what was there");
}

namespace {

// Counts the bytes read from files it opens, and fails reads past failAfter bytes of a file.
class CountingFs : public platform::ForwardingFileSystem {
public:
    // Negative means no limit. The limit applies to each opened file by itself, while bytesRead
    // adds up over all files opened through this object.
    std::int64_t failAfter = -1;
    std::int64_t bytesRead = 0;
    std::unique_ptr<platform::InputFile> OpenRead(const std::string& p) override {
        auto f = target_.OpenRead(p);
        return f ? std::make_unique<File>(std::move(f), *this) : nullptr;
    }

private:
    // Keeps a reference to the file system that made it, for the limit and the shared count, so it
    // must not outlive that object.
    class File : public platform::InputFile {
    public:
        File(std::unique_ptr<platform::InputFile> f, CountingFs& fs) : f_(std::move(f)), fs_(fs) {}
        std::int64_t Read(void* b, std::size_t n) override {
            // Tested before the read, not during it: with a limit of 4096, a first read of 4096
            // bytes succeeds in full and the next call fails, even if the file had ended there.
            if (fs_.failAfter >= 0 && mine_ >= fs_.failAfter) {
                platform::SetLastFailure("Input/output error");
                return -1;
            }
            const std::int64_t got = f_->Read(b, n);
            // Zero means the end of the file and a negative value a failure; neither may be added
            // to the counts.
            if (got > 0) {
                mine_ += got;
                fs_.bytesRead += got;
            }
            return got;
        }
        bool Info(platform::FileInfo& o) override { return f_->Info(o); }

    private:
        std::unique_ptr<platform::InputFile> f_;
        CountingFs& fs_;
        std::int64_t mine_ = 0;
    };
};

}  // namespace

// A large file of another kind is refused from its start; a file that cannot
// be read to its end is named with the reason.
TEST(ResultsFile, OpeningReadsTheStartFirst) {
    TempDir dir;
    std::string results = ResultsJson(PairIn(dir / "t"), true);
    // Long enough to be read in more than one piece.
    results.replace(results.find("\"groups\""), 0, "\"padding\":\"" + std::string(100000, 'x') + "\",");
    WriteFile(dir / "results.json", results);
    WriteFile(dir / "video.mp4", std::string(8 << 20, '\x42'));
    struct Case {
        const char* name;
        std::string file;
        std::int64_t failAfter;
        const char* says;
        std::int64_t mostRead;
    };
    // The first two cases may read 4096 bytes at most: the foreign file of 8 MiB has to be refused
    // after its first piece, and the second case fails at the read after that piece. The last has
    // no limit and is expected to open.
    for (const Case& c : {Case{"foreign", dir / "video.mp4", -1, "not a Twinsweep results file", 4096},
                          Case{"read fails past the start", dir / "results.json", 4096, "Input/output error", 4096},
                          Case{"whole", dir / "results.json", -1, "", static_cast<std::int64_t>(results.size())}}) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count of bytes starts from zero every time.
        CountingFs counting;
        counting.failAfter = c.failAfter;
        const platform::ScopedFileSystem use(counting);
        OpenedResults opened;
        std::string error;
        EXPECT_EQ(OpenResults(c.file, "", opened, error), *c.says == '\0') << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_LE(counting.bytesRead, c.mostRead);
        if (*c.says == '\0') {
            // Equal, not just at most: the start that was read to recognise the file must be kept
            // and used, not read a second time with the rest.
            EXPECT_EQ(counting.bytesRead, static_cast<std::int64_t>(results.size()));
            EXPECT_EQ(opened.map->Count, 1);
        }
    }
}

// CSV: one line per file, quoted where needed, formulas defused.
TEST(ResultsFile, CsvQuotesAndDefusesFields) {
    TempDir dir;
    for (const char* name : {"plain.txt", "a,b\"c", "=SUM(A1)", "-rf"}) WriteFile(dir / name, "content");
    HeldResults held;
    held.NewGroup();
    held.Add(dir / "plain.txt", FileMark::Checked);
    held.Add(dir / "a,b\"c");
    held.NewGroup();
    held.Add(dir / "=SUM(A1)");
    held.Add(dir / "-rf", FileMark::Moved);
    const std::string csv = ResultsCsv(held);
    const WFileItem& r = *held.groups[0][0].record;
    // The hash appears twice, once as the group's digest and once as the file's own. The size is
    // there as the number 7 and as the text "7 bytes".
    const std::string fields = r.Hash() + "," + dir.path() + "/plain.txt,7,7 bytes," + r.ModifiedText() + "," +
                               r.Hash() + ",plain.txt,checked\r\n";
    EXPECT_TRUE(csv.starts_with("group,digest,path,size,sizeText,modifiedText,hash,fileName,mark\r\n1," + fields)) << csv;
    // A field with a comma or a quote is put in quotes and its inner quotes are doubled, so a,b"c
    // is written as "a,b""c".
    EXPECT_NE(csv.find(",\"" + dir.path() + "/a,b\"\"c\",7,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"a,b\"\"c\",unchecked\r\n"), std::string::npos) << csv;
    // The path begins with a slash, so it cannot be taken for a formula and gets no apostrophe,
    // even though the name at its end begins with "=". Only the name field below gets one.
    EXPECT_NE(csv.find("\r\n2," + r.Hash() + "," + dir.path() + "/=SUM(A1),"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",'=SUM(A1),unchecked\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",'-rf,moved\r\n"), std::string::npos) << csv;
    // One header line and four files. None of the names holds a line break, so counting the
    // newlines counts the lines.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
}

// A scan's map: only groups of two or more, nothing marked.
TEST(ResultsFile, MapResultsTakesGroupsOfTwoOrMore) {
    TempDir dir;
    WriteTrio(dir.path(), "content");
    WriteFile(dir / "alone", "alone");
    GFileMap map;
    auto* trio = new GFileItemList;
    for (const char* n : {"one", "two", "three"}) {
        auto* r = new WFileItem(dir / n, "");
        trio->AddKeyValue(r->ModifiedText(), r);
    }
    // The three files have the same content and so the same hash, which means any one of them can
    // supply the group's key.
    map.AddKeyValue(trio->Head->Data->Hash(), trio);
    auto* single = new GFileItemList;
    auto* alone = new WFileItem(dir / "alone", "");
    single->AddKeyValue(alone->ModifiedText(), alone);
    map.AddKeyValue(alone->Hash(), single);
    const MapResults results(map);
    ASSERT_EQ(results.GroupCount(), 1u);
    EXPECT_EQ(results.FileCount(0), 3u);
    EXPECT_EQ(results.Mark(0, 1), FileMark::Unchecked);
    OpenedResults opened;
    std::string error;
    ASSERT_TRUE(ReadResults(ResultsJson(results, false), "", opened, error)) << error;
    EXPECT_FALSE(opened.reviewed);
    // The lone file is missing from the count, which shows that its group was not written to the
    // text at all.
    EXPECT_EQ(opened.saved, 3u);
}

// The reader takes exactly what a full JSON parser takes (the two escapes
// it treats apart, \u0000 and lone \udcXX, are tested below).
TEST(JsonCursor, AcceptsWhatJsonAccepts) {
    const std::vector<std::string> texts = {
        "{}", "[]", "{\"a\":1}", " {\"a\":[1,2,{\"b\":null}],\"c\":true,\"d\":false} ", "[ 1 , -2.5e+3 , 0 , -0, 1E5, 0.25 ]",
        "\"x\"", "123", "18446744073709551616", "[\"caf\xc3\xa9\", \"\\ud83d\\ude00\", \"a\\/b\\\"\\\\\\b\\f\\n\\r\\t\"]",
        "{\"a\":{\"b\":{\"c\":[[[]]]}}}", "{\"k\\u00e9y\":1}",
        // Not JSON:
        "", "  ", "[1,]", "{,}", "{\"a\" 1}", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[-]", "[1e]", "[+1]", "[\"\x01\"]",
        "[\"\\u12\"]", "[\"\\q\"]", "[tru]", "[nul]", "[True]", "{\"a\":1}}", "[", "\"abc", "[\"\xff\"]", "[\"\xc0\xaf\"]",
        "[\"\xed\xa0\x80\"]", "[\"\\ud83d\"]", "[\"\\ud83dx\"]", "[1 2]", "{\"a\":1 \"b\":2}", "[1]x", "{\"a\":\"\\\"}",
        "{1:2}", "[\"a\"\"b\"]", "{\"a\"::1}", "[1,,2]"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        JsonCursor json(text);
        // SkipValue stops after one value, so AtEnd is needed to refuse what follows it: in "[1]x"
        // the array is fine and only the x is wrong.
        const bool read = json.SkipValue() && json.AtEnd();
        EXPECT_EQ(read, nlohmann::json::accept(text));
        // The failure state has to agree with the verdict in both directions, so text left over
        // after a complete value must also be recorded as a failure.
        EXPECT_EQ(json.Failed() == JsonCursor::Failure::None, read);
    }
}

// Strings come back as the bytes JsonString wrote; NUL and lone surrogates
// that stand for no byte are refused.
TEST(JsonCursor, StringsComeBackAsBytes) {
    struct Case {
        std::string json;
        std::string bytes;
        JsonCursor::Failure failure;
    };
    const std::vector<Case> cases = {
        {"\"plain\"", "plain", JsonCursor::Failure::None},
        {"\"\\udcff\\udc80x\"", "\xff\x80x", JsonCursor::Failure::None},
        {"\"a\\u00e9\\u20ac\"", "a\xc3\xa9\xe2\x82\xac", JsonCursor::Failure::None},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", JsonCursor::Failure::None},
        {"\"\\ud83d\\udc80\"", "\xf0\x9f\x92\x80", JsonCursor::Failure::None},  // a pair, not a byte
        {"\"\\u0000\"", "", JsonCursor::Failure::Nul},
        {"\"\\udc7f\"", "", JsonCursor::Failure::Syntax},
        {"\"\\udd00\"", "", JsonCursor::Failure::Syntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        JsonCursor json(c.json);
        std::string out;
        EXPECT_EQ(json.ReadString(out), c.failure == JsonCursor::Failure::None);
        EXPECT_EQ(json.Failed(), c.failure);
        if (c.failure == JsonCursor::Failure::None) {
            EXPECT_EQ(out, c.bytes);
        }
    }
    // Every byte but NUL, alone and within valid UTF-8.
    for (int b = 1; b < 256; ++b) {
        // Puts the byte on both sides of a valid two-byte character, where it could be mistaken
        // for part of it. For 0xc3 the bytes are c3 c3 a9 c3: the first must be escaped by itself,
        // and the second still has to pair with a9.
        const std::string bytes = std::string(1, static_cast<char>(b)) + "\xc3\xa9" + std::string(1, static_cast<char>(b));
        const std::string text = JsonString(bytes);
        JsonCursor json(text);
        std::string out;
        EXPECT_TRUE(json.ReadString(out) && json.AtEnd()) << b;
        EXPECT_EQ(out, bytes) << b;
        // Written in two parts that meet at a separator, as a record's folder and name are.
        const std::string folder = std::string(1, static_cast<char>(b)) + "/";
        std::string parts;
        // The folder ends in "/", which is never part of a longer UTF-8 character, so escaping the
        // two parts separately must give the same text as escaping them joined.
        AppendJsonString(parts, folder, bytes);
        EXPECT_EQ(parts, JsonString(folder + bytes)) << b;
    }
}

// Values nested far deeper than a call stack could follow are passed over.
TEST(JsonCursor, DeepNestingIsSafe) {
    const std::size_t depth = 200000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    JsonCursor whole(nested);
    EXPECT_TRUE(whole.SkipValue() && whole.AtEnd());
    // Without its last bracket, the outermost array is still open when the text ends, so the error
    // shows only after all 200,000 levels have been entered and the others closed again.
    const std::string shorter = nested.substr(0, nested.size() - 1);
    JsonCursor cut(shorter);
    EXPECT_FALSE(cut.SkipValue());
    EXPECT_EQ(cut.Failed(), JsonCursor::Failure::Syntax);
}
