/*
 * Builds the start page: a greeting, four figure cards, a "Needs attention" card and short lists
 * of patients and meal plans. Each card body is a stack of placeholder, empty or error, and list
 * pages. The list rows are created once, kShortList per list, and left hidden; render() shows and
 * fills them. render() runs on every store change, once a minute, when the app becomes active
 * again and on a language change. Changes to the patient list are gathered by scheduleIdsCheck
 * into checkIds, which reads adherence and activity again only when the active ids changed.
 * Counters of reads in flight and the patientsSeen_/plansSeen_ flags decide when placeholders show
 * and when contentShown() is emitted, which happens once.
 */
#include "ui/screens/dashboard/dashboard_screen.h"

#include "host/clock.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/activity_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/reminder_store.h"
#include "stores/user_errors.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/dashboard/dashboard_rows.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

constexpr int kMinuteMs = 60 * 1000;

// A card's body: placeholders, a muted line for "nothing", or the rows.
struct ListPages
{
    QStackedWidget *stack;
    SkeletonRows *ghost;
    QLabel *empty;
    QWidget *list;
    QVBoxLayout *rows;
};

// Pages are added in a fixed order: placeholders at index 0, the empty label at 1, the list at 2.
// renderPatients and renderPlans rely on these indices.
ListPages listPages(QWidget *parent, const QString &emptyName, const QString &ghostName)
{
    ListPages p;
    p.stack = new QStackedWidget(parent);
    p.ghost = new SkeletonRows(3, p.stack);
    p.ghost->setObjectName(ghostName);
    p.empty = new QLabel(p.stack);
    p.empty->setObjectName(emptyName);
    p.empty->setProperty("kitRole", QStringLiteral("muted"));
    p.empty->setWordWrap(true);
    p.empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    p.list = new QWidget(p.stack);
    p.rows = new QVBoxLayout(p.list);
    p.rows->setContentsMargins(0, 0, 0, 0);
    p.rows->setSpacing(2);
    p.stack->addWidget(p.ghost);
    p.stack->addWidget(p.empty);
    p.stack->addWidget(p.list);
    return p;
}

// "View All" (or the attention card's "N more…") at the right of a card's heading.
Button *headerLink(Card *card, const QString &key, const QString &name)
{
    auto *link = new Button(key, Button::Variant::Ghost, card);
    link->setObjectName(name);
    card->headerLayout()->addWidget(link);
    return link;
}

// Layout items without a widget, such as the stretch after the rows, are skipped, as are hidden
// rows. isHidden is used rather than isVisible, so shown rows count even while their page is not
// on screen.
QList<QWidget *> shownChildren(QVBoxLayout *rows)
{
    QList<QWidget *> out;
    for (int i = 0; i < rows->count(); ++i)
        if (QWidget *w = rows->itemAt(i)->widget(); w && !w->isHidden())
            out << w;
    return out;
}

// The person's name as the lists show it: the full name, else the e-mail, else "?".
QString listedName(const stores::PatientRow &row)
{
    // A missing profile or a name of only spaces falls through to the trimmed e-mail; if both are
    // empty, the result is "?".
    const QString full = row.profile ? row.profile->fullName.value_or(QString()).trimmed() : QString();
    if (!full.isEmpty())
        return full;
    const QString email = row.profile ? row.profile->email.value_or(QString()).trimmed() : QString();
    return email.isEmpty() ? QStringLiteral("?") : email;
}

} // namespace

