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
        if (const char* tz = std::getenv("TZ"))
            savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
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
