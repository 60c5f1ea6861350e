/*
 * Builds the About window's texts and manages its life through a QPointer slot owned by the
 * caller. Opening fills an empty slot with a new form, sets its texts and places it before showing
 * it. Releasing empties the slot once the form is hidden, and only then can the next opening make
 * a new one.
 */
#include "ServerAbout.h"

#include "LocalText.h"
#include "TSimpleAboutForm.h"
#include "VerInfo.h"
#include "WindowFrame.h"

#include <QLabel>
#include <QListWidget>

#include <array>
#include <string_view>

namespace vesper {

namespace {

// The views point at string literals, which last as long as the program.
struct ModuleVersion {
    std::string_view name;
    std::string_view version;
    std::string_view date;
};

// The program's own modules, in the order the About list shows them.
constexpr std::array<ModuleVersion, 7> ownModules { {
    { "TcpVesperSrvMainFrm", "1.000", "03.02.2006" },
    { "PropertyEtcUtils", "1.000", "03.02.2006" },
    { "SimpleAboutFrm", "1.000", "03.02.2005" },
    { "SimpleDebugFrm", "V1.000", "03.02.2006" },
    { "TcpVesperBase", "1.000", "03.02.2006" },
    { "TcpIcsSocketWrp", "1.000", "03.02.2006" },
    { "VerInfo", "1.000", "18.01.2006" },
} };

} // namespace

// The first module's line reads "  TcpVesperSrvMainFrm_version: 1.000, 03.02.2006", indented below
// the file version.
std::vector<std::string> aboutVersionLines(const TVersionInfo& info)
{
    std::vector<std::string> lines;
    lines.push_back("FileVersion: " + std::to_string(info.Major) + "." + std::to_string(info.Minor) + "."
        + std::to_string(info.Release) + "." + std::to_string(info.Build) + " " + info.InternalName);
    for (const ModuleVersion& module : ownModules) {
        // VerInfo has always spelled its label with a capital V.
        const std::string_view label = module.name == "VerInfo" ? "_Version: " : "_version: ";
        std::string line = "  ";
        line.append(module.name).append(label).append(module.version).append(", ").append(module.date);
        lines.push_back(std::move(line));
    }
    lines.emplace_back("  ");
    return lines;
}

void setUpServerAboutForm(TSimpleAboutForm& form, const TVersionInfo& info)
{
    form.setWindowTitle(QStringLiteral("About VesperSrv"));
    form.goalLabel->setText(QStringLiteral("VesperSrv: debug/log"));
    form.goalLabel->adjustSize();
    form.autorLabel->setText(QString::fromLatin1(aboutContactAddress));
    form.autorLabel->adjustSize();
    // Lines are appended to the list, so a second call on the same form would show them twice.
    for (const std::string& line : aboutVersionLines(info))
        form.verListBox->addItem(fromLocal8Bit(line));
}

bool openAboutForm(QPointer<TSimpleAboutForm>& slot, QWidget* parent)
{
    if (slot)
        return false;
    slot = new TSimpleAboutForm(parent);
    setUpServerAboutForm(*slot, VersionInfo);
    // Placed by its client area before it has a frame (see WindowFrame.h),
    // its frame assumed to be the one its parent has.
    const QWidget& near = parent != nullptr ? *parent : *slot;
    // Without a parent, the new form itself supplies the margins and the screen.
    const QMargins margins = frameMarginsOf(near);
    // Centring is done on the whole frame, and the margins come off again at the end: a 300x200
    // client with margins of 1 at the sides and bottom and 24 on top is placed as 302x225.
    QRect frame(QPoint(), slot->size().grownBy(margins));
    frame.moveCenter(parent != nullptr ? frameOf(*parent).center() : availableAreaOf(near).center());
    slot->setGeometry(keptWithin(frame, availableAreaOf(near)).marginsRemoved(margins));
    slot->show();
    return true;
}

bool releaseHiddenAboutForm(QPointer<TSimpleAboutForm>& slot)
{
    // The slot is also null when the form was destroyed along with its parent, since QPointer
    // clears itself.
    if (!slot || !slot->isHidden())
        return false;
    // The form is deleted once control is back in the event loop, while the slot is emptied at
    // once, so an opening in between makes a new form and leaves the old one alone.
    slot->deleteLater();
    slot = nullptr;
    return true;
}

} // namespace vesper
