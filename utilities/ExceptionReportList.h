#pragma once
// The report list of the utilities: failures caught inside their operations
// are appended here as one line each, when a program has set the list. None
// of the programs sets it, so by default the reports are dropped; tests set it
// to see them.
#include "StringList.h"

#include <string>

extern vesper::StringList* exceptionReportList;

// Appends line to exceptionReportList when it is set.
void reportException(const std::string& line);
