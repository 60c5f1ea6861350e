/*
 * Keeps window places and console settings in one INI file through a single QSettings object,
 * which every getter and setter shares. Setters change its values in memory and sync() pushes them
 * to disk. Getters treat the file as text a user may have edited, so unreadable values fall back
 * to defaults or are dropped.
 */
#include "WindowMemory.h"

#include "TcpVesperBase.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace vesper {
namespace {

const QString mainGeometryKey = QStringLiteral("MainWindow/geometry");
const QString openKey = QStringLiteral("Consoles/open");

// Gives each console its own INI section: key 3 and "geometry" make "Console3/geometry", and the
// own console's -1 makes "Console-1/geometry".
QString consoleKey(std::int32_t key, const char* name)
{
    return QStringLiteral("Console%1/").arg(key) + QLatin1String(name);
}

} // namespace

std::unique_ptr<WindowMemory> WindowMemory::forUser()
{
    // Serves only to work out the platform's path; the returned object opens that file itself.
    const QSettings user(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vesper"), QStringLiteral("VesperSrv"));
    return std::make_unique<WindowMemory>(user.fileName());
}

WindowMemory::WindowMemory(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
WindowMemory::~WindowMemory() = default;

QString WindowMemory::fileName() const
{
    return settings_->fileName();
}

QByteArray WindowMemory::mainWindowGeometry() const
{
    return settings_->value(mainGeometryKey).toByteArray();
}

void WindowMemory::setMainWindowGeometry(const QByteArray& geometry)
{
    settings_->setValue(mainGeometryKey, geometry);
}

std::optional<ConsoleState> WindowMemory::console(std::int32_t key) const
{
    const QVariant geometry = settings_->value(consoleKey(key, "geometry"));
    // The geometry entry alone decides whether a console counts as kept.
    if (!geometry.isValid())
        return std::nullopt;
    ConsoleState state;
    state.geometry = geometry.toByteArray();
    // A value edited by hand into something else counts as not kept.
    bool zoomRead = false;
    const int zoom = settings_->value(consoleKey(key, "zoomSteps")).toInt(&zoomRead);
    state.zoomSteps = zoomRead ? zoom : 0;
    // An INI file gives booleans back as text; toBool() would take a stray word for true, this
    // comparison takes it for false.
    state.timeColumnShown
        = settings_->value(consoleKey(key, "timeColumnShown")).toString() == QLatin1String("true");
    return state;
}

void WindowMemory::setConsole(std::int32_t key, const ConsoleState& state)
{
    settings_->setValue(consoleKey(key, "geometry"), state.geometry);
    settings_->setValue(consoleKey(key, "zoomSteps"), state.zoomSteps);
    settings_->setValue(consoleKey(key, "timeColumnShown"), state.timeColumnShown);
}

std::vector<std::int32_t> WindowMemory::openConsoles() const
{
    std::vector<std::int32_t> keys;
    for (const QString& text : settings_->value(openKey).toStringList()) {
        bool read = false;
        const int key = text.trimmed().toInt(&read);
        // A stored list of 3, -1, 3, x yields 3, -1.
        if (read && key >= -1 && key < maxClients && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

void WindowMemory::setOpenConsoles(const std::vector<std::int32_t>& keys)
{
    QStringList texts;
    for (const std::int32_t key : keys)
        texts.append(QString::number(key));
    settings_->setValue(openKey, texts);
}

bool WindowMemory::sync()
{
    settings_->sync();
    // Setters report no write errors, so the status is read after the sync.
    return settings_->status() == QSettings::NoError;
}

} // namespace vesper
