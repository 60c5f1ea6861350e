#pragma once
// Reads what the server sends back: the commands typed into the client's
// console and, for a client that asked with "TellRefused", how many of its
// rows the server did not take. Bytes may arrive cut anywhere; the parser
// keeps what is left of an unfinished message for the next feed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::client {

// A command that the user typed into this client's console at the server.
struct Command {
    int clientNo = -1; // cell 0; -1 when it is not a number
    std::string dateTime; // the server's date-time of the command
    std::string text; // the command as typed (cells 4 and on, joined by TAB)

    bool operator==(const Command&) const = default;
};

// A "Refused" row, the answer to one "TellRefused" row: rows more of this
// connection that the server did not take since its previous answer. The
// answers on a connection add up.
struct Refusal {
    int clientNo = -1; // the client the refused rows named; -1 when it is not a number
    std::uint64_t rows = 0; // cell 2
    std::string dateTime;
    std::string reason; // cells 4 and on, joined by TAB; may be empty

    bool operator==(const Refusal&) const = default;
};

class CommandParser final {
public:
    // An unfinished message longer than this cannot come from the server; it is
    // thrown away and the parser picks up again after the next CR LF.
    static constexpr std::size_t kMaxPendingBytes = std::size_t { 1 } << 20;

    // Appends the commands found in bytes (and in what was kept before) to out.
    // "Refused" rows are passed over.
    void feed(std::string_view bytes, std::vector<Command>& out);
    // The same, with the "Refused" rows going to refusals, in order.
    void feed(std::string_view bytes, std::vector<Command>& out, std::vector<Refusal>& refusals);

    // Forgets an unfinished message, for a new connection.
    void reset();

    std::size_t pendingBytes() const { return pending_.size(); }

private:
    void parseMessage(
        std::string_view message, std::vector<Command>& out, std::vector<Refusal>* refusals) const;

    std::string pending_;
    bool skipping_ = false; // discarding an oversize message up to its CR LF
};

} // namespace vesper::client
