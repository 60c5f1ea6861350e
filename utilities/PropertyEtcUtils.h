#pragma once
// The shared utilities: property list and file, separated-values table,
// buffered log files, and the report list their operations write to.
#include "BigStringFileWrap.h"
#include "BigStringFileWrapList.h"
#include "ExceptionReportList.h"
#include "PropList.h"
#include "SupervisedFile.h"
#include "TsvDb.h"