DashboardScreen::DashboardScreen(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("dashboardScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(20);

    auto *top = new QVBoxLayout;
    top->setSpacing(2);
    greeting_ = new QLabel(this);
    greeting_->setObjectName(QStringLiteral("dashboardGreeting"));
    greeting_->setProperty("kitRole", QStringLiteral("heading"));
    greeting_->setTextFormat(Qt::PlainText);
    top->addWidget(greeting_);
    auto *subtitle = new QLabel(this);
    subtitle->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(subtitle,
                     [subtitle] { subtitle->setText(i18n::tr(QStringLiteral("quillane.dashboard"))); });
    top->addWidget(subtitle);
    column->addLayout(top);

    figureGrid_ = new QGridLayout;
    figureGrid_->setSpacing(16);
    const QList<QPair<QString, QString>> figures {
        { QStringLiteral("quillane.totalPatients"), QStringLiteral("figureTotalPatients") },
        { QStringLiteral("quillane.mealPlans"), QStringLiteral("figureMealPlans") },
        { QStringLiteral("quillane.activePlans"), QStringLiteral("figureActivePlans") },
        { QStringLiteral("quillane.adherence"), QStringLiteral("figureAdherence") }
    };
    for (const auto &[key, name] : figures) {
        auto *card = new FigureCard(key, this);
        card->setObjectName(name);
        figures_ << card;
    }
    // The width is still 0 here, so arrangeFigures picks four columns; resizeEvent arranges them
    // again later.
    arrangeFigures();
    column->addLayout(figureGrid_);

    // Needs attention.
    auto *attentionCard = new Card(QStringLiteral("patientsTable.needsAttention"), {}, this);
    attentionCard->setObjectName(QStringLiteral("attentionCard"));
    more_ =
        headerLink(attentionCard, {}, QStringLiteral("attentionMoreButton")); // its text comes with its count
    // "N more…" leads to the full patients list.
    connect(more_, &QPushButton::clicked, this, [this] { d_.context.navigate(paths::patients()); });
    auto *attentionHint = new QLabel(attentionCard);
    attentionHint->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(attentionHint,
                     [attentionHint] { attentionHint->setText(i18n::tr(QStringLiteral("triage.title"))); });
    attentionCard->contentLayout()->addWidget(attentionHint);
    const ListPages attention = listPages(attentionCard, QStringLiteral("attentionAllClear"),
                                          QStringLiteral("attentionPlaceholders"));
    attention_ = attention.stack;
    attentionGhost_ = attention.ghost;
    allClear_ = attention.empty;
    attentionList_ = attention.list;
    attentionRows_ = attention.rows;
    // The error page is added after the three from listPages, at index 3.
    attentionError_ = new QWidget(attention_);
    attentionError_->setObjectName(QStringLiteral("attentionError"));
    auto *errorRow = new QHBoxLayout(attentionError_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    auto *errorText = new QLabel(attentionError_);
    errorText->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(errorText,
                     [errorText] { errorText->setText(i18n::tr(QStringLiteral("triage.loadFailed"))); });
    errorRow->addWidget(errorText, 1);
    auto *retry = new Button(QStringLiteral("triage.retry"), Button::Variant::Secondary, attentionError_);
    retry->setObjectName(QStringLiteral("attentionRetryButton"));
    errorRow->addWidget(retry);
    attention_->addWidget(attentionError_);
    // A list that could not be read is read again; otherwise the activity.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (listFailed())
            load();
        else
            reloadActivity();
    });
    // The rows are built once and only shown, hidden and refilled later, so item i of the layout
    // is always attention row i.
    for (int i = 0; i < kShortList; ++i) {
        auto *row = new AttentionRow(attentionList_);
        row->hide();
        attentionRows_->addWidget(row);
        connect(row, &LinkRow::activated, this,
                [this, row] { d_.context.navigate(paths::patient(row->row().clientId)); });
        connect(row, &AttentionRow::remindRequested, this, [this, row] { remind(row); });
        connect(row, &AttentionRow::createPlanRequested, this,
                [this, row] { d_.context.navigate(paths::newMealPlan(row->row().clientId)); });
    }
    attentionCard->contentLayout()->addWidget(attention_);
    column->addWidget(attentionCard);

    // My Patients and Meal Plans, side by side.
    auto *lists = new QHBoxLayout;
    lists->setSpacing(16);
    auto *patientsCard = new Card(QStringLiteral("quillane.myPatients"), {}, this);
    patientsCard->setObjectName(QStringLiteral("dashboardPatientsCard"));
    connect(
        headerLink(patientsCard, QStringLiteral("quillane.viewAll"), QStringLiteral("viewAllPatientsButton")),
        &QPushButton::clicked, this, [this] { d_.context.navigate(paths::patients()); });
    const ListPages people = listPages(patientsCard, QStringLiteral("dashboardNoPatients"),
                                       QStringLiteral("dashboardPatientsPlaceholders"));
    patients_ = people.stack;
    patientList_ = people.list;
    patientRows_ = people.rows;
    patientsEmpty_ = people.empty; // its text depends on why the list is empty: set at each render
    for (int i = 0; i < kShortList; ++i) {
        auto *row = new ShortListRow(true, patientList_);
        row->setObjectName(QStringLiteral("dashboardPatientRow"));
        row->hide();
        patientRows_->addWidget(row);
        connect(row, &LinkRow::activated, this,
                [this, row] { d_.context.navigate(paths::patient(row->id)); });
    }
    // The stretch sits after the kShortList rows, so the rows stay at the top; the render loops
    // never reach it.
    patientRows_->addStretch(1);
    patientsCard->contentLayout()->addWidget(patients_);
    lists->addWidget(patientsCard, 1);

    auto *plansCard = new Card(QStringLiteral("quillane.mealPlans"), {}, this);
    plansCard->setObjectName(QStringLiteral("dashboardPlansCard"));
    connect(headerLink(plansCard, QStringLiteral("quillane.viewAll"), QStringLiteral("viewAllPlansButton")),
            &QPushButton::clicked, this, [this] { d_.context.navigate(paths::mealPlans()); });
    const ListPages plans = listPages(plansCard, QStringLiteral("dashboardNoPlans"),
                                      QStringLiteral("dashboardPlansPlaceholders"));
    plans_ = plans.stack;
    planList_ = plans.list;
    planRows_ = plans.rows;
    onLanguageChange(plans.empty, [label = plans.empty] {
        label->setText(i18n::tr(QStringLiteral("quillane.noMealPlans")));
    });
    for (int i = 0; i < kShortList; ++i) {
        auto *row = new ShortListRow(false, planList_);
        row->setObjectName(QStringLiteral("dashboardPlanRow"));
        row->hide();
        planRows_->addWidget(row);
        connect(row, &LinkRow::activated, this,
                [this, row] { d_.context.navigate(paths::mealPlan(row->id)); });
    }
    planRows_->addStretch(1);
    plansCard->contentLayout()->addWidget(plans_);
    lists->addWidget(plansCard, 1);
    column->addLayout(lists);
    column->addStretch(1);

    // Starts this visit's list reads; the stores' changed signals, connected below, trigger
    // render.
    load();
    connect(&d_.patients, &stores::PatientStore::changed, this, [this] {
        // The ids check is queued before render, so a burst of list changes leads to one adherence
        // and activity read.
        scheduleIdsCheck();
        render();
    });
    connect(&d_.mealPlans, &stores::MealPlanStore::changed, this, &DashboardScreen::render);
    connect(&d_.activity, &stores::ActivityStore::changed, this, &DashboardScreen::render);
    connect(&d_.intake, &stores::IntakeStore::changed, this, &DashboardScreen::render);
    connect(&d_.reminders, &stores::ReminderStore::changed, this, &DashboardScreen::refreshReminders);
    // The hours left and the reasons follow the clock: once a minute, and when the app comes back
    // (after a suspend the timer may not have fired for hours).
    minute_.setInterval(kMinuteMs);
    connect(&minute_, &QTimer::timeout, this, &DashboardScreen::render);
    minute_.start();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            render();
    });
    onLanguageChange(this, [this] { render(); });
    // Queued once at start as well, in case the store already holds a list and no change signal
    // follows.
    scheduleIdsCheck();
}

