#pragma once
// What a page shows beside the consoles: the status and the client list,
// as the "state" message of the web console's protocol
// (docs/web-console-protocol.md). Pages are sent it again only when it
// changed, so it is made once per tick and compared whole.
#include <QByteArray>

namespace vesper {
class VesperServer;
}

namespace vesper::web {

QByteArray stateMessage(const VesperServer& server);

} // namespace vesper::web
