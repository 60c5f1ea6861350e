// Flashnote [seconds] [lines...]: shows the lines, closes by itself.
#include "FlashnoteFrm.h"
#include "ProgramOptions.h"

#include <QApplication>

#include <optional>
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
    if (const std::optional<int> status = vesper::answerLeadingOption(option, "Flashnote", help,
            VESPER_VERSION, ", or 'Flashnote -- " + option.option + "' to show it as a line"))
        return *status;

    // Every argument is a line to show (or the seconds), so Qt is not shown
    // them: it would take options such as -style or -reverse out for itself.
    const std::vector<std::string>& arguments = option.arguments;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TFlashnoteForm form(arguments);
    form.show();
    return app.exec();
}
