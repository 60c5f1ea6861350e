#pragma once
// The command language of the server's own console. A command is known by
// its beginning, case-sensitively: "?" help, "log" show or set the own-log
// flag and level, "sll" "scp" "sca" "sis" "sdf" the content texts of the
// server's lists, "sfw" the state of the forwarding to a log collector,
// "t00" a test line. What follows the beginning is ignored,
// except for "log". A command that is none of these is answered
// ">!unknown command: <command> — ? lists the commands". Every command,
// known or not, is answered by its lines and then the prompt ">VesperSrv> ".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesper {

class StringList;

inline constexpr const char* ownConsolePrompt = ">VesperSrv> ";

// What the commands read and change. A listing gives nothing when its object
// does not exist (a start that stopped early); the answer is then the prompt alone.
struct DebugCommandTarget {
    bool& selfLog;
    std::int32_t& selfLogLevel;
    std::function<std::optional<std::string>()> logFiles; // sll
    std::function<std::optional<std::string>()> properties; // scp
    std::function<std::optional<std::string>()> clients; // sca
    std::function<std::optional<std::string>()> tcpServer; // sis
    std::function<std::optional<std::string>()> consoles; // sdf
    std::function<std::optional<std::string>()> forwarding; // sfw
};

// Appends the answer to one non-empty command to out, one entry a line (a
// listing is one entry), the prompt last.
void answerDebugCommand(const std::string& command, DebugCommandTarget& target, StringList& out);

} // namespace vesper
