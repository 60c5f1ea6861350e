#pragma once
// Where an object reports a failure it caught instead of letting it out: one
// line each. The program that owns the objects says where the lines go (the
// server: its own console and own log); an object that nobody told reports
// to standard error, so that no failure passes without a word.
#include <string>

namespace vesper {

class ReportSink {
public:
    virtual void report(const std::string& line) = 0;

protected:
    ReportSink() = default;
    ~ReportSink() = default;
    ReportSink(const ReportSink&) = default;
    ReportSink& operator=(const ReportSink&) = default;
};

// Writes each line to standard error, prefixed with the program's name.
ReportSink& standardErrorReports();

} // namespace vesper
