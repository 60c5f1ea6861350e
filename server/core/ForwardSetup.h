#pragma once
// Start-up of the forwarding of log rows to a log collector, from the
// optional keys of the property file:
//   VesperServer.ForwardTo        host:port, [IPv6]:port or name:port
//   VesperServer.ForwardFacility  syslog facility, default "user"
//   VesperServer.ForwardHostName  HOSTNAME sent, default the machine's name
//   VesperServer.ForwardTls, ForwardCA, ForwardCertificate,
//   ForwardPrivateKey             syslog over TLS (see ForwardTls.h)
// Without ForwardTo (or with it empty) nothing changes.
#include <chrono>

namespace vesper {

class VesperServer;

// Time the queued rows get to leave when the server stops.
inline constexpr std::chrono::milliseconds forwardDrainBudget { 2000 };

enum class ForwardStart {
    Off, // no ForwardTo, or one that is not host:port
    Started,
    // TLS was asked for and cannot be had: nothing is forwarded, and a
    // server without a window does not run on without it.
    Refused,
};

// Makes server.theSyslogForwarder when the property file asks for it; its
// reports go to the server's console and own log. A value that cannot be
// used is reported there and on standard error.
ForwardStart startForwarding(VesperServer& server);

} // namespace vesper
