// Tardigo <seconds> <program> [arguments...]: waits, starts the program, ends.
#include "TardigoMain.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Every argument belongs to the command line to start, so Qt is not shown
    // them: it would take options such as -style or -platform out for itself.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TTardigoForm form(arguments);
    if (form.delayRefused())
        return form.exitStatus();
    form.show();
    const int loopStatus = app.exec();
    return loopStatus != 0 ? loopStatus : form.exitStatus();
}
