#pragma once
// The write buffer of one log file. A busy server buffers a few seconds of
// rows for every client, hundreds of thousands of short lines in all, so the
// lines are not kept as one string object each: they are kept as the bytes
// that will reach the file, every line as CR LF followed by its bytes, in
// chunks of at most 64 KiB. Full-size chunks that a flush empties go to a pool
// that all files of the process share (bounded, see LogLineBuffer.cpp), so a
// busy file reuses warm memory instead of faulting in fresh pages after every
// flush.
//
// A line holds no CR and no LF (texts are cut there), so every CR in the
// pending bytes starts a line that has not begun to reach the file. Bytes
// before the first CR are what is left of a line that a stopped write
// delivered only in part.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

class LogLineBuffer final {
public:
    LogLineBuffer() = default;
    ~LogLineBuffer();
    LogLineBuffer(const LogLineBuffer&) = delete;
    LogLineBuffer& operator=(const LogLineBuffer&) = delete;

    // Lines not yet begun to be written, oldest first.
    int count() const { return static_cast<int>(lineCount_); }
    // Nothing to write: no line and no rest of a line.
    bool empty() const { return pendingBytes_ == 0; }
    // Bytes a complete write would hand to the file (leading CR LF included).
    std::size_t pendingBytes() const { return pendingBytes_; }
    // Memory held for the pending bytes (chunks given back to the pool are
    // not held).
    std::size_t capacity() const;

    // One line; it must hold no CR or LF (the empty line is fine).
    void appendLine(std::string_view line);
    // Several such lines at once, in order: what a log row becomes, taken
    // with one look for room instead of one per line.
    void appendLines(std::span<const std::string_view> lines);
    // Cuts text into lines as a string list's whole text is cut: at CR LF,
    // lone CR and lone LF; the text ends at its first NUL; a break at its very
    // end makes no empty last line. Gives the number of lines taken. The cost
    // is that of text alone, whatever the buffer holds.
    std::size_t appendText(std::string_view text);

    // Drops everything, the rest of a partly written line included.
    void clear();
    // Exchanges the contents of two buffers (a flush hands its bytes over).
    void swap(LogLineBuffer& other) noexcept;
    // Puts older's bytes before this buffer's, as they stand (the rest of a
    // line a stopped write left first), leaving older empty: what a write
    // elsewhere could not write goes back before what was buffered since.
    // This buffer must hold no rest of a line (nothing of it was written).
    void prepend(LogLineBuffer&& older);

    // Hands the pending bytes to write, oldest first, until all are taken or
    // write takes fewer than it was offered. With intoEmptyFile the first line
    // gets no CR LF before it, and empty lines before it write nothing (they
    // count as written). Taken bytes leave the buffer; a line whose bytes were
    // taken only in part leaves exactly its untaken rest, which the next call
    // hands over first as it stands. A line of which nothing was taken stays a
    // line. Gives true when every byte was taken. write must not throw.
    using Sink = std::function<std::size_t(std::string_view bytes)>;
    bool writeTo(bool intoEmptyFile, const Sink& write);

    // The buffered lines, for inspection (copies them).
    std::vector<std::string> lines() const;
    // The rest of a line that a stopped write delivered in part (its CR LF
    // included when that was not taken either); empty otherwise.
    std::string unwrittenBytes() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t size = 0;
    };

    // Makes room for n more bytes at the end; all allocation happens here,
    // before anything is copied, so a failure leaves the buffer as it was.
    // Gives the chunk the first of them go to.
    std::size_t makeRoom(std::size_t n);
    // Copies bytes into the room made, from chunk target on.
    void fill(std::size_t& target, std::string_view bytes);
    // Drops n bytes from the front.
    void consume(std::size_t n);
    // Removes the first n chunks, full-size ones to the shared pool.
    void releaseChunks(std::size_t n);
    // Number of CR LF pairs at the very front.
    std::size_t leadingBreakPairs() const;
    // Calls fn for each stretch of pending bytes from `skip` on; stops when fn
    // gives false.
    template <typename Fn> void forEachPiece(std::size_t skip, Fn&& fn) const;
    std::string collect() const;

    std::vector<Chunk> chunks_;
    std::size_t head_ = 0; // bytes of the first chunk already taken
    std::size_t pendingBytes_ = 0;
    std::size_t lineCount_ = 0;
};

} // namespace vesper
