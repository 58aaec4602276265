#pragma once

#include "stores/sync_store.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/router.h"

#include <QList>
#include <functional>
#include <qcoro/qcorotask.h>

namespace menvo::stores {
class AccountStore;
class ActivityStore;
class AuthStore;
class SettingsStore;
class AnthropometryStore;
class FoodStore;
class IntakeStore;
class InviteStore;
class MealPlanStore;
class PatientRecords;
class PatientStore;
class ReminderStore;
class WaterStore;
} // namespace menvo::stores

namespace menvo::ui {
class NavigationGuard;
}

namespace menvo::app {

// What the signed-in screens are made of: the screen context and the stores.
struct RouteDeps
{
    ui::ScreenContext context;
    stores::PatientStore &patients;
    stores::ActivityStore &activity;
    stores::InviteStore &invites;
    stores::AnthropometryStore &anthropometry;
    stores::FoodStore &foods;
    stores::MealPlanStore &mealPlans;
    stores::IntakeStore &intake;
    stores::WaterStore &water;
    stores::PatientRecords &records;
    stores::ReminderStore &reminders;
    stores::AuthStore &auth;
    stores::AccountStore &account;
    stores::SettingsStore &settings;
    stores::SyncStore &sync;
    stores::PatientNameLookup patientName;
    std::function<bool()> schemaDrift;
    std::function<void(const QUrl &)> openUrl;
    QUrl website;
    ui::NavigationGuard &guard;
    // Adds a step to what runs before the app quits.
    std::function<void(QObject *owner, std::function<void()>)> beforeQuit = {};
    // Runs a sync cycle and waits for it.
    std::function<QCoro::Task<void>()> syncNow = {};
};

// The signed-in route table: one line per screen. A route without a screen yet shows its title.
QList<ui::Route> signedInRoutes(const RouteDeps &deps);

} // namespace menvo::app