void DashboardScreen::load()
{
    const QString &professional = d_.context.professionalId;
    // Without a professional nothing is read; both lists count as seen, so no placeholder stays up
    // forever.
    if (professional.isEmpty()) {
        patientsSeen_ = plansSeen_ = true;
        return;
    }
    // Failures are ignored here; the screen learns of a failed patient list from the store state
    // through listFailed.
    runFor<void>(this, d_.patients.loadPatients(professional), {}, [](std::exception_ptr) {});
    runFor<void>(this, d_.mealPlans.loadMealPlans(professional), {}, [](std::exception_ptr) {});
}

QStringList DashboardScreen::activeIds() const
{
    QStringList ids;
    // Keeps the store's order and only rows whose status is exactly "active", so a reordering also
    // counts as a change in checkIds.
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.status == QLatin1String("active"))
            ids << row.clientId;
    return ids;
}

// Every change of the list within one event-loop turn is looked at once, after it.
void DashboardScreen::scheduleIdsCheck()
{
    if (idsCheckPending_)
        return;
    // The flag stays set until the zero-time timer runs, so repeated calls in one event-loop turn
    // queue a single check.
    idsCheckPending_ = true;
    QTimer::singleShot(0, this, [this] {
        idsCheckPending_ = false;
        checkIds();
    });
}

