#pragma once
// The client records, in ascending order of client number, and the two jobs
// of each main cycle that tie clients, connections, consoles and the main
// window together: UpdateCheckListBox and HandleMessages.
//
// Positions: the record at position k owns item k + 1 of the main window's
// check list (item 0 is the header line). A record's theTcpClientConnIndex
// is the position of its connection in the TCP server's connection list;
// when a connection is removed, records above it move down with it, so a
// record always names its own connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TClientAdmin;
class TTsvDb;
class TtcpVesperSrvMainForm;
namespace vesper {
class StringList;
}

class TClientAdminList final {
public:
    explicit TClientAdminList(TtcpVesperSrvMainForm* mainForm);
    ~TClientAdminList();
    TClientAdminList(const TClientAdminList&) = delete;
    TClientAdminList& operator=(const TClientAdminList&) = delete;

    static constexpr const char* headerItemText = "=================  client-console  =================  ";
    // A connection that no record claims goes once more than this many whole
    // seconds have passed since its last state change.
    static constexpr std::int64_t unclaimedLimitSeconds = 10;

    int count() const { return static_cast<int>(records_.size()); }
    TClientAdmin* at(int index) const { return records_.at(static_cast<std::size_t>(index)).get(); }
    void append(std::unique_ptr<TClientAdmin> record);
    int indexOf(const TClientAdmin* record) const;
    // Frees the records, first first, and empties the list.
    void Clear();

    TClientAdmin* FindByCNb(std::int32_t number) const;
    TClientAdmin* FindByConnIndex(std::int32_t index) const;

    // Item texts follow the records; a check mark opens the client's console,
    // no check mark closes it.
    void UpdateCheckListBox();
    // One message from every connection, bookkeeping of connections, commands
    // typed into the client consoles. A failure ends the pass (reported).
    void HandleMessages();
    // At stop: reads what the kernel already holds for each connection and
    // dispatches every complete message of every connection, in order.
    void DispatchAllHeld();
    // Dispatches one message as if connection p had delivered it in this
    // pass, failures reported as HandleMessages reports them. The way in for
    // tools that feed the dispatch without sockets (the fuzzing harness).
    void DispatchMessage(int p, const std::string& message);

    // ">Content of TClientAdminList> " count CR LF, then each record's text.
    std::string GetContentStr() const;

    TtcpVesperSrvMainForm* theMainForm;

private:
    struct Pass;
    void connectionsPhase(Pass& pass);
    void consolesPhase(Pass& pass);
    void dispatchMessage(int p, const std::string& message, Pass& pass);
    // Dispatches every complete message still held for connection p.
    void dispatchHeld(int p, Pass& pass);
    // Removes connection p and moves the records above it down by one.
    void removeConnection(int p);
    void report(std::string line) const;

    std::vector<std::unique_ptr<TClientAdmin>> records_;
};
