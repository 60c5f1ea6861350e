/*
 * Checks how a version block in memory becomes the global record VersionInfo and the flag
 * VersionInfoRead. Blocks come from the program itself, from data files of a second producer and
 * from writeVersionBlock, whose bytes some tests then damage at offsets found by entryOf. Except
 * for the program's own block, a read goes through readBlock, which installs the bytes, calls
 * ReadVersionInfo and takes both globals out as a value, so that results can be compared after the
 * next read. Expected records are built by record, and a failed read must pass expectNeutral.
 */
#include "VerInfo.h"
#include "VersionBlockWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

namespace vesper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A heap copy of exactly the block's size, so that the address sanitizer
// reports the first byte read beyond the block.
class ExactCopy final {
public:
    explicit ExactCopy(const Bytes& bytes)
        : size_(bytes.size())
        , data_(new std::uint8_t[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    // The span points into data_, so it may be used only while this object lives.
    std::span<const std::uint8_t> span() const { return { data_.get(), size_ }; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// A snapshot of the two globals, which the next call of ReadVersionInfo overwrites.
struct ReadResult {
    bool read = false;
    TVersionInfo info;
};

// Reads `block` as the program reads its own, through ReadVersionInfo.
ReadResult readBlock(const Bytes& block)
{
    // The copy is declared before the scope, so it is destroyed after it: the installed span never
    // points to freed bytes.
    const ExactCopy copy(block);
    const ScopedVersionBlock scope(copy.span());
    ReadVersionInfo();
    // The globals are copied into the result before the scope ends and the installed block goes
    // away.
    return { VersionInfoRead, VersionInfo };
}

TVersionInfo record(std::array<std::uint16_t, 4> version, std::string key,
    std::array<std::string, 10> strings, std::string shortVersion)
{
    TVersionInfo info;
    info.Major = version[0];
    info.Minor = version[1];
    info.Release = version[2];
    info.Build = version[3];
    info.StringTableKey = std::move(key);
    // The order is the rule here: position i of the table belongs to fields[i]. Positions 2 and 3
    // are the two that ShortVersion is made of.
    std::string* fields[] = { &info.CompanyName, &info.FileDescription, &info.FileVersion, &info.InternalName,
        &info.LegalCopyright, &info.LegalTrademarks, &info.OriginalFilename, &info.ProductName,
        &info.ProductVersion, &info.Comments };
    for (std::size_t i = 0; i < strings.size(); ++i)
        *fields[i] = std::move(strings[i]);
    info.ShortVersion = std::move(shortVersion);
    return info;
}

Bytes dataFile(const std::string& name)
{
    const std::string bytes = test::readFile(std::string(VESPER_TEST_DATA) + "/about/" + name);
    return { bytes.begin(), bytes.end() };
}

// VesperSrv's block as the build links it (see vesper_embed_version_info).
const TVersionInfo serverRecord = record({ 1, 0, 0, 0 }, "040904B0",
    { "Vesper developers", "VesperSrv: TCP console and log server", "1.0.0.0", "VesperSrv",
        "Copyright (C) 2006 Vesper developers", "Vesper", "VesperSrv", "Vesper", "1.0.0.0",
        "Console and log server for programs under observation" },
    "V1.0.0.0/VesperSrv");

// A small, well-formed block to damage. Version, language and code page stay at the defaults of
// VersionBlockContent, and the tests rely on these giving the table key 040904B0.
Bytes serverBlock()
{
    VersionBlockContent content;
    content.strings = { { "CompanyName", "a" }, { "FileDescription", "b" }, { "FileVersion", "1.0.0.0" },
        { "InternalName", "VesperSrv" }, { "LegalCopyright", "c" }, { "LegalTrademarks", "d" },
        { "OriginalFilename", "e" }, { "ProductName", "f" }, { "ProductVersion", "g" }, { "Comments", "h" } };
    return writeVersionBlock(content);
}

// Words are stored low byte first: 2C 01 gives 0x012C, or 300. An offset past the end throws
// through at() instead of reading on.
std::uint16_t wordAt(const Bytes& block, std::size_t offset)
{
    return static_cast<std::uint16_t>(block.at(offset) | (block.at(offset + 1) << 8));
}

// The inverse of wordAt. It overwrites two bytes in place, so offsets found earlier stay valid.
void setWord(Bytes& block, std::size_t offset, std::uint16_t value)
{
    block.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
    block.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Offset of the entry whose key is `key`.
std::size_t entryOf(const Bytes& block, const std::u16string& key)
{
    // The key as UTF-16 with the low byte first. Its closing NUL is part of the pattern, so a key
    // that merely begins with the wanted text does not match.
    Bytes pattern;
    for (char16_t unit : key + u'\0') {
        pattern.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        pattern.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    const auto at = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
    if (at == block.end())
        throw std::logic_error("no such key");
    // Three words stand ahead of the key: the entry's length, the length of its value and its
    // type. The match less these 6 bytes is where the entry starts.
    return static_cast<std::size_t>(at - block.begin()) - 6;
}

// Both halves matter: a reader that gives up midway must also clear the fields it has filled.
void expectNeutral(const ReadResult& result)
{
    EXPECT_FALSE(result.read);
    EXPECT_EQ(result.info, TVersionInfo {});
}

TEST(VerInfo, ReadsTheBlockTheBuildLinksIntoTheProgram)
{
    ReadVersionInfo();
    EXPECT_TRUE(VersionInfoRead);
    EXPECT_EQ(VersionInfo, serverRecord);
}

TEST(VerInfo, BlockLiesUncompressedInTheProgramFile)
{
    const auto block = programVersionBlock();
    // An empty block would be found at position 0 of any file, and the search below would prove
    // nothing.
    ASSERT_FALSE(block.empty());
    // On Linux this path leads to the executable of the running process.
    const std::string program = test::readFile("/proc/self/exe");
    // The size is passed along because the block is full of NUL bytes.
    const std::string bytes(reinterpret_cast<const char*>(block.data()), block.size());
    EXPECT_NE(program.find(bytes), std::string::npos);
}

TEST(VerInfo, ReadsBlocksOfASecondProducer)
{
    const struct {
        const char* file;
        TVersionInfo expected;
    } cases[] = {
        // Code page 1252 values come out as UTF-8; the empty value stays
        // empty; the eleventh entry is not taken.
        { "windres-block.bin",
            record({ 2, 7, 300, 65535 }, "040704E4",
                { "Zweite Werkstatt", "Probe f\xC3\xBCr den Leser", "2.7.300.65535", "Probe", "\xC2\xA9 2024",
                    "", "Probe.exe", "Probe", "2.7", "tenth entry" },
                "V2.7.300.65535/Probe") },
        // VarFileInfo ahead of StringFileInfo; three entries only.
        { "windres-varfirst.bin",
            record({ 0, 9, 1, 2 }, "040904B0", { "Early", "Var first", "0.9.1.2" }, "V0.9.1.2/") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ReadResult result = readBlock(dataFile(c.file));
        EXPECT_TRUE(result.read);
        EXPECT_EQ(result.info, c.expected);
    }
}

// The generator and a second, independent producer write the same bytes for
// the same content: the block the build links in has the published layout.
TEST(VerInfo, GeneratorWritesTheBytesOfTheSecondProducer)
{
    // File and product version differ, so writing one in place of the other would show. The
    // eleventh string is written too, although the reader stops at ten.
    VersionBlockContent content;
    content.fileVersion = { 2, 7, 300, 65535 };
    content.productVersion = { 2, 7, 0, 0 };
    content.language = 0x0407;
    content.codePage = 0x04E4;
    content.strings = { { "CompanyName", "Zweite Werkstatt" },
        { "FileDescription", "Probe f\xC3\xBCr den Leser" }, { "FileVersion", "2.7.300.65535" },
        { "InternalName", "Probe" }, { "LegalCopyright", "\xC2\xA9 2024" }, { "LegalTrademarks", "" },
        { "OriginalFilename", "Probe.exe" }, { "ProductName", "Probe" }, { "ProductVersion", "2.7" },
        { "Comments", "tenth entry" }, { "PrivateBuild", "eleventh entry" } };
    EXPECT_EQ(writeVersionBlock(content), dataFile("windres-block.bin"));
}

TEST(VerInfo, TakesTheFirstTenEntriesByPosition)
{
    const auto block = [](std::vector<std::pair<std::string, std::string>> strings) {
        VersionBlockContent content;
        content.fileVersion = { 3, 65535, 0, 7 };
        content.language = 0x0407;
        content.codePage = 0x04E4;
        content.strings = std::move(strings);
        return writeVersionBlock(content);
    };
    std::vector<std::pair<std::string, std::string>> twelve;
    // The names say nothing about the fields, so only the position can place a value: "value 3"
    // lands in FileVersion and "value 4" in InternalName, which makes "Vvalue 3/value 4".
    for (int i = 1; i <= 12; ++i)
        twelve.emplace_back("Key" + std::to_string(i), "value " + std::to_string(i));
    const struct {
        const char* name;
        Bytes block;
        TVersionInfo expected;
    } cases[] = {
        { "empty table", block({}), record({ 3, 65535, 0, 7 }, "040704E4", {}, "V/") },
        { "keys other than the standard ones, twelve of them", block(twelve),
            record({ 3, 65535, 0, 7 }, "040704E4",
                { "value 1", "value 2", "value 3", "value 4", "value 5", "value 6", "value 7", "value 8",
                    "value 9", "value 10" },
                "Vvalue 3/value 4") },
        { "empty values and text beyond Latin-1",
            block({ { "CompanyName", "" }, { "FileDescription", "\xE2\x82\xAC \xF0\x9D\x84\x9E" },
                { "FileVersion", "" }, { "InternalName", "\xC3\xA4" } }),
            record({ 3, 65535, 0, 7 }, "040704E4", { "", "\xE2\x82\xAC \xF0\x9D\x84\x9E", "", "\xC3\xA4" },
                "V/\xC3\xA4") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult result = readBlock(c.block);
        EXPECT_TRUE(result.read);
        EXPECT_EQ(result.info, c.expected);
    }
}

TEST(VerInfo, NoBlockOrABrokenOneLeavesTheNeutralRecord)
{
    const Bytes good = serverBlock();
    // Offsets are taken from the good block and hold for its copies, as the cases change bytes
    // without shifting them.
    const std::size_t company = entryOf(good, u"CompanyName");
    const std::size_t comments = entryOf(good, u"Comments");
    const std::size_t table = entryOf(good, u"040904B0");
    const std::size_t stringInfo = entryOf(good, u"StringFileInfo");

    // The numbers follow the layout. A length of 10 covers the 6 header bytes and two characters
    // of the key; 4 does not cover the header. The root's header and key take 38 bytes, padded to
    // 40, so byte 40 is the first of the signature. The fixed part has 52 bytes, so 48 is wrong.
    const struct {
        const char* name;
        std::function<void(Bytes&)> breakIt;
    } cases[] = {
        { "no block at all", [](Bytes& b) { b.clear(); } },
        { "string entry of odd length",
            [&](Bytes& b) { setWord(b, company, static_cast<std::uint16_t>(wordAt(b, company) - 1)); } },
        { "block of odd length ending in half a character",
            [](Bytes& b) {
                b.pop_back();
                // The root's length follows the shortened size; otherwise the block would fail for
                // claiming too much, not for being odd.
                setWord(b, 0, static_cast<std::uint16_t>(b.size()));
            } },
        { "value without its ending NUL",
            [&](Bytes& b) { setWord(b, comments + wordAt(b, comments) - 2, u'x'); } },
        { "entry ending inside its key", [&](Bytes& b) { setWord(b, company, 10); } },
        { "entry of length zero", [&](Bytes& b) { setWord(b, company, 0); } },
        { "entry shorter than its header", [&](Bytes& b) { setWord(b, company, 4); } },
        { "child longer than its parent",
            [&](Bytes& b) { setWord(b, table, static_cast<std::uint16_t>(wordAt(b, stringInfo) + 4)); } },
        { "root claiming more than the block",
            [](Bytes& b) { setWord(b, 0, static_cast<std::uint16_t>(b.size() + 4)); } },
        { "wrong root key", [](Bytes& b) { b[6] = 'W'; } },
        { "fixed part of another size", [](Bytes& b) { setWord(b, 2, 48); } },
        { "wrong signature", [](Bytes& b) { b[40] ^= 0x01; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(readBlock(good).read); // nothing of an earlier read may stay behind
        Bytes broken = good;
        c.breakIt(broken);
        expectNeutral(readBlock(broken));
    }
}

TEST(VerInfo, EveryTruncatedBlockGivesTheNeutralRecord)
{
    for (const Bytes& whole : { serverBlock(), dataFile("windres-block.bin") }) {
        // The root's length is the whole size, so each shorter prefix claims more than it has. The
        // loop starts at the empty block and stops one byte short of the full one.
        ASSERT_EQ(wordAt(whole, 0), whole.size());
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            expectNeutral(readBlock(Bytes(whole.begin(), whole.begin() + static_cast<long>(size))));
        }
    }
}

TEST(VerInfo, RandomBytesNeverReadOutsideTheBlock)
{
    // A fixed seed gives the same blocks in each run, so a failure can be repeated.
    std::mt19937 random(20060118);
    const auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
    // Gives 0 to n - 1; n must not be 0.
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    // A record that was read must at least be self-consistent.
    const auto check = [](const ReadResult& result) {
        if (!result.read) {
            expectNeutral(result);
        } else {
            // Damage may hit a value and leave the block readable, so the texts themselves are
            // unknown here; only the rule that joins them can be checked.
            EXPECT_EQ(
                result.info.ShortVersion, "V" + result.info.FileVersion + "/" + result.info.InternalName);
        }
    };

    for (int round = 0; round < 2000; ++round) {
        Bytes noise(below(400));
        std::generate(noise.begin(), noise.end(), byte);
        expectNeutral(readBlock(noise));
    }

    // A valid root and fixed part, then noise: the walk of the children.
    const Bytes good = serverBlock();
    for (int round = 0; round < 3000; ++round) {
        // 92 bytes are the root's 40 bytes of header, key and padding plus the 52 of the fixed
        // part.
        Bytes block(good.begin(), good.begin() + 92);
        block.resize(92 + below(300));
        std::generate(block.begin() + 92, block.end(), byte);
        // With the true size as its length the root is accepted, and the noise behind it is
        // reached.
        setWord(block, 0, static_cast<std::uint16_t>(block.size()));
        check(readBlock(block));
    }

    // The real block with a few bytes changed, anywhere.
    for (const Bytes& whole : { good, dataFile("windres-block.bin") }) {
        for (int round = 0; round < 3000; ++round) {
            Bytes block = whole;
            // One to four changes. They may fall on the same byte or write the value already
            // there, so the block can still be good, and check allows both outcomes.
            for (std::size_t n = 1 + below(4); n > 0; --n)
                block[below(block.size())] = byte();
            check(readBlock(block));
        }
    }
}

} // namespace
} // namespace vesper