// The adherence and the activity are read again only when the ordered active ids changed: a
// list reloaded by a sync cycle with the same patients costs no reads.
void DashboardScreen::checkIds()
{
    // A list that failed is not an empty practice: nothing is counted over it.
    if (d_.patients.state().isLoading || listFailed())
        return;
    const QStringList ids = activeIds();
    // Compares the whole ordered list; the first check always passes because loadedIds_ is still
    // empty.
    if (loadedIds_ && *loadedIds_ == ids)
        return;
    // Stored before the reads start, so another check with the same ids returns early while these
    // are still running.
    loadedIds_ = ids;
    ++adherenceRunning_;
    const auto adherenceDone = [this] {
        --adherenceRunning_;
        render();
    };
    // Success and failure both run adherenceDone, so the counter always returns to zero and the
    // page re-renders.
    runFor<void>(this, d_.intake.loadAdherence(ids), adherenceDone,
                 [adherenceDone](std::exception_ptr) { adherenceDone(); });
    reloadActivity();
}

void DashboardScreen::reloadActivity()
{
    ++activityRunning_;
    const auto done = [this] {
        --activityRunning_;
        render();
    };
    // Uses the last checked ids when there are any, else the current active ids, for a retry
    // before any check has run.
    runFor<void>(this, d_.activity.load(loadedIds_.value_or(activeIds())), done,
                 [done](std::exception_ptr) { done(); });
}

bool DashboardScreen::listFailed() const
{
    // A failure only counts once no reload is running, so a retry in progress is not shown as an
    // error.
    return d_.patients.state().loadFailed && !d_.patients.state().isLoading;
}

bool DashboardScreen::contentReady() const
{
    if (!patientsSeen_ || !plansSeen_)
        return false;
    // Example: both lists seen, ids checked, no reads running and activity loaded or failed gives
    // true. A failed patient list alone is also enough once both lists have been seen.
    return listFailed()
        || (loadedIds_ && adherenceRunning_ == 0 && activityRunning_ == 0
            && (d_.activity.state().loaded || d_.activity.state().error));
}

QList<AttentionRow *> DashboardScreen::attentionRows() const
{
    QList<AttentionRow *> out;
    for (QWidget *w : shownChildren(attentionRows_))
        out << static_cast<AttentionRow *>(w);
    // Returns nothing while the card shows placeholders, the all-clear text or the error.
    return attention_->currentWidget() == attentionList_ ? out : QList<AttentionRow *> {};
}

QWidget *DashboardScreen::attentionState() const
{
    return attention_->currentWidget();
}

QList<QWidget *> DashboardScreen::patientRows() const
{
    return patients_->currentWidget() == patientList_ ? shownChildren(patientRows_) : QList<QWidget *> {};
}

QList<QWidget *> DashboardScreen::planRows() const
{
    return plans_->currentWidget() == planList_ ? shownChildren(planRows_) : QList<QWidget *> {};
}

