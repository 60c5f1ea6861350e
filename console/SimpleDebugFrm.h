#pragma once
// The console windows: TSimpleDebugForm and the owner's list of them, and
// the rule for legible text on a console's colour.
#include "ReadableText.h"
#include "TSimpleDebugForm.h"
#include "TSimpleDebugFormList.h"
