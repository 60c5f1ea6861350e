/*
 * Checks how property text becomes ordered name and value entries, from one line through whole
 * files to the printed text. File tests load either a file from the data folder or bytes written
 * into a QTemporaryDir, with the line ends spelled out because CR, LF and CRLF are part of what is
 * tested. Where order and count matter, the whole list is copied by entries() and compared with an
 * expected vector. Each test builds its own list, so nothing passes from one to the next.
 */
#include "PropList.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <system_error>
#include <utility>
#include <vector>

namespace {

std::string dataFile(const char* name)
{
    return std::string(VESPER_TEST_DATA) + "/utilities/" + name;
}

// Copies the pairs in index order, so one comparison also catches a wrong order, an extra entry or
// a duplicate.
std::vector<std::pair<std::string, std::string>> entries(const TPropList& list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < list.count(); ++i)
        out.emplace_back(list.at(i)->propName, list.at(i)->propValue);
    return out;
}

// For a line that must be refused, name and value hold the text the loop presets, which shows that
// the outputs were not written.
struct DecodeCase {
    std::string line;
    bool ok;
    std::string name;
    std::string value;
};

TEST(TPropList, DeCodedPropStrSplitsAtTheFirstEqualsAfterTheCommentIsGone)
{
    // Nothing is trimmed: the second line is cut at the ";" to "VesperServer.LogYourself = yes ",
    // then split at the "=", so the name keeps one blank and the value keeps two. "key;=value"
    // fails because its "=" goes away with the comment, while an empty name or an empty value is
    // accepted.
    const std::vector<DecodeCase> cases = {
        { "VesperServer.LogYourself=yes", true, "VesperServer.LogYourself", "yes" },
        { "VesperServer.LogYourself = yes ; comment", true, "VesperServer.LogYourself ", " yes " },
        { "VesperClient[0].LogFileName=a=b", true, "VesperClient[0].LogFileName", "a=b" },
        { "key=1;2", true, "key", "1" },
        { "key==", true, "key", "=" },
        { "=v", true, "", "v" },
        { "key=", true, "key", "" },
        { "a\t=\tb", true, "a\t", "\tb" },
        { "no equals sign", false, "untouched", "untouched" },
        { "; key=value", false, "untouched", "untouched" },
        { "key;=value", false, "untouched", "untouched" },
        { "", false, "untouched", "untouched" },
    };
    TPropList list("t");
    for (const auto& c : cases) {
        // Preset anew for each case, so that a result left by the case before cannot pass for this
        // one's.
        std::string name = "untouched";
        std::string value = "untouched";
        EXPECT_EQ(list.DeCodedPropStr(c.line, name, value), c.ok) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(TPropList, LoadsAJunkFileInFirstSeenOrderWithTheLastValueWinning)
{
    TPropList list("vesperServerProps");
    ASSERT_TRUE(list.LoadFromPropFile(dataFile("junk.properties")));
    // A repeated name keeps the place of its first line and takes the value of its last. Names
    // that differ only in case, or by a trailing blank, are separate entries.
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "VesperServer.LogYourself", "no" },
        { "VesperServer.LogDirectory ", " logs " },
        { "VesperClient[0].LogFileName", "a=b" },
        { "vesperserver.logyourself", "lower case is another key" },
        { "", "empty name" },
        { "Dup", "1" },
        { "Last.Line", "x" },
    };
    EXPECT_EQ(entries(list), expected);
    EXPECT_EQ(list.GetDottedStrValue("VesperServer", "LogYourself"), "no");
    EXPECT_EQ(list.GetDottedStrValue("VesperServer", "LogDirectory"), "") << "the blank belongs to the name";
    EXPECT_EQ(list.GetDottedStrValue("VESPERSERVER", "LOGYOURSELF"), "");
    // The key is put together from its parts as "VesperClient[0].LogFileName".
    EXPECT_EQ(list.GetArrayedDottedStrValue("VesperClient", "LogFileName", "0"), "a=b");
    // An empty name can be looked up like any other; the assertion stops the test before a null
    // pointer is used below.
    ASSERT_NE(list.FindProp(""), nullptr);
    EXPECT_EQ(list.FindProp("")->propValue, "empty name");
}

