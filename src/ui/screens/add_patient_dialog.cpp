/*
 * Runs the add-patient modal as a two-page stack: a form page with the e-mail field, an error line
 * and a hidden no-account card, and a created page with the invite link and its InviteActions.
 * Sending calls PatientStore::invitePatient. An error whose text contains CLIENT_NOT_FOUND reveals
 * the card, whose button calls InviteStore::createInvite and, on success, switches to page 1.
 * refreshButtons derives footer visibility and the busy and enabled states from the page,
 * sending_, creating_, the store's loading state and connectivity. It runs after each state change
 * and on store and connectivity signals. resetState bumps createSerial_ on open and on close, and
 * each async callback compares its captured serial so answers from an earlier session are dropped.
 */
#include "ui/screens/add_patient_dialog.h"

#include "backend/connectivity.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"
#include "stores/invite_store.h"
#include "stores/patient_store.h"
#include "stores/user_errors.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/link_invites.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace menvo::ui {

namespace { } // namespace

AddPatientDialog::AddPatientDialog(Deps deps, QWidget *window)
    : ModalDialog(window, QStringLiteral("quillane.addPatient"), Size::Small), d_(std::move(deps))
{
    setObjectName(QStringLiteral("addPatientDialog"));
    // Page indices follow addWidget order, 0 for the form and 1 for created, which refreshButtons
    // and the isShowing methods rely on.
    pages_ = new QStackedWidget(panel());
    // The pages are built first because buildFormPage creates email_ and the card used by the
    // connects below. resetState also needs link_ from the created page.
    pages_->addWidget(buildFormPage());
    pages_->addWidget(buildCreatedPage());
    contentLayout()->addWidget(pages_);

    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("addPatientCancelButton"));
    send_ = new Button(QStringLiteral("quillane.sendInvite"), Button::Variant::Primary, panel());
    send_->setObjectName(QStringLiteral("sendInviteButton"));
    done_ = new Button(QStringLiteral("invites.done"), Button::Variant::Primary, panel());
    done_->setObjectName(QStringLiteral("inviteDoneButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(send_);
    footerLayout()->addWidget(done_);

    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    connect(done_, &QPushButton::clicked, this, &Overlay::close);
    connect(send_, &QPushButton::clicked, this, &AddPatientDialog::submit);
    connect(email_, &QLineEdit::returnPressed, this, &AddPatientDialog::submit);
    // Editing clears the error and hides the no-account card, since both referred to the previous
    // address.
    connect(email_, &QLineEdit::textEdited, this, [this] {
        showError({});
        noAccount_->hide();
        refreshButtons();
    });
    // Resetting on close makes reopening start clean and invalidates requests still in flight.
    connect(this, &Overlay::closed, this, &AddPatientDialog::resetState);
    // The enabled and busy states read connectivity and the patient store, so their signals
    // refresh the buttons.
    connect(&d_.invites.connectivity(), &backend::Connectivity::changed, this,
            &AddPatientDialog::refreshButtons);
    connect(&d_.patients, &stores::PatientStore::changed, this, &AddPatientDialog::refreshButtons);
    resetState();
}

QWidget *AddPatientDialog::buildFormPage()
{
    auto *page = new QWidget(pages_);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *intro = plainLabel(QStringLiteral("addPatientIntroLabel"), page, QStringLiteral("muted"));
    column->addWidget(intro);
    auto *label = new QLabel(page);
    column->addWidget(label);
    email_ = new TextField(QStringLiteral("quillane.patientEmail"), TextField::Kind::Email, page);
    email_->setObjectName(QStringLiteral("patientEmailField"));
    email_->setPlaceholderKey(QStringLiteral("auth.emailPlaceholder"));
    // The buddy ties the label to the field for mnemonics and accessibility.
    label->setBuddy(email_);
    column->addWidget(email_);
    error_ = plainLabel(QStringLiteral("patientEmailErrorLabel"), page);
    column->addWidget(error_);
    QLabel *hint = plainLabel(QStringLiteral("addPatientHintLabel"), page, QStringLiteral("muted"));
    column->addWidget(hint);

    // A card with no title has no header row. noAccount_ is held as QWidget, so the cast recovers
    // the just-created Card to reach contentLayout().
    noAccount_ = new Card(QString(), QString(), page);
    noAccount_->setObjectName(QStringLiteral("noAccountPanel"));
    auto *card = static_cast<Card *>(noAccount_);
    QLabel *noAccountTitle = plainLabel(QStringLiteral("noAccountTitleLabel"), noAccount_);
    noAccountTitle->setProperty("kitRole", QStringLiteral("title"));
    QLabel *noAccountBody =
        plainLabel(QStringLiteral("noAccountBodyLabel"), noAccount_, QStringLiteral("muted"));
    createInvite_ = new Button(QStringLiteral("invites.createInvite"), Button::Variant::Primary, noAccount_);
    createInvite_->setObjectName(QStringLiteral("createInviteButton"));
    offlineHint_ =
        plainLabel(QStringLiteral("createInviteOfflineLabel"), noAccount_, QStringLiteral("muted"));
    card->contentLayout()->addWidget(noAccountTitle);
    card->contentLayout()->addWidget(noAccountBody);
    card->contentLayout()->addWidget(createInvite_, 0, Qt::AlignLeft);
    card->contentLayout()->addWidget(offlineHint_);
    column->addWidget(noAccount_);
    connect(createInvite_, &QPushButton::clicked, this, &AddPatientDialog::createInvite);

    // offlineHint_ is read through this, while the other labels are captured as pointers. All are
    // children of page, which owns the callback.
    onLanguageChange(page, [this, intro, label, hint, noAccountTitle, noAccountBody] {
        intro->setText(i18n::tr(QStringLiteral("quillane.enterPatientEmail")));
        label->setText(i18n::tr(QStringLiteral("quillane.patientEmail")));
        hint->setText(i18n::tr(QStringLiteral("quillane.patientMustRegister")));
        noAccountTitle->setText(i18n::tr(QStringLiteral("invites.noAccountTitle")));
        noAccountBody->setText(i18n::tr(QStringLiteral("invites.noAccountBody")));
        offlineHint_->setText(i18n::tr(QStringLiteral("invites.offlineHint")));
    });
    return page;
}

QWidget *AddPatientDialog::buildCreatedPage()
{
    auto *page = new QWidget(pages_);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *title = plainLabel(QStringLiteral("inviteReadyTitleLabel"), page);
    title->setProperty("kitRole", QStringLiteral("title"));
    column->addWidget(title);
    createdBody_ = plainLabel(QStringLiteral("inviteReadyBodyLabel"), page, QStringLiteral("muted"));
    column->addWidget(createdBody_);
    link_ = plainLabel(QStringLiteral("inviteLinkLabel"), page);
    // The link is selectable so it can be copied by mouse or keyboard.
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(link_);
    actionsHost_ = new QWidget(page);
    // The layout is made now so createInvite can add the InviteActions later through
    // actionsHost_->layout().
    auto *actionsLayout = new QVBoxLayout(actionsHost_);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(actionsHost_);
    onLanguageChange(title, [title] { title->setText(i18n::tr(QStringLiteral("invites.createdTitle"))); });
    return page;
}

void AddPatientDialog::openDialog()
{
    // Resetting before opening clears anything left from a previous use before the e-mail field is
    // handed to open.
    resetState();
    open(email_);
}

bool AddPatientDialog::isShowingNoAccount() const
{
    // isHidden is used rather than isVisible, so the answer does not depend on whether the dialog
    // itself is on screen.
    return pages_->currentIndex() == 0 && !noAccount_->isHidden();
}

bool AddPatientDialog::isShowingCreated() const
{
    return pages_->currentIndex() == 1;
}

void AddPatientDialog::resetState()
{
    ++createSerial_; // a create still in flight no longer counts
    creating_ = false;
    sending_ = false;
    email_->clear();
    showError({});
    noAccount_->hide();
    pages_->setCurrentIndex(0);
    link_->clear();
    // deleteLater defers the deletion, and the QPointer becomes null once the widget is gone.
    if (actions_)
        actions_->deleteLater();
    refreshButtons();
}

void AddPatientDialog::showError(const QString &text)
{
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    // The colour is taken from the current theme tokens on each call, so it matches the theme at
    // the time of showing.
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeController::tokens().danger.name()));
    email_->setProperty("invalid", !text.isEmpty());
}

