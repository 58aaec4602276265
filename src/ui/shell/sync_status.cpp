/*
 * Shows the sync state in two places and asks before signing out. SyncStatusButton is a sidebar
 * button whose text, icon and tint follow the SyncStore's state; SyncDrawer is a side panel that
 * explains the state, lists record groups set aside and groups still being retried, and offers
 * sync now, full resync, retry, discard and copy actions. Both redraw on the store's changed
 * signal, on palette changes and on language changes, and the button also re-reads the pending
 * count on a timer while it is shown. Drawer actions start store tasks through runAction, which
 * marks a button busy until the task ends and shows a toast on failure. signOutQuestion and
 * confirmSignOut choose the sign-out wording from the count of unsent changes and ask it through
 * the host dialog.
 */
#include "ui/shell/sync_status.h"

#include "host/log.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Icon name for each display state; any value outside the enum gets an empty name.
QString iconFor(stores::SyncDisplayState state)
{
    switch (state) {
    case stores::SyncDisplayState::Synced:
        return QStringLiteral("check");
    case stores::SyncDisplayState::Syncing:
        return QStringLiteral("refresh-cw");
    case stores::SyncDisplayState::Pending:
        return QStringLiteral("clock");
    case stores::SyncDisplayState::Offline:
        return QStringLiteral("cloud-off");
    case stores::SyncDisplayState::Attention:
        return QStringLiteral("triangle-alert");
    }
    return {};
}

// "Meal plan · Ana Ruiz ×2": the record label, the patient (or "Unknown patient"), the count
// when above one.
QString groupTitle(const stores::SyncGroup &group)
{
    // The label key is translated on each call, so the titles follow the language whenever the
    // rows are rebuilt.
    QString title = i18n::tr(group.labelKey) + QStringLiteral(" · ")
        + group.name.value_or(i18n::tr(QStringLiteral("sync.sheet.unnamed")));
    if (group.count() > 1)
        title += QStringLiteral(" ×%1").arg(group.count());
    return title;
}

// Everything a group row shows, to rebuild the rows only when one of them changes.
QString signatureOf(const QList<stores::SyncGroup> &groups)
{
    // One field per line, each group in turn; the last attempt goes in as milliseconds, so a new
    // attempt time changes the signature and the rows are rebuilt.
    QStringList parts;
    for (const stores::SyncGroup &g : groups)
        parts << g.table << g.fn << g.name.value_or(QStringLiteral("\x01")) << g.rowIds.join(QLatin1Char(','))
              << QString::number(g.maxAttempts)
              << (g.lastTriedAt ? QString::number(g.lastTriedAt->toMSecsSinceEpoch()) : QString());
    return parts.join(QLatin1Char('\n'));
}

void clearLayout(QVBoxLayout *layout)
{
    // Takes items from the front until the layout is empty. Widgets are deleted only once control
    // returns to the event loop, so a row whose own button's click led here is not destroyed while
    // that click is still being handled.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

} // namespace

// ---- Sidebar entry -------------------------------------------------------------------------

SyncStatusButton::SyncStatusButton(stores::SyncStore &store, stores::PatientNameLookup lookup,
                                   QWidget *parent)
    : QPushButton(parent), store_(store), lookup_(std::move(lookup))
{
    setObjectName(QStringLiteral("syncStatusButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The timer runs only while the button is visible: showEvent starts it and hideEvent stops it.
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        refreshCount();
        render(); // the time since the last sync moves on
    });
    // Store changes redraw at once, without waiting for the next tick.
    connect(&store_, &stores::SyncStore::changed, this, &SyncStatusButton::render);
    // A click only emits openRequested; opening the drawer is left to whoever is connected to it.
    connect(this, &QPushButton::clicked, this, &SyncStatusButton::openRequested);
    onLanguageChange(this, [this] { render(); });
}

void SyncStatusButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    // The count is re-read as soon as the button shows, rather than one interval later.
    refreshCount();
    refresh_.start();
}

void SyncStatusButton::hideEvent(QHideEvent *event)
{
    QPushButton::hideEvent(event);
    refresh_.stop();
}

void SyncStatusButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // The icon colour comes from the palette's button text, so a palette change needs a redraw.
    if (event->type() == QEvent::PaletteChange)
        render();
}

