#pragma once
#include <QWidget>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;

// The About window: what the program is for, a contact address, a badge, the
// credit for the socket layer and a list of version lines. It has no content
// of its own beyond its design texts; the opener sets the caption, the two
// labels and the list (vesper::openAboutForm does all of that for VesperSrv).
//
// A top-level window, not modal, owned by its Qt parent (the main window).
// Closing it never destroys it: the close is refused and the window hides.
// The "Close" button and Esc close it as the title bar's close box does,
// so that it can be closed where no window manager draws a close box.
// Its owner sees that with isHidden() — true once the user has closed it,
// and unaffected by what happens to the parent window — and releases it with
// deleteLater() outside the window's own events (vesper::releaseHiddenAboutForm).
class TSimpleAboutForm final : public QWidget {
    Q_OBJECT

public:
    explicit TSimpleAboutForm(QWidget* parent = nullptr);
    TSimpleAboutForm(const TSimpleAboutForm&) = delete;
    TSimpleAboutForm& operator=(const TSimpleAboutForm&) = delete;

    // The controls, owned by the form; each carries its name as objectName.
    QLabel* const goalLabel; // sized to its text
    QLabel* const autorLabel; // sized to its text
    QLabel* const poweredByImage; // the badge picture
    QLabel* const byIcsLabel; // the socket credit
    QListWidget* const verListBox; // version lines, 16 pixels each
    QPushButton* const closeButton; // "Close", below the list

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCloseQuery(QCloseEvent* event);
};
