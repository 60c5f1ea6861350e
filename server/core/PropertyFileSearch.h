#pragma once
// Where the server's configuration lives and how its paths are read: the
// property file's search order, the folder a relative log folder hangs from,
// the user's state folder in a log folder value, and the listen address.
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

// The places searched for the property file when the command line names
// none, as folders ending with "/". The user's folder is empty when neither
// $XDG_CONFIG_HOME nor $HOME gives one.
struct ConfigPlaces {
    std::string programFolder;
    std::string userConfigFolder;
    std::string systemConfigFolder;
};

// The program's folder as given; $XDG_CONFIG_HOME/vesper/ (an unset, empty
// or relative value means $HOME/.config, as the XDG base directory rules
// say); /etc/vesper/.
ConfigPlaces configPlacesFromEnvironment(const std::string& programFolder);

// Each place followed by "VesperProperties.txt", in search order: beside the
// program first, so that a program folder with its own file behaves as it
// always did.
std::vector<std::string> propertyFileCandidates(const ConfigPlaces& places);

// The first candidate that is a file (a folder of that name does not count),
// or the empty text when none is.
std::string firstExistingFile(const std::vector<std::string>& candidates);

// What a user whose server found no property file can do: copy the sample
// that an installed server has in <prefix>/share/vesper/ (programFolder is
// <prefix>/bin/), or the source tree's examples/VesperProperties.txt, to one
// of the places looked at, or name a file with --config.
std::string propertyFileHint(const std::string& programFolder);

// Everything up to and including the last "/"; "./" when there is none.
std::string folderOf(std::string_view path);

// A log folder value that starts with "$XDG_STATE_HOME" followed by "/" or
// nothing more gets the user's state folder in its place ($XDG_STATE_HOME,
// or $HOME/.local/state when that is unset, empty or relative); any other
// value, and one whose state folder cannot be found, is returned unchanged.
std::string expandStateHome(std::string_view logDirectory);

// The address the server listens on: the value of VesperServer.ListenAddress
// without the blanks and tabs around it, "0.0.0.0" (every IPv4 address) when
// that leaves nothing.
std::string listenAddressOf(std::string_view configured);

// "address:port", an IPv6 address in brackets: "[::1]:4800".
std::string addressAndPort(const std::string& address, int port);

} // namespace vesper
