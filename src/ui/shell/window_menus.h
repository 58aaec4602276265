#pragma once

#include <QObject>
#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace menvo::ui {

// The standard menus of a desktop application on the window's menu bar:
//   application: About Zorvane Menvo, Quit
//   Edit: Undo, Redo, Cut, Copy, Paste, Select All (acting on the focused text widget)
//   View: Full Screen (a toggle)
//   Window: Minimize, Close Window
// with the platform's standard shortcuts. The texts follow the interface language (en, es, it);
// they live in a table of their own because they belong to the frame, not to any screen.
//
// Quit runs `quit`, or closes the window when none is given; Close Window asks the window to
// close. Either way a close request goes through whatever guards the window's close.
class WindowMenus : public QObject
{
    Q_OBJECT
public:
    WindowMenus(QMainWindow &window, std::function<void()> quit);

    QMenu *applicationMenu() const { return application_; }
    QMenu *editMenu() const { return edit_; }
    QMenu *viewMenu() const { return view_; }
    QMenu *windowMenu() const { return windowMenu_; }

    // The text of a menu entry in a language ("en" for any language without a table).
    static QString text(const QString &language, const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *addAction(QMenu *menu, const QString &id);
    void retranslate();
    void showAbout();
    void toggleFullScreen();

    QMainWindow &window_;
    std::function<void()> quit_;
    QMenu *application_;
    QMenu *edit_;
    QMenu *view_;
    QMenu *windowMenu_;
    QAction *fullScreen_ = nullptr;
};

// Installs the menus on `window`; they live as long as the window.
WindowMenus *installWindowMenus(QMainWindow &window, std::function<void()> quit = {});

} // namespace menvo::ui