void SyncStatusButton::refreshCount()
{
    // No completion or error handler is passed to runFor here; this only starts the store's
    // refresh.
    runFor<void>(this, store_.refreshPendingCount());
}

void SyncStatusButton::render()
{
    const stores::SyncStore::State &state = store_.state();
    const stores::SyncDisplayState display = stores::displayState(state);
    const host::Clock &clock = store_.clock();
    // The status text is built with the clock's current time and time zone, which is why each tick
    // redraws it.
    const QString text = stores::statusText(state, lookup_, clock.now(), clock.timeZone());
    // A button reads "&" as a shortcut marker.
    setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(i18n::tr(QStringLiteral("sync.pill.open"), { { QStringLiteral("status"), text } }));
    setToolTip(text);

    const ThemeTokens &tokens = ThemeController::tokens();
    const bool attention = display == stores::SyncDisplayState::Attention;
    // In the attention state the icon takes the warning colour; otherwise it takes the palette's
    // button text colour.
    setIcon(ui::icon(iconFor(display), attention ? tokens.warning : palette().color(QPalette::ButtonText)));
    iconName_ = iconFor(display);
    const QString sheet = attention
        ? QStringLiteral("QPushButton#syncStatusButton { background: %1; color: %2; "
                         "border-radius: 6px; }")
              .arg(tokens.warningSoft.name(), tokens.text.name())
        : QString();
    // Only set when it differs, since setting a style sheet restyles the button and render runs on
    // every tick.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

// ---- Drawer --------------------------------------------------------------------------------

SyncDrawer::SyncDrawer(stores::SyncStore &store, ToastStack &toasts, stores::PatientNameLookup lookup,
                       QWidget *window)
    : Drawer(window, QStringLiteral("sync.sheet.title")), store_(store), toasts_(toasts),
      lookup_(std::move(lookup))
{
    // A scroll area of labels and two record sections, above a footer of sync, copy and
    // full-resync buttons.
    setObjectName(QStringLiteral("syncDrawer"));
    QWidget *host = panel();

    auto *scroll = new QScrollArea(host);
    scroll->setObjectName(QStringLiteral("syncDrawerScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(10);
    scroll->setWidget(body);
    // The panel's own surface shows through (a scroll area paints its page in the window colour).
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    contentLayout()->addWidget(scroll, 1);

    // The state, its explanation, the count of groups set aside and the last sync time, in that
    // order.
    stateLabel_ = plainLabel(QStringLiteral("syncStateLabel"), body, QStringLiteral("title"));
    explanationLabel_ = plainLabel(QStringLiteral("syncExplanationLabel"), body);
    givenUpLabel_ = plainLabel(QStringLiteral("syncGivenUpLabel"), body, QStringLiteral("muted"));
    lastSyncLabel_ = plainLabel(QStringLiteral("lastSyncLabel"), body, QStringLiteral("muted"));
    for (QLabel *label : { stateLabel_, explanationLabel_, givenUpLabel_, lastSyncLabel_ })
        layout->addWidget(label);

    // The set-aside section: one row per group with its own retry and discard buttons, and a
    // retry-all button in the header.
    notSentSection_ = new QWidget(body);
    notSentSection_->setObjectName(QStringLiteral("notSentSection"));
    auto *notSent = new QVBoxLayout(notSentSection_);
    notSent->setContentsMargins(0, 8, 0, 0);
    auto *notSentHeader = new QHBoxLayout;
    auto *notSentTitle =
        plainLabel(QStringLiteral("notSentTitleLabel"), notSentSection_, QStringLiteral("title"));
    retryAllButton_ =
        new Button(QStringLiteral("sync.sheet.retry"), Button::Variant::Secondary, notSentSection_);
    retryAllButton_->setObjectName(QStringLiteral("retryAllButton"));
    notSentHeader->addWidget(notSentTitle, 1);
    notSentHeader->addWidget(retryAllButton_);
    notSent->addLayout(notSentHeader);
    // Filled by rebuildGroups; nothing is added to it here.
    notSentList_ = new QVBoxLayout;
    notSent->addLayout(notSentList_);
    auto *discardNote =
        plainLabel(QStringLiteral("discardNoteLabel"), notSentSection_, QStringLiteral("muted"));
    notSent->addWidget(discardNote);
    layout->addWidget(notSentSection_);

    // The retrying section: one plain line per group, with no actions.
    retryingSection_ = new QWidget(body);
    retryingSection_->setObjectName(QStringLiteral("retryingSection"));
    auto *retrying = new QVBoxLayout(retryingSection_);
    retrying->setContentsMargins(0, 8, 0, 0);
    auto *retryingTitle =
        plainLabel(QStringLiteral("retryingTitleLabel"), retryingSection_, QStringLiteral("title"));
    retrying->addWidget(retryingTitle);
    retryingList_ = new QVBoxLayout;
    retrying->addLayout(retryingList_);
    layout->addWidget(retryingSection_);
    layout->addStretch(1);

    auto *footer = new QHBoxLayout;
    syncNowButton_ = new Button(QStringLiteral("sync.sheet.syncNow"), Button::Variant::Primary, host);
    syncNowButton_->setObjectName(QStringLiteral("syncNowButton"));
    // Reads the whole account from the server again and reconciles the mirror with it, where
    // "Sync now" reads only what changed since the last sync.
    fullResyncButton_ = new Button(QStringLiteral("sync.sheet.fullResync"), Button::Variant::Secondary, host);
    fullResyncButton_->setObjectName(QStringLiteral("fullResyncButton"));
    copyDetailsButton_ =
        new Button(QStringLiteral("sync.sheet.copyDetails"), Button::Variant::Secondary, host);
    copyDetailsButton_->setObjectName(QStringLiteral("copyDetailsButton"));
    footer->addWidget(syncNowButton_);
    footer->addWidget(copyDetailsButton_);
    footer->addStretch(1);
    contentLayout()->addLayout(footer);
    // On its own row: the drawer is too narrow for three buttons in every language.
    auto *resyncRow = new QHBoxLayout;
    resyncRow->addWidget(fullResyncButton_);
    resyncRow->addStretch(1);
    contentLayout()->addLayout(resyncRow);
    // Tab order follows the reading order: sync now, copy, then the full-resync row below.
    QWidget::setTabOrder(syncNowButton_, copyDetailsButton_);
    QWidget::setTabOrder(copyDetailsButton_, fullResyncButton_);

    connect(retryAllButton_, &QPushButton::clicked, this,
            [this] { runAction(store_.retryDeadLettered(), retryAllButton_); });
    connect(syncNowButton_, &QPushButton::clicked, this, [this] {
        // Set and drawn before the task starts, so Sync now turns busy and full resync is disabled
        // at once, before the store reports syncing; settle in runAction clears the flag. No
        // button is passed because the busy state comes from the flag.
        syncRequested_ = true;
        render();
        runAction(store_.syncNow(), nullptr);
    });
    connect(fullResyncButton_, &QPushButton::clicked, this, [this] {
        syncRequested_ = true;
        render();
        runAction(store_.syncEverything(), nullptr);
    });
    connect(copyDetailsButton_, &QPushButton::clicked, this, &SyncDrawer::copyDetails);
    connect(&store_, &stores::SyncStore::changed, this, [this] { render(); });
    // The section titles are set only here; the forced render rebuilds the group rows in the new
    // language even though their signature has not changed.
    onLanguageChange(this, [this, notSentTitle, discardNote, retryingTitle] {
        notSentTitle->setText(i18n::tr(QStringLiteral("sync.sheet.givenUpTitle")));
        discardNote->setText(i18n::tr(QStringLiteral("sync.sheet.discardNote")));
        retryingTitle->setText(i18n::tr(QStringLiteral("sync.sheet.retryingTitle")));
        render(true);
    });
}

void SyncDrawer::changeEvent(QEvent *event)
{
    Drawer::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render(true);
}

// Every label is set again on each call; the group rows are rebuilt only when their signature
// changes or force is set.
void SyncDrawer::render(bool force)
{
    const stores::SyncStore::State &state = store_.state();
    const stores::SyncDisplayState display = stores::displayState(state);
    const QString name = stores::displayStateName(display);
    stateLabel_->setText(stores::statusLabel(display));
    // The explanation key is built from the display state's name, one catalogue entry per state.
    explanationLabel_->setText(i18n::tr(QStringLiteral("sync.sheet.%1Body").arg(name)));

    // Dead-lettered entries are the ones set aside; entries with failures are the ones still being
    // retried.
    const QList<stores::SyncGroup> setAside = stores::groupEntries(state.deadLettered, lookup_);
    const QList<stores::SyncGroup> rejected =
        stores::groupEntries(stores::entriesOf(state.failures), lookup_);
    givenUpLabel_->setVisible(!setAside.isEmpty());
    if (!setAside.isEmpty())
        givenUpLabel_->setText(i18n::tr(QStringLiteral("sync.sheet.givenUpExplain"),
                                        { { QStringLiteral("count"), setAside.size() } }));

    QString lastSync = i18n::tr(QStringLiteral("sync.sheet.never"));
    if (state.lastSyncAt)
        lastSync =
            i18n::formatDateTime(*state.lastSyncAt, i18n::currentLanguage(), store_.clock().timeZone());
    lastSyncLabel_->setText(
        i18n::tr(QStringLiteral("sync.sheet.lastSync"), { { QStringLiteral("time"), lastSync } }));

    notSentSection_->setVisible(!setAside.isEmpty());
    // Retry all appears only from two groups up, since a single group already has its own retry
    // button.
    retryAllButton_->setVisible(setAside.size() > 1);
    retryingSection_->setVisible(!rejected.isEmpty());
    // Both lists go into one signature with a separator line, so a group moving from one list to
    // the other also counts as a change.
    const QString shown = signatureOf(setAside) + QStringLiteral("\n--\n") + signatureOf(rejected);
    if (force || shown != groupsShown_) {
        groupsShown_ = shown;
        rebuildGroups(setAside, rejected);
    }
    // Busy while the store syncs or a requested sync has not settled; full resync is disabled over
    // the same span.
    syncNowButton_->setBusy(state.isSyncing || syncRequested_);
    fullResyncButton_->setEnabled(!state.isSyncing && !syncRequested_);
}

void SyncDrawer::rebuildGroups(const QList<stores::SyncGroup> &setAside,
                               const QList<stores::SyncGroup> &rejected)
{
    // Old rows are removed first; set-aside groups get full rows with buttons, rejected groups a
    // title line.
    clearLayout(notSentList_);
    for (const stores::SyncGroup &group : setAside)
        notSentList_->addWidget(groupRow(group));
    clearLayout(retryingList_);
    for (const stores::SyncGroup &group : rejected) {
        QLabel *line = plainLabel(QStringLiteral("retryingGroupLabel"), retryingSection_);
        line->setText(groupTitle(group));
        retryingList_->addWidget(line);
    }
}

QWidget *SyncDrawer::groupRow(const stores::SyncGroup &group)
{
    // Parented to the set-aside section, the same section notSentList_ lays out.
    auto *row = new QFrame(notSentSection_);
    row->setObjectName(QStringLiteral("syncGroupRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    QLabel *title = plainLabel(QStringLiteral("syncGroupTitleLabel"), row);
    title->setText(groupTitle(group));
    texts->addWidget(title);
    // The attempts line appears only when at least one attempt was recorded, and uses the variant
    // naming the clock time when the last attempt's time is known.
    if (group.maxAttempts > 0) {
        QLabel *attempts = plainLabel(QStringLiteral("syncGroupAttemptsLabel"), row, QStringLiteral("muted"));
        QVariantHash args { { QStringLiteral("count"), group.maxAttempts } };
        if (group.lastTriedAt) {
            args.insert(QStringLiteral("time"),
                        i18n::formatClockTime(group.lastTriedAt->toMSecsSinceEpoch(), i18n::currentLanguage(),
                                              store_.clock().timeZone()));
            attempts->setText(i18n::tr(QStringLiteral("sync.sheet.attemptsAt"), args));
        } else {
            attempts->setText(i18n::tr(QStringLiteral("sync.sheet.attempts"), args));
        }
        texts->addWidget(attempts);
    }
    layout->addLayout(texts, 1);

    auto *retry = new Button(QStringLiteral("sync.sheet.retryRecord"), Button::Variant::Secondary, row);
    retry->setObjectName(QStringLiteral("retryGroupButton"));
    // Both buttons carry the group title as their accessible description, so a screen reader says
    // which records they act on.
    retry->setAccessibleDescription(title->text());
    auto *discard = new Button(QStringLiteral("sync.sheet.discard"), Button::Variant::Danger, row);
    discard->setObjectName(QStringLiteral("discardGroupButton"));
    discard->setAccessibleDescription(title->text());
    layout->addWidget(retry);
    layout->addWidget(discard);

    // The refs are copied into the click handlers, so each button keeps acting on its own group's
    // records.
    const QList<db::RowRef> refs = group.refs;
    connect(retry, &QPushButton::clicked, this,
            [this, retry, refs] { runAction(store_.retryRecords(refs), retry); });
    connect(discard, &QPushButton::clicked, this, [this, refs] { confirmDiscard(refs); });
    return row;
}

void SyncDrawer::confirmDiscard(const QList<db::RowRef> &refs)
{
    // The dialog opens over the drawer's parent widget; the discard runs only on confirm.
    auto *dialog = new ConfirmDialog(parentWidget(), QStringLiteral("sync.sheet.discardTitle"),
                                     QStringLiteral("sync.sheet.discardBody"), ConfirmDialog::Variant::Danger,
                                     QStringLiteral("sync.sheet.discard"), QStringLiteral("common.cancel"));
    dialog->setObjectName(QStringLiteral("discardConfirmDialog"));
    connect(dialog, &ConfirmDialog::confirmed, this,
            [this, refs] { runAction(store_.discardRecords(refs)); });
    // The dialog deletes itself once closed, whichever way it was closed.
    connect(dialog, &Overlay::closed, dialog, &QObject::deleteLater);
    dialog->open();
}

void SyncDrawer::runAction(QCoro::Task<void> task, Button *busy)
{
    // Guarded, because a rebuild of the group rows can delete a row's retry button before its task
    // ends; settle then skips it.
    QPointer<Button> button(busy);
    if (button)
        button->setBusy(true);
    auto settle = [this, button] {
        if (button)
            button->setBusy(false);
        // Settling also ends a requested sync and redraws, so Sync now stops being busy. It runs
        // on success and on failure alike.
        if (syncRequested_) {
            syncRequested_ = false;
            render();
        }
    };
    // On failure the drawer settles first, then logs the error and shows the user-facing message
    // as a toast.
    runFor<void>(this, std::move(task), settle, [this, settle](std::exception_ptr error) {
        settle();
        log::error(log::sync(), QStringLiteral("Sync action failed:"), log::describe(error));
        toasts_.error(stores::userMessage(error));
    });
}

void SyncDrawer::copyDetails()
{
    // A toast reports either outcome of the copy.
    if (copyText(stores::copyDetailsText(store_.state(), lookup_)))
        toasts_.success(i18n::tr(QStringLiteral("sync.sheet.copied")));
    else
        toasts_.error(i18n::tr(QStringLiteral("sync.sheet.copyFailed")));
}

// ---- Sign-out question ---------------------------------------------------------------------

SignOutQuestion signOutQuestion(qint64 unpushed)
{
    // A positive count is a warning that names how many changes would be lost.
    if (unpushed > 0)
        return { i18n::tr(QStringLiteral("settings.confirmLogoutDiscardsChanges"),
                          { { QStringLiteral("count"), unpushed } }),
                 host::MessageKind::Warning };
    // An unreadable count may hide unsent changes: say so, instead of the plain question.
    if (unpushed < 0)
        return { i18n::tr(QStringLiteral("settings.confirmLogoutMayLoseChanges")),
                 host::MessageKind::Warning };
    // A count of zero gives the plain question as information.
    return { i18n::tr(QStringLiteral("settings.confirmLogout")), host::MessageKind::Info };
}

QCoro::Task<bool> confirmSignOut(stores::SyncStore &syncStore, host::Dialog &dialog)
{
    QCoro::Task<qint64> preparing = syncStore.prepareSignOut();
    // Waits for the store's sign-out preparation, whose result is the unsent count asked about
    // below.
    const qint64 unpushed = co_await std::move(preparing);
    const SignOutQuestion question = signOutQuestion(unpushed);
    // The buttons say what they do, in the interface language (the dialog's own "Ok"/"Cancel" are
    // English whatever the language).
    const host::MessageButtons buttons = host::MessageButtons::okCancelCustom(
        i18n::tr(QStringLiteral("auth.logout")), i18n::tr(QStringLiteral("common.cancel")));
    QCoro::Task<QString> ask =
        dialog.message(question.text, i18n::tr(QStringLiteral("auth.logout")), question.kind, buttons);
    const QString answer = co_await std::move(ask);
    // True only when the answer is the custom Logout button's text; any other answer gives false.
    co_return answer == buttons.ok;
}

} // namespace menvo::ui
