// vesper-send: sends log and console rows to VesperSrv from a shell.
#include "vesper/VesperClient.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#ifndef VESPER_SEND_VERSION
// What --version prints when the build defines no version.
#define VESPER_SEND_VERSION "unknown"
#endif

namespace {

using namespace std::chrono_literals;
using vesper::client::Client;
using vesper::client::ClientOptions;

// Scripts rely on these values and kHelp spells them out, so a change here needs one there.
enum ExitStatus : int {
    kOk = 0,
    kUnreachable = 1,
    kUsage = 2,
    kNotAllSent = 3, // dropped, not sent, or refused by the server
};

// Repeats values that the code holds elsewhere: the default host and timeout in Arguments, the
// client range in parseArguments. Change them together.
constexpr std::string_view kHelp
    = R"(Usage: vesper-send [--host HOST] --port PORT --client N [--timeout SECONDS]
                   [--tls [--ca FILE] [--cert FILE --key FILE]] COMMAND

Sends rows to a running VesperSrv as client N.

Commands:
  log TEXT...    one log row; each TEXT becomes one line in the client's log file
  log -          one log row for every line read from standard input
  console TEXT   one line in the client's console at the server
  console -      one console line for every line read from standard input
  lifesign       only announce the client

Options:
  --host HOST    the server's address (default 127.0.0.1)
  --port PORT    the server's port (VesperServer.HostTcpIpPortNb)
  --client N     the client number, 0 to 49
  --timeout S    how long to try to reach the server, how long to wait for
                 the last rows to go out when the server stalls, and how long
                 to wait for the server to take them and answer at the end
                 (default 3)
  --tls          speak TLS, for a server whose port has it
                 (VesperServer.TlsCertificate); its certificate must be signed
                 by a trusted CA and be for HOST, a name or an address
  --ca FILE      the CA to trust for the server's certificate (PEM), instead
                 of the system's trusted CAs
  --cert FILE    with --key: this client's certificate and private key (PEM),
  --key FILE     for a server that asks for one (VesperServer.TlsClientCA)
  --help         this text
  --version      the program's version

The client number must be configured in the server's VesperProperties.txt
(VesperClient[N].PresentOnName), or the server drops every row. vesper-send
asks the server how many rows it refused when it connects and again after
the last row, and waits for the answers before it closes; a server too old
to answer drops rows without a word, and costs half a second's wait.

A tab, carriage return, line feed or NUL byte inside a text is sent as a
blank, never refused: a text stays one cell of one row. Standard input is
cut into lines at each line feed; a carriage return right before a line feed
or the end of the input is not part of the line, any other one (a lone CR)
is sent as a blank, as are tabs and NUL bytes. Lines are sent as they come:
each complete line is queued at once and goes out within 100 ms, in batches
of up to a few thousand rows, in order.

Examples:
  vesper-send --port 4800 --client 3 log "backup started"
  vesper-send --port 4800 --client 3 log "disk full" "/var at 100%"
  vesper-send --port 4800 --client 3 console "hello from the shell"
  make 2>&1 | vesper-send --port 4800 --client 3 log -
  tail -F /var/log/app.log | vesper-send --host 192.0.2.7 --port 4800 --client 5 log -
  vesper-send --tls --ca ca.pem --cert alice.pem --key alice.key \
      --host vesper.example.org --port 4800 --client 3 log "over TLS"

Exit status: 0 when every row was handed to the server, 1 when the server
could not be reached or its TLS handshake failed (an untrusted certificate,
one for another name, or a client certificate it asks for and did not get;
standard error gives the reason), 2 for a wrong command line or a TLS file
that cannot be used, 3 when rows were dropped or could not be sent before the
server went away, or when the server refused rows (a client number it does
not know, for one): standard error then says how many and why.
)";

// The command line after parsing. An empty file name means the option was not given; port and
// clientNo are optional instead, because 0 is a valid client number and could not stand for a
// missing one.
struct Arguments {
    std::string host = "127.0.0.1";
    std::optional<int> port;
    std::optional<int> clientNo;
    int timeoutSeconds = 3;
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string command;
    std::vector<std::string> texts;
};

// Takes the text only if all of it is a decimal int. "48x" stops at the x, short of the end, and a
// number too large for int sets ec; both give nullopt, as do a leading blank or plus sign. A minus
// sign is accepted, so callers check the range themselves.
std::optional<int> parseNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Returns the status so that parseArguments can report and leave in one statement.
int usageError(const std::string& message)
{
    std::cerr << "vesper-send: " << message << "\nTry 'vesper-send --help'.\n";
    return kUsage;
}

