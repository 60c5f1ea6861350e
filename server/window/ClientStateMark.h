#pragma once
// The mark in front of a client's item in the main window's list: a swatch
// of the client's console colour and a dot that is green while the client is
// connected, hollow grey while it is offline. It comes in addition to the
// item's text, which names the state in words.
#include <QColor>

#include <optional>

class QListWidgetItem;

namespace vesper {

// The item's data under this role is "connected" or "offline".
inline constexpr int clientStateRole = Qt::UserRole + 13;

// Size of the mark; the list shows icons of this size.
inline constexpr int clientMarkWidth = 28;
inline constexpr int clientMarkHeight = 14;

// Sets the mark (and its tooltip) when the state or colour changed.
void showClientState(QListWidgetItem& item, bool connected, std::optional<QColor> consoleColor);

} // namespace vesper
