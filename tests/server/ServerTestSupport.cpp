/*
 * Builds the texts the server's tests use as configuration, as rows to send and as expected log
 * contents. The functions return new strings and touch neither files nor sockets. datedLogRow and
 * datedLogLines belong together: both spell out the same "0" cell and date-time, so a change in
 * one needs the same change in the other.
 */
#include "ServerTestSupport.h"

namespace vesper::test {

std::string row(const std::vector<std::string>& cells)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            text += '\t';
        text += cells[i];
    }
    return text;
}

std::string serverProperties(int port, int clients, const std::string& more)
{
    std::string text = "VesperServer.LogYourself=yes\r\n"
                       "VesperServer.LogFileName=own.log\r\n"
                       "VesperServer.LogDirectory=logs\r\n"
                       "VesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
                       "VesperServer.HostTcpIpPortNb="
        + std::to_string(port) + "\r\n" + more;
    // The client keys follow more directly, so without its closing CR LF the first VesperClient[0]
    // key would join its last line.
    for (int n = 0; n < clients; ++n) {
        const std::string key = "VesperClient[" + std::to_string(n) + "].";
        text += key + "PresentOnName=Client " + std::to_string(n) + "\r\n";
        text += key + "LogFileName=c" + std::to_string(n) + ".log\r\n";
    }
    return text;
}

std::string datedLogRow(int client, const std::string& text)
{
    return row({ std::to_string(client), "WrToLog", "0", "06-02-03 14:05:09", text });
}

// What a file holds for rows logged by datedLogRow, in order.
std::string datedLogLines(int client, const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty())
            out += "\r\n";
        out += std::to_string(client) + "\r\n0\r\n06-02-03 14:05:09\r\n" + t;
    }
    return out;
}

} // namespace vesper::test
