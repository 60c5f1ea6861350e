// The web console's pure parts: where it may listen, the token, byte
// ranges, the end of a log file and the JSON of console lines.
#include "ByteRange.h"
#include "JsonString.h"
#include "JsonText.h"
#include "LogTail.h"
#include "TestSupport.h"
#include "WebListen.h"
#include "WebToken.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace vesper::web;
using vesper::test::writeFile;

// Each row is parsed, and an address that parses is put to webStartRefusal twice, without and with
// a chosen token. The loopback rows may start either way; the wildcard and network rows are
// refused until a token has been chosen.
TEST(WebListen, AddressesAndWhereATokenMustBeChosen)
{
    struct Case {
        const char* text;
        const char* host; // null: refused as malformed
        int port;
        bool startsWithRandomToken;
    };
    // The refused rows sit at the edges of the syntax: 65536 is one above the highest port, while
    // port 0 is accepted. "::1:4801" is refused because without brackets the port's colon can't be
    // told from the address's own. Of the two host names here, localhost is taken and example.org
    // is not.
    for (const Case& c : std::initializer_list<Case> {
             { "127.0.0.1:4801", "127.0.0.1", 4801, true },
             { "127.1.2.3:0", "127.1.2.3", 0, true },
             { "localhost:80", "localhost", 80, true },
             { "[::1]:4801", "::1", 4801, true },
             { "0.0.0.0:4801", "0.0.0.0", 4801, false },
             { "[::]:4801", "::", 4801, false },
             { "192.168.1.5:4801", "192.168.1.5", 4801, false },
             { "127.0.0.1", nullptr, 0, false },
             { "127.0.0.1:", nullptr, 0, false },
             { "127.0.0.1:65536", nullptr, 0, false },
             { "127.0.0.1:-1", nullptr, 0, false },
             { "::1:4801", nullptr, 0, false },
             { "[::1:4801", nullptr, 0, false },
             { "example.org:4801", nullptr, 0, false },
             { ":4801", nullptr, 0, false },
         }) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto address = parseWebListen(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(address);
            // The error has to quote the rejected text, so whoever reads it can find the wrong
            // setting.
            EXPECT_NE(error.find(c.text), std::string::npos);
            continue;
        }
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        // An empty refusal means that the console may start.
        EXPECT_EQ(webStartRefusal(*address, false).empty(), c.startsWithRandomToken);
        EXPECT_TRUE(webStartRefusal(*address, true).empty());
    }
    // The host is kept without brackets, so webBaseUrl has to put them back around an IPv6
    // address. The port is written even when it is 80.
    EXPECT_EQ(webBaseUrl({ "::1", 4801 }), "http://[::1]:4801/");
    EXPECT_EQ(webBaseUrl({ "127.0.0.1", 80 }), "http://127.0.0.1:80/");
}

TEST(WebToken, MadeAtRandomAndReadFromWhereARequestCarriesIt)
{
    const std::string token = makeWebToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(makeWebToken(), token);
    // Browsers share cookies between the ports of one host, so the port in the name keeps consoles
    // on different ports from overwriting each other's token.
    EXPECT_EQ(tokenCookieName(4801), "vesper_token_4801");

    struct Case {
        const char* query;
        const char* cookie;
        const char* authorization;
        const char* token;
    };
    // The query wins over the cookie, and the cookie over the Authorization header. Spaces around
    // a cookie's value are dropped, and its name must match in full: neither my_vesper_token nor
    // vesper_token_x counts. The word Bearer is matched in either case.
    for (const Case& c : std::initializer_list<Case> {
             { "q", "vesper_token=c", "Bearer b", "q" },
             { "", "vesper_token=c", "Bearer b", "c" },
             { "", "a=1; vesper_token=c ; b=2", "", "c" },
             { "", "a=1;vesper_token= c", "", "c" },
             { "", "my_vesper_token=c", "", "" },
             { "", "vesper_token_x=c", "", "" },
             { "", "", "Bearer b", "b" },
             { "", "", "bearer b", "b" },
             { "", "", "Basic b", "" },
             { "", "", "", "" },
         }) {
        EXPECT_EQ(requestToken(c.query, c.cookie, c.authorization, "vesper_token"), c.token)
            << c.query << " | " << c.cookie << " | " << c.authorization;
    }

    EXPECT_TRUE(tokenIsUsable("Az09-._~"));
    // A semicolon would end the cookie's value, an ampersand the query parameter, and a percent
    // sign would start an escape; such a token would not come back as it was set.
    for (const char* unusable : { "", "a b", "a;b", "a&b", "a%20", "\xc3\xa9" })
        EXPECT_FALSE(tokenIsUsable(unusable)) << unusable;

    EXPECT_TRUE(tokensEqual("abc", "abc"));
    EXPECT_FALSE(tokensEqual("abc", "abd"));
    EXPECT_FALSE(tokensEqual("abc", "abcd"));
    EXPECT_FALSE(tokensEqual("", "a"));
    // The explicit length keeps the NUL as a third byte. A comparison that stopped at the NUL
    // would take the two for equal.
    EXPECT_FALSE(tokensEqual(std::string("ab\0", 3), "ab"));
}

