/*
 * Turns the arguments into a ServerCommandLine and supplies the help and version texts. It only
 * parses: nothing is printed and the program is not ended, so the caller acts on result.action.
 * Wrong input returns early with Action::Error and one line of text. Qt's own options are declared
 * merely so that the parser accepts them; their values are not kept in the result.
 */
#include "ServerCommandLine.h"

#include "LocalText.h"
#include "VerInfo.h"
#include "WebListen.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

namespace vesper {

namespace {

// Accepted by the parser but absent from the help it can generate.
QCommandLineOption hidden(QCommandLineOption option)
{
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

ServerCommandLine parseServerCommandLine(const std::vector<std::string>& arguments)
{
    // Without this mode, Qt would read "-platform" as a row of one-letter options beginning with
    // -p.
    QCommandLineParser parser;
    // "-platform offscreen" and "--config FILE" alike: Qt's window options
    // have always been written with one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Declared by hand instead of through addHelpOption(), since the texts come from
    // serverHelpText() and serverVersionText().
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    const QCommandLineOption config(
        QStringList { QStringLiteral("c"), QStringLiteral("config") }, QString(), QStringLiteral("FILE"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption web(QStringLiteral("web"), QString(), QStringLiteral("ADDR:PORT"));
    // An option missing from these lists is unknown to the parser and makes the whole command line
    // an error.
    parser.addOptions({ help, version, config, headless, web });
    // The options QApplication takes out of the command line for itself.
    for (const char* name :
        { "platform", "platformpluginpath", "platformtheme", "plugin", "style", "stylesheet", "session",
            "display", "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle" })
        parser.addOption(
            hidden(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value"))));
    // These take no value, unlike the group above. The difference matters: if "platform" were
    // declared without one, "offscreen" after it would count as a positional argument and be
    // refused.
    for (const char* name : { "reverse", "widgetcount", "nograb", "dograb", "sync" })
        parser.addOption(hidden(QCommandLineOption(QString::fromLatin1(name))));

    // The parser skips the first entry as the program name. As arguments starts after argv[0], a
    // name is put in front, or the first real option would be lost.
    QStringList args { QStringLiteral("VesperSrv") };
    for (const std::string& a : arguments)
        args.append(fromLocal8Bit(a));

    ServerCommandLine result;
    // parse() reports a failure to the caller, where process() would print it and exit.
    if (!parser.parse(args)) {
        result.action = ServerCommandLine::Action::Error;
        result.error = toLocal8Bit(parser.errorText());
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = ServerCommandLine::Action::Error;
        result.error = "unexpected argument '" + toLocal8Bit(parser.positionalArguments().first())
            + "': the configuration is read from a property file (--config FILE)";
        return result;
    }
    // Help wins when both are given. Either one also wins over a bad --config or --web value,
    // since those checks below apply only to Action::Run: "--help --web x" still shows the help.
    // Unknown options and positional arguments have been refused before this.
    if (parser.isSet(help))
        result.action = ServerCommandLine::Action::Help;
    else if (parser.isSet(version))
        result.action = ServerCommandLine::Action::Version;
    // If the option is repeated, the last value counts. An explicitly empty one is refused,
    // because an empty configFile means the usual search and would hide the mistake.
    if (parser.isSet(config)) {
        result.configFile = toLocal8Bit(parser.value(config));
        if (result.configFile.empty() && result.action == ServerCommandLine::Action::Run) {
            result.action = ServerCommandLine::Action::Error;
            result.error = "--config needs a file name";
            return result;
        }
    }
    if (parser.isSet(web)) {
        result.webListen = toLocal8Bit(parser.value(web));
        // Filled by parseWebListen() with the detail appended to the message below. The parsed
        // address is not kept: webListen carries the text as given.
        std::string error;
        if (result.action == ServerCommandLine::Action::Run
            && !web::parseWebListen(result.webListen, error)) {
            result.action = ServerCommandLine::Action::Error;
            result.error = "--web needs ADDRESS:PORT: " + error;
            return result;
        }
    }
    // Reached only without an error, so an Error result keeps headless false whatever the command
    // line said.
    result.headless = parser.isSet(headless);
    return result;
}

std::string serverHelpText()
{
    // Written by hand, not generated from the options above, so a new or changed option must be
    // entered here too. The exit statuses named at the end correspond to exitCannotServe and
    // exitUsage.
    return "Usage: VesperSrv [--config FILE] [--headless] [--web ADDRESS:PORT]\n"
           "The Vesper TCP console and log server: programs under observation send it\n"
           "console lines and log rows over TCP; it shows them and writes log files.\n"
           "\n"
           "  -c, --config FILE  read FILE as the property file instead of searching\n"
           "                     (a folder: its VesperProperties.txt)\n"
           "      --headless     no window and no display needed, for services and CI;\n"
           "                     a start that cannot serve ends with status 1\n"
           "      --web ADDRESS:PORT\n"
           "                     serve the web console there, over VesperServer.WebListen;\n"
           "                     its address with the token is in the listening line\n"
           "  -h, --help         show this help and exit\n"
           "  -v, --version      show the version and exit\n"
           "\n"
           "Without --config the property file is the first of:\n"
           "  VesperProperties.txt beside the program\n"
           "  $XDG_CONFIG_HOME/vesper/VesperProperties.txt (~/.config/vesper/ by default)\n"
           "  /etc/vesper/VesperProperties.txt\n"
           "A relative VesperServer.LogDirectory is relative to the folder of that file.\n"
           "\n"
           "Once listening, VesperSrv prints one line on standard output:\n"
           "  VesperSrv listening on ADDRESS:PORT (config FILE, logs FOLDER)\n"
           "and with the web console, before the closing parenthesis:\n"
           "  , web console http://ADDRESS:PORT/?token=TOKEN\n"
           "Exit status: 0 after a normal stop (window closed, SIGTERM, SIGINT, SIGHUP),\n"
           "1 when --headless and the server cannot serve (or its web console would be\n"
           "reachable from other machines without VesperServer.WebToken), 2 for a wrong\n"
           "command line.\n";
}

std::string serverVersionText()
{
    // The numbers mean something only once the version record has been read, so this comes before
    // any use of VersionInfo.
    if (!VersionInfoRead)
        return "VesperSrv (no version information)\n";
    // A record without an internal name still gives a complete line, under the program's usual
    // name.
    const std::string name
        = VersionInfo.InternalName.empty() ? std::string("VesperSrv") : VersionInfo.InternalName;
    return name + " " + std::to_string(VersionInfo.Major) + "." + std::to_string(VersionInfo.Minor) + "."
        + std::to_string(VersionInfo.Release) + "." + std::to_string(VersionInfo.Build) + "\n";
}

} // namespace vesper
