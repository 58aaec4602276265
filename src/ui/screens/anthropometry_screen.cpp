/*
 * Shows one patient's name as a heading above an AnthropometrySection and keeps both in step with
 * the patient store. The constructor starts loadPatient before it builds the section. render then
 * copies the store's row, or the profile read on its own, into the heading and the section. It
 * runs at the end of construction, on each language change and on each PatientStore::changed
 * signal. fallbackProfile_ only counts while the store has no row with a profile.
 */
#include "ui/screens/anthropometry_screen.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"

#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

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
    // The patient is asked for before the sessions, so that their profile is in when the sessions
    // are shown.
    loadPatient();
    // false builds the section without the patient-settings fields, so its card header holds only
    // the title and the two buttons.
    section_ = new AnthropometrySection(d_, clientId_, false, this);
    column->addWidget(section_);
    column->addStretch(1);

    onLanguageChange(this, [this] { render(); });
    connect(&d_.patients, &stores::PatientStore::changed, this, &AnthropometryScreen::render);
    render();
}

// The list row when the patient is listed; otherwise the list is loaded once, and a patient still
// missing after that is read on their own.
void AnthropometryScreen::loadPatient()
{
    if (d_.patients.patient(clientId_))
        return;
    const auto readAlone = [this] {
        // Checked again because this also runs after loadPatients, which may have brought the
        // patient into the list.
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
    // The list is not loaded when there is no professional, when a load is already under way, or
    // when the list already holds patients that do not include this one; each of these goes
    // straight to the single read.
    if (professional.isEmpty() || d_.patients.state().isLoading || !d_.patients.state().patients.isEmpty()) {
        readAlone();
        return;
    }
    // Success and failure of the list load both end in readAlone.
    runFor<void>(this, d_.patients.loadPatients(professional), readAlone,
                 [readAlone](std::exception_ptr) { readAlone(); });
}

void AnthropometryScreen::render()
{
    // A render can arrive before the section exists, since the patient is asked for first.
    if (!section_)
        return;
    const std::optional<stores::PatientRow> row = d_.patients.patient(clientId_);
    // A listed profile wins; a row without a profile falls back to the one read alone.
    const std::optional<stores::PatientProfile> who = row && row->profile ? row->profile : fallbackProfile_;
    const QString fullName = who && who->fullName ? who->fullName->trimmed() : QString();
    name_->setText(fullName.isEmpty() ? i18n::tr(QStringLiteral("settings.noName")) : fullName);
    // linked is true only when the patient has a row in the store, even one without a profile.
    section_->setPatient(who, row ? row->goal : std::nullopt, row.has_value());
}

} // namespace menvo::ui
