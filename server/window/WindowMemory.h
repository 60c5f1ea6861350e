#pragma once
// What the server's window keeps from one run to the next: the main
// window's place and size; for each console (by client number, -1 for the
// own console) its place and size, zoom and time column; and which consoles
// were open when the program ended, to open them again at the next start.
//
// Kept in one settings file (QSettings, IniFormat). The program uses the
// user's file, forUser(); a window that is given none (tests, benchmarks,
// the screenshot tools) keeps nothing beyond its run.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSettings;

namespace vesper {

// What is kept of one console window.
struct ConsoleState {
    QByteArray geometry; // QWidget::saveGeometry
    int zoomSteps = 0;
    bool timeColumnShown = false;
};

class WindowMemory final {
public:
    // The user's file: $XDG_CONFIG_HOME/vesper/VesperSrv.ini
    // (~/.config/vesper/ when XDG_CONFIG_HOME is not set), QSettings'
    // IniFormat in the user scope.
    static std::unique_ptr<WindowMemory> forUser();
    // The settings file at path (made when something is written).
    explicit WindowMemory(const QString& path);
    ~WindowMemory();
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;

    QString fileName() const;

    // Empty when none is kept.
    QByteArray mainWindowGeometry() const;
    void setMainWindowGeometry(const QByteArray& geometry);

    // Nothing when no console of that key was kept.
    std::optional<ConsoleState> console(std::int32_t key) const;
    void setConsole(std::int32_t key, const ConsoleState& state);

    // The consoles open when the program last ended, in the order kept;
    // keys outside -1 to 49 and repeats are left out.
    std::vector<std::int32_t> openConsoles() const;
    void setOpenConsoles(const std::vector<std::int32_t>& keys);

    // Writes what was set to the file (it is written by itself as well, a
    // little later and when the memory goes); false when it could not be.
    bool sync();

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace vesper
