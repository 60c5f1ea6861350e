/*
 * Holds those inside and those waiting in two separate lists and compares who only by address,
 * never reading through it. enter grants a place or stores a callback; leave passes a freed place
 * to the front of the line and runs that callback. A repeated enter while waiting keeps the first
 * callback.
 */
#include "LongMessageGate.h"

#include <algorithm>

namespace vesper {

bool LongMessageGate::enter(const void* who, std::function<void()> resume)
{
    if (std::find(inside_.begin(), inside_.end(), who) != inside_.end())
        return true;
    // A newcomer must not overtake the line, even when a place is free.
    if (inside_.size() < places_ && waiting_.empty()) {
        inside_.push_back(who);
        return true;
    }
    const bool queued
        = std::any_of(waiting_.begin(), waiting_.end(), [who](const auto& w) { return w.first == who; });
    if (!queued)
        waiting_.emplace_back(who, std::move(resume));
    return false;
}

bool LongMessageGate::isWaiting(const void* who) const
{
    return std::any_of(waiting_.begin(), waiting_.end(), [who](const auto& w) { return w.first == who; });
}

void LongMessageGate::leave(const void* who)
{
    const auto queued
        = std::find_if(waiting_.begin(), waiting_.end(), [who](const auto& w) { return w.first == who; });
    if (queued != waiting_.end()) {
        waiting_.erase(queued);
        return;
    }
    const auto in = std::find(inside_.begin(), inside_.end(), who);
    if (in == inside_.end())
        return;
    inside_.erase(in);
    while (inside_.size() < places_ && !waiting_.empty()) {
        // The entry leaves the line and is counted inside before resume runs, so an enter made
        // from within resume returns true.
        auto [next, resume] = std::move(waiting_.front());
        waiting_.pop_front();
        inside_.push_back(next);
        // Last: resuming may read at once and come back here.
        if (resume)
            resume();
    }
}

} // namespace vesper
