#pragma once
// Keeps a console window showing a console buffer of the server core: each
// feed hands the window the lines the buffer gained since the last one, with
// their receive times (the window shows them, and one empty line after them,
// at its next poll).
#include <cstdint>

class TSimpleDebugForm;

namespace vesper {

class ConsoleBuffer;

class ConsoleFeed final {
public:
    // Most lines one feed hands over: a window opening on a full history
    // takes it in steps of this many, a poll each, and stays responsive
    // meanwhile (live output comes well below it: 10,000 lines a second
    // are 1,000 a poll).
    static constexpr std::uint64_t maxLinesPerFeed = 5000;

    // A window that opens shows what the buffer kept, up to the window's
    // own line limit.
    void open(
        const ConsoleBuffer& buffer, TSimpleDebugForm& window, std::uint64_t maxLines = maxLinesPerFeed);
    void feed(
        const ConsoleBuffer& buffer, TSimpleDebugForm& window, std::uint64_t maxLines = maxLinesPerFeed);

private:
    std::uint64_t next_ = 0;
};

} // namespace vesper
