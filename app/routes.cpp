/*
 * Builds the signed-in route table. Each entry pairs a path pattern and a title key with a factory
 * that the router calls to make the screen on a match. The factories are lambdas holding a copy of
 * a prebuilt Deps struct, so the stores referenced inside them must outlive the table. Patient
 * screens read ':patientId' from the match, and the builder reads ':planId' or the match's client.
 * The settings screen gets a measurerTems callback bound to the anthropometry store and the
 * context's professionalId.
 */
#include "app/routes.h"

#include "host/paths.h"
#include "stores/anthropometry_store.h"
#include "ui/screens/anthropometry_screen.h"
#include "ui/screens/dashboard/dashboard_screen.h"
#include "ui/screens/foods_screen.h"
#include "ui/screens/meal_plan_builder/builder_screen.h"
#include "ui/screens/meal_plans_screen.h"
#include "ui/screens/measurement_form.h"
#include "ui/screens/patient_detail/patient_detail_screen.h"
#include "ui/screens/patients_screen.h"
#include "ui/screens/settings/settings_screen.h"

namespace menvo::app {

namespace {

// A screen built from its dependencies alone.
template<typename Screen> ui::Route::Factory screen(typename Screen::Deps deps)
{
    // The Deps are copied into the lambda once, here, so every screen this factory makes gets the
    // same values; the match itself is not used.
    return [deps](const ui::RouteMatch &, QWidget *parent) -> QWidget * { return new Screen(deps, parent); };
}

// A screen of one patient, named by the route's ":patientId".
template<typename Screen> ui::Route::Factory patientScreen(typename Screen::Deps deps)
{
    // The ':patientId' segment of the matched path goes to the screen constructor as its second
    // argument, between the deps and the parent.
    return [deps](const ui::RouteMatch &match, QWidget *parent) -> QWidget * {
        return new Screen(deps, match.param(QStringLiteral("patientId")), parent);
    };
}

} // namespace

QList<ui::Route> signedInRoutes(const RouteDeps &d)
{
    // Every Deps struct below takes this same screen context.
    const ui::ScreenContext &c = d.context;
    using namespace ui;
    // Built before the list because a factory lambda captures it; a patient detail screen sees all
    // the patient-related stores plus the syncNow hook.
    const PatientDetailScreen::Deps patient { .context = c,
                                              .patients = d.patients,
                                              .anthropometry = d.anthropometry,
                                              .mealPlans = d.mealPlans,
                                              .intake = d.intake,
                                              .water = d.water,
                                              .records = d.records,
                                              .syncNow = d.syncNow };
    // The anthropometry screen gets its store and the patient list; the patient itself comes from
    // the route.
    const AnthropometryScreen::Deps measurements { .context = c,
                                                   .store = d.anthropometry,
                                                   .patients = d.patients };
    // Shared by the new-plan and stored-plan routes below, which differ only in whether a plan id
    // or a client is passed.
    const MealPlanBuilderScreen::Deps builder {
        .context = c,
        .plans = d.mealPlans,
        .foods = d.foods,
        .patients = d.patients,
        .guard = d.guard,
        .beforeQuit = d.beforeQuit,
    };
    // One initializer per route; the patient and stored-plan detail pages reuse the title key of
    // their list page, while the new-plan route has its own.
    return {
        { .pattern = paths::dashboard(),
          .titleKey = QStringLiteral("quillane.dashboard"),
          .factory = screen<DashboardScreen>({ .context = c,
                                               .patients = d.patients,
                                               .activity = d.activity,
                                               .mealPlans = d.mealPlans,
                                               .intake = d.intake,
                                               .reminders = d.reminders }) },
        { .pattern = paths::patients(),
          .titleKey = QStringLiteral("quillane.patients"),
          .factory = screen<PatientsScreen>(
              { .context = c, .patients = d.patients, .activity = d.activity, .invites = d.invites }) },
        { .pattern = paths::patientPattern(),
          .titleKey = QStringLiteral("quillane.patients"),
          .factory = patientScreen<PatientDetailScreen>(patient) },
        { .pattern = paths::patientAnthropometryPattern(),
          .titleKey = QStringLiteral("quillane.anthropometry"),
          .factory = patientScreen<AnthropometryScreen>(measurements) },
        { .pattern = paths::mealPlans(),
          .titleKey = QStringLiteral("quillane.mealPlans"),
          .factory =
              screen<MealPlansScreen>({ .context = c, .plans = d.mealPlans, .patients = d.patients }) },
        { .pattern = paths::newMealPlanPattern(),
          .titleKey = QStringLiteral("quillane.newMealPlan"),
          .factory = [builder](const RouteMatch &match, QWidget *parent) -> QWidget * {
              // A new plan has an empty plan id and takes its client from the match.
              return new MealPlanBuilderScreen(builder, QString(), match.client(), parent);
          },
          .keyedByDiscardEpoch = true },
        { .pattern = paths::mealPlanPattern(),
          .titleKey = QStringLiteral("quillane.mealPlans"),
          .factory = [builder](const RouteMatch &match, QWidget *parent) -> QWidget * {
              // A stored plan is named by the ':planId' segment and gets an empty client, the
              // reverse of the new-plan route.
              return new MealPlanBuilderScreen(builder, match.param(QStringLiteral("planId")), QString(),
                                               parent);
          },
          .keyedByDiscardEpoch = true },
        { .pattern = paths::foods(),
          .titleKey = QStringLiteral("quillane.foods"),
          .factory = screen<FoodsScreen>({ .context = c, .foods = d.foods }) },
        { .pattern = paths::settings(),
          .titleKey = QStringLiteral("settings.title"),
          .factory = screen<SettingsScreen>(
              { .context = c,
                .auth = d.auth,
                .account = d.account,
                .settings = d.settings,
                .sync = d.sync,
                .patientName = d.patientName,
                .schemaDrift = d.schemaDrift,
                .openUrl = d.openUrl,
                .website = d.website,
                .measurerTems = [&store = d.anthropometry,
                                 id = c.professionalId] { return store.measurerTems(id); } }) },
    };
}

} // namespace menvo::app
