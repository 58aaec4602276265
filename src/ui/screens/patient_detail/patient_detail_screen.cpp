/*
 * Shows one patient: header, macro summary, plans, cross training, food logs, water and
 * anthropometry. The constructor starts loading the patient list, the plans with their templates,
 * and cross training. resolvePatient looks the patient up in the store; once the list is in and
 * the patient is not on it, it fetches their profile once, and as soon as the patient is known it
 * requests the day's intake and water. Each store change calls render, which picks placeholders,
 * not-found or content, feeds every card, and emits sectionsShown once per chosen day when all
 * sections are ready.
 */
#include "ui/screens/patient_detail/patient_detail_screen.h"

#include "backend/http.h"
#include "export/files.h"
#include "export/food_log_csv.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/log.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_records.h"
#include "stores/water_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/macro_summary.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_section.h"
#include "ui/screens/patient_detail/delete_patient_dialog.h"
#include "ui/screens/patient_detail/food_logs_card.h"
#include "ui/screens/patient_detail/plans_card.h"
#include "ui/screens/patient_detail/training_card.h"
#include "ui/screens/patient_detail/water_card.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Count of days of water history read back from the chosen day.
constexpr int kWaterDays = 7;

// Route ids reach the server only in the shape of a user id.
bool isUuid(const QString &id)
{
    // Built once for all calls; anchored at both ends, so the whole id must be five hex groups of
    // 8-4-4-4-12 digits.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return shape.match(id).hasMatch();
}

// "active" maps to Success and "pending" to Warning; any other status, including an empty one,
// maps to Neutral.
Badge::Variant statusVariant(const QString &status)
{
    if (status == QLatin1String("active"))
        return Badge::Variant::Success;
    if (status == QLatin1String("pending"))
        return Badge::Variant::Warning;
    return Badge::Variant::Neutral;
}

} // namespace

