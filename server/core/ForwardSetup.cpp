/*
 * Reads the forwarding keys of the server's section and, when a target is named, builds the syslog
 * forwarder, connects its messages to the server's console and log, and ticks it once. The
 * property list must exist by then. An empty or unparsable target gives Off and a TLS problem
 * gives Refused, both without a forwarder; a TLS warning or an unknown facility is reported and
 * forwarding still starts. The server owns the forwarder afterwards.
 */
#include "ForwardSetup.h"

#include "ForwardTls.h"
#include "PropertyFileSearch.h"
#include "SyslogForwarder.h"
#include "TcpVesperBase.h"
#include "VesperServer.h"

#include "PropList.h"

#include <cstdio>
#include <unistd.h>

namespace vesper {
namespace {

// Empty when the name cannot be read. The buffer starts zeroed and its last byte is kept from
// gethostname, so a name cut to fit is still terminated.
std::string machineHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

ForwardStart startForwarding(VesperServer& server)
{
    TPropList& props = *server.theConfigPropertiesList;
    const std::string section(serverSection);
    const std::string to = props.GetDottedStrValue(section, "ForwardTo");
    if (to.empty())
        return ForwardStart::Off;
    const auto problem = [&server](const std::string& text) {
        server.ownConsoleBuffer().append(">!" + text);
        server.WriteToOwnLog(1, "TcpVesperSrv start-error " + text);
        std::fprintf(stderr, "VesperSrv: %s\n", text.c_str());
        std::fflush(stderr);
    };
    const auto target = forward::parseForwardTarget(to);
    if (!target) {
        problem("cannot forward: VesperServer.ForwardTo \"" + to + "\" is not host:port");
        return ForwardStart::Off;
    }
    const forward::ForwardTlsSetup tls
        = forward::forwardTls(forward::ForwardTlsKeys { props.GetDottedStrValue(section, "ForwardTls"),
                                  props.GetDottedStrValue(section, "ForwardCA"),
                                  props.GetDottedStrValue(section, "ForwardCertificate"),
                                  props.GetDottedStrValue(section, "ForwardPrivateKey") },
            folderOf(server.propertyFilePath));
    if (!tls.problem.empty()) {
        problem(tls.problem);
        return ForwardStart::Refused;
    }
    if (!tls.warning.empty())
        problem(tls.warning);
    forward::SyslogForwarder::Settings settings;
    settings.target = *target;
    settings.tls = tls.context;
    const std::string facility = props.GetDottedStrValue(section, "ForwardFacility");
    // On an unknown name settings.facility keeps the value Settings starts with.
    if (const auto code = forward::facilityCode(facility))
        settings.facility = *code;
    else
        problem("unknown VesperServer.ForwardFacility \"" + facility + "\": forwarding as user");
    settings.hostName = props.GetDottedStrValue(section, "ForwardHostName");
    if (settings.hostName.empty())
        settings.hostName = machineHostName();
    // Zero or less leaves the limit that Settings brings along.
    if (server.forwardQueueLimitBytes > 0)
        settings.queueLimitBytes = server.forwardQueueLimitBytes;

    server.theSyslogForwarder = std::make_unique<forward::SyslogForwarder>(std::move(settings));
    // Both callbacks are set before the first tick, so that a line given out there is not lost.
    // They hold the server by reference, so it must outlive their last call.
    server.theSyslogForwarder->consoleLine
        = [&server](const std::string& line) { server.ownConsoleBuffer().append(line); };
    server.theSyslogForwarder->logLine
        = [&server](const std::string& line) { server.WriteToOwnLog(2, line); };
    server.theSyslogForwarder->tick();
    return ForwardStart::Started;
}

} // namespace vesper
