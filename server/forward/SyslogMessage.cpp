/*
 * Builds the text of syslog messages and puts a length in front of them. The two message builders
 * empty the caller's string, let appendHeader write the fields up to the structured data and
 * append the rest; appendFrame then takes the finished message. Nothing is kept between calls, so
 * one string can serve for message after message. The header's views go in unchecked: a blank
 * inside one would shift the fields behind it.
 */
#include "SyslogMessage.h"

#include "Utf8Text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace vesper::forward {
namespace {

// Other bytes are left out, not replaced, and do not count towards maxLength: "Log 7" gives
// "Log7". The length is compared after an append, so maxLength must be at least 1.
std::string printableAscii(std::string_view text, std::size_t maxLength)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 33 && byte <= 126) {
            out += c;
            if (out.size() == maxLength)
                break;
        }
    }
    return out;
}

void appendNumber(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value has 20 digits, so to_chars has room for every value.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendPri(std::string& out, int facility, int severity)
{
    out += '<';
    // Facility 1 with severity 6 gives 14, written as "<14>1 ".
    appendNumber(out, static_cast<std::uint64_t>(facility * 8 + severity));
    out += ">1 ";
}

void appendHeader(std::string& out, const MessageHeader& header, int severity, std::string_view appName,
    std::string_view msgId)
{
    appendPri(out, header.facility, severity);
    out += header.timestamp;
    out += ' ';
    out += header.hostName;
    out += ' ';
    out += appName;
    // The hyphen fills the PROCID field, which has to be present because fields are told apart by
    // their blanks.
    out += " - ";
    out += msgId;
    out += ' ';
}

} // namespace

std::string appName(std::string_view presentOnName, std::int32_t clientNo)
{
    std::string name = printableAscii(presentOnName, maxAppNameLength);
    if (name.empty() || name == "-")
        return "vesper-" + std::to_string(clientNo);
    return name;
}

std::string hostNameField(std::string_view hostName)
{
    std::string name = printableAscii(hostName, maxHostNameLength);
    return name.empty() ? std::string("-") : name;
}

std::string rfc3339(MicroTime at, std::chrono::seconds utcOffset)
{
    using namespace std::chrono;
    // Adding the offset first lets the date follow local time: 23:30 UTC at +01:00 becomes 00:30
    // of the next day.
    const auto local = at + utcOffset;
    const auto day = floor<days>(local);
    const year_month_day date { day };
    const hh_mm_ss time { local - day };
    const long offsetMinutes = static_cast<long>(duration_cast<minutes>(utcOffset).count());
    // The sign is written separately: -30 minutes gives "-00:30", where a plain division would
    // yield 0 and lose the minus.
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06ld%c%02ld:%02ld",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<long>(time.subseconds().count()),
        offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
    return text;
}

void appendParamValue(std::string& out, std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
            out += c;
            ++i;
            continue;
        }
        // A length of 0 replaces just this one byte, and the scan goes on at the next, so valid
        // characters behind a stray byte survive.
        const std::size_t length = utf8SequenceLength(value, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(value.substr(i, length));
        i += length;
    }
}

void buildRowMessage(std::string& out, const MessageHeader& header, std::string_view appName,
    std::int32_t clientNo, std::string_view fromSentCell)
{
    // Without a TAB this is npos, and substr(0, npos) below takes the whole view as the sent
    // value.
    const auto tab = fromSentCell.find('\t');
    // The views passed in must not point into out, since it is emptied before they are read.
    out.clear();
    appendHeader(out, header, severityInfo, appName, "WrToLog");
    out += '[';
    out += sdId;
    out += " client=\"";
    appendNumber(out, static_cast<std::uint64_t>(clientNo));
    out += "\" sent=\"";
    appendParamValue(out, fromSentCell.substr(0, tab));
    out += "\"]";
    if (tab != std::string_view::npos) {
        out += ' ';
        out += fromSentCell.substr(tab + 1);
    }
}

void buildDropMarker(std::string& out, const MessageHeader& header, std::uint64_t count)
{
    out.clear();
    appendHeader(out, header, severityWarning, "VesperSrv", "Dropped");
    out += '[';
    out += sdId;
    out += " dropped=\"";
    appendNumber(out, count);
    out += "\"] ";
    appendNumber(out, count);
    out += count == 1 ? " log row" : " log rows";
    out += " dropped here: the forwarding queue was full";
}

void appendFrame(std::string& out, std::string_view message)
{
    // The count covers the message's bytes alone, not the digits or the blank: "hello" becomes "5
    // hello".
    appendNumber(out, message.size());
    out += ' ';
    out += message;
}

} // namespace vesper::forward
