#pragma once

#include "stores/sync_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace menvo::stores {
class ActivityStore;
class AnthropometryStore;
class AuthStore;
class FoodStore;
class InboxStore;
class IntakeStore;
class InviteStore;
class MealPlanStore;
class NotificationListener;
class PatientStore;
class ReminderStore;
class Roster;
class AccountStore;
class SettingsStore;
class WaterStore;
} // namespace menvo::stores

namespace menvo::ui {
class NavigationGuard;
}

namespace menvo::app {

// Follows the signed-in user, so that the gate and the layout only show state: the names the
// shell lists (roster), the sync status, the notification listener and the inbox of the signed-in
// nutritionist, the interface language stored in the profile, the presence report, the sign-out
// list (every store back to its start, in a fixed order) and the steps that run before quitting.
class Session : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        stores::AuthStore &auth;
        stores::SettingsStore &settings;
        stores::Roster &roster;
        stores::PatientStore &patients;
        stores::ActivityStore &activity;
        stores::InviteStore &invites;
        stores::AnthropometryStore &anthropometry;
        stores::FoodStore &foods;
        stores::MealPlanStore &mealPlans;
        stores::IntakeStore &intake;
        stores::WaterStore &water;
        stores::ReminderStore &reminders;
        stores::AccountStore &account;
        stores::InboxStore &inbox;
        stores::NotificationListener &listener;
        ui::NavigationGuard &guard;
        stores::SyncStore::Services sync; // for the sync status, made at its first use
    };

    explicit Session(Services services, QObject *parent = nullptr);
    ~Session() override;

    // The signed-in user with a profile, of any role; nothing while signed out.
    std::optional<QString> signedInUser() const;

    // The sync status exists from its first use (the first signed-in frame) to the end of the
    // process: made earlier, its first reading would open the database at start-up.
    stores::SyncStore &syncStore();

    // Presence is reported again when this window is shown or restored from the task bar.
    void watchWindow(QWidget *window);

    // Writes of what is kept lazily (the builder's drafts), run in order before the app quits. A
    // step belongs to its owner and goes when the owner goes.
    void addBeforeQuit(QObject *owner, std::function<void()> step);
    void runBeforeQuit();

Q_SIGNALS:
    // The signed-in nutritionist changed (nothing: signed out or not a nutritionist).
    void nutritionistChanged(const std::optional<QString> &nutritionistId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void reportPresence();
    void reloadNames();
    void registerSignOut();

    Services s_;
    std::unique_ptr<stores::SyncStore> syncStore_;
    QPointer<QWidget> window_;
    QString profileSeen_; // the profile whose language and presence were taken
    QString rosterUser_;
    std::optional<QDateTime> rosterSyncSeen_;
    std::optional<QString> nutritionist_; // nothing signed out, before the profile, or for another role
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> beforeQuit_;
};

} // namespace menvo::app