// Gives the exit status when the command line does not lead to sending.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args)
{
    // argv[0] is the program's name.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return kOk;
        }
        if (a == "--version") {
            std::cout << "vesper-send " << VESPER_SEND_VERSION << "\n";
            return kOk;
        }
        // The first argument without two leading dashes is the command and ends the options. What
        // follows it is text even if it looks like an option: "log --tls" sends the text "--tls".
        // A lone "-" ends them too.
        if (a.substr(0, 2) != "--")
            break;
        if (a == "--tls") {
            args.tls = true;
            continue;
        }
        // Unknown names stop here, so the last else of the chain below can only be --timeout. A
        // new option with a value must be added to this list and get a branch before that else.
        if (a != "--host" && a != "--port" && a != "--client" && a != "--timeout" && a != "--ca"
            && a != "--cert" && a != "--key")
            return usageError("unknown option " + std::string(a));
        if (i + 1 >= argc)
            return usageError(std::string(a) + " needs a value");
        // Steps over the value, so that the loop does not take it for an option. A value may
        // itself begin with dashes.
        const std::string_view value = argv[++i];
        if (a == "--host") {
            args.host = value;
        } else if (a == "--ca" || a == "--cert" || a == "--key") {
            // An empty name would later pass for an option that was not given.
            if (value.empty())
                return usageError(std::string(a) + " needs a file");
            (a == "--ca" ? args.caFile : a == "--cert" ? args.certFile : args.keyFile) = value;
        } else if (a == "--port") {
            args.port = parseNumber(value);
            if (!args.port || *args.port < 1 || *args.port > 65535)
                return usageError("--port needs a number from 1 to 65535");
        } else if (a == "--client") {
            args.clientNo = parseNumber(value);
            if (!args.clientNo || *args.clientNo < vesper::client::kMinClientNo
                || *args.clientNo > vesper::client::kMaxClientNo)
                return usageError("--client needs a number from 0 to 49");
        } else {
            // The lower limit of 1 matters beyond this check: main derives its connect and flush
            // limits from this number.
            const auto t = parseNumber(value);
            if (!t || *t < 1)
                return usageError("--timeout needs a number of seconds, 1 or more");
            args.timeoutSeconds = *t;
        }
    }
    // Checks that involve more than one option wait until the loop is over, so the options may
    // come in any order.
    if (!args.port)
        return usageError("--port is missing");
    if (!args.clientNo)
        return usageError("--client is missing");
    // Without this, someone who forgot --tls would send in plain text while believing that the
    // files were in use.
    if (!args.tls && (!args.caFile.empty() || !args.certFile.empty() || !args.keyFile.empty()))
        return usageError("--ca, --cert and --key need --tls");
    // True when exactly one of the two is given.
    if (args.certFile.empty() != args.keyFile.empty())
        return usageError("--cert and --key go together");
    if (i >= argc)
        return usageError("a command is missing: log, console or lifesign");
    // i moves past the command; all that remains are its texts.
    args.command = argv[i++];
    for (; i < argc; ++i)
        args.texts.emplace_back(argv[i]);

    if (args.command == "log") {
        if (args.texts.empty())
            return usageError("log needs a text, or - for standard input");
    } else if (args.command == "console") {
        // Several words must be quoted into one argument: unlike log, console has no use for
        // further cells.
        if (args.texts.size() != 1)
            return usageError("console needs one text, or - for standard input");
    } else if (args.command == "lifesign") {
        if (!args.texts.empty())
            return usageError("lifesign takes no text");
    } else {
        return usageError("unknown command " + args.command);
    }
    // No status means go on. From here port and clientNo hold values, which main relies on when it
    // dereferences them.
    return std::nullopt;
}

// Only a single "-" means standard input; in "log - done" the dash is an ordinary text. lifesign
// never gets here with a text, so this holds for log and console only.
bool readsStdin(const Arguments& args)
{
    return args.texts.size() == 1 && args.texts.front() == "-";
}

// Sends every line of standard input; a CR that ends a line (before its LF
// or the end of the input) is not part of it, and the library blanks any
// other CR, TAB or NUL. Reads what the pipe holds as it comes (read(2), not
// stdio, which would wait for a whole buffer): a line from a slow writer such
// as make or tail -F is queued the moment it is complete.
void sendLines(Client& client, bool toConsole)
{
    // Holds the unfinished line between reads. Reads of "ab", "c\r" and "\nd" give the line "abc"
    // and leave "d" waiting.
    std::string line;
    const auto send = [&] {
        // The CR is removed here and not when a chunk is read, because CR and LF can arrive in
        // different reads.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line is sent as well, so blank lines in the input keep their place.
        toConsole ? client.console(line) : client.log(line);
        line.clear();
    };
    // Limits one read, not the length of a line: longer lines gather in line.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A signal came before any data; nothing was lost, so read again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::cerr << "vesper-send: cannot read standard input: " << std::strerror(errno) << "\n";
            break;
        }
        // Zero is the end of the input, not a pause: on a blocking pipe read waits while a writer
        // still has it open.
        if (got == 0)
            break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        // One read can bring many lines. Each pass cuts one off the front, and the rest without a
        // line feed is kept for the next read.
        for (;;) {
            const std::size_t eol = chunk.find('\n');
            if (eol == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, eol));
            chunk.remove_prefix(eol + 1);
            send();
        }
    }
    // The input may end without a line feed; its last line still counts.
    if (!line.empty())
        send();
}