void AddPatientDialog::refreshButtons()
{
    const bool created = pages_->currentIndex() == 1;
    cancel_->setVisible(!created);
    send_->setVisible(!created);
    done_->setVisible(created);
    // The spinner shows only while this dialog's own send is running and the store reports
    // loading.
    const bool loading = d_.patients.state().isLoading && sending_;
    send_->setBusy(loading);
    // While busy, setEnabled is skipped so the busy button stays disabled.
    if (!loading)
        send_->setEnabled(!email_->text().trimmed().isEmpty());
    const bool online = d_.invites.isOnline();
    createInvite_->setBusy(creating_);
    // Same pattern as send: the enabled state follows connectivity only while no create is
    // running.
    if (!creating_)
        createInvite_->setEnabled(online);
    offlineHint_->setVisible(!online);
}

void AddPatientDialog::submit()
{
    const QString email = email_->text().trimmed();
    // The sending_ guard stops a second send from Enter while one is in flight.
    if (email.isEmpty() || sending_)
        return;
    if (!i18n::isValidEmail(email)) {
        showError(i18n::tr(QStringLiteral("errors.invalidEmail")));
        return;
    }
    const QString professional = d_.context.professionalId;
    // Without a professional id nothing is sent and no message is shown.
    if (professional.isEmpty())
        return;
    sending_ = true;
    refreshButtons();
    // The serial is captured now. A close or reopen during the request increments it and voids
    // this answer.
    const quint64 serial = createSerial_;
    runFor<void>(
        this, d_.patients.invitePatient(professional, email),
        [this, serial] {
            // A completion of an invite sent before the dialog was closed and opened again leaves
            // the newer one's busy state alone.
            if (serial != createSerial_)
                return;
            sending_ = false;
            refreshButtons();
            d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.patientInvited")));
            // The close waits 500 ms after the success toast. The serial is checked again because
            // the dialog may have been reopened in that time.
            QTimer::singleShot(500, this, [this, serial] {
                if (serial == createSerial_)
                    close();
            });
        },
        [this, serial](std::exception_ptr error) {
            if (serial != createSerial_)
                return;
            sending_ = false;
            refreshButtons();
            QString message;
            // Rethrowing reads the exception's text. A non-std exception leaves message empty and
            // falls to the generic branch.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                message = QString::fromUtf8(e.what());
            } catch (...) { }
            // Server error codes are matched by substring in the message text.
            if (message.contains(QLatin1String("CLIENT_NOT_FOUND"))) {
                noAccount_->show();
                refreshButtons();
            } else if (message.contains(QLatin1String("CLIENT_ALREADY_INVITED"))) {
                showError(i18n::tr(QStringLiteral("quillane.patientAlreadyAdded")));
            } else {
                const QString text = stores::userMessage(error);
                showError(text);
                d_.context.toasts.error(text);
            }
        });
}

