// Tardigo <seconds> <program> [arguments...]: waits, starts the program, ends.
#include "ProcessStart.h"
#include "ProgramOptions.h"
#include "TardigoMain.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

#ifndef VESPER_VERSION
#define VESPER_VERSION "unknown"
#endif

namespace {

constexpr const char* help = R"(Usage: Tardigo SECONDS PROGRAM [ARGUMENT...]

Shows PROGRAM and its arguments and the milliseconds left, waits SECONDS
(0 to 2147483) from its own start, then starts the program and ends.
Everything after SECONDS belongs to the program, options included.

  --help      this text
  --version   the program's version
  --          ends Tardigo's options (before SECONDS)

Exit status: 0 when the program was started, 1 when it could not be
started, 2 for a delay out of range or an unknown option.
)";

std::int64_t loadedNs = 0;

// Runs once the libraries are mapped, before any of their initialisers and
// before main: the earliest moment at which the program can read a clock.
void noteLoaded(int, char**, char**)
{
    loadedNs = vesper::monotonicNowNs();
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const noteLoadedEntry)(int, char**, char**)
    = noteLoaded;

int main(int argc, char** argv)
{
    // The delay runs from the program's start: the time Qt takes to come up
    // is part of it, not added to it.
    const std::uint32_t startTick = vesper::processStartTick(loadedNs);

    const vesper::LeadingOption option
        = vesper::parseLeadingOption(std::vector<std::string>(argv + 1, argv + argc));
    if (const std::optional<int> status
        = vesper::answerLeadingOption(option, "Tardigo", help, VESPER_VERSION))
        return *status;

    // Every argument belongs to the command line to start, so Qt is not shown
    // them: it would take options such as -style or -platform out for itself.
    const std::vector<std::string>& arguments = option.arguments;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TTardigoForm form(arguments, startTick);
    if (form.delayRefused())
        return form.exitStatus();
    form.show();
    const int loopStatus = app.exec();
    return loopStatus != 0 ? loopStatus : form.exitStatus();
}