void DashboardScreen::render()
{
    // The flags only ever become true, so a later reload that sets isLoading does not bring the
    // placeholders back.
    if (!d_.patients.state().isLoading)
        patientsSeen_ = true;
    if (!d_.mealPlans.state().isLoading)
        plansSeen_ = true;
    // Placeholders until this visit's first read of each list; a later reload (a sync cycle)
    // keeps what is shown.
    const bool patientsLoading = !patientsSeen_;
    const bool loading = patientsLoading || !plansSeen_;

    // professionalName is checked and then called; a missing or blank name falls back to the
    // translated default role.
    const QString name = d_.context.professionalName ? d_.context.professionalName().trimmed() : QString();
    greeting_->setText(i18n::tr(QStringLiteral("auth.welcome")) + QStringLiteral(", ")
                       + (name.isEmpty() ? i18n::tr(QStringLiteral("quillane.defaultRole")) : name));
    renderFigures(loading);
    renderAttention(loading);
    renderPatients(patientsLoading);
    renderPlans(!plansSeen_);
    // contentShown is emitted only once per screen, at the first render where contentReady holds.
    if (!shownOnce_ && contentReady()) {
        shownOnce_ = true;
        Q_EMIT contentShown();
    }
}

void DashboardScreen::renderFigures(bool loading)
{
    const bool failed = listFailed();
    const std::optional<stores::AdherenceSummary> &stored = d_.intake.state().adherence;
    // Null when the patient list failed or no adherence has been stored yet; every summary field
    // below is read only when it is set.
    const stores::AdherenceSummary *summary = failed || !stored ? nullptr : &*stored;
    for (FigureCard *card : std::as_const(figures_))
        card->setLoading(loading);
    // The week's figure waits for this visit's read unless an earlier one is there to show.
    figures_[3]->setLoading(loading || (adherenceRunning_ > 0 && !summary));
    const QStringList active = activeIds();
    const QList<stores::MealPlan> &plans = d_.mealPlans.state().mealPlans;
    const auto activePlans = std::count_if(
        plans.cbegin(), plans.cend(), [](const stores::MealPlan &p) { return p.isActive.value_or(false); });
    const QString language = i18n::currentLanguage();
    const QLocale locale(language);
    figures_[0]->setValue(failed ? QStringLiteral("—") : locale.toString(active.size()));
    // Counts every stored plan, templates included; activePlans counts only those with isActive
    // set to true.
    figures_[1]->setValue(locale.toString(plans.size()));
    // count_if returns a difference type, cast to qlonglong to pick a QLocale::toString overload.
    figures_[2]->setValue(locale.toString(qlonglong(activePlans)));

    FigureCard *adherence = figures_[3];
    adherence->setValue(summary ? locale.toString(summary->percent) + QStringLiteral("%")
                                : QStringLiteral("—"));
    adherence->setHint(summary ? i18n::tr(QStringLiteral("quillane.adherenceHint"),
                                          { { QStringLiteral("logged"), summary->loggedCount },
                                            { QStringLiteral("total"), summary->totalCount } })
                               : QString());
    Badge *chip = adherence->chip();
    // Example: deltaPoints 5 gives "↑ +5" in Success, -3 gives "↓ -3" in Danger, 0 gives "→ 0" in
    // Neutral.
    const bool withChip = !adherence->isLoading() && summary && summary->deltaPoints;
    chip->setVisible(withChip);
    if (withChip) {
        const int points = *summary->deltaPoints;
        const QString signedPoints =
            points > 0 ? QStringLiteral("+") + QString::number(points) : QString::number(points);
        const QString arrow = points > 0 ? QStringLiteral("↑")
            : points < 0                 ? QStringLiteral("↓")
                                         : QStringLiteral("→");
        chip->setText(arrow + QLatin1Char(' ') + signedPoints);
        chip->setVariant(points > 0       ? Badge::Variant::Success
                             : points < 0 ? Badge::Variant::Danger
                                          : Badge::Variant::Neutral);
        chip->setAccessibleName(i18n::tr(QStringLiteral("quillane.adherenceDelta"),
                                         { { QStringLiteral("points"), signedPoints } }));
    }
}