// Waits while the rest still moves; gives up after timeout without progress.
bool flushWhileMoving(Client& client, std::chrono::seconds timeout)
{
    // The timeout runs from the last progress, not from the start. With 3 s, rows that go out
    // after 2.9 s start a new 3 s, so a long queue on a slow link is not cut off while it shrinks.
    auto lastSent = client.stats().rowsSent;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        // Waits in short slices so that the counter is looked at between them; giving up can
        // therefore come up to about 250 ms after the timeout has passed.
        if (client.flush(250ms))
            return true;
        const auto sent = client.stats().rowsSent;
        const auto now = std::chrono::steady_clock::now();
        if (sent != lastSent) {
            lastSent = sent;
            lastProgress = now;
        } else if (now - lastProgress >= timeout) {
            return false;
        }
    }
}

} // namespace

// Parses, connects, queues the rows, flushes, closes and only then judges the result. The order
// matters: the counters that decide the exit status are final only after the close.
int main(int argc, char** argv)
{
    Arguments args;
    // Tests whether there is a status, not its value: --help gives kOk, which is 0, and must end
    // the program here too.
    if (const auto status = parseArguments(argc, argv, args))
        return *status;

    ClientOptions options;
    options.host = args.host;
    // parseArguments has limited the port to 1 to 65535, so the cast loses nothing.
    options.port = static_cast<std::uint16_t>(*args.port);
    options.clientNo = *args.clientNo;
    // With the default of 3 s, maxBlock becomes 3 s and connectTimeout at most 2250 ms, which
    // leaves waitConnected time to see a first attempt fail.
    const std::chrono::seconds timeout(args.timeoutSeconds);
    // A pipe may wait for the server; lines are dropped only while the server
    // is away and the queue is full.
    options.maxBlock = std::max<std::chrono::milliseconds>(timeout, 1s);
    // An attempt ends within the time to reach the server, so that why it
    // failed can be told (a TLS handshake with a plain port waits for ever).
    options.connectTimeout = std::min<std::chrono::milliseconds>(
        options.connectTimeout, std::chrono::milliseconds(timeout) * 3 / 4);
    options.closeTimeout = 1s;
    // Losses are said below, with the exit status.
    options.reportOnClose = false;
    // Without --tls the three file names are empty here; parseArguments refuses them otherwise.
    options.tls = args.tls;
    options.caFile = args.caFile;
    options.certFile = args.certFile;
    options.keyFile = args.keyFile;

    // An optional, so that the client can be constructed inside the try block and still live after
    // it.
    std::optional<Client> made;
    try {
        made.emplace(options);
    } catch (const std::invalid_argument& e) {
        // A TLS file that cannot be used: the command line names it.
        std::cerr << "vesper-send: " << e.what() << "\n";
        return kUsage;
    }
    Client& client = *made;
    // Connecting comes before any input is read: with the server away, a pipe is left untouched
    // and the program ends with kUnreachable instead of reporting dropped rows.
    if (!client.waitConnected(timeout)) {
        const auto stats = client.stats();
        std::cerr << "vesper-send: cannot reach VesperSrv at " << args.host << ":" << *args.port << ": "
                  << (stats.lastError.empty() ? std::string("no answer") : stats.lastError) << "\n";
        return kUnreachable;
    }

    // Must be asked first: the branches below would send the "-" itself as text.
    if (readsStdin(args)) {
        sendLines(client, args.command == "console");
    } else if (args.command == "log") {
        // The views point into args.texts, which stays unchanged until main ends. All texts go in
        // one call, as the cells of one row.
        std::vector<std::string_view> cells(args.texts.begin(), args.texts.end());
        client.logCells(cells);
    } else if (args.command == "console") {
        client.console(args.texts.front());
    }
    // "lifesign": the client says it on connecting.

    const bool flushed = flushWhileMoving(client, timeout);
    // Closing asks the server once more and waits for its answers, then for
    // its end; a server that stalls has had its time above already. A server
    // too old to answer costs half a second of it.
    client.close(flushed ? std::chrono::milliseconds(timeout) : 1s);
    // Read after the close, so that answers which arrived while closing are counted.
    const auto stats = client.stats();
    int status = kOk;
    // Accepted and dropped rows are counted apart, so the total is their sum: 90 accepted and 10
    // dropped print "10 of 100 rows".
    if (stats.rowsDropped > 0) {
        std::cerr << "vesper-send: " << stats.rowsDropped << " of "
                  << (stats.rowsAccepted + stats.rowsDropped) << " rows could not be sent"
                  << (stats.lastError.empty() ? std::string() : " (" + stats.lastError + ")") << "\n";
        status = kNotAllSent;
    } else if (!flushed) {
        // Said only when no drop was reported, so that one loss does not give two messages.
        std::cerr << "vesper-send: the server did not take the last rows"
                  << (stats.lastError.empty() ? std::string() : " (" + stats.lastError + ")") << "\n";
        status = kNotAllSent;
    }
    // Not an else: rows can be refused as well as dropped, and then both messages appear with the
    // same status.
    if (stats.rowsRefused > 0) {
        std::cerr << "vesper-send: " << stats.rowsRefused << " rows refused by the server"
                  << (stats.lastRefusedReason.empty() ? std::string() : ": " + stats.lastRefusedReason)
                  << "\n";
        status = kNotAllSent;
    }
    return status;
}
