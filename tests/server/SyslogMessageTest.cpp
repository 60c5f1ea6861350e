// The syslog message of a forwarded row, its frame, and the forwarding keys'
// values: tables of cases over the pure functions.
#include "SyslogMessage.h"
#include "ForwardTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesper::forward {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Facility 19 gives the priorities expected below: 19 * 8 + 6 = 158 for a forwarded row and 19 * 8
// + 4 = 156 for a drop marker.
const MessageHeader header { 19, "2006-02-03T14:05:09.000123+01:00", "build-host" };

// The row from its cell 3 on, as the dispatch hands it over.
std::string rowCells(const std::vector<std::string>& cells)
{
    std::string row;
    // Cells 0 to 2 are left out, so the client number in an expected message comes from
    // RowCase::client, not from cell 0. The TAB goes before each cell but the first one taken,
    // which keeps empty cells visible: "t" alone yields "t", while "t" and "" yield "t\t". The
    // cases with no text cell and with an empty one differ by just that TAB.
    for (std::size_t i = 3; i < cells.size(); ++i)
        row += (i > 3 ? "\t" : "") + cells[i];
    return row;
}

struct RowCase {
    const char* name;
    std::string presentOnName;
    // Goes into the client parameter and into the fallback name "vesper-<client>", used when
    // nothing usable is left of presentOnName.
    int client;
    std::vector<std::string> cells; // as received
    std::string expected; // the message, without its frame
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowCase; a failing case is then reported by its name instead of a dump of its bytes.
void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

// big and head have to stay above rowCases: objects at namespace scope are initialized in the
// order of their definition, and the table's initializers read both.
const std::string big(64 * 1024, 'x');
const std::string head = "<158>1 2006-02-03T14:05:09.000123+01:00 build-host ";

// Some results worked out: 30 a's, a blank and 30 b's lose the blank and are cut to 48 bytes,
// which leaves 18 b's. " - " shrinks to "-", which would mean "no value" in syslog, so the
// fallback name is expected. Each of the five bytes C0 AF ED A0 80 becomes its own U+FFFD, three
// bytes long in UTF-8. Such replacement and the backslash escapes apply to the quoted sent value
// only; the message text passes through byte for byte.
const std::vector<RowCase> rowCases {
    { "plain", "Importer", 3, { "3", "WrToLog", "0", "06-02-03 14:05:09", "disk full" },
        head + "Importer - WrToLog [vesper@32473 client=\"3\" sent=\"06-02-03 14:05:09\"] disk full" },
    { "text cells joined by TAB, empty ones kept", "Importer", 3,
        { "3", "WrToLog", "0", "t", "a", "", "b", "" },
        head + "Importer - WrToLog [vesper@32473 client=\"3\" sent=\"t\"] a\t\tb\t" },
    { "no text cell: no MSG, no blank after the SD", "Importer", 3, { "3", "WrToLog", "0", "t" },
        head + "Importer - WrToLog [vesper@32473 client=\"3\" sent=\"t\"]" },
    { "an empty text cell is an empty MSG", "Importer", 3, { "3", "WrToLog", "0", "", "" },
        head + "Importer - WrToLog [vesper@32473 client=\"3\" sent=\"\"] " },
    { "name with blanks and non-ASCII: those bytes go", "Zähler Nr. 7", 7, { "7", "WrToLog", "0", "t", "x" },
        head + "ZhlerNr.7 - WrToLog [vesper@32473 client=\"7\" sent=\"t\"] x" },
    { "name with nothing printable", "Ä Ö", 12, { "12", "WrToLog", "0", "t", "x" },
        head + "vesper-12 - WrToLog [vesper@32473 client=\"12\" sent=\"t\"] x" },
    { "name that would read as NILVALUE", " - ", 0, { "0", "WrToLog", "0", "t", "x" },
        head + "vesper-0 - WrToLog [vesper@32473 client=\"0\" sent=\"t\"] x" },
    { "name cut at 48", std::string(30, 'a') + " " + std::string(30, 'b'), 49,
        { "49", "WrToLog", "0", "t", "x" },
        head + std::string(30, 'a') + std::string(18, 'b')
            + " - WrToLog [vesper@32473 client=\"49\" sent=\"t\"] x" },
    { "SD value escapes quote, backslash and bracket", "A", 1,
        { "1", "WrToLog", "0", "say \"hi\" \\ [x] done", "m" },
        head + "A - WrToLog [vesper@32473 client=\"1\" sent=\"say \\\"hi\\\" \\\\ [x\\] done\"] m" },
    { "SD value keeps UTF-8 and replaces other bytes", "A", 1,
        { "1", "WrToLog", "0", "06-02-03 \xC3\xA4 \xE4 \xF0\x9F\x98\x80 \xC3", "m" },
        head
            + "A - WrToLog [vesper@32473 client=\"1\" sent=\"06-02-03 \xC3\xA4 \xEF\xBF\xBD \xF0\x9F\x98\x80 "
              "\xEF\xBF\xBD\"] m" },
    { "overlong and surrogate forms are not UTF-8", "A", 1,
        { "1", "WrToLog", "0", "\xC0\xAF\xED\xA0\x80", "m" },
        head + "A - WrToLog [vesper@32473 client=\"1\" sent=\""
            + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + "\"] m" },
    { "MSG bytes as received, brackets and quotes unescaped", "A", 1,
        { "1", "WrToLog", "0", "t", "] \" \\ \xE4\xF6 \xC3\xA4" },
        head + "A - WrToLog [vesper@32473 client=\"1\" sent=\"t\"] ] \" \\ \xE4\xF6 \xC3\xA4" },
    { "64 KiB of text", "A", 1, { "1", "WrToLog", "0", "t", big, "end" },
        head + "A - WrToLog [vesper@32473 client=\"1\" sent=\"t\"] " + big + "\tend" },
};

class RowMessage : public ::testing::TestWithParam<RowCase> { };

TEST_P(RowMessage, IsBuiltAndFramed)
{
    const RowCase& c = GetParam();
    // The old text must vanish, as buildRowMessage replaces what the string holds. appendFrame
    // below is held to the opposite: it must keep the frame already there and add behind it.
    std::string message = "left over from before";
    buildRowMessage(message, header, appName(c.presentOnName, c.client), c.client, rowCells(c.cells));
    EXPECT_EQ(message, c.expected);

    std::string frames = "5 hello";
    appendFrame(frames, message);
    // A frame is the message's length in decimal, a blank, then the message, with no terminator.
    // The length counts bytes, not characters, so a multi-byte character adds all its bytes.
    EXPECT_EQ(frames, "5 hello" + std::to_string(c.expected.size()) + " " + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowMessage, ::testing::ValuesIn(rowCases));

TEST(SyslogMessage, DropMarkerSaysHowManyWentMissing)
{
    std::string message;
    buildDropMarker(message, header, 1234);
    EXPECT_EQ(message,
        "<156>1 2006-02-03T14:05:09.000123+01:00 build-host VesperSrv - Dropped [vesper@32473 "
        "dropped=\"1234\"] "
        "1234 log rows dropped here: the forwarding queue was full");
    // Reuses the filled string, so this also shows that the marker replaces old content. Facility
    // 1 gives 1 * 8 + 4 = 12, and a count of one takes the singular "row".
    buildDropMarker(message, MessageHeader { 1, "T", "-" }, 1);
    EXPECT_EQ(message,
        "<12>1 T - VesperSrv - Dropped [vesper@32473 dropped=\"1\"] 1 log row dropped here: the forwarding "
        "queue was full");
}

TEST(SyslogMessage, TimestampsInRfc3339WithMicrosecondsAndOffset)
{
    // The time point is in UTC and the offset is added for display: 13:05:09 with 3600 s reads
    // 14:05:09. The 7 microseconds check that the fraction is padded to six digits.
    const MicroTime at = sys_days { year { 2006 } / 2 / 3 } + 13h + 5min + 9s + 7us;
    EXPECT_EQ(rfc3339(at, 3600s), "2006-02-03T14:05:09.000007+01:00");
    EXPECT_EQ(rfc3339(at, 0s), "2006-02-03T13:05:09.000007+00:00");
    // Offsets west of UTC, with minutes, across midnight and a year's end.
    EXPECT_EQ(rfc3339(at, -(13h + 30min)), "2006-02-02T23:35:09.000007-13:30");
    // Adding 5:45 to 23:59:59.999999 carries into the next day, month and year, and the fraction
    // must not be rounded up on the way.
    const MicroTime newYear = sys_days { year { 2006 } / 12 / 31 } + 23h + 59min + 59s + 999999us;
    EXPECT_EQ(rfc3339(newYear, 5h + 45min), "2007-01-01T05:44:59.999999+05:45");
}

TEST(SyslogMessage, HostNameIsReducedLikeAppNames)
{
    EXPECT_EQ(hostNameField("build-host.example"), "build-host.example");
    EXPECT_EQ(hostNameField("my host"), "myhost");
    // Unlike an app name, an empty host has no numbered fallback and becomes "-"; the length limit
    // differs too, 255 here against 48.
    EXPECT_EQ(hostNameField(""), "-");
    EXPECT_EQ(hostNameField(std::string(300, 'h')), std::string(255, 'h'));
}

struct TargetCase {
    const char* text;
    // When false, the host, port and shown fields are never compared, so the refused rows just
    // fill them with blanks and zeros.
    bool valid;
    const char* host;
    int port;
    // What text() gives back: the surrounding blanks are gone, and an IPv6 host has its brackets
    // again although host is stored without them.
    const char* shown;
};

// The quotes make leading and trailing blanks of a case visible in the test output.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ForwardTo : public ::testing::TestWithParam<TargetCase> { };

TEST_P(ForwardTo, IsReadAsHostAndPort)
{
    const TargetCase& c = GetParam();
    const auto target = parseForwardTarget(c.text);
    // ASSERT rather than EXPECT: on a mismatch the test has to stop here, since the lines below
    // dereference the optional.
    ASSERT_EQ(target.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->text(), c.shown);
}

// Brackets are required around an IPv6 address, as "::1:514" would not show where the host ends,
// and are refused around an IPv4 one. The port is plain digits from 1 to 65535, so 0, 65536, a
// sign or a trailing letter fails. Blanks are accepted around the whole text but not inside the
// host.
INSTANTIATE_TEST_SUITE_P(Cases, ForwardTo,
    ::testing::ValuesIn(std::vector<TargetCase> {
        { "127.0.0.1:514", true, "127.0.0.1", 514, "127.0.0.1:514" },
        { " logs.example.org:6514 ", true, "logs.example.org", 6514, "logs.example.org:6514" },
        { "[::1]:10514", true, "::1", 10514, "[::1]:10514" },
        { "[fe80::1%eth0]:514", true, "fe80::1%eth0", 514, "[fe80::1%eth0]:514" },
        { "collector:65535", true, "collector", 65535, "collector:65535" },
        { "::1:514", false, "", 0, "" },
        { "[127.0.0.1]:514", false, "", 0, "" },
        { "[::1]514", false, "", 0, "" },
        { "[::1:514", false, "", 0, "" },
        { "collector", false, "", 0, "" },
        { "collector:", false, "", 0, "" },
        { ":514", false, "", 0, "" },
        { "collector:0", false, "", 0, "" },
        { "collector:65536", false, "", 0, "" },
        { "collector:+514", false, "", 0, "" },
        { "collector:514x", false, "", 0, "" },
        { "my collector:514", false, "", 0, "" },
    }));

TEST(ForwardFacility, NamesAndNumbers)
{
    // An empty value is not an error but means the default, the same code as "user".
    EXPECT_EQ(facilityCode(""), 1);
    EXPECT_EQ(facilityCode("user"), 1);
    // Surrounding blanks and letter case do not matter. The local names start at 16, so local3 is
    // 16 + 3 = 19 and local7 is 23, the highest code.
    EXPECT_EQ(facilityCode(" LOCAL3 "), 19);
    EXPECT_EQ(facilityCode("local7"), 23);
    // Code 0 is a valid result and differs from std::nullopt, so callers have to test for a value,
    // not for non-zero.
    EXPECT_EQ(facilityCode("kern"), 0);
    EXPECT_EQ(facilityCode("authpriv"), 10);
    EXPECT_EQ(facilityCode("security"), 4);
    EXPECT_EQ(facilityCode("16"), 16);
    // One past the highest code, refused rather than clamped, just like local8, which would also
    // come to 24.
    EXPECT_EQ(facilityCode("24"), std::nullopt);
    EXPECT_EQ(facilityCode("local8"), std::nullopt);
    EXPECT_EQ(facilityCode("-1"), std::nullopt);
}

} // namespace
} // namespace vesper::forward
