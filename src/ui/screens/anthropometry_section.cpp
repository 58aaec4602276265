/*
 * Builds one patient's anthropometry view: three metric widgets, then a card with the print and
 * add buttons, a load-error row, the sessions table and the TEM panel, and optionally the
 * patient's four settings. Data comes from AnthropometryStore. loadHistory asks the store for this
 * client's sessions, and render reads the store's state on every change, showing sessions only
 * when the state's clientId is this one. The page passes the patient in through setPatient.
 * Setting changes go out through writeSetting, whose writing_ counter keeps setPatient from
 * overwriting the user's choices until every write has settled. The measurement form and printing
 * are started on demand.
 */
#include "ui/screens/anthropometry_section.h"

#include "anthropometry/types.h"
#include "export/body_composition_report.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/log.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/user_errors.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_sessions.h"
#include "ui/screens/anthropometry_views.h"
#include "ui/screens/measurement_form.h"
#include "ui/screens/report_printing.h"

#include <QCalendarWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// The date field's lowest date stands for "no date of birth" and shows as a dash.
const QDate kNoDate(1900, 1, 1);

// Copies four profile fields into the report's patient; with no profile the fields stay at their
// defaults.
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

// A small label above a control, naming it for sight and for the screen reader alike.
QWidget *labelled(QWidget *control, const QString &key, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(box);
    label->setProperty("kitRole", QStringLiteral("muted"));
    // The buddy ties the label to the control, so the label names it for accessibility.
    label->setBuddy(control);
    // key is captured by value so the lambda can translate it again on every later language
    // change.
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    column->addWidget(label);
    column->addWidget(control);
    return box;
}

} // namespace

