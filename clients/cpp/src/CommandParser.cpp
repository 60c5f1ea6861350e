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

// A count the server wrote: digits only, no sign, no blank.
bool parseCount(std::string_view cell, std::uint64_t& value)
{
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return !cell.empty() && cell.front() != '-' && ec == std::errc {} && end == cell.data() + cell.size();
}

} // namespace

void CommandParser::reset()
{
    pending_.clear();
    skipping_ = false;
}

void CommandParser::feed(std::string_view bytes, std::vector<Command>& out)
{
    std::vector<Refusal> ignored;
    feed(bytes, out, ignored);
}

void CommandParser::feed(std::string_view bytes, std::vector<Command>& out, std::vector<Refusal>& refusals)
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
            parseMessage(std::string_view(pending_).substr(start, end - start), out, &refusals);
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

void CommandParser::parseMessage(
    std::string_view message, std::vector<Command>& out, std::vector<Refusal>* refusals) const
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

        // Cells 0..3 are the header; the text is everything after the fourth
        // separator, separators included. A "Refused" row may end after its
        // header, with no reason: its count still counts.
        std::size_t cut[4];
        std::size_t from = 0;
        std::size_t found = 0;
        for (std::size_t& c : cut) {
            c = row.find(kCellSeparator, from);
            if (c == std::string_view::npos)
                break;
            from = c + 1;
            ++found;
        }
        if (found < 3)
            continue;
        const std::string_view word = row.substr(cut[0] + 1, cut[1] - cut[0] - 1);
        if (word == kRefused) {
            Refusal refusal;
            if (refusals == nullptr || !parseCount(row.substr(cut[1] + 1, cut[2] - cut[1] - 1), refusal.rows))
                continue;
            refusal.clientNo = parseClientNo(row.substr(0, cut[0]));
            if (found == 4) {
                refusal.dateTime = std::string(row.substr(cut[2] + 1, cut[3] - cut[2] - 1));
                refusal.reason = std::string(row.substr(cut[3] + 1));
            } else {
                refusal.dateTime = std::string(row.substr(cut[2] + 1));
            }
            refusals->push_back(std::move(refusal));
            continue;
        }
        if (found < 4 || word != kCmdOfCons)
            continue;
        Command command;
        command.clientNo = parseClientNo(row.substr(0, cut[0]));
        command.dateTime = std::string(row.substr(cut[2] + 1, cut[3] - cut[2] - 1));
        command.text = std::string(row.substr(cut[3] + 1));
        out.push_back(std::move(command));
    }
}

} // namespace vesper::client
