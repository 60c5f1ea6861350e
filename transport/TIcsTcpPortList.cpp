/*
 * Owns the accepted connections in a vector and finds them by position, by pointer or by identity,
 * the last two with a linear scan. Removal goes through DeleteAndFree, also from Clear and the
 * destructor, so a listed port is closed before it is freed. A bad index throws std::out_of_range
 * before the vector is touched.
 */
#include "TIcsTcpPortList.h"

#include "TIcsTcpPort.h"

#include <stdexcept>
#include <string>

namespace {

void checkIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

TIcsTcpPortList::TIcsTcpPortList() = default;

TIcsTcpPortList::~TIcsTcpPortList()
{
    Clear();
}

TIcsTcpPort& TIcsTcpPortList::at(int index)
{
    checkIndex(index, count());
    return *ports_[static_cast<std::size_t>(index)];
}

const TIcsTcpPort& TIcsTcpPortList::at(int index) const
{
    checkIndex(index, count());
    return *ports_[static_cast<std::size_t>(index)];
}

int TIcsTcpPortList::indexOf(vesper::ConnectionId id) const
{
    // A port not yet given an identity carries noConnection, so without this test the scan could
    // return one of those.
    if (id == vesper::noConnection)
        return -1;
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i]->connectionId() == id)
            return static_cast<int>(i);
    return -1;
}

TIcsTcpPort* TIcsTcpPortList::find(vesper::ConnectionId id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : ports_[static_cast<std::size_t>(index)].get();
}

int TIcsTcpPortList::indexOf(const TIcsTcpPort* port) const
{
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i].get() == port)
            return static_cast<int>(i);
    }
    return -1;
}

TIcsTcpPort& TIcsTcpPortList::add(std::unique_ptr<TIcsTcpPort> port)
{
    // A growing vector moves the owning pointers, not the ports, so references returned earlier
    // stay good.
    ports_.push_back(std::move(port));
    return *ports_.back();
}

void TIcsTcpPortList::DeleteAndFree(int index)
{
    checkIndex(index, count());
    const auto pos = ports_.begin() + index;
    // Taken out of the list first, so nothing can reach a half-freed port.
    std::unique_ptr<TIcsTcpPort> port = std::move(*pos);
    ports_.erase(pos);
    if (port)
        port->Close();
}

void TIcsTcpPortList::Clear()
{
    while (!ports_.empty())
        DeleteAndFree(0);
}
