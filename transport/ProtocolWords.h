#pragma once
// The words of the protocol that clients and the server speak over the
// transport, written once. A message is rows of cells, ended by CR LF; a row
// is TAB-separated cells: client number, command, a header the server does not
// interpret, the client's date-time, then the texts.
//
// The client libraries keep copies of their own, so that an installed client
// needs nothing of the server: the C++ client's copy is tied to this file by
// static_asserts in tests/clients/WireFormatTest.cpp, the Python client's by
// tests/clients/python/test_protocol_words.py, which reads this file. Write
// every word as `inline constexpr <type> <name> = <literal>;` on one line so
// that test can read it; a word added here fails there until the Python
// client has it too.
#include <string_view>

namespace vesper::protocol {

inline constexpr char cellSeparator = '\t';
// What clients put between the rows of one message; the server cuts rows at
// every line break (CR LF, lone CR, lone LF).
inline constexpr std::string_view rowSeparator = "\n";
inline constexpr std::string_view messageEnd = "\r\n";

// The command cell. From a client: it is there (lifeSign), a line for its
// console (wrToCons), lines for its log file (wrToLog). From the server: a
// command typed into the client's console (cmdOfCons).
inline constexpr std::string_view lifeSign = "LifeSign";
inline constexpr std::string_view wrToCons = "WrToCons";
inline constexpr std::string_view wrToLog = "WrToLog";
inline constexpr std::string_view cmdOfCons = "CmdOfCons";
// A client that wants to know which of its rows were not taken asks with
// tellRefused (its number, the word, "0", its date-time). The server answers
// every such row, on that connection and in the order of the rows, with one
// refused row: the number as asked, the word, how many rows of this
// connection it did not take since its previous answer, its date-time, and
// why the first of them was not taken (empty for none). A server of before
// drops the question (unknown numbers) or ignores it (unknown words), and
// only a client that asks ever gets an answer.
inline constexpr std::string_view tellRefused = "TellRefused";
inline constexpr std::string_view refused = "Refused";

} // namespace vesper::protocol
