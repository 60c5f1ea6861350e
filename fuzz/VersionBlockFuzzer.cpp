// A version block read by the version block parser. A block that reads
// well is also written back by the project's own block writer: the writer's
// block must read as the same record, so parser and writer agree on the
// layout whatever the strings hold.
#include "FuzzSupport.h"

#include "VersionBlockParser.h"
#include "VersionBlockWriter.h"

#include <span>

namespace {

void testOne(const std::uint8_t* data, std::size_t size)
{
    const auto info = vesper::parseVersionBlock(std::span<const std::uint8_t>(data, size));
    if (!info)
        return;

    vesper::VersionBlockContent content;
    content.fileVersion = { info->Major, info->Minor, info->Release, info->Build };
    content.strings = { { "CompanyName", info->CompanyName }, { "FileDescription", info->FileDescription },
        { "FileVersion", info->FileVersion }, { "InternalName", info->InternalName },
        { "LegalCopyright", info->LegalCopyright }, { "LegalTrademarks", info->LegalTrademarks },
        { "OriginalFilename", info->OriginalFilename }, { "ProductName", info->ProductName },
        { "ProductVersion", info->ProductVersion }, { "Comments", info->Comments } };
    const std::vector<std::uint8_t> written = vesper::writeVersionBlock(content);
    auto again = vesper::parseVersionBlock(written);
    vesper::fuzz::require(again.has_value(), "the writer's block of a parsed record does not read");
    // The writer names its table after language and code page.
    again->StringTableKey = info->StringTableKey;
    vesper::fuzz::require(*again == *info, "the writer's block reads as another record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vesper::fuzz::runUnit(data, size, testOne);
}
