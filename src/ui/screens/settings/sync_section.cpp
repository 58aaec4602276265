/*
 * A settings card that shows the sync state and offers two actions. It shows the last sync time,
 * the last error, a schema-drift warning, failing entries with their patients' names, and a box of
 * dead-lettered entries with a retry button; a Sync Now button sits below. The constructor builds
 * every widget once, and render() rereads SyncStore::State on each store change and on each
 * language change. render() then sets texts and visibility. The retrying_ flag is set by the retry
 * handler and read by render(), so both buttons reflect a pending retry as well as a running
 * cycle.
 */
#include "host/clock.h"
#include "i18n/translator.h"
#include "i18n/user_message.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"
#include "ui/screens/settings/settings_sections.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// With a variant, the label is tagged through the "variant" property and padded 8 by 6 px so a
// tinted style has room; without one it is left as a bare label.
QLabel *line(const QString &objectName, QWidget *parent, const QString &variant = {})
{
    QLabel *label = plainLabel(objectName, parent);
    if (!variant.isEmpty()) {
        label->setProperty("variant", variant);
        label->setContentsMargins(8, 6, 8, 6);
    }
    return label;
}

// ", "-joined distinct names of the patients the entries concern, in order of first appearance.
QString stuckNames(const QList<stores::SyncEntry> &entries, const stores::PatientNameLookup &lookup)
{
    QStringList names;
    for (const stores::SyncEntry &entry : entries) {
        // An entry is skipped when it has no subject or no lookup is set; the lookup's empty or
        // missing answers are skipped too. For entries about patients A, B, A the result is "A,
        // B"; if nothing resolves it is an empty string, and the caller hides the names line.
        if (!entry.subjectId || !lookup)
            continue;
        const std::optional<QString> name = lookup(*entry.subjectId);
        if (name && !name->isEmpty() && !names.contains(*name))
            names << *name;
    }
    return names.join(QStringLiteral(", "));
}

} // namespace

SyncSection::SyncSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.sync"), QStringLiteral("refresh-cw"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("syncSection"));
    QVBoxLayout *content = contentLayout();
    lastSync_ = line(QStringLiteral("lastSyncLabel"), this);
    error_ = line(QStringLiteral("syncErrorLabel"), this, QStringLiteral("danger"));
    drift_ = line(QStringLiteral("schemaDriftLabel"), this, QStringLiteral("warning"));
    failures_ = line(QStringLiteral("syncFailuresLabel"), this, QStringLiteral("warning"));
    failureNames_ = line(QStringLiteral("syncFailureNamesLabel"), this);
    failureNames_->setProperty("kitRole", QStringLiteral("muted"));
    // Labels appear in the card in this order, above the dead-letter box and the Sync Now row.
    for (QLabel *label : { lastSync_, error_, drift_, failures_, failureNames_ })
        content->addWidget(label);

    // The dead-letter text, names and retry button share one framed, danger-toned card, so
    // render() can hide them all at once when nothing is dead-lettered.
    deadBox_ = new QFrame(this);
    deadBox_->setObjectName(QStringLiteral("deadLetterBox"));
    deadBox_->setProperty("kitCard", true);
    deadBox_->setProperty("tone", QStringLiteral("danger"));
    auto *dead = new QVBoxLayout(deadBox_);
    dead->setContentsMargins(12, 10, 12, 10);
    deadText_ = line(QStringLiteral("deadLetterLabel"), deadBox_);
    deadNames_ = line(QStringLiteral("deadLetterNamesLabel"), deadBox_);
    deadNames_->setProperty("kitRole", QStringLiteral("muted"));
    retry_ = new Button(QStringLiteral("settings.syncRetryDeadLettered"), Button::Variant::Danger, deadBox_);
    retry_->setObjectName(QStringLiteral("retryDeadLetteredButton"));
    dead->addWidget(deadText_);
    dead->addWidget(deadNames_);
    auto *retryRow = new QHBoxLayout;
    retryRow->addWidget(retry_);
    retryRow->addStretch(1);
    dead->addLayout(retryRow);
    content->addWidget(deadBox_);

    auto *row = new QHBoxLayout;
    syncNow_ = new Button(QStringLiteral("settings.syncNow"), Button::Variant::Secondary, this);
    syncNow_->setObjectName(QStringLiteral("syncNowButton"));
    syncNow_->setIconName(QStringLiteral("refresh-cw"));
    row->addWidget(syncNow_);
    row->addStretch(1);
    content->addLayout(row);

    connect(syncNow_, &QPushButton::clicked, this, [this] {
        // A click while a cycle is already running is dropped rather than starting a second one.
        if (d_.sync.state().isSyncing)
            return;
        // A failed cycle shows in the status itself.
        runFor<void>(this, d_.sync.syncNow(), {}, [](std::exception_ptr) {});
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (retrying_ || d_.sync.state().isSyncing)
            return;
        // The flag is raised and render() runs before the request, so the retry button turns busy
        // and Sync Now is disabled at once. done runs on success and on failure alike, so the box
        // never stays busy.
        retrying_ = true;
        render();
        const auto done = [this] {
            retrying_ = false;
            render();
        };
        runFor<void>(this, d_.sync.retryDeadLettered(), done, [done](std::exception_ptr) { done(); });
    });
    // Every store change redraws the whole card; the language hook below also redraws, so
    // translated texts and the locale-formatted date follow a language switch.
    connect(&d_.sync, &stores::SyncStore::changed, this, &SyncSection::render);
    onLanguageChange(this, [this] { render(); });
}