void DashboardScreen::renderAttention(bool loading)
{
    const stores::ActivityStore::State &activity = d_.activity.state();
    // Hidden on every render and shown again only when more triage rows exist than fit.
    more_->hide();
    // Placeholders until this visit's first activity read is in (the store may still hold an older
    // result, or an older failure); a later read (a new patient) keeps the rows shown until it
    // lands.
    if (loading || (activityRunning_ > 0 && !shownOnce_)) {
        attention_->setCurrentWidget(attentionGhost_);
        return;
    }
    // An activity error or a failed patient list both show the retry page; its button picks which
    // one to reload.
    if (activity.error || listFailed()) {
        attention_->setCurrentWidget(attentionError_);
        return;
    }
    // Neither loaded nor failed: no read has finished yet, so placeholders stay.
    if (!activity.loaded) {
        attention_->setCurrentWidget(attentionGhost_);
        return;
    }
    QList<stores::TriagePatient> patients;
    for (const stores::PatientRow &row : d_.patients.state().patients) {
        if (row.status != QLatin1String("active"))
            continue;
        // Only active patients for whom the activity store has a snapshot take part in triage.
        if (std::optional<stores::ActivitySnapshot> snapshot = d_.activity.snapshotFor(row))
            patients.append({ row.clientId, listedName(row), *snapshot });
    }
    const QList<stores::TriageRow> rows =
        stores::dashboardTriageRows(patients, d_.context.clock.now(), d_.context.clock.timeZone());
    if (rows.isEmpty()) {
        // The text is set at each render because no language hook is connected to this label.
        allClear_->setText(i18n::tr(QStringLiteral("triage.allClear")));
        attention_->setCurrentWidget(allClear_);
        return;
    }
    attention_->setCurrentWidget(attentionList_);
    for (int i = 0; i < kShortList; ++i) {
        auto *widget = static_cast<AttentionRow *>(attentionRows_->itemAt(i)->widget());
        // Rows past the triage count are hidden; the rest get their data and their current
        // reminder state.
        widget->setVisible(i < rows.size());
        if (i < rows.size()) {
            widget->setRow(rows.at(i));
            widget->setReminder(d_.reminders.button(rows.at(i).clientId));
        }
    }
    // With N triage rows, the link reads N minus kShortList more.
    if (rows.size() > kShortList) {
        more_->setTextKey(QStringLiteral("triage.more"),
                          { { QStringLiteral("count"), rows.size() - kShortList } });
        more_->show();
    }
}

void DashboardScreen::refreshReminders()
{
    for (int i = 0; i < attentionRows_->count(); ++i) {
        auto *row = static_cast<AttentionRow *>(attentionRows_->itemAt(i)->widget());
        // Only the reminder state of shown rows is updated, without running triage again.
        if (!row->isHidden())
            row->setReminder(d_.reminders.button(row->row().clientId));
    }
}

void DashboardScreen::renderPatients(bool loading)
{
    if (loading) {
        // Index 0 is the placeholder page, from the order in listPages.
        patients_->setCurrentIndex(0);
        return;
    }
    QList<const stores::PatientRow *> active;
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.status == QLatin1String("active"))
            active << &row;
    const bool failed = listFailed();
    // The empty label's text is chosen at each render, telling a failed read apart from a practice
    // with no active patients.
    patientsEmpty_->setText(i18n::tr(failed ? QStringLiteral("quillane.patientsLoadFailed")
                                            : QStringLiteral("quillane.noPatients")));
    patients_->setCurrentWidget(failed || active.isEmpty() ? static_cast<QWidget *>(patientsEmpty_)
                                                           : patientList_);
    for (int i = 0; i < kShortList; ++i) {
        auto *widget = static_cast<ShortListRow *>(patientRows_->itemAt(i)->widget());
        widget->setVisible(i < active.size());
        if (i < active.size()) {
            const stores::PatientRow &row = *active.at(i);
            widget->id = row.clientId;
            // The name goes in untrimmed; setPerson trims it and falls back to the e-mail.
            widget->setPerson(row.profile ? row.profile->fullName.value_or(QString()) : QString(),
                              row.profile ? row.profile->email.value_or(QString()) : QString());
        }
    }
}

