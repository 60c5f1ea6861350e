#pragma once
// A report sink that keeps what it is told, for tests that look at reports.
#include "ReportSink.h"
#include "StringList.h"

namespace vesper::test {

class ReportCapture final : public vesper::ReportSink {
public:
    void report(const std::string& line) override { lines.append(line); }

    vesper::StringList lines;
};

} // namespace vesper::test
