// JSON strings from bytes of any kind: the result is always valid JSON text
// in UTF-8, whatever a client sent.
#include "JsonString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(JsonString, EscapesAndReplacesWhatIsNoUtf8)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "plain", "\"plain\"" },
        { std::string("a\"b\\c\td\r\ne\x01\x1f\x7f", 13), "\"a\\\"b\\\\c\\td\\r\\ne\\u0001\\u001f\x7f\"" },
        { std::string("nul\0!", 5), "\"nul\\u0000!\"" },
        // Valid sequences of two, three and four bytes stay as they are.
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"" },
        // A byte of another encoding, a sequence cut short by the end or by
        // an ASCII byte, an overlong form, a surrogate, a code point above
        // U+10FFFF, a stray continuation byte: one U+FFFD per byte.
        { "caf\xe9", "\"caf\xef\xbf\xbd\"" },
        { "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xc3x", "\"\xef\xbf\xbdx\"" },
        { "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\x80", "\"\xef\xbf\xbd\"" },
        { "", "\"\"" },
    };
    for (const auto& [bytes, json] : cases) {
        std::string out = "[";
        vesper::appendJsonString(out, bytes);
        EXPECT_EQ(out, "[" + json) << bytes;
    }
}

} // namespace
