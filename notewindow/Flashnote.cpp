// Flashnote [seconds] [lines...]: shows the lines, closes by itself.
#include "FlashnoteFrm.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Every argument is a line to show (or the seconds), so Qt is not shown
    // them: it would take options such as -style or -reverse out for itself.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TFlashnoteForm form(arguments);
    form.show();
    return app.exec();
}
