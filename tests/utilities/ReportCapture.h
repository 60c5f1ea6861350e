#pragma once
// Sets the utilities' report list for one test so that its reports are seen.
#include "ExceptionReportList.h"

namespace vesper::test {

class ReportCapture {
public:
    ReportCapture()
        : previous_(exceptionReportList)
    {
        exceptionReportList = &lines;
    }
    ~ReportCapture() { exceptionReportList = previous_; }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    vesper::StringList lines;

private:
    vesper::StringList* previous_;
};

} // namespace vesper::test
