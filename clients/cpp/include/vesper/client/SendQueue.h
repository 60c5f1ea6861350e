#pragma once
// The rows waiting to be sent, bounded in rows and bytes, and the batches the
// client cuts from them: one message of LF-joined rows ended by CR LF.
//
// Not thread-safe: the client guards it with its own lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::client {

class SendQueue final {
public:
    struct Limits {
        std::size_t maxRows = 100'000;
        std::size_t maxBytes = std::size_t { 16 } << 20;
    };

    // A batch: the message to write and the rows it carries, so that a batch
    // that could not be written can be given back in order.
    struct Batch {
        std::string message;
        std::vector<std::string> rows; // the queue's rows, without the leading row
        bool empty() const { return message.empty(); }
    };

    // makeReport builds the row that tells the server how many rows were
    // dropped before it.
    SendQueue(Limits limits, std::function<std::string(std::uint64_t dropped)> makeReport);

    // Takes the row when there is room for it (and for the drop report that
    // must go first when rows were dropped since the last one was queued).
    // Otherwise counts the row as dropped and gives false.
    bool push(std::string row);

    // Counts a row as dropped without offering it (a row lost on the way).
    void countDropped(std::uint64_t rows);

    // Cuts the next message from the front: leadingRow (when not empty), as
    // many rows as fit within maxMessageBytes, CR LF and trailingRow (when not
    // empty) included, then trailingRow. The first row is always taken, so a
    // row longer than the limit still goes alone.
    Batch takeBatch(
        std::size_t maxMessageBytes, std::string_view leadingRow = {}, std::string_view trailingRow = {});

    // Puts the rows of a batch that was not written back at the front, in
    // order. They may take the queue past its limits for a while: they were
    // accepted once and are not dropped now.
    void giveBack(std::vector<std::string> rows);

    bool hasRoomFor(std::size_t rowBytes) const;
    std::size_t rows() const { return rows_.size(); }
    std::size_t bytes() const { return bytes_; }
    bool empty() const { return rows_.empty(); }
    // Rows dropped since the last report was queued.
    std::uint64_t unreportedDrops() const { return unreported_; }
    std::uint64_t droppedTotal() const { return droppedTotal_; }
    // Every row that ever entered the queue, drop reports included.
    std::uint64_t pushedTotal() const { return pushedTotal_; }

private:
    void append(std::string row);

    Limits limits_;
    std::function<std::string(std::uint64_t)> makeReport_;
    std::deque<std::string> rows_;
    std::size_t bytes_ = 0;
    std::uint64_t unreported_ = 0;
    std::uint64_t droppedTotal_ = 0;
    std::uint64_t pushedTotal_ = 0;
};

} // namespace vesper::client
