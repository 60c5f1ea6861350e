#pragma once
// Unit VerInfo: the program's version record, read once at start-up from the
// version block that the build links into the program.
#include "ProgramVersionBlock.h"
#include "TVersionInfo.h"
#include "VersionBlockParser.h"

// Filled by ReadVersionInfo; the neutral record (numbers 0, strings empty)
// until then, and for good when the program has no readable block.
extern TVersionInfo VersionInfo;
// True once the block was read.
extern bool VersionInfoRead;

// Reads the program's version block (programVersionBlock()) into VersionInfo.
// Call it once at start-up, before any window is made. It first resets the
// record to neutral and VersionInfoRead to false; they stay so when there is
// no block or when the block breaks the layout anywhere (nothing of a broken
// block is kept). On success VersionInfoRead is true.
void ReadVersionInfo();
