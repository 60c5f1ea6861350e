#pragma once
// The own log's lines of this run, kept for the own console to show when it
// opens: the start's lines (which file it read, where it listens, what went
// wrong) go to the own log and to no console. Kept as the server writes
// them, so that no file needs to be read back nor flushed first; as many as
// a console shows with ease: the first ones of the run (the start) and the
// newest, with a line saying how many were left out between.
#include "ServerObserver.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vesper {

class VesperServer;

class OwnLogOfRun final : public ServerObserver {
public:
    static constexpr std::size_t firstKept = 50;
    static constexpr std::size_t newestKept = 950;

    // Keeps what server writes to its own log from now on, until it goes.
    explicit OwnLogOfRun(
        VesperServer& server, std::size_t first = firstKept, std::size_t newest = newestKept);
    ~OwnLogOfRun() override;
    OwnLogOfRun(const OwnLogOfRun&) = delete;
    OwnLogOfRun& operator=(const OwnLogOfRun&) = delete;

    // The lines in the order written; where some were left out, one line
    // "... N lines left out ..." stands in their place.
    std::vector<std::string> lines() const;

    // Reports are left out: the own console shows them from its buffer.
    void ownLogWritten(const std::string& line, bool inOwnConsole) override;

private:
    VesperServer& server_;
    std::size_t firstLimit_;
    std::size_t newestLimit_;
    std::vector<std::string> first_;
    std::deque<std::string> newest_;
    std::uint64_t leftOut_ = 0;
};

} // namespace vesper