// The shown day starts at today's local date from the context's clock.
PatientDetailScreen::PatientDetailScreen(Deps deps, QString clientId, QWidget *parent)
    : QWidget(parent), d_(std::move(deps)), clientId_(std::move(clientId)),
      date_(d_.context.clock.localDate())
{
    setObjectName(QStringLiteral("patientDetailScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);

    // While the patient is being found: a line of text and two cards standing in.
    placeholders_ = new QWidget(this);
    placeholders_->setObjectName(QStringLiteral("patientPlaceholders"));
    auto *ghost = new QVBoxLayout(placeholders_);
    ghost->setContentsMargins(0, 0, 0, 0);
    ghost->setSpacing(16);
    auto *line = new PlaceholderBar(20, placeholders_);
    line->setMaximumWidth(320);
    ghost->addWidget(line);
    for (int i = 0; i < 2; ++i) {
        auto *card = new Card({}, {}, placeholders_);
        card->contentLayout()->addWidget(new SkeletonRows(3, card));
        ghost->addWidget(card);
    }
    column->addWidget(placeholders_);

    // The empty state's action leads back to the patient list.
    notFound_ = new EmptyState(QStringLiteral("errors.notFound"), {}, QStringLiteral("common.back"), this);
    notFound_->setObjectName(QStringLiteral("patientNotFound"));
    connect(notFound_, &EmptyState::actionTriggered, this,
            [this] { d_.context.navigate(paths::patients()); });
    column->addWidget(notFound_);

    content_ = new QWidget(this);
    auto *body = new QVBoxLayout(content_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);

    auto *breadcrumb = new QWidget(content_);
    breadcrumb->setObjectName(QStringLiteral("patientBreadcrumb"));
    auto *crumbs = new QHBoxLayout(breadcrumb);
    crumbs->setContentsMargins(0, 0, 0, 0);
    crumbs->setSpacing(6);
    auto *toList = new Button(QStringLiteral("quillane.patients"), Button::Variant::Ghost, breadcrumb);
    toList->setObjectName(QStringLiteral("breadcrumbPatientsButton"));
    connect(toList, &QPushButton::clicked, this, [this] { d_.context.navigate(paths::patients()); });
    crumbs->addWidget(toList);
    auto *separator = new QLabel(QStringLiteral("›"), breadcrumb);
    separator->setProperty("kitRole", QStringLiteral("muted"));
    crumbs->addWidget(separator);
    breadcrumbName_ = new QLabel(breadcrumb);
    breadcrumbName_->setTextFormat(Qt::PlainText);
    breadcrumbName_->setProperty("kitRole", QStringLiteral("muted"));
    crumbs->addWidget(breadcrumbName_);
    crumbs->addStretch(1);
    body->addWidget(breadcrumb);

    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    avatar_ = new Avatar(64, content_);
    header->addWidget(avatar_);
    auto *who = new QVBoxLayout;
    who->setSpacing(2);
    name_ = new QLabel(content_);
    name_->setObjectName(QStringLiteral("patientNameLabel"));
    name_->setProperty("kitRole", QStringLiteral("heading"));
    name_->setTextFormat(Qt::PlainText);
    who->addWidget(name_);
    email_ = new QLabel(content_);
    email_->setObjectName(QStringLiteral("patientEmailLabel"));
    email_->setProperty("kitRole", QStringLiteral("muted"));
    email_->setTextFormat(Qt::PlainText);
    who->addWidget(email_);
    status_ = new Badge({}, Badge::Variant::Neutral, content_);
    status_->setObjectName(QStringLiteral("patientStatusBadge"));
    who->addWidget(status_, 0, Qt::AlignLeft);
    header->addLayout(who, 1);
    delete_ = new Button(QStringLiteral("patientDelete.action"), Button::Variant::Danger, content_);
    delete_->setObjectName(QStringLiteral("deletePatientButton"));
    header->addWidget(delete_, 0, Qt::AlignTop);
    body->addLayout(header);

    macros_ = new MacroSummary(content_);
    macros_->setObjectName(QStringLiteral("patientMacroSummary"));
    body->addWidget(macros_);
    plans_ = new PlansCard(content_);
    body->addWidget(plans_);
    training_ = new TrainingCard(content_);
    body->addWidget(training_);
    foodLogs_ = new FoodLogsCard(content_);
    body->addWidget(foodLogs_);
    water_ = new WaterCard(content_);
    body->addWidget(water_);
    section_ =
        new AnthropometrySection({ d_.context, d_.anthropometry, d_.patients }, clientId_, true, content_);
    body->addWidget(section_);
    column->addWidget(content_);
    column->addStretch(1);

    connect(delete_, &QPushButton::clicked, this, &PatientDetailScreen::openDeleteDialog);
    connect(plans_, &PlansCard::assignRequested, this, &PatientDetailScreen::assignTemplate);
    connect(plans_, &PlansCard::toggleRequested, this, &PatientDetailScreen::togglePlan);
    connect(plans_, &PlansCard::newPlanRequested, this,
            [this] { d_.context.navigate(paths::newMealPlan(clientId_)); });
    connect(plans_, &PlansCard::planOpened, this,
            [this](const QString &id) { d_.context.navigate(paths::mealPlan(id)); });
    connect(foodLogs_, &FoodLogsCard::dateChosen, this, &PatientDetailScreen::setDate);
    connect(foodLogs_, &FoodLogsCard::exportRequested, this, &PatientDetailScreen::exportCsv);
    // A patient store change may bring the row in, so it re-runs the lookup; every other store
    // only re-renders.
    connect(&d_.patients, &stores::PatientStore::changed, this, &PatientDetailScreen::resolvePatient);
    connect(&d_.mealPlans, &stores::MealPlanStore::changed, this, &PatientDetailScreen::render);
    connect(&d_.intake, &stores::IntakeStore::changed, this, &PatientDetailScreen::render);
    connect(&d_.water, &stores::WaterStore::changed, this, &PatientDetailScreen::render);
    connect(&d_.anthropometry, &stores::AnthropometryStore::changed, this, &PatientDetailScreen::render);
    // Cross training is reloaded on reconnection only when the last answer was Unavailable.
    connect(&d_.records, &stores::PatientRecords::connectionRestored, this, [this] {
        if (training_->view().kind == stores::CrossTrainingView::Kind::Unavailable)
            loadTraining();
    });
    onLanguageChange(this, [this] { render(); });

    loadLists();
    loadTraining();
    // Runs last so the first render shows the placeholders at once.
    resolvePatient();
}

PatientDetailScreen::~PatientDetailScreen()
{
    // A pending cross-training request is aborted; the dialog is deleted explicitly because it is
    // parented to the window, not to this screen.
    if (trainingAbort_)
        trainingAbort_->abort();
    delete deleteDialog_.data();
}

void PatientDetailScreen::loadLists()
{
    const QString &professional = d_.context.professionalId;
    // With no professional id nothing is loaded; both flags are set so the not-found decision is
    // not held up forever.
    if (professional.isEmpty()) {
        listLoaded_ = plansLoaded_ = true;
        return;
    }
    runFor<void>(
        this, d_.patients.loadPatients(professional),
        [this] {
            listLoaded_ = true;
            resolvePatient();
        },
        [this](std::exception_ptr) {
            listLoaded_ = true;
            resolvePatient();
        });
    // Plans load alongside the list, without waiting for it.
    reloadPlans();
}

void PatientDetailScreen::reloadPlans()
{
    const QString &professional = d_.context.professionalId;
    if (professional.isEmpty())
        return;
    // Loads plans, then templates, in sequence. The lambda captures nothing and takes its
    // arguments by value, so the coroutine frame holds them after this local lambda is gone.
    auto both = [](stores::MealPlanStore &store, QString professional) -> QCoro::Task<void> {
        QCoro::Task<void> plans = store.loadMealPlans(professional);
        co_await std::move(plans);
        QCoro::Task<void> templates = store.loadBacklogPlans(professional);
        co_await std::move(templates);
    };
    const auto done = [this] {
        plansLoaded_ = true;
        resolvePatient();
    };
    // A failure counts as done, so a failed plan load cannot keep the page in placeholders.
    runFor<void>(this, both(d_.mealPlans, professional), done, [done](std::exception_ptr) { done(); });
}

// The listed row when there is one; once the list is in and the patient is not on it, their
// profile read on its own stands in for the row.
void PatientDetailScreen::resolvePatient()
{
    // The row is read again on every call, so it follows store changes.
    row_ = d_.patients.patient(clientId_);
    // The fallback runs at most once: only after the list is in, never while a fetch is pending.
    if (!row_ && listLoaded_ && !fallbackTried_ && !fallbackPending_) {
        // Ids not shaped like a UUID are never sent; they are marked tried so not-found can show.
        if (!isUuid(clientId_)) {
            fallbackTried_ = true;
        } else {
            fallbackPending_ = true;
            runFor<std::optional<stores::PatientProfile>>(
                this, d_.patients.loadPatientDetail(clientId_),
                [this](std::optional<stores::PatientProfile> profile) {
                    // An empty profile leaves the patient unknown, and with no row the page then
                    // turns to not-found.
                    fallbackProfile_ = std::move(profile);
                    fallbackPending_ = false;
                    fallbackTried_ = true;
                    resolvePatient();
                },
                [this](std::exception_ptr) {
                    fallbackPending_ = false;
                    fallbackTried_ = true;
                    resolvePatient();
                });
        }
    }
    // The day is requested once, the first time the patient is known; later days go through
    // setDate.
    if ((row_ || fallbackProfile_) && !dayRequested_) {
        dayRequested_ = true;
        loadDay(false); // the anthropometry section read its sessions when it was made
    }
    render();
}

void PatientDetailScreen::setDate(const QDate &date)
{
    // An invalid or unchanged date is ignored; a new one resets announced_ so sectionsShown fires
    // again for it.
    if (!date.isValid() || date == date_)
        return;
    date_ = date;
    announced_ = false;
    // Before the patient is known only the date is kept; the first loadDay reads it.
    if (dayRequested_)
        loadDay(true);
    render();
}

void PatientDetailScreen::loadDay(bool withHistory)
{
    // The store key is the day in ISO form, yyyy-MM-dd.
    const QString day = date_.toString(Qt::ISODate);
    // Failures are ignored here; render shows loading for as long as a store does not hold the
    // day.
    runFor<void>(this, d_.intake.loadDailyLogs(clientId_, day), {}, [](std::exception_ptr) {});
    runFor<void>(this, d_.water.loadRecent(clientId_, day, kWaterDays), {}, [](std::exception_ptr) {});
    if (withHistory)
        section_->loadHistory();
}

void PatientDetailScreen::loadTraining()
{
    if (d_.context.professionalId.isEmpty())
        return;
    // The previous request is aborted so a late answer cannot overwrite a newer one; the card is
    // reset to a default view while waiting.
    if (trainingAbort_)
        trainingAbort_->abort();
    trainingAbort_ = std::make_shared<backend::AbortController>();
    training_->setView({});
    runFor<stores::CrossTrainingView>(
        this, d_.records.loadCrossTraining(d_.context.professionalId, clientId_, trainingAbort_),
        [this](stores::CrossTrainingView view) { training_->setView(view); }, [](std::exception_ptr) {});
}

std::optional<stores::PatientProfile> PatientDetailScreen::profile() const
{
    // A listed row's own profile wins; otherwise the separately fetched profile, which may be
    // empty.
    if (row_ && row_->profile)
        return row_->profile;
    return fallbackProfile_;
}

bool PatientDetailScreen::showsContent() const
{
    return row_.has_value() || fallbackProfile_.has_value();
}

bool PatientDetailScreen::showsNotFound() const
{
    // Not-found needs every load settled: list, plans, and a finished fallback attempt.
    return !showsContent() && listLoaded_ && plansLoaded_ && fallbackTried_ && !fallbackPending_;
}

bool PatientDetailScreen::sectionsReady() const
{
    const QString day = date_.toString(Qt::ISODate);
    // The plans too: the day's summary and the water card are measured against the active plan.
    return showsContent() && plansLoaded_ && d_.intake.holds(clientId_, day) && d_.water.holds(clientId_, day)
        && section_->showsPatient();
}

void PatientDetailScreen::render()
{
    const bool content = showsContent();
    const bool notFound = showsNotFound();
    // Exactly one of the three areas is visible, since not-found already requires no content.
    placeholders_->setVisible(!content && !notFound);
    notFound_->setVisible(notFound);
    content_->setVisible(content);
    if (!content)
        return;

    const std::optional<stores::PatientProfile> who = profile();
    // Names are trimmed; an empty one shows the translated "no name" text.
    const QString fullName = who && who->fullName ? who->fullName->trimmed() : QString();
    const QString email = who && who->email ? *who->email : QString();
    const QString shownName = fullName.isEmpty() ? i18n::tr(QStringLiteral("settings.noName")) : fullName;
    breadcrumbName_->setText(shownName);
    name_->setText(shownName);
    email_->setText(email);
    email_->setVisible(!email.isEmpty());
    avatar_->setPerson(fullName, email);
    // A patient known only from the fallback profile has no row status and is shown as active.
    const QString status = row_ ? row_->status : QStringLiteral("active");
    status_->setText(i18n::tr(stores::statusKey(status)));
    status_->setVariant(statusVariant(status));
    const bool linked = row_.has_value();
    // Hidden for gym patients; enabled only with a listed row and a ready anthropometry section,
    // the same conditions openDeleteDialog checks.
    delete_->setVisible(!(row_ && row_->gymId));
    delete_->setEnabled(linked && section_->showsPatient());

    // The patient's plans and the active one (the first active plan of the list).
    std::optional<QList<stores::MealPlan>> plans;
    std::optional<stores::MealPlan> active;
    // Until plans are loaded the card gets no list and shows loading; the active plan is the first
    // active one in store order.
    if (plansLoaded_) {
        plans = QList<stores::MealPlan> {};
        for (const stores::MealPlan &plan : d_.mealPlans.state().mealPlans) {
            if (plan.clientId != clientId_)
                continue;
            plans->append(plan);
            if (!active && plan.isActive.value_or(false))
                active = plan;
        }
    }
    plans_->setPlans(plans, d_.mealPlans.state().backlogPlans, linked);
    plans_->setToggling(toggling_);

    const QString day = date_.toString(Qt::ISODate);
    const QDate today = d_.context.clock.localDate();
    // The maximum date is the later of today and the shown day, so the shown day always stays
    // within range.
    foodLogs_->setDate(date_, today > date_ ? today : date_);
    const bool intakeReady = d_.intake.holds(clientId_, day);
    // The logs are passed at every render; the card itself skips unchanged ones.
    foodLogs_->setLogs(intakeReady ? std::optional<QList<stores::DailyLog>>(d_.intake.state().dailyLogs)
                                   : std::nullopt);
    const bool hasLogs = intakeReady && !d_.intake.state().dailyLogs.isEmpty();
    // Macros appear only once the day is held, and then only with an active plan to measure
    // against or logs to total.
    macros_->setVisible(intakeReady && (active.has_value() || hasLogs));
    if (intakeReady) {
        const stores::DailySummary &sum = d_.intake.state().dailySummary;
        MacroSummary::Targets targets;
        // Without an active plan the targets keep their defaults.
        if (active)
            targets = { active->targetCalories, active->targetProtein, active->targetCarbs,
                        active->targetFat };
        macros_->setValues({ sum.totalCalories, sum.totalProtein, sum.totalCarbs, sum.totalFat }, targets);
    }

    // The water target comes only from the active plan, in millilitres as a double.
    const std::optional<double> waterTarget = active && active->waterTargetMl
        ? std::optional<double>(double(*active->waterTargetMl))
        : std::nullopt;
    if (d_.water.holds(clientId_, day))
        water_->setWater(d_.water.state().days, waterTarget, d_.water.state().error);
    else
        water_->setLoading();

    // The goal is only known from a listed row.
    section_->setPatient(who, row_ ? row_->goal : std::nullopt, linked);

    // Fires at most once per chosen day, the first render when every section is ready.
    if (!announced_ && sectionsReady()) {
        announced_ = true;
        Q_EMIT sectionsShown();
    }
}

void PatientDetailScreen::assignTemplate(const QString &templateId)
{
    // Templates are assigned only to a listed patient.
    if (!row_)
        return;
    runFor<void>(
        this, d_.mealPlans.assignMealPlanToClient(templateId, clientId_),
        [this] {
            // On success the template picker goes back to its first entry and the plans are
            // reloaded.
            plans_->templateSelect()->setCurrentIndex(0);
            d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.mealPlanUpdated")));
            reloadPlans();
        },
        [this](std::exception_ptr error) {
            log::error(log::mealPlans(), QStringLiteral("Failed to assign meal plan:"), log::describe(error));
            d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        });
}

void PatientDetailScreen::togglePlan(const QString &planId, bool activate)
{
    // A toggle pressed while another is pending is dropped.
    if (toggling_)
        return;
    toggling_ = planId; // before the first wait: one activation change at a time
    plans_->setToggling(toggling_);
    // Runs on success and on failure: clears the busy plan, reloads plans and re-renders.
    const auto finished = [this] {
        toggling_.reset();
        reloadPlans();
        render();
    };
    runFor<void>(this,
                 activate ? d_.mealPlans.activateMealPlan(planId, clientId_)
                          : d_.mealPlans.deactivateMealPlan(planId),
                 finished, [this, finished](std::exception_ptr error) {
                     log::error(log::mealPlans(), QStringLiteral("Failed to toggle meal plan active state:"),
                                log::describe(error));
                     d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
                     finished();
                 });
}

void PatientDetailScreen::exportCsv()
{
    const QString day = date_.toString(Qt::ISODate);
    // Nothing is exported while an export runs, before the day is held, or when the day has no
    // logs.
    if (exportingCsv_ || !d_.intake.holds(clientId_, day) || d_.intake.state().dailyLogs.isEmpty())
        return;
    const QString language = i18n::currentLanguage();
    QList<exports::FoodLogCsvRow> rows;
    for (const stores::DailyLog &log : d_.intake.state().dailyLogs) {
        QString name = stores::foodName(log, language);
        if (name.isEmpty())
            name = i18n::tr(QStringLiteral("food.unknownFood"));
        // Each row carries the log time in UTC ISO form with milliseconds, empty when missing, and
        // the same food-name fallback as the table.
        rows.append({ log.log.loggedAt ? log.log.loggedAt->toUTC().toString(Qt::ISODateWithMs) : QString(),
                      log.log.mealType.value_or(QString()), name, log.log.quantity, log.log.calories,
                      log.log.protein, log.log.carbs, log.log.fat });
    }
    const QByteArray bytes = exports::foodLogCsv(rows);
    const std::optional<stores::PatientProfile> who = profile();
    const QString fullName = who && who->fullName ? who->fullName->trimmed() : QString();
    // The file is named after the client id when there is no full name.
    const QString fileName = exports::foodLogCsvFileName(fullName.isEmpty() ? clientId_ : fullName, day);
    host::Dialog &dialog = d_.context.dialog;
    ToastStack &toasts = d_.context.toasts;
    // The lambda captures nothing; its parameters are copied into the coroutine frame, which then
    // holds everything the save needs.
    auto save = [](host::Dialog &dialog, ToastStack &toasts, QString fileName,
                   QByteArray bytes) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> choosing =
            dialog.save({ i18n::tr(QStringLiteral("quillane.exportCSV")),
                          fileName,
                          { host::FileFilter { QStringLiteral("CSV"), { QStringLiteral("csv") } } } });
        const std::optional<QString> path = co_await std::move(choosing);
        // Cancelling the save dialog writes nothing and shows no toast.
        if (!path)
            co_return;
        try {
            // A failed write is logged and reported with a generic toast instead of propagating.
            exports::writeFileAtomically(*path, bytes);
            toasts.success(i18n::tr(QStringLiteral("patientDelete.exportedAs"),
                                    { { QStringLiteral("file"), QDir::toNativeSeparators(*path) } }));
        } catch (const std::exception &error) {
            log::error(log::patientStore(), QStringLiteral("Failed to export food logs:"), error);
            toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        }
    };
    // One export at a time: the button is busy from the press until the file is written or not.
    exportingCsv_ = true;
    foodLogs_->exportButton()->setBusy(true);
    // Runs on both outcomes, so the export button is always freed.
    const auto finished = [this] {
        exportingCsv_ = false;
        foodLogs_->exportButton()->setBusy(false);
    };
    runFor<void>(this, save(dialog, toasts, fileName, bytes), finished,
                 [finished](std::exception_ptr) { finished(); });
}

void PatientDetailScreen::openDeleteDialog()
{
    // The same guard that enables the delete button.
    if (!row_ || row_->gymId || !section_->showsPatient())
        return;
    // Any earlier dialog is deleted before a new one is made.
    delete deleteDialog_.data();
    const std::optional<stores::PatientProfile> who = profile();
    const QString fullName = who && who->fullName ? who->fullName->trimmed() : QString();
    const QString email = who && who->email ? who->email->trimmed() : QString();
    // The dialog title name falls back from full name to e-mail to "no name"; the possibly empty
    // full name is passed apart.
    const QString name = !fullName.isEmpty()
        ? fullName
        : (!email.isEmpty() ? email : i18n::tr(QStringLiteral("settings.noName")));
    deleteDialog_ = new DeletePatientDialog({ d_.context, d_.patients, d_.records, d_.syncNow }, clientId_,
                                            name, fullName, window());
    deleteDialog_->open();
}

} // namespace menvo::ui
