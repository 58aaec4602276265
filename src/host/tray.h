#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

namespace menvo::host {

class MainWindow;

// The tray icon and its three-item menu: "New Meal Plan" and "Patients" ask for a route and bring
// the window to the front, "Quit" ends the application. The labels are fixed English texts, with
// no accelerators and no separators. A left click on the icon shows and focuses the window
// without navigating; other clicks do nothing of ours (the platform opens the menu).
//
// Many desktops (and Xvfb, and the offscreen platform) have no tray: then there is no icon, but
// the menu and its actions still exist, so the application and its tests run the same way.
// A failure inside an action is swallowed: the tray stays usable and shows nothing.
class Tray : public QObject
{
    Q_OBJECT
public:
    using RequestRoute = std::function<void(const QString &path)>;
    using Quit = std::function<void()>;

    Tray(MainWindow &window, RequestRoute requestRoute, Quit quit, QObject *parent = nullptr);
    ~Tray() override;

    QMenu *menu() const { return menu_.get(); }
    bool hasIcon() const { return icon_ != nullptr; }

    // What the icon does on an activation; public so the behaviour can be driven without a tray.
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

private:
    void navigate(const QString &path);
    void guarded(const std::function<void()> &step);

    MainWindow &window_;
    RequestRoute requestRoute_;
    Quit quit_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon *icon_ = nullptr;
};

} // namespace menvo::host
