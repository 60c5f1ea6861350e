/*
 * Supplies the fallback sink: each report becomes one line on standard error, flushed at once,
 * through a single object built on first use and shared by every caller.
 */
#include "ReportSink.h"

#include <cerrno> // program_invocation_short_name
#include <cstdio>

namespace vesper {
namespace {

class StandardErrorReports final : public ReportSink {
public:
    void report(const std::string& line) override
    {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
        std::fflush(stderr);
    }
};

} // namespace

ReportSink& standardErrorReports()
{
    static StandardErrorReports reports;
    return reports;
}

} // namespace vesper
