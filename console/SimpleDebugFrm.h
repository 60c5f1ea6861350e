#pragma once
// The console windows: TSimpleDebugForm and the owner's list of them.
#include "TSimpleDebugForm.h"
#include "TSimpleDebugFormList.h"
