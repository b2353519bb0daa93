/*
 * Tests GStringList, a list of keys and values: joining values, splitting a line at a separator,
 * and loading and saving text files, either with keys or with values only. Most file tests work on
 * real files in a temporary folder and compare the list as pairs in list order, so that order
 * counts as well as content. Short reads and read errors come from ScriptedFs, which a
 * ScopedFileSystem puts in place for the length of a test. Failed saves are tested for leaving the
 * old file as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/GenList.h"
#include "platform/Platform.h"
#include "tests/TestUtil.h"

using namespace testutil;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Follows the links from Head, so the pairs come in list order; a value without a key shows as a
// pair with an empty key.
Entries EntriesOf(const GStringList& list) {
    Entries out;
    for (auto* n = list.Head; n != nullptr; n = n->Next) out.emplace_back(n->Key, n->Data);
    return out;
}

// Every OpenRead gives the scripted content, whatever the path.
class ScriptedFs final : public platform::ForwardingFileSystem {
public:
    ScriptedFs(std::string content, std::size_t chunk, std::size_t failAfter)
        : content_(std::move(content)), chunk_(chunk), failAfter_(failAfter) {}
    // Each call makes a new input from the kept content, so a second opening reads from the start
    // again.
    std::unique_ptr<platform::InputFile> OpenRead(const std::string&) override {
        return std::make_unique<ScriptedInput>(content_, chunk_, failAfter_);
    }

private:
    std::string content_;
    std::size_t chunk_;
    std::size_t failAfter_;
};

}  // namespace

TEST(StringListJoin, SeparatorRules) {
    // Empty elements at the front add neither text nor separator, while one after the first text
    // does count: "", "", "a", "", "b" with "," gives "a,,b". The leading and trailing separators
    // do not depend on the elements, so an empty list with both gives two separators.
    struct Case {
        std::vector<std::string> elements;
        std::string separator;
        bool leading, trailing;
        std::string expected;
    } cases[] = {
        {{"a", "", "b"}, "\r\n", false, false, "a\r\n\r\nb"},
        {{"", "a"}, "\r\n", false, false, "a"},
        {{"", "", "a", "", "b"}, ",", false, false, "a,,b"},
        {{}, "\r\n", true, true, "\r\n\r\n"},
        {{}, ",", false, false, ""},
        {{"a", "b"}, ", ", true, false, ", a, b"},
        {{"a", "b"}, ", ", false, true, "a, b, "},
        {{"a"}, "", true, true, "a"},
    };
    for (const auto& c : cases) {
        GStringList list;
        for (const auto& e : c.elements) list.AddValue(e);
        EXPECT_EQ(list.Join(c.separator, c.leading, c.trailing), c.expected)
            << "elements " << testing::PrintToString(c.elements);
    }
}

TEST(StringListSplit, CutsAtTheFirstWholeSeparator) {
    struct Case {
        std::string line, separator;
        bool ok;
        std::string key, value;
    } cases[] = {
        {"a=b", "=", true, "a", "b"},
        {"a=b=c", "=", true, "a", "b=c"},
        {"a=", "=", true, "a", ""},
        {"=b", "=", true, "", "b"},
        {"=", "=", true, "", ""},
        {" INPUT = x ", "=", true, " INPUT ", " x "},
        {"key: a: b", ": ", true, "key", "a: b"},
        {"key:a", ": ", false, "", ""},
        {"no separator", "=", false, "", ""},
        {"", "=", false, "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs begin with old text, so the rows without a separator also prove that a
        // failed split empties them.
        std::string key = "stale", value = "stale";
        EXPECT_EQ(GStringList::SplitKeyValue(c.line, c.separator, key, value), c.ok) << c.line;
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(StringListFile, LoadKeyedForm) {
    // Keyed lines are sorted by the bytes of the key, so " e " comes before "a"; equal keys keep
    // file order, and values without a key go to the tail. The result is false when the file gives
    // no entry, as with comments only or a Ctrl-Z at the start. The literal "\x1a" stands apart
    // from "c=3" because a hex escape would take the "c" as one more digit.
    struct Case {
        const char* name;
        std::string content;
        bool result;
        Entries entries;
    } cases[] = {
        {"CR LF", "INPUT=/in\r\nTRASH=/t\r\n", true, {{"INPUT", "/in"}, {"TRASH", "/t"}}},
        {"LF only", "a=1\nb=2\n", true, {{"a", "1"}, {"b", "2"}}},
        {"CR only", "a=1\rb=2\r", true, {{"a", "1"}, {"b", "2"}}},
        {"mixed, empty lines", "a=1\r\n\r\n\nb=2\r\r\nc=3", true, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"last line without line end", "a=1\r\nb=2", true, {{"a", "1"}, {"b", "2"}}},
        {"values keep '=', spaces and emptiness", "a=b=c\r\nd=\r\n e = f \r\n",
         true, {{" e ", " f "}, {"a", "b=c"}, {"d", ""}}},
        {"comments", "#INPUT=x\r\n# note\r\nk=v\r\n", true, {{"k", "v"}}},
        {"space before # is no comment", " #note\r\n #a=b\r\n", true, {{"", " #note"}, {" #a", "b"}}},
        {"line without '=' is keyless", "plain\r\nk=v\r\n", true, {{"", "plain"}, {"k", "v"}}},
        {"line starting with '=' goes to the tail", "=x\r\nk=v\r\n", true, {{"", "x"}, {"k", "v"}}},
        {"keyed lines in key order", "TRASH=/t\r\nINPUT=/in\r\n", true, {{"INPUT", "/in"}, {"TRASH", "/t"}}},
        {"duplicate keys kept in file order", "INPUT=1\r\nA=0\r\nINPUT=2\r\n",
         true, {{"A", "0"}, {"INPUT", "1"}, {"INPUT", "2"}}},
        {"Ctrl-Z ends the file", "a=1\r\nb=2\x1a" "c=3\r\nd=4\r\n", true, {{"a", "1"}, {"b", "2"}}},
        {"Ctrl-Z at the start", "\x1a" "a=1\r\n", false, {}},
        {"byte-order mark stays in the key", "\xEF\xBB\xBFINPUT=x\r\n", true, {{"\xEF\xBB\xBFINPUT", "x"}}},
        {"bytes pass unchanged", "n\xC3\xA9=\xFF\x80\r\n", true, {{"n\xC3\xA9", "\xFF\x80"}}},
        {"empty file", "", false, {}},
        {"only comments and empty lines", "#a\r\n\r\n\n#b=c\r", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "f.ini", c.content);
        GStringList list;
        EXPECT_EQ(list.LoadFromFile(dir / "f.ini", false), c.result);
        EXPECT_EQ(EntriesOf(list), c.entries);
    }
}

TEST(StringListFile, LoadValuesOnlyForm) {
    TempDir dir;
    WriteFile(dir / "v.txt", "a=b\r\n#c\r\n\r\n=d\n e");
    GStringList list;
    EXPECT_TRUE(list.LoadFromFile(dir / "v.txt", true));
    EXPECT_EQ(EntriesOf(list), (Entries{{"", "a=b"}, {"", "=d"}, {"", " e"}}));
}

TEST(StringListFile, LoadJoinsWhatTheListHoldsAndFailuresLeaveItUnchanged) {
    TempDir dir;
    WriteFile(dir / "f.ini", "b=2\r\n");
    GStringList list;
    // The list holds "a" and "c" so that the loaded "b" must be put between them; appending at the
    // end would fail the comparison.
    list.AddKeyValue("a", "1");
    list.AddKeyValue("c", "3");
    EXPECT_TRUE(list.LoadFromFile(dir / "f.ini", false));
    EXPECT_EQ(EntriesOf(list), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));

    EXPECT_FALSE(list.LoadFromFile(dir / "missing.ini", false));
    EXPECT_FALSE(list.LoadFromFile("", false));
    EXPECT_FALSE(list.LoadFromFile(dir.path(), false));  // a folder
    EXPECT_EQ(list.Count, 3);
}

TEST(StringListFile, LinesSurviveShortReads) {
    // CR and LF of one line end arrive in different reads.
    ScriptedFs fs("a=1\r\nb=2\r\nc=3", 1, SIZE_MAX);
    platform::ScopedFileSystem use(fs);
    GStringList list;
    EXPECT_TRUE(list.LoadFromFile("scripted", false));
    EXPECT_EQ(EntriesOf(list), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST(StringListFile, ReadErrorAfterOpeningIsRaised) {
    // The content has 15 bytes and the reads fail after 6, so the file opens and the first line is
    // whole before the error. That must be an exception, as false would look like a missing or
    // empty file.
    ScriptedFs fs("a=1\r\nb=2\r\nc=3\r\n", 4, 6);
    platform::ScopedFileSystem use(fs);
    GStringList list;
    EXPECT_THROW(list.LoadFromFile("scripted", false), std::ios_base::failure);
}

TEST(StringListFile, SaveWritesCrLfLinesInListOrderAndReadsBack) {
    TempDir dir;
    GStringList list;
    // Added out of order: the file has INPUT, SCANSUBDIRS, TRASH and then k, as capitals sort
    // before small letters. The value "==" is written as "k===" and comes back whole, because
    // reading splits at the first "=".
    list.AddKeyValue("TRASH", "/home/ann/Desktop/Twinsweep");
    list.AddKeyValue("INPUT", "/data/a=b");
    list.AddKeyValue("SCANSUBDIRS", "");
    list.AddKeyValue("k", " spaced value ");
    list.AddKeyValue("k", "==");
    list.AddValue("keyless");
    ASSERT_TRUE(list.SaveToFile(dir / "out.ini", false));
    EXPECT_EQ(ReadFile(dir / "out.ini"),
              "INPUT=/data/a=b\r\nSCANSUBDIRS=\r\nTRASH=/home/ann/Desktop/Twinsweep\r\nk= spaced value \r\nk===\r\n"
              "=keyless\r\n");

    GStringList back;
    ASSERT_TRUE(back.LoadFromFile(dir / "out.ini", false));
    EXPECT_EQ(EntriesOf(back), EntriesOf(list));

    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.ini"});
}

TEST(StringListFile, SaveValuesOnlyAndEmptyList) {
    TempDir dir;
    GStringList list;
    list.AddKeyValue("ignored", "a=b");
    list.AddValue("c");
    ASSERT_TRUE(list.SaveToFile(dir / "v.txt", true));
    EXPECT_EQ(ReadFile(dir / "v.txt"), "a=b\r\nc\r\n");

    // Saving an empty list succeeds and must replace the earlier content with nothing.
    GStringList empty;
    ASSERT_TRUE(empty.SaveToFile(dir / "v.txt", false));
    EXPECT_EQ(ReadFile(dir / "v.txt"), "");
}

TEST(StringListFile, SaveFailuresReturnFalseAndKeepTheOldFile) {
    TempDir dir;
    GStringList list;
    list.AddKeyValue("k", std::string(256 * 1024, 'n'));
    EXPECT_FALSE(list.SaveToFile("", false));
    EXPECT_FALSE(list.SaveToFile(dir / "no/such/folder/out.ini", false));
    EXPECT_FALSE(Exists(dir / "no"));

    // The write fails part-way (the file-size limit): the old file is as it was,
    // and no temporary file is left beside it.
    WriteFile(dir / "out.ini", "k=old\r\n");
    {
        // The limit of 64 KiB is far below the value of 256 KiB, so the write breaks off. The
        // block ends the limit before the same list is saved again, this time with success.
        ScopedFileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(list.SaveToFile(dir / "out.ini", false));
    }
    EXPECT_EQ(ReadFile(dir / "out.ini"), "k=old\r\n");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.ini"});

    ASSERT_TRUE(list.SaveToFile(dir / "out.ini", false));
    EXPECT_EQ(ReadFile(dir / "out.ini"), "k=" + std::string(256 * 1024, 'n') + "\r\n");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.ini"});
}

TEST(StringListFile, CharactersThatDoNotSurviveARoundTrip) {
    // A key with '=' splits at its first '='; a line end inside a value starts a new line.
    TempDir dir;
    GStringList list;
    // Written as "a=b=c", which reads back as the key "a" with the value "b=c". The next entry
    // becomes the two lines "d=e" and "f=g", so two entries saved give three on loading.
    list.AddKeyValue("a=b", "c");
    list.AddKeyValue("d", "e\nf=g");
    ASSERT_TRUE(list.SaveToFile(dir / "f.ini", false));
    GStringList back;
    ASSERT_TRUE(back.LoadFromFile(dir / "f.ini", false));
    EXPECT_EQ(EntriesOf(back), (Entries{{"a", "b=c"}, {"d", "e"}, {"f", "g"}}));
}
