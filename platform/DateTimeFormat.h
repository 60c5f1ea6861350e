#pragma once
// Date-time patterns of the server's settings. Codes (letter case ignored):
// yy yyyy m mm d dd h hh n nn s ss z zzz; text in double or single quotes is
// written without its quotes; every other character as it stands. "mm" is
// always the month. The empty pattern writes "yyyy-mm-dd hh:nn:ss".
#include "Clock.h"

#include <string>
#include <string_view>

namespace vesper {

std::string formatDateTime(std::string_view pattern, DateTime t);

// ISO 8601 in local time with milliseconds and the offset from UTC, as in
// 2026-12-18T07:35:01.123+01:00. Cheap to call for every row: the local
// time is looked up once per second of t (per thread).
void appendIso8601(std::string& out, DateTime t);

} // namespace vesper
