/*
 * Observes the server from construction to destruction and stores its own log in two parts: a
 * start that stays fixed once full, and a sliding window of the newest lines.
 */
#include "OwnLogOfRun.h"

#include "VesperServer.h"

namespace vesper {

OwnLogOfRun::OwnLogOfRun(VesperServer& server, std::size_t first, std::size_t newest)
    : server_(server)
    , firstLimit_(first)
    , newestLimit_(newest)
{
    server_.addObserver(*this);
}

OwnLogOfRun::~OwnLogOfRun()
{
    server_.removeObserver(*this);
}

void OwnLogOfRun::ownLogWritten(const std::string& line, bool inOwnConsole)
{
    if (inOwnConsole)
        return;
    if (first_.size() < firstLimit_) {
        first_.push_back(line);
        return;
    }
    newest_.push_back(line);
    if (newest_.size() > newestLimit_) {
        newest_.pop_front();
        ++leftOut_;
    }
}

std::vector<std::string> OwnLogOfRun::lines() const
{
    std::vector<std::string> all(first_);
    if (leftOut_ > 0)
        all.push_back("... " + std::to_string(leftOut_) + " lines left out ...");
    all.insert(all.end(), newest_.begin(), newest_.end());
    return all;
}

} // namespace vesper