void DashboardScreen::renderPlans(bool loading)
{
    if (loading) {
        plans_->setCurrentIndex(0);
        return;
    }
    const QList<stores::MealPlan> &plans = d_.mealPlans.state().mealPlans;
    // widget(1) is the empty label from listPages; the rows show the first kShortList plans in
    // store order.
    plans_->setCurrentWidget(plans.isEmpty() ? plans_->widget(1) : planList_);
    for (int i = 0; i < kShortList; ++i) {
        auto *widget = static_cast<ShortListRow *>(planRows_->itemAt(i)->widget());
        widget->setVisible(i < plans.size());
        if (i >= plans.size())
            continue;
        const stores::MealPlan &plan = plans.at(i);
        widget->id = plan.id.value_or(QString());
        // A plan without a client id counts as a template and gets the neutral "templates" badge,
        // whatever isActive says.
        const bool isTemplate = plan.clientId.value_or(QString()).isEmpty();
        const bool isActive = plan.isActive.value_or(false);
        const QString badge = isTemplate ? i18n::tr(QStringLiteral("quillane.templates"))
            : isActive                   ? i18n::tr(QStringLiteral("status.active"))
                                         : i18n::tr(QStringLiteral("status.inactive"));
        const Badge::Variant variant = isTemplate ? Badge::Variant::Neutral
            : isActive                            ? Badge::Variant::Success
                                                  : Badge::Variant::Neutral;
        widget->setPlan(plan.name.value_or(QString()), badge, int(variant));
    }
}

void DashboardScreen::remind(AttentionRow *row)
{
    const std::optional<QString> reason = row->reminderReason();
    // A row without a reminder reason shows no reminder button, so nothing is sent.
    if (!reason)
        return;
    runFor<stores::ReminderResult>(
        this, d_.reminders.remind(row->row().clientId, *reason), [this](stores::ReminderResult result) {
            // Each outcome gets its own toast: success, the user message of the error, or the
            // offline warning.
            if (result.ok())
                d_.context.toasts.success(i18n::tr(QStringLiteral("triage.remindSent")));
            else if (result.kind == stores::ReminderOutcome::Error)
                d_.context.toasts.error(stores::userMessage(result.error));
            // A call that got no answer while the system still reported a connection: the button
            // is available again, so say why nothing was sent.
            else if (result.kind == stores::ReminderOutcome::Offline)
                d_.context.toasts.warning(i18n::tr(QStringLiteral("triage.remindOffline")));
            // Busy and too early: the button's state says it.
        });
}

void DashboardScreen::arrangeFigures()
{
    // Example: 700 px gives 2 columns, so card 3 goes to row 1, column 1; a width of 0 (not laid
    // out yet) or 820 px and more gives 4.
    const int columns = width() > 0 && width() < 820 ? 2 : 4;
    // Nothing is moved when the column count is unchanged, so most resizes cost no relayout.
    if (columns == figureColumns_)
        return;
    figureColumns_ = columns;
    for (int i = 0; i < figures_.size(); ++i) {
        // Each card is removed and added again at its new cell, since a widget takes one cell in
        // the grid.
        figureGrid_->removeWidget(figures_.at(i));
        figureGrid_->addWidget(figures_.at(i), i / columns, i % columns);
    }
    // The stretch of unused columns is set to 0, so with two columns, columns 2 and 3 take no
    // space.
    for (int c = 0; c < 4; ++c)
        figureGrid_->setColumnStretch(c, c < columns ? 1 : 0);
}

void DashboardScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeFigures();
}

} // namespace menvo::ui