AnthropometrySection::AnthropometrySection(Deps deps, QString clientId, bool withPatientSettings,
                                           QWidget *parent)
    : QWidget(parent), d_(std::move(deps)), clientId_(std::move(clientId))
{
    setObjectName(QStringLiteral("anthropometrySection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    cards_ = new MetricCards(this);
    column->addWidget(cards_);
    derived_ = new DerivedMetricsCard(this);
    column->addWidget(derived_);
    trend_ = new WeightTrendCard(this);
    column->addWidget(trend_);

    // Everything below the three metric widgets lives in this card.
    auto *card = new Card({}, {}, this);
    card->setObjectName(QStringLiteral("anthropometryCard"));
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("anthropometryTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // With settings, the title has its own row, the four labelled settings follow, and the buttons
    // get a second row; without them, title and buttons share one row.
    if (withPatientSettings) {
        card->contentLayout()->addWidget(title);
        formula_ = new Select(QStringLiteral("anthropometry.defaultFormula"), card);
        formula_->setObjectName(QStringLiteral("defaultFormulaSelect"));
        // Each option's value is the formula key, and its label is the translation key built from
        // it.
        for (const QStringView key : anthropometry::kDefaultFormulaKeys)
            formula_->addOption(key.toString(), QStringLiteral("anthropometry.formulas.") + key.toString());
        header->addWidget(labelled(formula_, QStringLiteral("anthropometry.defaultFormula"), card));
        goal_ = new Select(QStringLiteral("goal.label"), card);
        goal_->setObjectName(QStringLiteral("goalSelect"));
        // An empty value stands for "no goal"; the sex select uses the same convention below.
        goal_->addOption(QString(), QStringLiteral("goal.unset"));
        for (const char *goal : { "lose", "maintain", "gain" })
            goal_->addOption(QString::fromLatin1(goal), QStringLiteral("goal.") + QLatin1String(goal));
        header->addWidget(labelled(goal_, QStringLiteral("goal.label"), card));
        sex_ = new Select(QStringLiteral("anthropometry.sex"), card);
        sex_->setObjectName(QStringLiteral("sexSelect"));
        sex_->addOption(QString(), QStringLiteral("anthropometry.sexUnset"));
        sex_->addOption(QStringLiteral("male"), QStringLiteral("anthropometry.sexMale"));
        sex_->addOption(QStringLiteral("female"), QStringLiteral("anthropometry.sexFemale"));
        header->addWidget(labelled(sex_, QStringLiteral("anthropometry.sex"), card));
        auto *dateBox = new QWidget(card);
        auto *dateRow = new QHBoxLayout(dateBox);
        dateRow->setContentsMargins(0, 0, 0, 0);
        dateRow->setSpacing(2);
        birthDate_ = new DateField(QStringLiteral("anthropometry.birthDate"), dateBox);
        birthDate_->setObjectName(QStringLiteral("birthDateField"));
        // kNoDate is the lowest date the field allows, and the special value text shows it as a
        // dash.
        birthDate_->setMinimumDate(kNoDate);
        birthDate_->setSpecialValueText(QStringLiteral("—"));
        dateRow->addWidget(birthDate_);
        clearBirthDate_ = new IconButton(QStringLiteral("x"), QStringLiteral("common.clearField"), dateBox);
        clearBirthDate_->setObjectName(QStringLiteral("clearBirthDateButton"));
        dateRow->addWidget(clearBirthDate_);
        header->addWidget(labelled(dateBox, QStringLiteral("anthropometry.birthDate"), card));
        // The four settings share the card's width; the buttons go on the row below.
        for (QComboBox *select : std::initializer_list<QComboBox *> { formula_, goal_, sex_ }) {
            select->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            // Each select asks for room for at least 8 characters, then expands to share the row.
            select->setMinimumContentsLength(8);
            select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        card->contentLayout()->addLayout(header);
        // The settings row is already in the card, so header now points to a fresh layout for the
        // buttons row.
        header = new QHBoxLayout;
        header->setSpacing(12);
        // The stretch pushes the buttons to the right.
        header->addStretch(1);
        // Only what the user does writes: filling the fields from the profile does not.
        connect(formula_, &QComboBox::activated, this, &AnthropometrySection::changeFormula);
        connect(goal_, &QComboBox::activated, this, &AnthropometrySection::changeGoal);
        connect(sex_, &QComboBox::activated, this, &AnthropometrySection::changeSex);
        // A date at or below kNoDate counts as cleared; any other is sent as an ISO string, e.g. 7
        // March 1985 as "1985-03-07".
        const auto typedDate = [this] {
            const QDate date = birthDate_->date();
            changeBirthDate(date <= kNoDate ? std::nullopt
                                            : std::optional<QString>(date.toString(Qt::ISODate)));
        };
        // Several of these signals can fire for one pick; changeBirthDate compares against
        // profile_->birthDate, which it updates, so a repeat with the same date writes nothing
        // when a profile is held.
        connect(birthDate_, &QDateEdit::editingFinished, this, typedDate);
        connect(birthDate_->calendarWidget(), &QCalendarWidget::clicked, this, typedDate);
        connect(birthDate_->calendarWidget(), &QCalendarWidget::activated, this, typedDate);
        connect(clearBirthDate_, &QToolButton::clicked, this, [this] {
            // The field is reset to the dash before the null date is written.
            birthDate_->setDate(kNoDate);
            changeBirthDate(std::nullopt);
        });
    } else {
        // The title takes the spare width, pushing the buttons right.
        header->addWidget(title, 1);
    }
    print_ = new Button(QStringLiteral("anthropometry.printReport"), Button::Variant::Secondary, card);
    print_->setObjectName(QStringLiteral("printReportButton"));
    // Bottom alignment lines the buttons up with the fields on the settings row.
    header->addWidget(print_, 0, Qt::AlignBottom);
    add_ = new Button(QStringLiteral("anthropometry.addMeasurement"), Button::Variant::Primary, card);
    add_->setObjectName(QStringLiteral("addMeasurementButton"));
    header->addWidget(add_, 0, Qt::AlignBottom);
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
    // Retry goes through loadHistory, so the TEM panel is read again too.
    connect(retry, &QPushButton::clicked, this, &AnthropometrySection::loadHistory);
    // The sessions widget deletes through the same store and reports through the context's toasts.
    sessions_ = new AnthropometrySessions(d_.store, d_.context.toasts, card);
    card->contentLayout()->addWidget(sessions_);
    tem_ = new MeasurerTemPanel(card);
    card->contentLayout()->addWidget(tem_);
    column->addWidget(card);

    // render runs here too, because it builds translated text for the print hint.
    onLanguageChange(this, [this, title, card] {
        title->setText(i18n::tr(QStringLiteral("quillane.anthropometry")));
        card->setAccessibleName(title->text());
        render();
    });
    connect(add_, &QPushButton::clicked, this, &AnthropometrySection::openMeasurementForm);
    // The sessions widget's empty-state button opens the same form.
    connect(sessions_, &AnthropometrySessions::addRequested, this,
            &AnthropometrySection::openMeasurementForm);
    connect(print_, &QPushButton::clicked, this, &AnthropometrySection::printReport);
    // Every store change redraws, whichever patient it concerns; render filters by clientId.
    connect(&d_.store, &stores::AnthropometryStore::changed, this, &AnthropometrySection::render);

    // The first load starts from the constructor, so the table shows its skeleton until it
    // finishes.
    loadHistory();
}

MeasurementForm *AnthropometrySection::measurementForm() const
{
    return form_;
}

// form_ is a QPointer: if the window has already deleted the form, data() is null and the delete
// does nothing.
AnthropometrySection::~AnthropometrySection()
{
    // The form lives on the window; it must not outlive the section that opened it.
    delete form_.data();
}

void AnthropometrySection::setPatient(std::optional<stores::PatientProfile> profile,
                                      std::optional<stores::Goal> goal, bool linked)
{
    // linked_ is always taken, even while a write is under way, so the fields' enabled state stays
    // current.
    linked_ = linked;
    // While a setting is being written, the section keeps the values the user chose: the store
    // still holds the old ones until the write is through.
    if (writing_ == 0) {
        profile_ = std::move(profile);
        patientGoal_ = goal;
    }
    fillSettings();
    render();
}

bool AnthropometrySection::showsPatient() const
{
    const stores::AnthropometryStore::State &state = d_.store.state();
    // Both the matching client and a finished load are needed; a store holding this id while still
    // loading does not count.
    return state.clientId == clientId_ && state.loaded;
}

void AnthropometrySection::loadTem()
{
    // Without a signed-in professional nothing is read, and the panel keeps what it shows.
    if (d_.context.professionalId.isEmpty())
        return;
    runFor<QList<stores::MeasurerTem>>(
        this, d_.store.measurerTems(d_.context.professionalId),
        [this](QList<stores::MeasurerTem> tems) { tem_->setTems(tems); },
        [](std::exception_ptr error) {
            // A failed read is only logged; the panel keeps its previous values and the user is
            // not told.
            log::error(log::anthropometry(), QStringLiteral("Failed to read the measurement error:"),
                       log::describe(error));
        });
}

void AnthropometrySection::loadHistory()
{
    loadTem();
    runFor<void>(
        this, d_.store.getHistory(clientId_),
        [this] {
            // Set on success and on failure alike, so the sessions widget leaves its skeleton
            // state.
            historyLoaded_ = true;
            historyError_.reset();
            render();
        },
        [this](std::exception_ptr error) {
            historyLoaded_ = true;
            // The store's own error text is preferred; userMessage turns the exception into text
            // only when the store has none.
            historyError_ = d_.store.state().error.value_or(stores::userMessage(error));
            render();
        });
}

// Shows the profile's values; a field the user is in the middle of editing is left alone.
void AnthropometrySection::fillSettings()
{
    // formula_ is null when the section was built without settings, and then every setting field
    // is null.
    if (!formula_)
        return;
    // changeFormula normalizes the stored value the same way, so its comparison matches what is
    // displayed here.
    formula_->setCurrentValue(
        anthropometry::normalizeDefaultFormula(profile_ ? profile_->defaultAnthroFormula : std::nullopt));
    goal_->setCurrentValue(patientGoal_ ? stores::goalName(*patientGoal_) : QString());
    sex_->setCurrentValue(profile_ && profile_->sex ? *profile_->sex : QString());
    // Setting the date while the user types in the field would overwrite their input.
    if (!birthDate_->hasFocus()) {
        const QDate birth =
            profile_ && profile_->birthDate ? QDate::fromString(*profile_->birthDate, Qt::ISODate) : QDate();
        // A missing or unparsable birth date shows as the dash.
        birthDate_->setDate(birth.isValid() ? birth : kNoDate);
    }
    // The settings need the nutritionist's link; a patient read on their own has none yet.
    for (QWidget *field :
         std::initializer_list<QWidget *> { formula_, goal_, sex_, birthDate_, clearBirthDate_ })
        field->setEnabled(linked_);
}

// Writes one of the patient's settings. The section takes the new value at once, so that a second
// change made before the first is written compares against it; a failure is logged and told, and
// the values the store holds are shown again.
void AnthropometrySection::writeSetting(QCoro::Task<void> write, const QString &logPrefix,
                                        const QString &errorKey)
{
    // A counter rather than a flag, because writes to different settings can overlap.
    ++writing_;
    // Once the last write is through (or failed), the store's values are the truth again.
    const auto settle = [this] {
        // Only the last write to settle reloads: with two writes pending, the first settle takes
        // writing_ from 2 to 1 and returns, and the second takes it to 0 and refreshes.
        if (--writing_ > 0)
            return;
        // If the patient is not in the list, profile_ and patientGoal_ keep the values the user
        // chose.
        if (const std::optional<stores::PatientRow> row = d_.patients.patient(clientId_)) {
            profile_ = row->profile;
            patientGoal_ = row->goal;
        }
        fillSettings();
        render();
    };
    runFor<void>(this, std::move(write), settle,
                 [this, logPrefix, errorKey, settle](std::exception_ptr error) {
                     log::error(log::anthropometry(), logPrefix, log::describe(error));
                     d_.context.toasts.error(i18n::tr(errorKey));
                     // settle also runs on failure, so writing_ always gets back to zero and the
                     // store's values are shown again.
                     settle();
                 });
}

void AnthropometrySection::changeFormula()
{
    const QString chosen = formula_->currentValue();
    const QString stored =
        anthropometry::normalizeDefaultFormula(profile_ ? profile_->defaultAnthroFormula : std::nullopt);
    // activated also fires when the user picks the item already shown; the comparison stops that
    // from writing.
    if (!linked_ || chosen == stored)
        return;
    // Without a profile there is nothing to update locally; the write still goes out.
    if (profile_)
        profile_->defaultAnthroFormula = chosen;
    writeSetting(d_.patients.setDefaultAnthroFormula(clientId_, chosen),
                 QStringLiteral("Failed to update default formula:"),
                 QStringLiteral("anthropometry.formulaSaveError"));
}

void AnthropometrySection::changeGoal()
{
    const QString chosen = goal_->currentValue();
    const QString stored = patientGoal_ ? stores::goalName(*patientGoal_) : QString();
    if (!linked_ || chosen == stored)
        return;
    // patientGoal_ takes the choice at once, so a second change before this write finishes
    // compares against it.
    patientGoal_ = stores::goalFromString(chosen);
    // An empty choice is sent as no value, clearing the goal.
    writeSetting(d_.patients.setPatientGoal(clientId_,
                                            chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen)),
                 QStringLiteral("Failed to update patient goal:"), QStringLiteral("goal.saveError"));
}

void AnthropometrySection::changeSex()
{
    const QString value = sex_->currentValue();
    const std::optional<QString> chosen = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    // Two absent values compare equal, so picking "unset" when no sex is stored writes nothing.
    if (!linked_ || chosen == (profile_ ? profile_->sex : std::nullopt))
        return;
    if (profile_)
        profile_->sex = chosen;
    writeSetting(d_.patients.setPatientSex(clientId_, chosen),
                 QStringLiteral("Failed to update patient demographics:"),
                 QStringLiteral("anthropometry.demographicsSaveError"));
}

void AnthropometrySection::changeBirthDate(const std::optional<QString> &date)
{
    if (!linked_ || date == (profile_ ? profile_->birthDate : std::nullopt))
        return;
    if (profile_)
        profile_->birthDate = date;
    writeSetting(d_.patients.setPatientBirthDate(clientId_, date),
                 QStringLiteral("Failed to update patient demographics:"),
                 QStringLiteral("anthropometry.demographicsSaveError"));
}

void AnthropometrySection::render()
{
    // The store holds one patient at a time: another patient's sessions are never shown here.
    const stores::AnthropometryStore::State &state = d_.store.state();
    // mine gates everything below: another patient's state shows as no sessions, no metrics and
    // default bands.
    const bool mine = state.clientId == clientId_;
    const QList<db::Anthropometry> sessions = mine ? state.measurements : QList<db::Anthropometry>();
    const std::optional<stores::MonthlyMetrics> metrics = mine ? state.metrics : std::nullopt;

    const stores::ChangeBands bands = mine ? state.bands : stores::ChangeBands {};
    cards_->setMetrics(metrics, patientGoal_, bands);
    derived_->setSession(stores::latestSession(sessions), profile_ ? profile_->sex : std::nullopt);
    // The current instant is converted into the clock's time zone before the trend uses it.
    trend_->setSessions(sessions, d_.context.clock.now().toTimeZone(d_.context.clock.timeZone()),
                        bands.weightKg);
    // Loading means the first history result has not come in yet, or the store is loading someone
    // else.
    sessions_->setSessions(sessions, !historyLoaded_ || (state.isLoading && !mine),
                           d_.context.clock.timeZone());

    loadError_->setText(historyError_.value_or(QString()));
    loadFailed_->setVisible(historyError_.has_value());
    // After a failed load the table stays visible only when it still has rows to show.
    sessions_->setVisible(!historyError_ || !sessions.isEmpty());
    // Adding needs this patient's sessions loaded, the same rule showsPatient applies.
    add_->setEnabled(mine && state.loaded);
    print_->setVisible(!sessions.isEmpty());
    QStringList missing;
    // Each missing report field key is translated and joined into one hint, e.g. two fields give
    // "A, B" inside the report.needs text.
    for (const QString &key : exports::missingReportFields(sessions, reportPatient(profile_)))
        missing << i18n::tr(key);
    const QString hint = missing.isEmpty()
        ? QString()
        : i18n::tr(QStringLiteral("report.needs"),
                   { { QStringLiteral("fields"), missing.join(QStringLiteral(", ")) } });
    // Print is enabled only for this patient's sessions, with nothing missing and no print
    // running.
    print_->setEnabled(mine && missing.isEmpty() && !printing_);
    print_->setToolTip(hint);
    print_->setAccessibleDescription(hint);
    printHint_->setText(hint);
    // The hint shows only beside a visible print button.
    printHint_->setVisible(!sessions.isEmpty() && !hint.isEmpty());
    if (birthDate_)
        birthDate_->setMaximumDate(d_.context.clock.localDate());
}

void AnthropometrySection::openMeasurementForm()
{
    // Nothing opens until this patient's sessions are loaded.
    if (!showsPatient())
        return;
    if (!form_) {
        // The form is parented to the window and made once; later calls reuse it with the current
        // patient.
        form_ = new MeasurementForm({ d_.context, d_.store }, window());
        // A session with repeats moves the running TEM.
        connect(form_, &MeasurementForm::saved, this, &AnthropometrySection::loadTem);
    }
    MeasurementForm::Patient patient;
    patient.clientId = clientId_;
    patient.birthDate = profile_ ? profile_->birthDate : std::nullopt;
    patient.sex = profile_ ? profile_->sex : std::nullopt;
    patient.defaultFormula =
        anthropometry::normalizeDefaultFormula(profile_ ? profile_->defaultAnthroFormula : std::nullopt);
    // The form's name is the full name, else the email, else empty.
    patient.name = profile_ ? profile_->fullName.value_or(profile_->email.value_or(QString())) : QString();
    form_->openFor(patient);
}

void AnthropometrySection::printReport()
{
    const stores::AnthropometryStore::State &state = d_.store.state();
    // printing_ stops a second print while one is running, and the client check stops printing
    // another patient's state.
    if (state.clientId != clientId_ || printing_)
        return;
    std::optional<exports::BodyCompositionReport> built =
        exports::buildReport(state.measurements, reportPatient(profile_), i18n::currentLanguage());
    // When buildReport returns nothing, printing does not start.
    if (!built)
        return;
    // professionalName is a callable and may be unset; the name is then left empty.
    built->nutritionistName = d_.context.professionalName ? d_.context.professionalName() : QString();
    built->error = state.errorModel;
    built->printedOn = d_.context.clock.localDate();
    // render runs straight away so the print button is disabled for the whole print.
    printing_ = true;
    render();
    const auto finished = [this] {
        printing_ = false;
        render();
    };
    // The printed-or-not result is ignored; both branches end with finished, which clears
    // printing_ and redraws.
    runFor<bool>(
        this, ui::printReport(d_.context.dialog, *built), [finished](bool) { finished(); },
        [this, finished](std::exception_ptr error) {
            finished();
            log::error(log::anthropometry(), QStringLiteral("Failed to print report:"), log::describe(error));
            d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        });
}

} // namespace menvo::ui
