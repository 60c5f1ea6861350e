/*
 * Works out the paths and addresses of the server's configuration as text. The search for the
 * property file goes from configPlacesFromEnvironment, which reads the environment, through
 * propertyFileCandidates, which only joins text, to firstExistingFile, which asks the file system.
 * An empty folder means there is none, and the steps pass it on or skip it. xdgFolder applies the
 * same fallback for the configuration folder and for expandStateHome.
 */
#include "PropertyFileSearch.h"

#include "PathKind.h"
#include "TcpVesperBase.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vesper {

namespace {

// An XDG base directory variable counts only when it holds an absolute path.
std::string xdgFolder(const char* variable, std::string_view fallbackBelowHome)
{
    const char* value = std::getenv(variable);
    // An empty value has its end mark at value[0], so unset, empty and relative values all fall
    // through to HOME.
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    std::string folder(home);
    // home begins with / here, so back() has a character to look at. HOME "/" gives "/.config",
    // not "//.config".
    if (folder.back() != '/')
        folder += '/';
    return folder + std::string(fallbackBelowHome);
}

std::string withSlash(std::string folder)
{
    // An empty folder stays empty: a / added to it would turn "none" into the root folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

ConfigPlaces configPlacesFromEnvironment(const std::string& programFolder)
{
    ConfigPlaces places;
    places.programFolder = withSlash(programFolder);
    const std::string configHome = xdgFolder("XDG_CONFIG_HOME", ".config");
    if (!configHome.empty())
        places.userConfigFolder = withSlash(configHome) + "vesper/";
    places.systemConfigFolder = "/etc/vesper/";
    return places;
}

std::vector<std::string> propertyFileCandidates(const ConfigPlaces& places)
{
    std::vector<std::string> candidates;
    // The order of this list is the search order.
    for (const std::string* folder :
        { &places.programFolder, &places.userConfigFolder, &places.systemConfigFolder })
        if (!folder->empty())
            candidates.push_back(withSlash(*folder) + std::string(propertyFileName));
    return candidates;
}

std::string firstExistingFile(const std::vector<std::string>& candidates)
{
    for (const std::string& path : candidates)
        if (fileExists(path))
            return path;
    return {};
}

std::string folderOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string("./") : std::string(path.substr(0, slash + 1));
}

std::string expandStateHome(std::string_view logDirectory)
{
    constexpr std::string_view variable = "$XDG_STATE_HOME";
    if (logDirectory.substr(0, variable.size()) != variable)
        return std::string(logDirectory);
    const std::string_view rest = logDirectory.substr(variable.size());
    // Text right after the variable makes it another name: "$XDG_STATE_HOMES/log" is returned as
    // it is.
    if (!rest.empty() && rest.front() != '/')
        return std::string(logDirectory);
    std::string stateHome = xdgFolder("XDG_STATE_HOME", ".local/state");
    if (stateHome.empty())
        return std::string(logDirectory);
    // rest brings its own slash, so "/home/u/state/" and "/vesper" join as "/home/u/state/vesper".
    // A lone "/" is kept, so that the value alone still names the root folder.
    while (stateHome.size() > 1 && stateHome.back() == '/')
        stateHome.pop_back();
    return stateHome + std::string(rest);
}

std::string listenAddressOf(std::string_view configured)
{
    const auto first = configured.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return "0.0.0.0";
    const auto last = configured.find_last_not_of(" \t");
    // Some character is no blank here, so last is not before first. Blanks inside the value stay.
    return std::string(configured.substr(first, last - first + 1));
}

std::string addressAndPort(const std::string& address, int port)
{
    // A colon marks an IPv6 address. It has to come without brackets, or it would get a second
    // pair.
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string propertyFileHint(const std::string& programFolder)
{
    // programFolder has to end with /, as the rest is joined straight on.
    const std::string sample = programFolder + "../share/vesper/VesperProperties.txt";
    std::error_code ignored;
    // With the error code, a path that cannot be looked at counts as no file instead of throwing.
    // The path shown is tidied: "/usr/bin/../share" reads "/usr/share".
    const std::string copy = std::filesystem::is_regular_file(sample, ignored)
        ? "copy the sample " + std::filesystem::path(sample).lexically_normal().string()
        : "copy the sample examples/VesperProperties.txt of the source tree";
    return copy + " to one of these places, or name a file with --config FILE";
}

} // namespace vesper
