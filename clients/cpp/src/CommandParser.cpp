#include "vesper/client/CommandParser.h"

#include "vesper/client/WireFormat.h"

#include <charconv>

namespace vesper::client {
namespace {

int parseClientNo(std::string_view cell)
{
    int value = -1;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (ec != std::errc {} || end != cell.data() + cell.size())
        return -1;
    return value;
}

} // namespace

void CommandParser::reset()
{
    pending_.clear();
    skipping_ = false;
}

void CommandParser::feed(std::string_view bytes, std::vector<Command>& out)
{
    pending_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = pending_.find(kMessageEnd, start);
        if (end == std::string::npos)
            break;
        if (skipping_)
            skipping_ = false;
        else
            parseMessage(std::string_view(pending_).substr(start, end - start), out);
        start = end + kMessageEnd.size();
    }
    pending_.erase(0, start);

    if (pending_.size() > kMaxPendingBytes) {
        // Keep a trailing CR: it may be the first half of the CR LF we resync on.
        const bool trailingCr = pending_.back() == '\r';
        pending_.assign(trailingCr ? "\r" : "");
        skipping_ = true;
    }
}

void CommandParser::parseMessage(std::string_view message, std::vector<Command>& out) const
{
    // The server reads rows at every line break and stops at NUL; read ours the
    // same way so both sides agree on what a message holds.
    message = message.substr(0, message.find('\0'));
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t eol = message.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos)
            eol = message.size();
        const std::string_view row = message.substr(pos, eol - pos);
        pos = eol + 1;

        // Cells 0..3 are the header; the command text is everything after the
        // fourth separator, separators included.
        std::size_t cut[4];
        std::size_t from = 0;
        bool complete = true;
        for (std::size_t& c : cut) {
            c = row.find(kCellSeparator, from);
            if (c == std::string_view::npos) {
                complete = false;
                break;
            }
            from = c + 1;
        }
        if (!complete)
            continue;
        if (row.substr(cut[0] + 1, cut[1] - cut[0] - 1) != kCmdOfCons)
            continue;
        Command command;
        command.clientNo = parseClientNo(row.substr(0, cut[0]));
        command.dateTime = std::string(row.substr(cut[2] + 1, cut[3] - cut[2] - 1));
        command.text = std::string(row.substr(cut[3] + 1));
        out.push_back(std::move(command));
    }
}

} // namespace vesper::client