void SyncSection::render()
{
    const stores::SyncStore::State &s = d_.sync.state();
    // The time is converted to the clock's zone and formatted in the current UI language; before
    // any sync the label shows a dash.
    const QString when = s.lastSyncAt
        ? QLocale(i18n::currentLanguage())
              .toString(s.lastSyncAt->toTimeZone(d_.context.clock.timeZone()), QLocale::ShortFormat)
        : QStringLiteral("—");
    lastSync_->setText(i18n::tr(QStringLiteral("settings.lastSync")) + QLatin1Char(' ') + when);

    error_->setVisible(bool(s.lastError));
    // The text is only replaced when an error exists; otherwise the label just hides and keeps its
    // old text.
    if (s.lastError)
        error_->setText(i18n::toUserMessage(s.lastError));
    // The warning shows only when a drift callback was supplied and it reports drift.
    drift_->setVisible(d_.schemaDrift && d_.schemaDrift());
    drift_->setText(i18n::tr(QStringLiteral("settings.schemaDrift")));

    const int failed = int(s.failures.size());
    failures_->setVisible(failed > 0);
    failures_->setText(
        i18n::tr(QStringLiteral("settings.syncFailures"), { { QStringLiteral("count"), failed } }));
    const QString failedNames = stuckNames(stores::entriesOf(s.failures), d_.patientName);
    // The names line needs both failures and at least one resolvable name; texts are set even
    // while hidden.
    failureNames_->setVisible(failed > 0 && !failedNames.isEmpty());
    failureNames_->setText(i18n::tr(QStringLiteral("settings.syncFailuresPatients"),
                                    { { QStringLiteral("names"), failedNames } }));

    const int dead = s.deadLetterCount;
    // The box is shown for a positive count only, while the names come from the dead-lettered list
    // itself, independently of that count.
    deadBox_->setVisible(dead > 0);
    deadText_->setText(
        i18n::tr(QStringLiteral("settings.syncDeadLettered"), { { QStringLiteral("count"), dead } }));
    const QString deadNames = stuckNames(s.deadLettered, d_.patientName);
    deadNames_->setVisible(!deadNames.isEmpty());
    deadNames_->setText(i18n::tr(QStringLiteral("settings.syncFailuresPatients"),
                                 { { QStringLiteral("names"), deadNames } }));

    // Sync Now gets only setBusy while a cycle runs; otherwise it is enabled unless a retry is
    // pending. The retry button is busy during its own request, else enabled only when nothing
    // runs. For example, with isSyncing true and retrying_ false, Sync Now is busy and retry is
    // disabled.
    const bool busy = s.isSyncing || retrying_;
    syncNow_->setBusy(s.isSyncing);
    if (!s.isSyncing)
        syncNow_->setEnabled(!retrying_);
    retry_->setBusy(retrying_);
    if (!retrying_)
        retry_->setEnabled(!busy);
}

} // namespace menvo::ui
