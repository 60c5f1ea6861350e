/*
 * Checks the two ways an instant becomes text: formatDateTime with a pattern, and appendIso8601
 * with a fixed layout. Both depend on the process-wide TZ variable, so the tests set it, call
 * tzset to make the C library take it up, and put the earlier value back at the end.
 */
#include "DateTimeFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// 3 February 2006 14:05:09.007 in UTC, formatted with TZ=UTC.
class DateTimeFormat : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
protected:
    void SetUp() override
    {
        // The value is copied because the setenv below may invalidate the pointer getenv gave.
        if (const char* tz = std::getenv("TZ"))
            savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // An empty savedTz_ stands for a TZ that was not set.
        if (savedTz_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", savedTz_.c_str(), 1);
        tzset();
    }
    std::string savedTz_;
};

TEST_P(DateTimeFormat, WritesEachCode)
{
    const vesper::DateTime t { std::chrono::milliseconds { 1'138'975'509'007 } };
    EXPECT_EQ(vesper::formatDateTime(GetParam().first, t), GetParam().second);
}

// "m" is the month and "n" the minute, in either case of letter; a doubled code pads with a zero.
// An empty pattern gives the full date and time, quoted text is copied without its quotes, and an
// unclosed quote runs to the end.
INSTANTIATE_TEST_SUITE_P(Cases, DateTimeFormat,
    ::testing::Values(std::pair<std::string, std::string> { "yy-mm-dd hh:nn:ss", "06-02-03 14:05:09" },
        std::pair<std::string, std::string> { "", "2006-02-03 14:05:09" },
        std::pair<std::string, std::string> { "yyyy", "2006" },
        std::pair<std::string, std::string> { "m/d h:n:s", "2/3 14:5:9" },
        std::pair<std::string, std::string> { "z zzz", "7 007" },
        std::pair<std::string, std::string> { "hh:nn:ss.zzz", "14:05:09.007" },
        std::pair<std::string, std::string> { "\"day\" dd 'at' hh", "day 03 at 14" },
        std::pair<std::string, std::string> { "YYYY-MM-DD", "2006-02-03" },
        std::pair<std::string, std::string> { "[x] y", "[x] y" },
        std::pair<std::string, std::string> { "'unclosed", "unclosed" }));

} // namespace

namespace {

// The receive time of log rows: local time, milliseconds, the offset of that
// instant (summer and winter time apart), also for a negative offset and
// one of half hours; instants before 1970 keep their milliseconds right.
TEST(Iso8601, LocalTimeWithMillisecondsAndOffset)
{
    const auto at = [](const char* zone, std::int64_t ms) {
        setenv("TZ", zone, 1);
        tzset();
        // The leading x must survive, which shows that the function appends and does not
        // overwrite.
        std::string out = "x";
        vesper::appendIso8601(out, vesper::DateTime { std::chrono::milliseconds { ms } });
        return out;
    };
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    EXPECT_EQ(at("UTC", 1'138'975'509'007), "x2006-02-03T14:05:09.007+00:00");
    EXPECT_EQ(at("Europe/Berlin", 1'138'975'510'007), "x2006-02-03T15:05:10.007+01:00");
    EXPECT_EQ(at("Europe/Berlin", 1'152'000'000'999), "x2006-07-04T10:00:00.999+02:00");
    // 14:05:11 UTC less three and a half hours is 10:35:11.
    EXPECT_EQ(at("America/St_Johns", 1'138'975'511'000), "x2006-02-03T10:35:11.000-03:30");
    // One millisecond before 1970 belongs to second -1 with 999 ms; cutting towards zero would
    // give second 0 and a negative fraction.
    EXPECT_EQ(at("UTC", -1), "x1969-12-31T23:59:59.999+00:00");
    if (savedTz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", savedTz.c_str(), 1);
    tzset();
}

} // namespace