// A NUL would end the text early and drop every line after it unseen (a
// ListenAddress among them): the file is refused whole, naming its line,
// and the entries loaded before are kept.
TEST(TPropList, ANulByteRefusesTheWholeFileNamingItsLine)
{
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "; comment \0 here\r\nA.Port=1\r\n"s, "line 1 " },
        { "A.Port=1\r\n; c\0\r\nA.ListenAddress=127.0.0.1\r\n"s, "line 2 " },
        { "A=1\rB=2\rC=3\n\r\n\0"s, "line 5 " },
        { "A=1\r\nB=2\0"s, "line 2 " },
    };
    for (const auto& [bytes, where] : cases) {
        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("p.txt")).toStdString();
        vesper::test::writeFile(file, bytes);
        TPropList list("t");
        list.SetPropValue("Kept", "1");
        try {
            list.LoadFromPropFile(file);
            // Reached only when the load returned without throwing.
            ADD_FAILURE() << "no error for " << where;
        } catch (const std::runtime_error& e) {
            // rfind from position 0 can match only at the very start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
        }
        EXPECT_NE(list.FindProp("Kept"), nullptr);
    }
}

TEST(TPropList, LoadsCrOnlyLineEnds)
{
    TPropList list("t");
    ASSERT_TRUE(list.LoadFromPropFile(dataFile("cr_only.properties")));
    // A lone CR ends a line, and the second "=" of the last line stays in its value.
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "A.One", "1" }, { "A.Two", "2" }, { "A.Three", "3=three" } };
    EXPECT_EQ(entries(list), expected);
}

TEST(TPropList, LoadReplacesEveryEntryByTheFilesOwn)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("p.txt")).toStdString();
    vesper::test::writeFile(path, "B=1\r\nA=2\r\nB=3\r\n");
    TPropList list("t");
    list.SetPropValue("A", "old");
    list.SetPropValue("Z", "gone");
    ASSERT_TRUE(list.LoadFromPropFile(path));
    // A was in the list before the load but comes second here, as in the file: the old entries are
    // dropped, not merged. B keeps its first place with the 3 from its later line.
    const std::vector<std::pair<std::string, std::string>> expected = { { "B", "3" }, { "A", "2" } };
    EXPECT_EQ(entries(list), expected);
    EXPECT_EQ(list.FindProp("Z"), nullptr);
}

TEST(TPropList, MissingEmptyAndUnreadableFiles)
{
    // One list serves all the steps in this order: the entry must survive three failed loads
    // before the last, successful one removes it. A missing file or a folder returns false, a read
    // error throws.
    TPropList list("t");
    list.SetPropValue("Kept.Key", "kept");

    EXPECT_FALSE(list.LoadFromPropFile(dataFile("no-such.properties")));
    EXPECT_EQ(list.GetDottedStrValue("Kept", "Key"), "kept");

    // A folder is no property file.
    QTemporaryDir dir;
    EXPECT_FALSE(list.LoadFromPropFile(dir.path().toStdString()));
    EXPECT_EQ(list.GetDottedStrValue("Kept", "Key"), "kept");

    // A file that exists but fails to read (byte 0 of the process's memory is
    // never mapped, so the read gives EIO): the error reaches the caller.
    EXPECT_THROW(list.LoadFromPropFile("/proc/self/mem"), std::system_error);
    EXPECT_EQ(list.GetDottedStrValue("Kept", "Key"), "kept");

    // No entries is still a successful load, so the list is replaced by nothing.
    EXPECT_TRUE(list.LoadFromPropFile(dataFile("empty.properties")));
    EXPECT_EQ(list.count(), 0);
}

