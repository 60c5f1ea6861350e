/*
 * Report lines go through a plain global pointer that starts null.
 */
#include "ExceptionReportList.h"

vesper::StringList* exceptionReportList = nullptr;

void reportException(const std::string& line)
{
    if (exceptionReportList)
        exceptionReportList->append(line);
}
