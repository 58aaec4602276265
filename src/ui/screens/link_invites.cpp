/*
 * Builds the link-invite panel and its parts: a per-invite action strip, a dialog to change an
 * invite's address, and a delete confirmation. LinkInvitePanel loads the open invites from the
 * InviteStore and rebuilds one row per invite only when the ordered list of ids changes; otherwise
 * it refreshes the existing rows in place. Each row holds an InviteActions, which re-reads the
 * store's entry and row view whenever the store, the connection, the language or the palette
 * changes. Requests run through runFor, and their results reach the user as toasts or as an inline
 * error label. The panel keeps at most one edit dialog and one delete dialog: it deletes any
 * earlier one before opening another, and deletes both in its destructor.
 */
#include "ui/screens/link_invites.h"

#include "host/log.h"
#include "i18n/number_input.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

namespace menvo::ui {

namespace {

using stores::InviteBlock;
using stores::InviteResult;
using stores::OpenInvite;

// Sets only the label's WindowText role, taken from the current theme's danger token. Callers
// reapply it on PaletteChange so the colour follows a theme switch.
void setErrorColour(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ThemeController::tokens().danger);
    label->setPalette(palette);
}

// Empty text hides the label, so a cleared hint or error takes no room in the layout. Non-empty
// text shows the label again.
void showText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// "Emailed 2 times · Expires Mar 16, 2026"; "… · Expired" once the date has passed.
QString inviteMeta(const OpenInvite &invite, const QDateTime &now, const QTimeZone &zone)
{
    // A sendCount of zero or less picks the "not emailed" text. Otherwise the count is passed as
    // the template's count parameter.
    const QString emailed = invite.sendCount > 0
        ? i18n::tr(QStringLiteral("invites.emailedCount"), { { QStringLiteral("count"), invite.sendCount } })
        : i18n::tr(QStringLiteral("invites.notEmailed"));
    // An expiry equal to now already counts as expired, and an invalid expiry never does.
    const QString expires = invite.expiresAt.isValid() && invite.expiresAt <= now
        ? i18n::tr(QStringLiteral("invites.expiredShort"))
        : i18n::tr(QStringLiteral("invites.expiresOn"),
                   { { QStringLiteral("date"),
                       i18n::formatDate(invite.expiresAt, i18n::currentLanguage(), zone) } });
    return emailed + QStringLiteral(" · ") + expires;
}

// An empty message gives no toast at all, even when the call failed. Otherwise ok picks success or
// error styling.
void toastResult(ToastStack &toasts, bool ok, const stores::InviteMessage &message)
{
    if (message.isEmpty())
        return;
    if (ok)
        toasts.success(message.text());
    else
        toasts.error(message.text());
}

} // namespace

bool copyWithFallback(const QString &text)
{
    if (copyText(text))
        return true;
    // Some platforms only take a copy made the way a user makes one: from a selected field.
    QLineEdit hidden;
    hidden.setReadOnly(true);
    hidden.setText(text);
    hidden.selectAll();
    hidden.copy();
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // Success is judged by reading the clipboard back and comparing it with the text. A missing
    // clipboard, or a copy() the platform ignored, gives false.
    return clipboard && clipboard->text(QClipboard::Clipboard) == text;
}

// --- InviteActions -------------------------------------------------------------------------------