TEST(WebByteRange, OneRangeOfAFile)
{
    using Kind = ByteRange::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first;
        std::uint64_t last;
    };
    // Both ends are inclusive, so the last byte of 100 is 99: "bytes=-10" gives 90 to 99, and
    // "bytes=-1000" is cut to the whole file as a part. A well-formed range that holds no byte of
    // the file is Unsatisfiable, while a malformed, reversed or multiple one is ignored and gives
    // Whole. 18446744073709551616 is 2^64; wrapped to 0 it would wrongly give a part.
    for (const Case& c : std::initializer_list<Case> {
             { "", 100, Kind::Whole, 0, 0 },
             { "bytes=0-9", 100, Kind::Part, 0, 9 },
             { "bytes=90-", 100, Kind::Part, 90, 99 },
             { "bytes=90-200", 100, Kind::Part, 90, 99 },
             { "bytes=-10", 100, Kind::Part, 90, 99 },
             { "bytes=-1000", 100, Kind::Part, 0, 99 },
             { "bytes=99-99", 100, Kind::Part, 99, 99 },
             { "bytes=100-", 100, Kind::Unsatisfiable, 0, 0 },
             { "bytes=0-", 0, Kind::Unsatisfiable, 0, 0 },
             { "bytes=-0", 100, Kind::Unsatisfiable, 0, 0 },
             { "bytes=5-4", 100, Kind::Whole, 0, 0 },
             { "bytes=0-1,5-6", 100, Kind::Whole, 0, 0 },
             { "bytes=a-", 100, Kind::Whole, 0, 0 },
             { "bytes=-", 100, Kind::Whole, 0, 0 },
             { "lines=0-9", 100, Kind::Whole, 0, 0 },
             { "bytes=18446744073709551616-", 100, Kind::Whole, 0, 0 },
         }) {
        SCOPED_TRACE(c.header);
        const ByteRange range = parseByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind);
        // For the other kinds the zeros in the table are fillers, and first and last are not
        // checked.
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
        }
    }
}

TEST(WebLogTail, LastLinesFromTheEnd)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/a.log";
    EXPECT_FALSE(readLogTail(path, 3, 1 << 20));

    writeFile(path, "one\r\ntwo\r\nthree\r\nfour\r\n");
    const auto tail = readLogTail(path, 2, 1 << 20);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->text, "three\r\nfour\r\n");
    // size is that of the file, 5 + 5 + 7 + 6 bytes, not that of the 13 bytes returned.
    EXPECT_EQ(tail->size, 23u);
    EXPECT_EQ(readLogTail(path, 10, 1 << 20)->text, "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(readLogTail(path, 0, 1 << 20)->text, "");
    // A last line without its end counts as a line.
    writeFile(path, "one\ntwo\nthr");
    EXPECT_EQ(readLogTail(path, 2, 1 << 20)->text, "two\nthr");

    // Lines across the pieces the file is read in, and the byte bound.
    std::string big;
    // The numbers from 10000 on make lines of 11 bytes, and the whole text is 428,890 bytes, so it
    // stays below the 1 MiB bound used next.
    for (int i = 0; i < 40'000; ++i)
        big += "line " + std::to_string(i) + "\n";
    writeFile(path, big);
    EXPECT_EQ(readLogTail(path, 3, 1 << 20)->text, "line 39997\nline 39998\nline 39999\n");
    // The last 30,000 lines would be 330,000 bytes, so the byte bound decides. 1000 is no multiple
    // of 11, so the text may begin in the middle of a line.
    const auto bounded = readLogTail(path, 30'000, 1000);
    EXPECT_EQ(bounded->text.size(), 1000u);
    EXPECT_EQ(bounded->size, big.size());
    EXPECT_EQ(readLogTail(path, 20'000, 1 << 30)->text, big.substr(big.find("line 20000\n")));
}

TEST(WebJson, ConsoleTextIsAlwaysAValidString)
{
    std::string out;
    // The length 17 counts the bytes without the literal's closing NUL. appendJsonString adds the
    // outer quotes itself, and control characters without a short escape come out as four hex
    // digits.
    vesper::appendJsonString(out, std::string("a\"b\\c\td\r\ne\x01\x1f<img>", 17));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\r\\ne\\u0001\\u001f<img>\"");
    EXPECT_EQ(consoleTextUtf8("plain"), "plain");
    // Bytes that are no UTF-8 become replacement characters, not broken JSON.
    EXPECT_EQ(consoleTextUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // The byte 0xFF never occurs in UTF-8; EF BF BD is the encoding of U+FFFD, the replacement
    // character.
    EXPECT_EQ(consoleTextUtf8("x\xff"), "x\xef\xbf\xbd");
}
