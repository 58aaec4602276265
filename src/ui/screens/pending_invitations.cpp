/*
 * Shows the pending patient invitations in a collapsible card: per row an avatar, the name, the
 * e-mail, the sent-ago text, a pending badge, a resend button with its note and a cancel button.
 * setRows() rebuilds every row and keeps an Entry per row holding its resend button and note.
 * refreshAll() runs refreshResend() over every entry and keeps the one-second timer running only
 * while some countdown is shown. Invite-store changes, connectivity changes and the timer all lead
 * to refreshAll(). Resend and cancel run asynchronously through the stores and report by toast,
 * and a successful resend is mirrored into the patient store before the list is reloaded.
 */
#include "ui/screens/pending_invitations.h"

#include "backend/connectivity.h"
#include "host/clock.h"
#include "host/log.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/invite_store.h"
#include "stores/user_errors.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/overlay.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

namespace menvo::ui {

namespace {

// One day: 24 * 60 * 60 * 1000 = 86,400,000 ms.
constexpr qint64 kResendIntervalMs = 24LL * 60 * 60 * 1000;

// Plain text, so names and e-mails containing markup characters show literally.
QLabel *plain(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

PendingInvitations::PendingInvitations(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("pendingInvitations"));
    card_ = new CollapsibleCard(QStringLiteral("quillane.pendingInvitations"), this);
    card_->setObjectName(QStringLiteral("pendingInvitationsCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    card_->contentLayout()->addLayout(rows_);
    // Row texts are fixed when a row is built, so a language change rebuilds every row from the
    // stored entries.
    onLanguageChange(this, [this] {
        setRows([this] {
            QList<stores::PatientRow> rows;
            for (const Entry &entry : std::as_const(entries_))
                rows << entry.row;
            return rows;
        }());
    });
    // The timer is only configured here. refreshAll() starts and stops it.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &PendingInvitations::refreshAll);
    connect(&d_.invites, &stores::InviteStore::changed, this, &PendingInvitations::refreshAll);
    connect(&d_.invites.connectivity(), &backend::Connectivity::changed, this,
            &PendingInvitations::refreshAll);
}

QString PendingInvitations::invitedAgo(const std::optional<QDateTime> &invitedAt, const QDateTime &now,
                                       const QTimeZone &zone)
{
    // A missing or invalid time gives an empty text, and buildRow() then hides its label.
    if (!invitedAt || !invitedAt->isValid())
        return {};
    // Counts calendar days in the zone, not 24-hour spans. E.g. sent at 23:50 and read at 00:10
    // gives 1, "yesterday". A future time is clamped to 0.
    const qint64 days =
        std::max<qint64>(0, invitedAt->toTimeZone(zone).date().daysTo(now.toTimeZone(zone).date()));
    if (days == 0)
        return i18n::tr(QStringLiteral("quillane.invitedToday"));
    if (days == 1)
        return i18n::tr(QStringLiteral("quillane.invitedYesterday"));
    return i18n::tr(QStringLiteral("quillane.invitedDaysAgo"), { { QStringLiteral("count"), days } });
}

void PendingInvitations::setRows(const QList<stores::PatientRow> &rows)
{
    // Old row widgets are hidden at once but deleted later, so a widget whose signal is still
    // being handled is not destroyed under it.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    entries_.clear();
    entries_.reserve(rows.size());
    for (const stores::PatientRow &row : rows) {
        // Each Entry is appended before its row is built, so buildRow() can fill in that entry's
        // resend button and note.
        entries_.append(Entry { row, nullptr, nullptr, {} });
        rows_->addWidget(buildRow(row, entries_.last()));
    }
    card_->setCount(int(rows.size()));
    // The panel disappears when nothing is pending.
    setVisible(!rows.isEmpty());
    // Refreshed at once, so new buttons start with the right enabled state and note.
    refreshAll();
}

QWidget *PendingInvitations::buildRow(const stores::PatientRow &row, Entry &entry)
{
    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("pendingRow"));
    auto *line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 2, 0, 2);
    auto *avatar = new Avatar(32, widget);
    avatar->setPerson(row.profile ? row.profile->fullName.value_or(QString()) : QString(),
                      row.profile ? row.profile->email.value_or(QString()) : QString());
    line->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel *name = plain(stores::nameOrEmail(row), QStringLiteral("pendingNameLabel"), widget);
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(name);
    // The e-mail and when it was sent share the second line, so a row stays two lines high.
    auto *details = new QHBoxLayout;
    details->setSpacing(12);
    const QString email = row.profile ? row.profile->email.value_or(QString()) : QString();
    QLabel *emailLabel = plain(email, QStringLiteral("pendingEmailLabel"), widget);
    emailLabel->setProperty("kitRole", QStringLiteral("muted"));
    emailLabel->setVisible(!email.isEmpty());
    details->addWidget(emailLabel);
    const QString ago = invitedAgo(row.invitedAt, d_.context.clock.now(), d_.context.clock.timeZone());
    QLabel *agoLabel = plain(ago, QStringLiteral("invitedAgoLabel"), widget);
    agoLabel->setProperty("kitRole", QStringLiteral("muted"));
    agoLabel->setVisible(!ago.isEmpty());
    details->addWidget(agoLabel);
    details->addStretch(1);
    texts->addLayout(details);
    line->addLayout(texts, 1);
    auto *badge = new Badge(i18n::tr(QStringLiteral("status.pending")), Badge::Variant::Warning, widget);
    line->addWidget(badge, 0, Qt::AlignVCenter);
    auto *actions = new QVBoxLayout;
    actions->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    entry.resend = new Button(QStringLiteral("invites.resend"), Button::Variant::Secondary, widget);
    entry.resend->setObjectName(QStringLiteral("resendButton"));
    auto *cancel = new Button(QStringLiteral("common.cancel"), Button::Variant::Ghost, widget);
    cancel->setObjectName(QStringLiteral("cancelInvitationButton"));
    buttons->addWidget(entry.resend);
    buttons->addWidget(cancel);
    actions->addLayout(buttons);
    entry.note = plain(QString(), QStringLiteral("resendNoteLabel"), widget);
    entry.note->setProperty("kitRole", QStringLiteral("muted"));
    entry.note->setAlignment(Qt::AlignRight);
    actions->addWidget(entry.note);
    line->addLayout(actions);

    // The resend handler keeps only the relation id, while the cancel handler keeps the whole row
    // for the name in its messages.
    const QString relationId = row.id;
    connect(entry.resend, &QPushButton::clicked, this, [this, relationId] { resend(relationId); });
    connect(cancel, &QPushButton::clicked, this, [this, row] { askCancel(row); });
    // A gym's invitation is the gym's to withdraw: the server would refuse.
    cancel->setVisible(!row.gymId);
    return widget;
}

// The earliest next resend: the later of the backend's cooldown and a day after the last send.
PendingInvitations::~PendingInvitations()
{
    // The dialog is parented to the window, not to this panel, so it would otherwise survive the
    // panel.
    if (cancelDialog_) {
        cancelDialog_->close();
        delete cancelDialog_.data();
    }
}

void PendingInvitations::refreshResend(Entry &entry)
{
    // Earliest = the later of the store's cooldown and the send time plus a day. E.g. sent at T
    // with no cooldown gives T + 86,400,000. At T + 86,399,000 the row is waiting, and ceil(1000 /
    // 1000) = 1 s is shown.
    const qint64 now = d_.context.clock.nowMs();
    qint64 earliest = d_.invites.cooldownUntil(entry.row.id).value_or(0);
    if (entry.row.invitedAt)
        earliest = std::max(earliest, entry.row.invitedAt->toMSecsSinceEpoch() + kResendIntervalMs);
    const bool online = d_.invites.isOnline();
    const bool waiting = earliest > now;
    QString note;
    // Being offline takes precedence over the countdown, since waiting would not help.
    if (!online)
        note = i18n::tr(QStringLiteral("invites.offlineHint"));
    else if (waiting)
        note = i18n::tr(
            QStringLiteral("invites.availableIn"),
            { { QStringLiteral("time"), i18n::formatCountdown(std::ceil((earliest - now) / 1000.0)) } });
    const bool busy = d_.invites.isBusy(entry.row.id);
    // While the button shows a request in flight, its enabled state is left alone. resend() clears
    // the busy state when the request ends.
    if (!entry.resend->isBusy())
        entry.resend->setEnabled(online && !waiting && !busy);
    // The label is touched only when the text changes, not on every tick.
    if (note != entry.noteText) {
        entry.noteText = note;
        entry.note->setText(note);
        entry.note->setVisible(!note.isEmpty());
    }
}

void PendingInvitations::refreshAll()
{
    bool counting = false;
    for (Entry &entry : entries_) {
        refreshResend(entry);
        // Only a disabled button with a note while online counts, i.e. a countdown. An offline
        // note needs no ticking.
        counting =
            counting || (!entry.resend->isEnabled() && !entry.noteText.isEmpty() && d_.invites.isOnline());
    }
    if (counting && !tick_.isActive())
        tick_.start();
    else if (!counting)
        tick_.stop();
}

void PendingInvitations::resend(const QString &relationId)
{
    Button *button = nullptr;
    // Stays null if the row is gone. Otherwise it is the matching row's button.
    for (Entry &entry : entries_)
        if (entry.row.id == relationId)
            button = entry.resend;
    if (button)
        button->setBusy(true);
    runFor<stores::InviteResult<stores::RelationReminder>>(
        this, d_.invites.resendRelation(relationId),
        [this, relationId](stores::InviteResult<stores::RelationReminder> result) {
            // Entries are looked up again after the wait, because setRows() may have rebuilt them
            // meanwhile, so no button pointer is kept across the request.
            for (Entry &entry : entries_)
                if (entry.row.id == relationId)
                    entry.resend->setBusy(false);
            if (!result.ok) {
                d_.context.toasts.error(result.message.text());
                // Recomputes every button's state and note now that the request has ended.
                refreshAll();
                return;
            }
            d_.context.toasts.success(result.message.text());
            // The new send time is copied into the patient store, then the list is read again. A
            // failure here is only logged, since the resend itself succeeded.
            runFor<void>(
                this, d_.patients.markInvitationResent(relationId, result.data.invitedAt),
                [this] { reload(); },
                [](std::exception_ptr error) {
                    log::warning(log::invites(),
                                 QStringLiteral("Mirroring the resent invitation failed: %1")
                                     .arg(log::describe(error)));
                });
        },
        [this, relationId](std::exception_ptr error) {
            for (Entry &entry : entries_)
                if (entry.row.id == relationId)
                    entry.resend->setBusy(false);
            d_.context.toasts.error(stores::userMessage(error));
        });
}

void PendingInvitations::askCancel(const stores::PatientRow &row)
{
    // A previous dialog is scheduled for deletion before the pointer is replaced.
    if (cancelDialog_)
        cancelDialog_->deleteLater();
    cancelDialog_ =
        new ConfirmDialog(window(), QStringLiteral("quillane.cancelInvitationTitle"),
                          QStringLiteral("quillane.cancelInvitationConfirm"), ConfirmDialog::Variant::Danger,
                          QStringLiteral("common.cancel"), QStringLiteral("common.back"));
    cancelDialog_->setObjectName(QStringLiteral("cancelInvitationDialog"));
    const QString relationId = row.id;
    const QString name = stores::nameOrEmail(row);
    connect(cancelDialog_, &ConfirmDialog::confirmed, this, [this, relationId, name] {
        runFor<void>(
            this, d_.patients.cancelInvitation(relationId),
            [this] { d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.invitationCancelled"))); },
            [this, name](std::exception_ptr error) {
                // Rethrowing lets the catch clauses pick the message by error type.
                try {
                    std::rethrow_exception(error);
                } catch (const stores::InvitationNotPendingError &e) {
                    // Answered meanwhile: the link stays, and the list already shows it.
                    if (e.status() == QLatin1String("active"))
                        d_.context.toasts.info(
                            i18n::tr(QStringLiteral("notifications.patient_accepted_invite.body"),
                                     { { QStringLiteral("patientName"), name } }));
                    else if (e.status() == QLatin1String("inactive"))
                        d_.context.toasts.info(i18n::tr(QStringLiteral("quillane.invitationDeclined"),
                                                        { { QStringLiteral("patientName"), name } }));
                    else
                        d_.context.toasts.info(i18n::tr(QStringLiteral("quillane.patientAlreadyAdded")));
                } catch (const stores::InvitationManagedElsewhereError &) {
                    d_.context.toasts.error(i18n::tr(QStringLiteral("quillane.invitationManagedByGym")));
                } catch (const std::exception &e) {
                    log::warning(log::invites(),
                                 QStringLiteral("Failed to cancel invitation: %1").arg(log::describe(e)));
                    d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
                }
            });
    });
    cancelDialog_->open();
}

void PendingInvitations::reload()
{
    // Without a professional id there is nothing to reload, and failures are left to the store's
    // state.
    if (!d_.context.professionalId.isEmpty())
        runFor<void>(this, d_.patients.loadPatients(d_.context.professionalId), {},
                     [](std::exception_ptr) {});
}

} // namespace menvo::ui