InviteActions::InviteActions(stores::InviteStore &store, ToastStack &toasts, OpenInvite invite,
                             QWidget *parent)
    : QWidget(parent), store_(store), toasts_(toasts), invite_(std::move(invite))
{
    setObjectName(QStringLiteral("inviteActions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copyButton_ = new Button(QStringLiteral("invites.copyLink"), Button::Variant::Secondary, this);
    copyButton_->setObjectName(QStringLiteral("copyLinkButton"));
    sendButton_ = new Button(QStringLiteral("invites.sendEmail"), Button::Variant::Secondary, this);
    sendButton_->setObjectName(QStringLiteral("sendEmailButton"));
    renewButton_ = new Button(QStringLiteral("invites.newLink"), Button::Variant::Primary, this);
    renewButton_->setObjectName(QStringLiteral("newLinkButton"));
    buttons->addWidget(copyButton_);
    buttons->addWidget(sendButton_);
    buttons->addWidget(renewButton_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    hint_ = plainLabel(QStringLiteral("inviteHintLabel"), this, QStringLiteral("muted"));
    offlineNote_ = plainLabel(QStringLiteral("offlineNoteLabel"), this, QStringLiteral("muted"));
    layout->addWidget(hint_);
    layout->addWidget(offlineNote_);

    // The timer is only armed here. render starts it while a cooldown lies in the future and stops
    // it once the cooldown has run out.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &InviteActions::render);
    connect(copyButton_, &QPushButton::clicked, this, &InviteActions::copyLink);
    connect(sendButton_, &QPushButton::clicked, this, &InviteActions::send);
    connect(renewButton_, &QPushButton::clicked, this, &InviteActions::renew);
    // Store, connectivity and language changes all lead to a full render. There is no partial
    // update path.
    connect(&store_, &stores::InviteStore::changed, this, &InviteActions::render);
    connect(&store_.connectivity(), &backend::Connectivity::changed, this, &InviteActions::render);
    onLanguageChange(this, [this] { render(); });
}

InviteActions::~InviteActions() = default;

// The stored value is provisional, because render replaces it with the store's entry for the same
// id whenever the store has one.
void InviteActions::setInvite(const OpenInvite &invite)
{
    invite_ = invite;
    render();
}

// Reapplies the row view after a theme change.
void InviteActions::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render();
}

void InviteActions::render()
{
    // When the store no longer lists this id, the last known invite stays in use, so the row still
    // renders rather than emptying.
    if (const std::optional<OpenInvite> listed = store_.invite(invite_.id))
        invite_ = *listed;
    // The store derives the whole row view from the invite: state, the per-action blocks, the hint
    // and the cooldown end.
    view_ = store_.rowView(invite_);
    // Expired swaps the buttons: only "new link" is shown, while copy and send are hidden rather
    // than disabled.
    const bool expired = view_.state == stores::InviteRowState::Expired;
    copyButton_->setVisible(!expired);
    sendButton_->setVisible(!expired);
    renewButton_->setVisible(expired);
    // copying_ keeps the button disabled while a link is being fetched, so a second click cannot
    // start a second fetch.
    copyButton_->setEnabled(view_.copy == InviteBlock::None && !copying_);
    // The send label depends only on sendCount. For example, 0 shows "send" and 2 shows "resend".
    sendButton_->setTextKey(invite_.sendCount > 0 ? QStringLiteral("invites.resendEmail")
                                                  : QStringLiteral("invites.sendEmail"));
    sendButton_->setEnabled(view_.send == InviteBlock::None);
    renewButton_->setEnabled(view_.renew == InviteBlock::None);
    showText(hint_, view_.hint.text());
    // The offline note appears only when the invite is expired and renewing is blocked for being
    // offline. Other blocks rely on the store's hint.
    showText(offlineNote_,
             expired && view_.renew == InviteBlock::Offline ? i18n::tr(QStringLiteral("invites.offlineHint"))
                                                            : QString());
    // The countdown moves once a second until the cooldown has run out.
    if (view_.cooldownEndMs > store_.clock().nowMs()) {
        // Starting an already active timer would restart its interval and delay the next tick, so
        // it is started only once.
        if (!tick_.isActive())
            tick_.start();
    } else {
        tick_.stop();
    }
}

void InviteActions::copyLink()
{
    const auto copy = [this](const QString &url) {
        if (copyWithFallback(url))
            toasts_.success(i18n::tr(QStringLiteral("invites.linkCopied")));
        else
            toasts_.error(i18n::tr(QStringLiteral("invites.copyFailed")));
    };
    // A link the store already knows is copied at once, with no request and no busy state.
    if (const std::optional<QString> known = store_.link(invite_.id)) {
        copy(*known);
        return;
    }
    // The flag is set and rendered before the request starts, so the copy button is disabled for
    // the whole fetch.
    copying_ = true;
    render();
    runFor<InviteResult<stores::InviteLink>>(
        this, store_.getLink(invite_.id, invite_.email),
        [this, copy](InviteResult<stores::InviteLink> result) {
            // Both outcomes clear the flag and re-render before reporting, so the button is usable
            // again even when the copy fails.
            copying_ = false;
            render();
            if (!result.ok) {
                toasts_.error(result.message.text());
                return;
            }
            copy(result.data.url);
        },
        [this](std::exception_ptr error) {
            copying_ = false;
            render();
            toasts_.error(stores::userMessage(error));
        });
}

void InviteActions::send()
{
    // There is no local busy flag here. Whether send can be pressed comes entirely from the
    // store's view_.send.
    runFor<InviteResult<stores::EmailDelivery>>(
        this, store_.sendEmail(invite_.id),
        [this](InviteResult<stores::EmailDelivery> result) {
            // Goes through toastResult, so a result with an empty message gives no feedback at
            // all.
            toastResult(toasts_, result.ok, result.message);
        },
        [this](std::exception_ptr error) { toasts_.error(stores::userMessage(error)); });
}

void InviteActions::renew()
{
    // Fetches the link for the expired invite. On success the open invites are reloaded with no
    // toast, so the list shows the store's refreshed entries.
    runFor<InviteResult<stores::InviteLink>>(
        this, store_.getLink(invite_.id, invite_.email),
        [this](InviteResult<stores::InviteLink> result) {
            if (!result.ok) {
                toasts_.error(result.message.text());
                return;
            }
            // The reload's outcome is not handled here; rendering follows whatever the store then
            // holds.
            runFor<void>(this, store_.loadOpenInvites());
        },
        [this](std::exception_ptr error) { toasts_.error(stores::userMessage(error)); });
}

// --- EditInviteEmailDialog -----------------------------------------------------------------------

EditInviteEmailDialog::EditInviteEmailDialog(stores::InviteStore &store, ToastStack &toasts,
                                             OpenInvite invite, QWidget *window)
    : ModalDialog(window, QStringLiteral("invites.editEmailTitle"), Size::Small), store_(store),
      toasts_(toasts), invite_(std::move(invite))
{
    setObjectName(QStringLiteral("editInviteEmailDialog"));
    auto *hint = plainLabel(QStringLiteral("editEmailHintLabel"), panel(), QStringLiteral("muted"));
    auto *label = plainLabel(QStringLiteral("inviteEmailFieldLabel"), panel());
    field_ = new TextField(QStringLiteral("invites.emailLabel"), TextField::Kind::Email, panel());
    field_->setObjectName(QStringLiteral("inviteEmailField"));
    field_->setText(invite_.email);
    // The buddy ties the visible label to the field for keyboard mnemonics and accessibility.
    label->setBuddy(field_);
    error_ = plainLabel(QStringLiteral("inviteEmailErrorLabel"), panel());
    error_->hide();
    // The error colour is set up front, so the first error shown already uses the theme's danger
    // colour.
    setErrorColour(error_);
    contentLayout()->addWidget(hint);
    contentLayout()->addWidget(label);
    contentLayout()->addWidget(field_);
    contentLayout()->addWidget(error_);
    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("cancelEditEmailButton"));
    save_ = new Button(QStringLiteral("invites.saveEmail"), Button::Variant::Primary, panel());
    save_->setObjectName(QStringLiteral("saveEmailButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(save_);

    onLanguageChange(this, [hint, label] {
        hint->setText(i18n::tr(QStringLiteral("invites.editEmailHint")));
        label->setText(i18n::tr(QStringLiteral("invites.emailLabel")));
    });
    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    connect(save_, &QPushButton::clicked, this, &EditInviteEmailDialog::save);
    connect(field_, &QLineEdit::returnPressed, this, &EditInviteEmailDialog::save);
    // Any user edit hides the current error at once, before the next save attempt.
    connect(field_, &QLineEdit::textEdited, this, [this] { showText(error_, QString()); });
    // Going online or offline re-evaluates whether Save can be pressed.
    connect(&store_.connectivity(), &backend::Connectivity::changed, this, &EditInviteEmailDialog::refresh);
    refresh();
}

void EditInviteEmailDialog::changeEvent(QEvent *event)
{
    ModalDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        setErrorColour(error_);
}

void EditInviteEmailDialog::refresh()
{
    save_->setBusy(saving_);
    // During a save the enabled state is left untouched; the online gate applies only while idle.
    if (!saving_)
        save_->setEnabled(store_.isOnline());
    // The dialog cannot be dismissed while a save is in flight, so the result always has a dialog
    // to report into.
    setDismissible(!saving_);
}

void EditInviteEmailDialog::save()
{
    // returnPressed bypasses the button, so this guard also stops Enter while offline or during a
    // save.
    if (saving_ || !save_->isEnabled())
        return;
    const QString email = field_->text().trimmed().toLower();
    if (!i18n::isValidEmail(email)) {
        showText(error_, i18n::tr(QStringLiteral("errors.invalidEmail")));
        return;
    }
    // An address that only differs in case or surrounding spaces counts as unchanged, and the
    // dialog closes with no request.
    if (email == invite_.email.trimmed().toLower()) {
        close();
        return;
    }
    saving_ = true;
    refresh();
    runFor<InviteResult<stores::InviteLink>>(
        this, store_.updateInviteEmail(invite_.id, email),
        [this](InviteResult<stores::InviteLink> result) {
            // The flag is cleared and refreshed before the error is shown, so Save is usable again
            // for a retry.
            saving_ = false;
            refresh();
            if (!result.ok) {
                showText(error_, result.message.text());
                return;
            }
            // The dialog closes before the toast, and the toast stack outlives it.
            close();
            toasts_.success(i18n::tr(QStringLiteral("invites.emailUpdated")));
        },
        [this](std::exception_ptr error) {
            saving_ = false;
            refresh();
            // Only the exception path is logged; a refused result goes straight to the inline
            // label.
            log::error(log::invites(), QStringLiteral("Failed to update invite email:"),
                       log::describe(error));
            showText(error_, stores::userMessage(error));
        });
}

// --- DeleteInviteDialog --------------------------------------------------------------------------

DeleteInviteDialog::DeleteInviteDialog(stores::InviteStore &store, ToastStack &toasts, OpenInvite invite,
                                       QWidget *window)
    : ConfirmDialog(window, QStringLiteral("invites.deleteInviteTitle"), QString(), Variant::Danger,
                    QStringLiteral("invites.deleteInvite"), QStringLiteral("invites.keep")),
      store_(store), toasts_(toasts), invite_(std::move(invite))
{
    setObjectName(QStringLiteral("deleteInviteDialog"));
    confirmButton()->setObjectName(QStringLiteral("deleteInviteConfirmButton"));
    cancelButton()->setObjectName(QStringLiteral("keepInviteButton"));
    // The address is the user's text: never read as markup.
    if (auto *description = panel()->findChild<QLabel *>(QStringLiteral("confirmDescriptionLabel")))
        description->setTextFormat(Qt::PlainText);
    // The description is rebuilt with the invite's address whenever the language changes.
    onLanguageChange(this, [this] {
        setDescription(i18n::tr(QStringLiteral("invites.deleteInviteBody"),
                                { { QStringLiteral("email"), invite_.email } }));
    });
    connect(this, &ConfirmDialog::confirmed, this, &DeleteInviteDialog::confirm);
    // A store change can mark the invite busy, which disables the confirm button.
    connect(&store_, &stores::InviteStore::changed, this, &DeleteInviteDialog::refresh);
    connect(&store_.connectivity(), &backend::Connectivity::changed, this, &DeleteInviteDialog::refresh);
    refresh();
}

void DeleteInviteDialog::refresh()
{
    // Confirm needs both a connection and no pending operation on this invite.
    setConfirmEnabled(store_.isOnline() && !store_.isBusy(invite_.id));
}

void DeleteInviteDialog::confirm()
{
    // The question is closed by now and may go away: the outcome is told through the toasts,
    // which live as long as the window.
    ToastStack &toasts = toasts_;
    // The request's context is the toast stack rather than the dialog, and the callbacks capture
    // only that reference, never this.
    runFor<InviteResult<stores::RemovedInvite>>(
        &toasts, store_.deleteInvite(invite_.id),
        [&toasts](InviteResult<stores::RemovedInvite> result) {
            if (result.ok)
                toasts.success(i18n::tr(QStringLiteral("invites.inviteDeleted")));
            else
                toasts.error(result.message.text());
        },
        [&toasts](std::exception_ptr error) {
            log::error(log::invites(), QStringLiteral("Failed to delete invite:"), log::describe(error));
            toasts.error(stores::userMessage(error));
        });
}

// --- LinkInvitePanel -----------------------------------------------------------------------------

LinkInvitePanel::LinkInvitePanel(stores::InviteStore &store, ToastStack &toasts, QWidget *parent)
    : QWidget(parent), store_(store), toasts_(toasts)
{
    setObjectName(QStringLiteral("linkInvitePanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new CollapsibleCard(QStringLiteral("invites.pendingByLinkTitle"), this);
    card_->setObjectName(QStringLiteral("linkInvitesCard"));
    outer->addWidget(card_);
    QVBoxLayout *layout = card_->contentLayout();
    hint_ = plainLabel(QStringLiteral("linkInvitesHintLabel"), card_, QStringLiteral("muted"));
    // The status label is parented to the panel and added to the outer layout, not to the card's
    // content.
    status_ = plainLabel(QStringLiteral("linkInvitesStatusLabel"), this);
    layout->addWidget(hint_);
    // The load's state stays in view when the card is folded.
    outer->addWidget(status_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    layout->addLayout(rows_);

    connect(&store_, &stores::InviteStore::changed, this, &LinkInvitePanel::render);
    // Every return of the connection reloads the list. Both directions re-render so the offline
    // status appears or clears.
    connect(&store_.connectivity(), &backend::Connectivity::changed, this, [this](bool online) {
        if (online)
            load();
        render();
    });
    onLanguageChange(this, [this] {
        hint_->setText(i18n::tr(QStringLiteral("invites.pendingByLinkHint")));
        render();
    });
    // The first load starts as soon as the panel exists.
    load();
}

LinkInvitePanel::~LinkInvitePanel()
{
    // The dialogs belong to the window; they must not outlive the panel that opened them.
    delete edit_.data();
    // data() is null once a dialog has already been deleted on close, and deleting null does
    // nothing.
    delete delete_.data();
}

void LinkInvitePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        renderStatusColour();
}

void LinkInvitePanel::renderStatusColour()
{
    // A failed load reads as an error; the offline note in the normal text colour.
    if (store_.isOnline() && store_.state().loadFailed)
        setErrorColour(status_);
    else
        status_->setPalette(QPalette());
}

void LinkInvitePanel::load()
{
    // Nothing is done with the outcome here; the panel shows whatever the store's state holds when
    // it next renders.
    runFor<void>(this, store_.loadOpenInvites());
}

void LinkInvitePanel::render()
{
    const stores::InviteStore::State &state = store_.state();
    const bool online = store_.isOnline();
    // Example: offline with no invites, the panel is hidden even though the status would say
    // offline. Online after a failed load, it is shown with the error status.
    setVisible(!state.openInvites.isEmpty() || (state.loadFailed && online));
    // Being offline takes precedence over a failed load in the status text.
    if (!online)
        showText(status_, i18n::tr(QStringLiteral("invites.offline")));
    else if (state.loadFailed)
        showText(status_, i18n::tr(QStringLiteral("invites.loadFailed")));
    else
        showText(status_, QString());
    renderStatusColour();
    // The rows are rebuilt only when the list itself changes, so a button keeps the keyboard focus
    // while its invite's counts and state move.
    const auto idsOf = [](const QList<OpenInvite> &invites) {
        QStringList ids;
        for (const OpenInvite &invite : invites)
            ids << invite.id;
        return ids;
    };
    // The ordered id lists are compared, so a reorder also rebuilds the rows while a field change
    // alone does not.
    if (idsOf(shown_) != idsOf(state.openInvites))
        rebuildRows();
    shown_ = state.openInvites;
    // An empty list passes -1 instead of 0 to the card.
    card_->setCount(shown_.isEmpty() ? -1 : int(shown_.size()));
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget *row = rows_->itemAt(i)->widget();
        // Skips layout items without a widget, and any row index past the current list.
        if (!row || i >= shown_.size())
            continue;
        const OpenInvite &invite = shown_.at(i);
        row->setAccessibleName(invite.email);
        // The labels are found by the object names inviteRow gives them.
        row->findChild<QLabel *>(QStringLiteral("inviteEmailLabel"))->setText(invite.email);
        // The meta text is recomputed on each render, so "Expired" appears on the first render
        // after the expiry passes.
        row->findChild<QLabel *>(QStringLiteral("inviteMetaLabel"))
            ->setText(inviteMeta(invite, store_.clock().now(), store_.clock().timeZone()));
        // The edit and delete buttons follow the same rule as the delete dialog: online and not
        // busy.
        const bool enabled = online && !store_.isBusy(invite.id);
        for (const char *name : { "editInviteEmailButton", "deleteInviteButton" }) {
            if (auto *button = row->findChild<QPushButton *>(QLatin1String(name)))
                button->setEnabled(enabled);
        }
    }
}

void LinkInvitePanel::rebuildRows()
{
    shown_ = store_.state().openInvites;
    // Empties the layout from the front until takeAt returns null.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // The row is hidden at once because deleteLater only destroys it once control returns
            // to the event loop.
            w->hide();
            w->deleteLater();
        }
        // The layout item is deleted here as well, because takeAt hands it over.
        delete item;
    }
    for (const OpenInvite &invite : std::as_const(shown_))
        rows_->addWidget(inviteRow(invite));
}

QWidget *LinkInvitePanel::inviteRow(const OpenInvite &invite)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("inviteRow"));
    // Each row carries its invite's id as a dynamic property.
    row->setProperty("inviteId", invite.id);
    row->setAccessibleName(invite.email);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    auto *email = plainLabel(QStringLiteral("inviteEmailLabel"), row);
    email->setText(invite.email);
    auto *meta = plainLabel(QStringLiteral("inviteMetaLabel"), row, QStringLiteral("muted"));
    meta->setText(inviteMeta(invite, store_.clock().now(), store_.clock().timeZone()));
    text->addWidget(email);
    text->addWidget(meta);
    layout->addLayout(text, 1);
    // The actions sit beside the address so each invite stays one compact row.
    layout->addWidget(new InviteActions(store_, toasts_, invite, row), 0, Qt::AlignTop);
    auto *edit = new Button(QStringLiteral("invites.editEmail"), Button::Variant::Ghost, row);
    edit->setObjectName(QStringLiteral("editInviteEmailButton"));
    auto *remove = new Button(QStringLiteral("invites.deleteInvite"), Button::Variant::Ghost, row);
    remove->setObjectName(QStringLiteral("deleteInviteButton"));
    layout->addWidget(edit, 0, Qt::AlignTop);
    layout->addWidget(remove, 0, Qt::AlignTop);
    // The row outlives changes of its invite (a new address): the dialogs open on the current one.
    connect(edit, &QPushButton::clicked, this, [this, id = invite.id] {
        if (const std::optional<OpenInvite> current = store_.invite(id))
            openEdit(*current);
    });
    connect(remove, &QPushButton::clicked, this, [this, id = invite.id] {
        if (const std::optional<OpenInvite> current = store_.invite(id))
            openDelete(*current);
    });
    return row;
}

void LinkInvitePanel::openEdit(const OpenInvite &invite)
{
    // Deletes any edit dialog still open before creating another.
    delete edit_.data();
    auto *dialog = new EditInviteEmailDialog(store_, toasts_, invite, window());
    edit_ = dialog;
    // The dialog deletes itself when closed, and edit_ then reads null.
    connect(dialog, &Overlay::closed, dialog, &QObject::deleteLater);
    // The email field is handed to open().
    dialog->open(dialog->emailField());
}

void LinkInvitePanel::openDelete(const OpenInvite &invite)
{
    delete delete_.data();
    auto *dialog = new DeleteInviteDialog(store_, toasts_, invite, window());
    delete_ = dialog;
    connect(dialog, &Overlay::closed, dialog, &QObject::deleteLater);
    // The keep button, not the delete one, is handed to open().
    dialog->open(dialog->cancelButton());
}

} // namespace menvo::ui
