#pragma once
// The shared utilities: property list and file, separated-values table,
// buffered log files, countdown timer and program runner, and the report
// list their operations write to.
#include "BigStringFileWrap.h"
#include "BigStringFileWrapList.h"
#include "OsWrp.h"
#include "PropList.h"
#include "ReportSink.h"
#include "SimpleTimer.h"
#include "SupervisedFile.h"
#include "TsvDb.h"
