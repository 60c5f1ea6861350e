// Flashnote [seconds] [lines...]: shows the lines, closes by itself.
#include "FlashnoteFrm.h"
#include "ProgramOptions.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#ifndef VESPER_VERSION
#define VESPER_VERSION "unknown"
#endif

namespace {

constexpr const char* help = R"(Usage: Flashnote [SECONDS] [LINE...]

Shows the lines in a window and closes it by itself after SECONDS (15 when
the first argument is no number).

  --help      this text
  --version   the program's version
  --          what follows is shown as it stands, even a line that starts
              with - (only as the first argument)
)";

} // namespace

int main(int argc, char** argv)
{
    const vesper::LeadingOption option
        = vesper::parseLeadingOption(std::vector<std::string>(argv + 1, argv + argc));
    switch (option.action) {
    case vesper::LeadingOption::Action::Help:
        std::fputs(help, stdout);
        return 0;
    case vesper::LeadingOption::Action::Version:
        std::printf("Flashnote %s\n", VESPER_VERSION);
        return 0;
    case vesper::LeadingOption::Action::Unknown:
        std::fprintf(stderr,
            "Flashnote: unknown option %s\nTry 'Flashnote --help', or 'Flashnote -- %s' to show it as a "
            "line.\n",
            option.option.c_str(), option.option.c_str());
        return 2;
    case vesper::LeadingOption::Action::Run:
        break;
    }

    // Every argument is a line to show (or the seconds), so Qt is not shown
    // them: it would take options such as -style or -reverse out for itself.
    const std::vector<std::string>& arguments = option.arguments;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TFlashnoteForm form(arguments);
    form.show();
    return app.exec();
}
