#include "ui/screens/anthropometry_screen.h"

#include "anthropometry/types.h"
#include "export/body_composition_report.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/log.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/user_errors.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_sessions.h"
#include "ui/screens/anthropometry_views.h"
#include "ui/screens/measurement_form.h"
#include "ui/screens/report_printing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

exports::ReportPatient reportPatient(const std::optional<stores::PatientProfile> &profile)
{
    exports::ReportPatient patient;
    if (profile) {
        patient.fullName = profile->fullName;
        patient.email = profile->email;
        patient.sex = profile->sex;
        patient.birthDate = profile->birthDate;
    }
    return patient;
}

} // namespace

AnthropometryScreen::AnthropometryScreen(Deps deps, QString clientId, QWidget *parent)
    : QWidget(parent), d_(std::move(deps)), clientId_(std::move(clientId))
{
    setObjectName(QStringLiteral("anthropometryScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);

    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("patientNameLabel"));
    name_->setProperty("kitRole", QStringLiteral("heading"));
    name_->setTextFormat(Qt::PlainText);
    column->addWidget(name_);

    cards_ = new MetricCards(this);
    column->addWidget(cards_);
    derived_ = new DerivedMetricsCard(this);
    column->addWidget(derived_);
    trend_ = new WeightTrendCard(this);
    column->addWidget(trend_);

    auto *card = new Card({}, {}, this);
    card->setObjectName(QStringLiteral("anthropometryCard"));
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("anthropometryTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    header->addWidget(title, 1);
    print_ = new Button(QStringLiteral("anthropometry.printReport"), Button::Variant::Secondary, card);
    print_->setObjectName(QStringLiteral("printReportButton"));
    header->addWidget(print_);
    add_ = new Button(QStringLiteral("anthropometry.addMeasurement"), Button::Variant::Primary, card);
    add_->setObjectName(QStringLiteral("addMeasurementButton"));
    header->addWidget(add_);
    card->contentLayout()->addLayout(header);
    printHint_ = new QLabel(card);
    printHint_->setObjectName(QStringLiteral("printHintLabel"));
    printHint_->setProperty("kitRole", QStringLiteral("muted"));
    printHint_->setWordWrap(true);
    printHint_->setAlignment(Qt::AlignRight);
    card->contentLayout()->addWidget(printHint_);
    // A failed load says so (instead of looking like a patient without sessions) and offers another go.
    loadFailed_ = new QWidget(card);
    loadFailed_->setObjectName(QStringLiteral("historyErrorRow"));
    auto *failedRow = new QHBoxLayout(loadFailed_);
    failedRow->setContentsMargins(0, 0, 0, 0);
    loadError_ = new QLabel(loadFailed_);
    loadError_->setObjectName(QStringLiteral("historyErrorLabel"));
    loadError_->setTextFormat(Qt::PlainText);
    loadError_->setWordWrap(true);
    loadError_->setProperty("variant", QStringLiteral("danger"));
    loadError_->setContentsMargins(10, 6, 10, 6);
    failedRow->addWidget(loadError_, 1);
    auto *retry = new Button(QStringLiteral("common.tryAgain"), Button::Variant::Secondary, loadFailed_);
    retry->setObjectName(QStringLiteral("historyRetryButton"));
    failedRow->addWidget(retry, 0, Qt::AlignVCenter);
    loadFailed_->hide();
    card->contentLayout()->addWidget(loadFailed_);
    connect(retry, &QPushButton::clicked, this, &AnthropometryScreen::loadHistory);
    sessions_ = new AnthropometrySessions(d_.store, d_.context.toasts, card);
    card->contentLayout()->addWidget(sessions_);
    column->addWidget(card);
    column->addStretch(1);

    onLanguageChange(this, [this, title, card] {
        title->setText(i18n::tr(QStringLiteral("quillane.anthropometry")));
        card->setAccessibleName(title->text());
        render();
    });
    connect(add_, &QPushButton::clicked, this, &AnthropometryScreen::openMeasurementForm);
    connect(sessions_, &AnthropometrySessions::addRequested, this, &AnthropometryScreen::openMeasurementForm);
    connect(print_, &QPushButton::clicked, this, &AnthropometryScreen::printReport);
    connect(&d_.store, &stores::AnthropometryStore::changed, this, &AnthropometryScreen::render);
    connect(&d_.patients, &stores::PatientStore::changed, this, &AnthropometryScreen::render);

    loadPatient();
    loadHistory();
}

MeasurementForm *AnthropometryScreen::measurementForm() const
{
    return form_;
}

AnthropometryScreen::~AnthropometryScreen()
{
    // The form lives on the window; it must not outlive the screen that opened it.
    delete form_.data();
}

// The list row when the patient is listed; otherwise the list is loaded once, and a patient still
// missing after that is read on their own.
void AnthropometryScreen::loadPatient()
{
    if (d_.patients.patient(clientId_))
        return;
    const auto readAlone = [this] {
        if (d_.patients.patient(clientId_))
            return;
        runFor<std::optional<stores::PatientProfile>>(
            this, d_.patients.loadPatientDetail(clientId_),
            [this](std::optional<stores::PatientProfile> profile) {
                fallbackProfile_ = std::move(profile);
                render();
            },
            [](std::exception_ptr) {});
    };
    const QString &professional = d_.context.professionalId;
    if (professional.isEmpty() || d_.patients.state().isLoading || !d_.patients.state().patients.isEmpty()) {
        readAlone();
        return;
    }
    runFor<void>(this, d_.patients.loadPatients(professional), readAlone,
                 [readAlone](std::exception_ptr) { readAlone(); });
}

void AnthropometryScreen::loadHistory()
{
    runFor<void>(
        this, d_.store.getHistory(clientId_),
        [this] {
            historyLoaded_ = true;
            historyError_.reset();
            render();
        },
        [this](std::exception_ptr error) {
            historyLoaded_ = true;
            historyError_ = d_.store.state().error.value_or(stores::userMessage(error));
            render();
        });
}

std::optional<stores::PatientProfile> AnthropometryScreen::profile() const
{
    const std::optional<stores::PatientRow> row = d_.patients.patient(clientId_);
    if (row && row->profile)
        return row->profile;
    return fallbackProfile_;
}

std::optional<stores::Goal> AnthropometryScreen::goal() const
{
    const std::optional<stores::PatientRow> row = d_.patients.patient(clientId_);
    return row ? row->goal : std::nullopt;
}

void AnthropometryScreen::render()
{
    const std::optional<stores::PatientProfile> who = profile();
    const QString fullName = who && who->fullName ? who->fullName->trimmed() : QString();
    name_->setText(fullName.isEmpty() ? i18n::tr(QStringLiteral("settings.noName")) : fullName);

    // The store holds one patient at a time: another patient's sessions are never shown here.
    const stores::AnthropometryStore::State &state = d_.store.state();
    const bool mine = state.clientId == clientId_;
    const QList<db::Anthropometry> sessions = mine ? state.measurements : QList<db::Anthropometry>();
    const std::optional<stores::MonthlyMetrics> metrics = mine ? state.metrics : std::nullopt;

    cards_->setMetrics(metrics, goal());
    derived_->setSession(stores::latestSession(sessions), who ? who->sex : std::nullopt);
    trend_->setSessions(sessions, d_.context.clock.now().toTimeZone(d_.context.clock.timeZone()));
    sessions_->setSessions(sessions, !historyLoaded_ || (state.isLoading && !mine),
                           d_.context.clock.timeZone());

    loadError_->setText(historyError_.value_or(QString()));
    loadFailed_->setVisible(historyError_.has_value());
    sessions_->setVisible(!historyError_ || !sessions.isEmpty());
    print_->setVisible(!sessions.isEmpty());
    QStringList missing;
    for (const QString &key : exports::missingReportFields(sessions, reportPatient(who)))
        missing << i18n::tr(key);
    const QString hint = missing.isEmpty()
        ? QString()
        : i18n::tr(QStringLiteral("report.needs"),
                   { { QStringLiteral("fields"), missing.join(QStringLiteral(", ")) } });
    print_->setEnabled(missing.isEmpty() && !printing_);
    print_->setToolTip(hint);
    print_->setAccessibleDescription(hint);
    printHint_->setText(hint);
    printHint_->setVisible(!sessions.isEmpty() && !hint.isEmpty());
}

void AnthropometryScreen::openMeasurementForm()
{
    if (!form_)
        form_ = new MeasurementForm({ d_.context, d_.store }, window());
    const std::optional<stores::PatientProfile> who = profile();
    MeasurementForm::Patient patient;
    patient.clientId = clientId_;
    patient.birthDate = who ? who->birthDate : std::nullopt;
    patient.sex = who ? who->sex : std::nullopt;
    patient.defaultFormula =
        anthropometry::normalizeDefaultFormula(who ? who->defaultAnthroFormula : std::nullopt);
    patient.name = who ? who->fullName.value_or(who->email.value_or(QString())) : QString();
    form_->openFor(patient);
}

void AnthropometryScreen::printReport()
{
    const stores::AnthropometryStore::State &state = d_.store.state();
    if (state.clientId != clientId_ || printing_)
        return;
    std::optional<exports::BodyCompositionReport> built =
        exports::buildReport(state.measurements, reportPatient(profile()), i18n::currentLanguage());
    if (!built)
        return;
    built->nutritionistName = d_.context.professionalName ? d_.context.professionalName() : QString();
    built->printedOn = d_.context.clock.localDate();
    printing_ = true;
    render();
    const auto finished = [this] {
        printing_ = false;
        render();
    };
    runFor<bool>(
        this, ui::printReport(d_.context.dialog, *built), [finished](bool) { finished(); },
        [this, finished](std::exception_ptr error) {
            finished();
            log::error(log::anthropometry(), QStringLiteral("Failed to print report:"), log::describe(error));
            d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        });
}

} // namespace menvo::ui
