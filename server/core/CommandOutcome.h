#pragma once
// How a command typed into a client's console went.
namespace vesper {

enum class CommandOutcome {
    Sent,
    // No configured client has that number.
    NoSuchClient,
    // The client has no open connection.
    NotConnected,
    // Its connection is being ended or was lost meanwhile.
    ConnectionEnding,
    // The client has not read the commands sent before.
    QueueFull,
};

// "sent", or "cannot transmit: " and why, as a face shows it beside the
// command line.
inline const char* commandOutcomeText(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::Sent:
        return "sent";
    case CommandOutcome::NoSuchClient:
        return "cannot transmit: no client has that number";
    case CommandOutcome::NotConnected:
        return "cannot transmit: the client is not connected";
    case CommandOutcome::ConnectionEnding:
        return "cannot transmit: its connection is being ended or was lost";
    case CommandOutcome::QueueFull:
        return "cannot transmit: the client has not read the commands sent before";
    }
    return "cannot transmit";
}

} // namespace vesper
