/*
 * Holds rows until they can be sent, bounded by row count and bytes, and joins them into messages.
 * push either appends a row or counts it as dropped, and the next row that fits goes in behind a
 * report of the drops. takeBatch moves rows from the front into one message and also hands them
 * back singly, in the form giveBack takes to put them at the front again. Nothing here locks, so
 * calls from several threads need a lock outside.
 */
#include "vesper/client/SendQueue.h"

#include "vesper/client/WireFormat.h"

namespace vesper::client {

SendQueue::SendQueue(Limits limits, std::function<std::string(std::uint64_t dropped)> makeReport)
    : limits_(limits)
    , makeReport_(std::move(makeReport))
{
}

bool SendQueue::hasRoomFor(std::size_t rowBytes) const
{
    // A drop report needs a place of its own in front of the row.
    const std::size_t needRows = unreported_ > 0 ? 2 : 1;
    const std::size_t needBytes = rowBytes + (unreported_ > 0 ? 128 : 0);
    // With 10 rows waiting, maxRows 11 and drops unreported, 10 + 2 exceeds 11: the row is refused
    // although one place is free.
    return rows_.size() + needRows <= limits_.maxRows && bytes_ + needBytes <= limits_.maxBytes;
}

bool SendQueue::push(std::string row)
{
    if (!hasRoomFor(row.size())) {
        countDropped(1);
        return false;
    }
    // The report goes in first, so it stands in the queue where the lost rows would have been.
    if (unreported_ > 0) {
        append(makeReport_(unreported_));
        unreported_ = 0;
    }
    append(std::move(row));
    return true;
}

void SendQueue::countDropped(std::uint64_t rows)
{
    unreported_ += rows;
    droppedTotal_ += rows;
}

void SendQueue::append(std::string row)
{
    bytes_ += row.size();
    rows_.push_back(std::move(row));
    ++pushedTotal_;
}

SendQueue::Batch SendQueue::takeBatch(
    std::size_t maxMessageBytes, std::string_view leadingRow, std::string_view trailingRow)
{
    Batch batch;
    // Every row is counted with an LF after it; the last one's LF and the
    // CR LF that replaces it make the 1.
    std::size_t size = kMessageEnd.size() - kRowSeparator.size();
    if (!leadingRow.empty())
        size += leadingRow.size() + kRowSeparator.size();
    if (!trailingRow.empty())
        size += trailingRow.size() + kRowSeparator.size();
    std::size_t count = 0;
    // Rows of 10 and 20 bytes give 1 + 11 + 21 = 33, which is 10, LF, 20, CR LF.
    for (const std::string& row : rows_) {
        const std::size_t next = size + row.size() + kRowSeparator.size();
        // The first row is taken whatever its size; otherwise one longer than maxMessageBytes
        // would block the queue for good.
        if (count > 0 && next > maxMessageBytes)
            break;
        size = next;
        ++count;
    }
    if (count == 0 && leadingRow.empty() && trailingRow.empty())
        return batch;

    batch.message.reserve(size);
    batch.rows.reserve(count);
    bool first = true;
    const auto add = [&](std::string_view row) {
        if (!first)
            batch.message += kRowSeparator;
        batch.message += row;
        first = false;
    };
    if (!leadingRow.empty())
        add(leadingRow);
    for (std::size_t i = 0; i < count; ++i) {
        std::string& row = rows_.front();
        add(row);
        // The size must be read before the move below empties the row.
        bytes_ -= row.size();
        batch.rows.push_back(std::move(row));
        rows_.pop_front();
    }
    if (!trailingRow.empty())
        add(trailingRow);
    batch.message += kMessageEnd;
    return batch;
}

void SendQueue::giveBack(std::vector<std::string> rows)
{
    // Walking backwards keeps the order: A, B given back ahead of C gives A, B, C. The limits are
    // not checked, and pushedTotal_ stays, as these rows were counted when first appended.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        bytes_ += it->size();
        rows_.push_front(std::move(*it));
    }
}

} // namespace vesper::client