TEST(TPropList, ArrayedKeysTrimTheIndexOnly)
{
    TPropList list("t");
    list.SetPropValue("VesperClient[7].PresentOnName", "seven");
    list.SetPropValue("VesperClient[3].PresentOnName", "three");
    // Control characters are trimmed from the ends like blanks. The last literal is in two pieces
    // because "\x017" would be read as the single character 0x17.
    for (const char* index : { "7", " 7 ", "\t7\r\n",
             "\x01"
             "7" })
        EXPECT_EQ(list.GetArrayedDottedStrValue("VesperClient", "PresentOnName", index), "seven") << index;
    // A blank inside the index stays, so the key has "[7 7]" and matches nothing; the blank before
    // the name on the next line is kept too. A key that is not found gives an empty string.
    EXPECT_EQ(list.GetArrayedDottedStrValue("VesperClient", "PresentOnName", "7 7"), "");
    EXPECT_EQ(list.GetArrayedDottedStrValue(" VesperClient", "PresentOnName", "3"), "");
    EXPECT_EQ(list.GetArrayedDottedStrValue("VesperClient", "PresentOnName", "4"), "");
}

TEST(TPropList, SetPropValueReplacesInPlace)
{
    TPropList list("t");
    list.SetPropValue("a", "1");
    list.SetPropValue("b", "2");
    list.SetPropValue("a", "3");
    // The second "a" changes the entry at index 0 and adds none at the end.
    const std::vector<std::pair<std::string, std::string>> expected = { { "a", "3" }, { "b", "2" } };
    EXPECT_EQ(entries(list), expected);
    list.Clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.FindProp("a"), nullptr);
}

TEST(TPropList, ContentText)
{
    TPropList list("t");
    EXPECT_EQ(list.GetContentStr(), "        - nb of props: 0\r\n");
    list.SetPropValue("VesperServer.Port", "7000");
    list.SetPropValue("Empty.Value", "");
    // The count line comes first, then one deeper indented line per entry in list order. An empty
    // value still prints its "=", and every line ends in CRLF.
    EXPECT_EQ(list.GetContentStr(),
        "        - nb of props: 2\r\n"
        "            VesperServer.Port=7000\r\n"
        "            Empty.Value=\r\n");
}

} // namespace

namespace {

// Values that end in blanks just before a comment are kept as written, but
// named, so that the server can warn about the likely mistake.
TEST(TPropList, NamesValuesThatEndInBlanksBeforeAComment)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("p.txt")).toStdString();
    vesper::test::writeFile(file,
        "a=logs   ; the folder\r\n"
        "b=yes;no blank\r\n"
        "c=tab\t;comment\r\n"
        "d=trailing   \r\n"
        "; e=whole line comment   ;\r\n"
        "f=   ;\r\n");
    TPropList list("p");
    ASSERT_TRUE(list.LoadFromPropFile(file));
    // A tab counts as a blank (c), and so does a value made of nothing else (f). b has no blank
    // before its ";", d has no comment, and e is a comment from its first character, so it makes
    // no entry.
    EXPECT_EQ(list.blanksBeforeComment(), (std::vector<std::string> { "a", "c", "f" }));
    EXPECT_EQ(list.at(0)->propValue, "logs   ");
}

} // namespace

namespace {

// A value that may hold a ";" (a regular expression) is read with the rest of
// its line; the value every other key reads stays cut at the comment.
TEST(TPropList, KeepsTheRestOfTheLineBesideTheValue)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("p.txt")).toStdString();
    vesper::test::writeFile(file,
        "rule=a;b;#f00\r\n"
        "plain=x\r\n"
        "eq=a=b ; c\r\n"
        "; rule=commented out;red\r\n"
        "rule=last;one wins\r\n");
    TPropList list("p");
    ASSERT_TRUE(list.LoadFromPropFile(file));
    // The commented rule line adds nothing, and the last rule line replaces both the value and the
    // line value of the first.
    const std::vector<std::pair<std::string, std::string>> values
        = { { "rule", "last" }, { "plain", "x" }, { "eq", "a=b " } };
    EXPECT_EQ(entries(list), values);
    EXPECT_EQ(list.FindProp("rule")->lineValue, "last;one wins");
    EXPECT_EQ(list.FindProp("plain")->lineValue, "x");
    EXPECT_EQ(list.FindProp("eq")->lineValue, "a=b ; c");
    // A value set by code comes from no line, so the line value must follow it and not keep the
    // text loaded earlier.
    list.SetPropValue("rule", "set");
    EXPECT_EQ(list.FindProp("rule")->lineValue, "set");
}

} // namespace
