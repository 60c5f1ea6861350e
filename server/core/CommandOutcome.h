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

} // namespace vesper
