#pragma once
// RFC 5424 messages for the log rows the server forwards, and their RFC 6587
// octet-counting frame. Pure functions over bytes: what they write depends on
// their arguments alone.
//
// A row's message:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME - WrToLog
//   [vesper@32473 client="<n>" sent="<cell 3>"] <cells 4.. joined by TAB>
// MSG carries the row's bytes as received: they need not be UTF-8, so no BOM
// announces them (MSG-ANY). Without text cells the message ends after the
// structured data.
#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesper::forward {

using MicroTime = std::chrono::sys_time<std::chrono::microseconds>;

// Our SD-ID: a name of our own under the private enterprise number the
// example of RFC 5424 uses.
inline constexpr std::string_view sdId = "vesper@32473";
inline constexpr int severityWarning = 4;
inline constexpr int severityInfo = 6;
inline constexpr std::size_t maxAppNameLength = 48;
inline constexpr std::size_t maxHostNameLength = 255;

// The client's name reduced to printable US-ASCII without blanks (bytes 33 to
// 126), at most 48 of them; "vesper-<n>" when nothing (or a bare "-", which
// would mean "no name") is left.
std::string appName(std::string_view presentOnName, std::int32_t clientNo);

// The same reduction for HOSTNAME (at most 255); "-" when nothing is left.
std::string hostNameField(std::string_view hostName);

// "2006-02-03T14:05:09.123456+01:00": local time given by its offset from UTC.
std::string rfc3339(MicroTime at, std::chrono::seconds utcOffset);

// Appends a PARAM-VALUE: '"', '\' and ']' escaped with '\'; bytes that are
// not UTF-8 become U+FFFD, since RFC 5424 wants UTF-8 there.
void appendParamValue(std::string& out, std::string_view value);

// The fields every message of one sender shares.
struct MessageHeader {
    int facility = 1;
    std::string_view timestamp; // rfc3339()
    std::string_view hostName; // hostNameField()
};

// Replaces out with the message of one "WrToLog" row. fromSentCell is the
// row as received from its cell 3 (the client's date-time) on, TABs
// included: what follows the date-time's TAB is the text (cells 4 and on).
void buildRowMessage(std::string& out, const MessageHeader& header, std::string_view appName,
    std::int32_t clientNo, std::string_view fromSentCell);

// Replaces out with the message that stands where rows were dropped:
// APP-NAME "VesperSrv", MSGID "Dropped", [vesper@32473 dropped="<count>"].
void buildDropMarker(std::string& out, const MessageHeader& header, std::uint64_t count);

// Appends "<length> <message>" (RFC 6587 octet counting).
void appendFrame(std::string& out, std::string_view message);

} // namespace vesper::forward
