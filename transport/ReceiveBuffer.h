#pragma once
// A connection's received bytes not yet taken, cut into messages ended by
// CR LF. Taking a message moves a read offset instead of the remaining bytes;
// the buffer is compacted only when the consumed front outweighs the rest, and
// the search for CR LF never scans the same bytes twice, so working off a deep
// backlog costs time linear in its size. Memory follows the backlog: a buffer
// held at the pause mark keeps at most half the mark spare, and one drained
// after a burst gives back what the burst made it hold.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesper {

class ReceiveBuffer final {
public:
    void append(std::string_view bytes);

    // The untaken bytes, in arrival order.
    std::string_view view() const { return std::string_view(bytes_).substr(offset_); }
    std::size_t size() const { return bytes_.size() - offset_; }
    bool empty() const { return size() == 0; }
    // Bytes held in memory, the consumed front and spare room included.
    std::size_t capacity() const { return bytes_.capacity(); }

    // Whether the untaken bytes hold a CR LF.
    bool hasTerminator();
    // The first message without its CR LF, removed together with its CR LF;
    // nothing when no CR LF is there (the bytes then stay).
    std::optional<std::string> takeMessage();
    // The same without a copy, in two steps: the first message stays in the
    // buffer while the caller looks at it, and dropMessage then removes it
    // with its CR LF. The view is good until dropMessage, append or clear.
    std::optional<std::string_view> peekMessage();
    // Removes the first message, the one peekMessage gives, with its CR LF.
    void dropMessage();

    void clear();

private:
    std::size_t findTerminator();
    void compact();
    // Moves the untaken bytes into new memory of exactly this capacity.
    void reallocate(std::size_t capacity);

    std::string bytes_;
    std::size_t offset_ = 0;
    // No CR LF starts at any position in [offset_, searchFrom_); when a CR LF
    // was found, searchFrom_ is its position.
    std::size_t searchFrom_ = 0;
};

} // namespace vesper
