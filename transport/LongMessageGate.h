#pragma once
// Lets only a few connections at a time hold more than the pause mark of a
// message that has not ended yet. A connection holding complete messages can
// be held back at the pause mark; one in the middle of a long row cannot,
// since the server needs the rest of the row. Without a gate, 50 peers that
// each send rows of almost 4 MiB make the server hold 200 MB at once. With
// it, the others wait (TCP holds their senders back) and are let in, first
// come first served, as the connections inside finish their messages, give
// up or close. Those inside always make progress, so nobody waits forever.
#include <cstddef>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vesper {

class LongMessageGate final {
public:
    explicit LongMessageGate(std::size_t places)
        : places_(places)
    {
    }
    LongMessageGate(const LongMessageGate&) = delete;
    LongMessageGate& operator=(const LongMessageGate&) = delete;

    // true when who is inside (now or already). Otherwise who waits in line
    // (once), and resume is called when it has been let in.
    bool enter(const void* who, std::function<void()> resume);
    // Leaves the gate or the line; lets the first in line in when a place
    // frees. Nothing happens for one neither inside nor waiting.
    void leave(const void* who);

    bool isWaiting(const void* who) const;
    std::size_t inside() const { return inside_.size(); }
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::size_t places_;
    std::vector<const void*> inside_;
    std::deque<std::pair<const void*, std::function<void()>>> waiting_;
};

} // namespace vesper
