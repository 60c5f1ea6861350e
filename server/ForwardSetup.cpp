/*
 * Reads the forwarding settings from the server's properties and, when a target is given, creates
 * the forwarder, connects its messages to the form's console and log, and starts it with a first
 * tick. An empty target means no forwarding and no message.
 */
#include "ForwardSetup.h"

#include "SyslogForwarder.h"
#include "TcpVesperBase.h"
#include "TtcpVesperSrvMainForm.h"

#include "PropertyEtcUtils.h"

#include <cstdio>
#include <unistd.h>

namespace vesper {
namespace {

std::string machineHostName()
{
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

void startForwarding(TtcpVesperSrvMainForm& form)
{
    TPropList& props = *form.theConfigPropertiesList;
    const std::string section(serverSection);
    const std::string to = props.GetDottedStrValue(section, "ForwardTo");
    if (to.empty())
        return;
    const auto problem = [&form](const std::string& text) {
        form.ownConsoleLines->append(">!" + text);
        form.WriteToOwnLog(1, "TcpVesperSrv start-error " + text);
        std::fprintf(stderr, "VesperSrv: %s\n", text.c_str());
        std::fflush(stderr);
    };
    const auto target = forward::parseForwardTarget(to);
    if (!target) {
        problem("cannot forward: VesperServer.ForwardTo \"" + to + "\" is not host:port");
        // Without a usable target no forwarder is made; an unknown facility, below, is only
        // reported and the default in settings stays.
        return;
    }
    forward::SyslogForwarder::Settings settings;
    settings.target = *target;
    const std::string facility = props.GetDottedStrValue(section, "ForwardFacility");
    if (const auto code = forward::facilityCode(facility))
        settings.facility = *code;
    else
        problem("unknown VesperServer.ForwardFacility \"" + facility + "\": forwarding as user");
    settings.hostName = props.GetDottedStrValue(section, "ForwardHostName");
    if (settings.hostName.empty())
        settings.hostName = machineHostName();
    // Zero or less keeps the forwarder's own default limit.
    if (form.forwardQueueLimitBytes > 0)
        settings.queueLimitBytes = form.forwardQueueLimitBytes;

    form.theSyslogForwarder = std::make_unique<forward::SyslogForwarder>(std::move(settings));
    // Both callbacks are in place before the first tick(), so its messages are not lost. They hold
    // a reference to form, which must outlive them.
    form.theSyslogForwarder->consoleLine
        = [&form](const std::string& line) { form.ownConsoleLines->append(line); };
    form.theSyslogForwarder->logLine = [&form](const std::string& line) { form.WriteToOwnLog(2, line); };
    form.theSyslogForwarder->tick();
}

} // namespace vesper
