#pragma once
// What a face shows of one configured client, read from the core at once:
// faces never reach into the client records or the transport.
#include <cstdint>
#include <string>

namespace vesper {

struct ClientSummary {
    std::int32_t number = 0;
    // PresentOnName and PresentOnColor as the property file gives them.
    std::string name;
    std::string colorName;
    // It has the open connection its commands go to.
    bool connected = false;
    std::int64_t rowsToday = 0;
    // Where its log file is (or would be), empty when it has none.
    std::string logFilePath;
};

} // namespace vesper
