#include "VerInfo.h"

#include <exception>

TVersionInfo VersionInfo;
bool VersionInfoRead = false;

void ReadVersionInfo()
{
    VersionInfoRead = false;
    VersionInfo = TVersionInfo {};
    try {
        const auto block = vesper::programVersionBlock();
        if (block.empty())
            return;
        if (auto info = vesper::parseVersionBlock(block)) {
            VersionInfo = std::move(*info);
            VersionInfoRead = true;
        }
    } catch (const std::exception&) {
        // Runs before any window or log exists: nowhere to report to, and the
        // program works on with the neutral record.
        VersionInfo = TVersionInfo {};
        VersionInfoRead = false;
    }
}
