#include "app/session.h"

#include "stores/account_store.h"
#include "stores/activity_store.h"
#include "stores/anthropometry_store.h"
#include "stores/auth_store.h"
#include "stores/food_store.h"
#include "stores/inbox_store.h"
#include "stores/intake_store.h"
#include "stores/invite_store.h"
#include "stores/meal_plan_store.h"
#include "stores/notification_listener.h"
#include "stores/patient_store.h"
#include "stores/reminder_store.h"
#include "stores/roster.h"
#include "stores/settings_store.h"
#include "stores/water_store.h"
#include "ui/kit/widget_task.h"
#include "ui/shell/navigation_guard.h"

#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace menvo::app {

using ui::runFor;

Session::Session(Services services, QObject *parent) : QObject(parent), s_(std::move(services))
{
    connect(&s_.auth, &stores::AuthStore::changed, this, &Session::follow);
    registerSignOut();
}

Session::~Session()
{
    if (window_)
        window_->removeEventFilter(this);
}

// The sign-out list, in the order it runs. The notification listener stops and the inbox empties
// before the wipe, so nothing naming a patient is written after it; state resets after it.
void Session::registerSignOut()
{
    s_.auth.addBeforeWipeStep([this]() -> QCoro::Task<void> {
        s_.listener.stop();
        s_.inbox.reset();
        // An invite, cancel or patient write still waiting for the server stops here, before the
        // wipe, instead of writing the old account's rows into the emptied mirror after it.
        s_.patients.reset();
        // The builder's saves are fenced too: a save after this point is refused.
        s_.mealPlans.reset();
        // An avatar upload, profile save or account deletion still running writes nothing more.
        s_.account.reset();
        co_return;
    });
    s_.auth.addReset([this] {
        if (syncStore_)
            syncStore_->reset();
    });
    s_.auth.addReset([this] {
        rosterUser_.clear();
        s_.roster.reset();
    });
    s_.auth.addReset([this] { s_.patients.reset(); });
    s_.auth.addReset([this] { s_.activity.reset(); });
    s_.auth.addReset([this] { s_.invites.reset(); });
    s_.auth.addReset([this] { s_.anthropometry.reset(); });
    s_.auth.addReset([this] { s_.foods.reset(); });
    s_.auth.addReset([this] { s_.mealPlans.reset(); });
    s_.auth.addReset([this] { s_.intake.reset(); });
    s_.auth.addReset([this] { s_.water.reset(); });
    s_.auth.addReset([this] { s_.reminders.reset(); });
    // The editor went with the signed-in area; nothing it protected is left to guard.
    s_.auth.addReset([this] {
        s_.guard.cancelLeave();
        s_.guard.setDirty(false);
    });
}

std::optional<QString> Session::signedInUser() const
{
    const auto &state = s_.auth.state();
    if (!state.isAuthenticated || !state.profile)
        return std::nullopt;
    return state.profile->id;
}

stores::SyncStore &Session::syncStore()
{
    if (syncStore_)
        return *syncStore_;
    syncStore_ = std::make_unique<stores::SyncStore>(s_.sync);
    // The names follow every completed cycle (pulled patients and plans).
    connect(syncStore_.get(), &stores::SyncStore::changed, this, [this] {
        if (syncStore_->state().lastSyncAt == rosterSyncSeen_)
            return;
        rosterSyncSeen_ = syncStore_->state().lastSyncAt;
        if (!rosterUser_.isEmpty())
            runFor<void>(this, s_.roster.load(rosterUser_));
    });
    // A discarded change restores the server's rows (or drops rows the server never had): every
    // list that shows such rows reads them again.
    connect(syncStore_.get(), &stores::SyncStore::recordsDiscarded, this, [this] {
        if (rosterUser_.isEmpty())
            return;
        const auto ignore = [](std::exception_ptr) {};
        runFor<void>(this, s_.roster.load(rosterUser_));
        runFor<void>(this, s_.patients.loadPatients(rosterUser_), {}, ignore);
        runFor<void>(this, s_.mealPlans.loadMealPlans(rosterUser_), {}, ignore);
        runFor<void>(this, s_.mealPlans.loadBacklogPlans(rosterUser_), {}, ignore);
        if (const auto &open = s_.mealPlans.state().currentPlan)
            runFor<void>(this, s_.mealPlans.loadMealPlanWithDetails(open->plan.id.value_or(QString())), {},
                         ignore);
    });
    return *syncStore_;
}

void Session::follow()
{
    const std::optional<QString> user = signedInUser();
    const QString userId = user.value_or(QString());

    // The names the shell lists follow the account.
    if (userId != rosterUser_) {
        rosterUser_ = userId;
        if (!userId.isEmpty())
            runFor<void>(this, s_.roster.load(userId));
    }

    // A new profile brings its language, and reports that the user is here.
    if (userId != profileSeen_) {
        profileSeen_ = userId;
        if (!userId.isEmpty()) {
            runFor<void>(this, s_.settings.syncLanguageFromProfile());
            reportPresence();
        }
    }

    // The listener and the inbox belong to the signed-in nutritionist only.
    const bool isNutritionist = user && s_.auth.state().profile->role == QLatin1String("nutritionist");
    const std::optional<QString> nutritionist = isNutritionist ? user : std::nullopt;
    if (nutritionist == nutritionist_)
        return;
    nutritionist_ = nutritionist;
    if (nutritionist) {
        s_.listener.start(*nutritionist);
        runFor<void>(this, s_.inbox.load(*nutritionist), {}, [](std::exception_ptr) {});
    } else {
        s_.listener.stop();
    }
    Q_EMIT nutritionistChanged(nutritionist);
}

void Session::reportPresence()
{
    if (const std::optional<QString> user = signedInUser())
        runFor<stores::PresenceResult>(this, s_.auth.reportLastSeen(*user));
}

void Session::watchWindow(QWidget *window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

bool Session::eventFilter(QObject *watched, QEvent *event)
{
    // The window shown again (from the tray, or restored from the task bar) reports presence.
    if (watched == window_) {
        if (event->type() == QEvent::Show)
            reportPresence();
        else if (event->type() == QEvent::WindowStateChange && !window_->isMinimized()
                 && (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized))
            reportPresence();
    }
    return QObject::eventFilter(watched, event);
}

void Session::addBeforeQuit(QObject *owner, std::function<void()> step)
{
    std::erase_if(beforeQuit_, [](const auto &entry) { return entry.first.isNull(); });
    beforeQuit_.emplace_back(owner, std::move(step));
}

void Session::runBeforeQuit()
{
    for (const auto &[owner, step] : beforeQuit_)
        if (owner)
            step();
}

} // namespace menvo::app
