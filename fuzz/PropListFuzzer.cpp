// A property file read by the property list, then looked up the way the
// server reads its configuration at start. The file is a real one, read
// through its path as the server reads its own, but held in memory (memfd):
// rewriting a file on disk for every input costs more than the parse.
#include "FuzzSupport.h"

#include "PropList.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// The path of the one property file of the process, holding data.
const std::string& propertyFile(const std::uint8_t* data, std::size_t size)
{
    static const int fd = ::memfd_create("VesperProperties.txt", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        vesper::fuzz::fail("proplist: cannot write the property file");
    return path;
}

void testOne(const std::uint8_t* data, std::size_t size)
{
    using vesper::fuzz::require;
    TPropList props("fuzzProps");
    const bool holdsNul
        = std::string_view(reinterpret_cast<const char*>(data), size).find('\0') != std::string_view::npos;
    try {
        require(props.LoadFromPropFile(propertyFile(data, size)), "an existing property file did not load");
    } catch (const std::runtime_error&) {
        // A file with a NUL is refused whole, and only such a file.
        require(holdsNul, "a file without a NUL was refused");
        return;
    }
    require(!holdsNul, "a file with a NUL was read");

    // Each name once, in the list's order; what the file's comments and
    // line breaks cut off is in no name or value.
    std::unordered_set<std::string_view> names;
    for (int i = 0; i < props.count(); ++i) {
        const TProp& prop = *props.at(i);
        require(names.insert(prop.propName).second, "a name is listed twice");
        require(
            prop.propName.find_first_of(";=\r\n") == std::string::npos, "a name holds ; = or a line break");
        require(
            prop.propValue.find_first_of(";\r\n") == std::string::npos, "a value holds ; or a line break");
        require(
            prop.propName.find('\0') == std::string::npos && prop.propValue.find('\0') == std::string::npos,
            "text after a NUL was read");
    }

    // The server's own lookups, and the listing of the own console.
    for (const char* key : { "LogYourself", "LogFileName", "CurrentLogLevel", "LogFileMaxLineNb",
             "LogFileToCutLines", "LogDirectory", "DateTimeFormatStr", "HostTcpIpPortNb" })
        props.GetDottedStrValue("VesperServer", key);
    for (int n = 0; n < 50; ++n)
        props.GetArrayedDottedStrValue("VesperClient", "PresentOnName", std::to_string(n));
    for (const char* index : { "", " 3 ", "\t4\r", "x" })
        props.GetArrayedDottedStrValue("VesperClient", "LogFileName", index);
    const std::string listing = props.GetContentStr();
    require(listing.size() >= 2 && listing.compare(listing.size() - 2, 2, "\r\n") == 0,
        "the listing does not end with CR LF");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vesper::fuzz::runUnit(data, size, testOne);
}
