/*
 * Answers one command of the server's console by appending lines to a list. answerDebugCommand
 * tries the known beginnings in turn and the first that fits wins; a branch writes fixed text,
 * changes the flag or level through the target's references, or fetches a text from one of its
 * callbacks by way of appendListing. All branches meet at the end, where the prompt is added.
 */
#include "OwnConsoleCommands.h"

#include "IntText.h"
#include "StringList.h"

#include <string_view>

namespace vesper {
namespace {

bool startsWith(std::string_view text, std::string_view head)
{
    // substr cuts the length to what is there, so a text shorter than head compares unequal
    // instead of being read past its end.
    return text.substr(0, head.size()) == head;
}

void appendListing(const std::function<std::optional<std::string>()>& listing, StringList& out)
{
    // There are two ways to have no listing: a callback that was never set, which would throw if
    // called, and one that returns nothing. Neither adds a line.
    if (listing)
        if (auto text = listing())
            out.append(std::move(*text));
}

} // namespace

void answerDebugCommand(const std::string& command, DebugCommandTarget& target, StringList& out)
{
    const std::string_view c = command;
    if (startsWith(c, "?")) {
        out.append(">> debug-options of TtcpVesperSrvMainForm: ");
        out.append("   ?     : show this help");
        out.append("   log[,on/off | lvl=<level>] : show/set selfLog | ");
        out.append("   sll   : show theBigStringLogFileWrapList.GetContentStr");
        out.append("   scp   : show theConfigPropertiesList.GetContentStr");
        out.append("   sca   : show theClientAdminList.GetContentStr");
        out.append("   sis   : show theIcsTcpServer.GetContentStr");
        out.append("   sdf   : show theClientDebugFormList.GetContentStr");
        out.append("   sfw   : show the forwarding to a log collector");
        out.append("   t00   : show a test line");
    } else if (startsWith(c, "log")) {
        // For a bare "log" this is empty, no setting below fits, and the command only shows the
        // state. The settings too are known by their beginning: "log,only" switches the log on.
        const std::string_view setting = c.substr(3);
        if (startsWith(setting, ",on"))
            target.selfLog = true;
        else if (startsWith(setting, ",off"))
            target.selfLog = false;
        else if (startsWith(setting, ",lvl="))
            // At most two characters of level: "log,lvl=123" sets 12.
            assignIfInt32(setting.substr(5, 2), target.selfLogLevel);
        // Built after the change, so the answer shows the values now in force.
        out.append(std::string(">> selfLog: ") + (target.selfLog ? "True" : "False")
            + ", selfLogLevel: " + std::to_string(target.selfLogLevel));
    } else if (startsWith(c, "sll")) {
        appendListing(target.logFiles, out);
    } else if (startsWith(c, "scp")) {
        appendListing(target.properties, out);
    } else if (startsWith(c, "sca")) {
        appendListing(target.clients, out);
    } else if (startsWith(c, "sis")) {
        appendListing(target.tcpServer, out);
    } else if (startsWith(c, "sdf")) {
        appendListing(target.consoles, out);
    } else if (startsWith(c, "sfw")) {
        appendListing(target.forwarding, out);
    } else if (startsWith(c, "t00")) {
        out.append("> test 00 >");
    } else {
        out.append(">!unknown command: " + command + " \u2014 ? lists the commands");
    }
    out.append(ownConsolePrompt);
}

} // namespace vesper
