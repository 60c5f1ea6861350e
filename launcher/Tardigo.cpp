// Tardigo <seconds> <program> [arguments...]: waits, starts the program, ends.
#include "ProcessStart.h"
#include "TardigoMain.h"

#include <QApplication>

#include <string>
#include <vector>

namespace {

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

    // Every argument belongs to the command line to start, so Qt is not shown
    // them: it would take options such as -style or -platform out for itself.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TTardigoForm form(arguments, startTick);
    if (form.delayRefused())
        return form.exitStatus();
    form.show();
    const int loopStatus = app.exec();
    return loopStatus != 0 ? loopStatus : form.exitStatus();
}