void AddPatientDialog::createInvite()
{
    if (creating_)
        return;
    // The card only appears after a CLIENT_NOT_FOUND answer for an address that passed validation,
    // and any edit hides it, so this is the checked address in lower case.
    const QString email = email_->text().trimmed().toLower();
    creating_ = true;
    refreshButtons();
    const quint64 serial = createSerial_;
    runFor<stores::InviteResult<stores::InviteLink>>(
        this, d_.invites.createInvite(email),
        [this, serial, email](stores::InviteResult<stores::InviteLink> result) {
            if (serial != createSerial_)
                return; // the dialog was closed meanwhile
            creating_ = false;
            refreshButtons();
            // A failure reported as a value is shown inline, while thrown errors go to the second
            // callback.
            if (!result.ok) {
                showError(result.message.text());
                return;
            }
            createdBody_->setText(
                i18n::tr(QStringLiteral("invites.createdBody"), { { QStringLiteral("email"), email } }));
            // The store's link for the id is preferred, with the result's url as fallback. The
            // label hides when both are empty.
            link_->setText(d_.invites.link(result.data.inviteId).value_or(result.data.url));
            link_->setVisible(!link_->text().isEmpty());
            stores::OpenInvite invite =
                d_.invites.invite(result.data.inviteId).value_or(stores::OpenInvite {});
            // When the store has no record yet, a minimal invite is built from the result so
            // InviteActions gets an id, e-mail and expiry.
            if (invite.id.isEmpty()) {
                invite.id = result.data.inviteId;
                invite.email = email;
                invite.expiresAt = result.data.expiresAt;
            }
            // Any earlier actions widget is replaced rather than stacked.
            if (actions_)
                actions_->deleteLater();
            actions_ = new InviteActions(d_.invites, d_.context.toasts, invite, actionsHost_);
            actionsHost_->layout()->addWidget(actions_);
            pages_->setCurrentIndex(1);
            refreshButtons();
            // Focus moves to Done because the form's footer buttons are now hidden.
            done_->setFocus();
        },
        [this, serial](std::exception_ptr error) {
            if (serial != createSerial_)
                return;
            creating_ = false;
            refreshButtons();
            showError(stores::userMessage(error));
        });
}

} // namespace menvo::ui
