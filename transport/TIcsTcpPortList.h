#pragma once
// The accepted connections in the order they arrived; owns them. A port's
// index is its position, not an identity: removing an entry moves every later
// entry down by one.
#include "ConnectionId.h"

#include <memory>
#include <vector>

class TIcsTcpPort;

class TIcsTcpPortList final {
public:
    TIcsTcpPortList();
    // Clears the list: every port is closed and freed, first entry first.
    ~TIcsTcpPortList();
    TIcsTcpPortList(const TIcsTcpPortList&) = delete;
    TIcsTcpPortList& operator=(const TIcsTcpPortList&) = delete;

    int count() const { return static_cast<int>(ports_.size()); }
    // index in 0 .. count()-1, else std::out_of_range.
    TIcsTcpPort& at(int index);
    const TIcsTcpPort& at(int index) const;
    // Position of the port, -1 when not in the list.
    int indexOf(const TIcsTcpPort* port) const;
    // Position of the connection with that identity, -1 when none has it.
    int indexOf(vesper::ConnectionId id) const;
    // The connection with that identity, or null.
    TIcsTcpPort* find(vesper::ConnectionId id) const;

    // Appends at the end; returns the port.
    TIcsTcpPort& add(std::unique_ptr<TIcsTcpPort> port);
    // Closes the port at index (the peer sees the connection end), frees it
    // and removes the entry. index must be valid (std::out_of_range otherwise).
    void DeleteAndFree(int index);
    // DeleteAndFree(0) until the list is empty.
    void Clear();

private:
    std::vector<std::unique_ptr<TIcsTcpPort>> ports_;
};
