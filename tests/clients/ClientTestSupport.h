#pragma once
// Small helpers shared by the client tests.
#include "FakeServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::test {

inline std::vector<std::string> cellsOf(std::string_view row)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = row.find('\t', start);
        cells.emplace_back(row.substr(start, end - start));
        if (end == std::string_view::npos)
            return cells;
        start = end + 1;
    }
}

// Cell 1 and the texts (cells 4 and on) of a row; the date-time is left out.
inline std::vector<std::string> commandAndTexts(std::string_view row)
{
    std::vector<std::string> cells = cellsOf(row);
    if (cells.size() < 4)
        return cells;
    std::vector<std::string> out { cells[1] };
    out.insert(out.end(), cells.begin() + 4, cells.end());
    return out;
}

// The question a client asks to learn of refused rows.
inline bool isQuestion(const std::string& row)
{
    return commandAndTexts(row) == std::vector<std::string> { "TellRefused" };
}

// What a fake server received but the questions, which a client asks
// whenever a second has passed, as command and texts.
inline std::vector<std::vector<std::string>> rowsButQuestions(const FakeServer& server)
{
    std::vector<std::vector<std::string>> out;
    for (const std::string& row : server.rows())
        if (!isQuestion(row))
            out.push_back(commandAndTexts(row));
    return out;
}

// The texts of the log rows of one client: line 4 of each four-line row
// (client number, "0", date-time, text) as the server writes "WrToLog" rows
// that hold one text.
inline std::vector<std::string> rowTexts(const std::vector<std::string>& logLines)
{
    std::vector<std::string> texts;
    for (std::size_t i = 3; i < logLines.size(); i += 4)
        texts.push_back(logLines[i]);
    return texts;
}

// The path of one of the keys and certificates of make-test-certs
// ("server.pem", ...), made once for the test program in a temporary folder.
inline std::string testCertificate(const std::string& name)
{
    static const QTemporaryDir folder;
    static const bool made = makeTestCertificates(folder.path().toStdString() + "/");
    if (!made)
        throw std::runtime_error("make-test-certs failed");
    return folder.path().toStdString() + "/" + name;
}

} // namespace vesper::test
