#include "host/tray.h"

#include "host/log.h"
#include "host/main_window.h"
#include "host/paths.h"

#include <QApplication>
#include <QMenu>
#include <exception>

namespace menvo::host {

Tray::Tray(MainWindow &window, RequestRoute requestRoute, Quit quit, QObject *parent)
    : QObject(parent), window_(window), requestRoute_(std::move(requestRoute)), quit_(std::move(quit)),
      menu_(std::make_unique<QMenu>())
{
    menu_->setObjectName(QStringLiteral("trayMenu"));
    struct Entry
    {
        const char16_t *objectName;
        const char16_t *label;
        std::function<void()> run;
    };
    const Entry entries[] = {
        { u"trayNewPlanAction", u"New Meal Plan", [this] { navigate(paths::newMealPlan()); } },
        { u"trayPatientsAction", u"Patients", [this] { navigate(paths::patients()); } },
        { u"trayQuitAction", u"Quit", [this] { guarded(quit_); } },
    };
    for (const Entry &entry : entries) {
        QAction *action = menu_->addAction(QString::fromUtf16(entry.label));
        action->setObjectName(QString::fromUtf16(entry.objectName));
        connect(action, &QAction::triggered, this, entry.run);
    }

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QIcon image = window_.windowIcon();
    if (image.isNull())
        image = QApplication::windowIcon();
    icon_ = new QSystemTrayIcon(image, this);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, &Tray::handleActivation);
    icon_->show();
}

Tray::~Tray()
{
    // The icon refers to the menu: it goes first.
    delete icon_;
    icon_ = nullptr;
}

void Tray::handleActivation(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is the primary button's click (on release); double clicks, the context button and
    // the middle button are left alone.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    guarded([this] { window_.bringToFront(); });
}

void Tray::navigate(const QString &path)
{
    guarded([this, &path] {
        if (requestRoute_)
            requestRoute_(path);
    });
    // Brought to the front even when the route request failed: the user asked for the window.
    guarded([this] { window_.bringToFront(); });
}

void Tray::guarded(const std::function<void()> &step)
{
    if (!step)
        return;
    try {
        step();
    } catch (const std::exception &e) {
        log::warning(log::host(), QStringLiteral("tray action failed: ") + log::describe(e));
    } catch (...) {
        log::warning(log::host(), QStringLiteral("tray action failed"));
    }
}

} // namespace menvo::host
