/*
 * Builds the login form: two provider buttons that start a browser sign-in, a waiting row with a
 * cancel button, the email and password fields, a reset link, the submit button and a sign-up
 * prompt. Two sources of state, the AuthStore's isLoading and BrowserSignIn's isRunning, both feed
 * refreshBusy, which decides what is enabled, busy or shown. Failures appear in the form's field
 * error label, as toasts, or both. Destroying the screen cancels a browser sign-in that is still
 * running.
 */
#include "ui/screens/login_screen.h"

#include "host/paths.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "stores/user_errors.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Creates a centred, muted label whose text is set through onLanguageChange.
QLabel *dividerLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("dividerLabel"));
    label->setProperty("kitRole", QStringLiteral("muted"));
    label->setAlignment(Qt::AlignCenter);
    onLanguageChange(label,
                     [label] { label->setText(i18n::tr(QStringLiteral("auth.orContinueWithEmail"))); });
    return label;
}

} // namespace

LoginScreen::LoginScreen(Deps deps, QWidget *parent)
    : AuthFrame(QString(), QStringLiteral("auth.loginSubtitle"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("loginScreen"));
    auto *form = body();

    appleButton_ = new Button(QStringLiteral("auth.continueWithApple"), Button::Variant::Secondary, this);
    appleButton_->setObjectName(QStringLiteral("appleButton"));
    googleButton_ = new Button(QStringLiteral("auth.continueWithGoogle"), Button::Variant::Secondary, this);
    googleButton_->setObjectName(QStringLiteral("googleButton"));
    form->addWidget(appleButton_);
    form->addWidget(googleButton_);

    waitingRow_ = new QWidget(this);
    waitingRow_->setObjectName(QStringLiteral("browserWaitingRow"));
    auto *waitingLayout = new QHBoxLayout(waitingRow_);
    waitingLayout->setContentsMargins(0, 0, 0, 0);
    auto *waitingLabel = new QLabel(waitingRow_);
    waitingLabel->setObjectName(QStringLiteral("browserWaitingLabel"));
    waitingLabel->setWordWrap(true);
    cancelBrowserButton_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Ghost, waitingRow_);
    cancelBrowserButton_->setObjectName(QStringLiteral("cancelBrowserButton"));
    waitingLayout->addWidget(waitingLabel, 1);
    waitingLayout->addWidget(cancelBrowserButton_);
    // The waiting row starts hidden; refreshBusy shows it only while a browser sign-in runs.
    waitingRow_->setVisible(false);
    form->addWidget(waitingRow_);
    onLanguageChange(waitingLabel, [waitingLabel] {
        waitingLabel->setText(i18n::tr(QStringLiteral("auth.oauthWaiting")));
    });

    form->addWidget(dividerLabel(this));

    emailField_ = addField(QStringLiteral("auth.email"), QStringLiteral("auth.emailPlaceholder"),
                           QStringLiteral("emailField"), FieldRole::Email);
    passwordField_ = addField(QStringLiteral("auth.password"), QStringLiteral("auth.passwordPlaceholder"),
                              QStringLiteral("passwordField"), FieldRole::Password);
    form->addWidget(fieldErrorLabel());

    auto *forgot =
        makeLink(QStringLiteral("forgotPasswordLink"), QStringLiteral("auth.forgotPassword"), this);
    form->addWidget(forgot, 0, Qt::AlignRight);

    loginButton_ = addSubmitButton(QStringLiteral("auth.login"), QStringLiteral("loginButton"));

    auto *signUp = addPromptRow(QStringLiteral("auth.dontHaveAccount"), QStringLiteral("auth.signUpCta"),
                                QStringLiteral("signUpLink"));

    // Tab order is set explicitly because the widgets were created in a different order from the
    // one they are read in.
    setTabOrder(appleButton_, googleButton_);
    setTabOrder(googleButton_, emailField_);
    setTabOrder(emailField_, passwordField_);
    // Tab follows what the eye reads: the reset link sits between the password and the button.
    setTabOrder(passwordField_, forgot);
    setTabOrder(forgot, loginButton_);
    setTabOrder(loginButton_, signUp);

    connect(loginButton_, &QPushButton::clicked, this, &LoginScreen::submit);
    connect(emailField_, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(passwordField_, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(forgot, &QPushButton::clicked, this, &LoginScreen::requestReset);
    connect(signUp, &QPushButton::clicked, this, [this] { d_.navigate(paths::signUp()); });
    connect(appleButton_, &QPushButton::clicked, this,
            [this] { startBrowserSignIn(QStringLiteral("apple"), appleButton_); });
    connect(googleButton_, &QPushButton::clicked, this,
            [this] { startBrowserSignIn(QStringLiteral("google"), googleButton_); });
    // Cancel goes straight to the sign-in object; the waiting row hides once runningChanged
    // triggers refreshBusy.
    connect(cancelBrowserButton_, &QPushButton::clicked, &d_.browserSignIn, &stores::BrowserSignIn::cancel);
    connect(&d_.browserSignIn, &stores::BrowserSignIn::runningChanged, this, &LoginScreen::refreshBusy);
    // The provider's description is wrapped in a runtime_error so userMessage turns it into text
    // the same way as other failures. The first argument is ignored.
    connect(&d_.browserSignIn, &stores::BrowserSignIn::providerError, this,
            [this](const QString &, const QString &description) {
                d_.toasts.error(stores::userMessage(
                    std::make_exception_ptr(std::runtime_error(description.toStdString()))));
            });
    connect(&d_.browserSignIn, &stores::BrowserSignIn::codeRejected, this,
            [this] { d_.toasts.error(i18n::tr(QStringLiteral("auth.oauthCodeRejected"))); });
    connect(&d_.auth, &stores::AuthStore::changed, this, &LoginScreen::refreshBusy);
    // Applies the starting state before any signal arrives.
    refreshBusy();
}

LoginScreen::~LoginScreen()
{
    // Leaving the Login screen ends a browser sign-in still waiting.
    if (d_.browserSignIn.isRunning())
        d_.browserSignIn.cancel();
}

void LoginScreen::clearForm()
{
    emailField_->clear();
    passwordField_->clear();
    setFieldError(QString());
}

void LoginScreen::refreshBusy()
{
    const bool browser = d_.browserSignIn.isRunning();
    const bool loading = d_.auth.state().isLoading;
    // Both provider buttons are disabled during either a browser sign-in or a password login.
    appleButton_->setEnabled(!browser && !loading);
    googleButton_->setEnabled(!browser && !loading);
    // Spinners are cleared only when no browser sign-in runs, so the pressed provider stays busy
    // for the whole wait.
    if (!browser) {
        appleButton_->setBusy(false);
        googleButton_->setBusy(false);
    }
    waitingRow_->setVisible(browser);
    loginButton_->setBusy(loading);
}

void LoginScreen::submit()
{
    const QString email = emailField_->text().trimmed();
    const QString password = passwordField_->text();
    // Only emptiness is checked here, with no format check. A password of spaces alone, such as "
    // ", is rejected, yet the message shown is the invalid-email one.
    if (email.isEmpty() || password.trimmed().isEmpty()) {
        setFieldError(i18n::tr(QStringLiteral("errors.invalidEmail")));
        return;
    }
    setFieldError(QString());
    // The password is sent exactly as typed.
    runFor<void>(this, d_.auth.signIn(email, password), {}, [this](std::exception_ptr error) {
        const QString message = stores::userMessage(error);
        setFieldError(message);
        d_.toasts.error(message);
    });
}

void LoginScreen::requestReset()
{
    // The address is trimmed and lowercased before it is checked and sent.
    const QString email = emailField_->text().trimmed().toLower();
    if (email.isEmpty() || !i18n::isValidEmail(email)) {
        // Empty and malformed addresses get the same message.
        setFieldError(i18n::tr(QStringLiteral("auth.resetPasswordMissingEmail")));
        return;
    }
    setFieldError(QString());
    // The same answer whether or not the account exists (the store swallows every failure), so
    // the screen reveals nothing.
    runFor<void>(this, d_.auth.requestPasswordReset(email), [this, email] {
        d_.toasts.info(
            i18n::tr(QStringLiteral("auth.resetPasswordEmailSent"), { { QStringLiteral("email"), email } }));
    });
}

void LoginScreen::startBrowserSignIn(const QString &provider, Button *pressed)
{
    setFieldError(QString());
    // Only the pressed button is marked busy; refreshBusy clears it once the sign-in stops
    // running.
    pressed->setBusy(true);
    runFor<stores::BrowserSignIn::Outcome>(
        this, d_.browserSignIn.signIn(provider),
        [this](stores::BrowserSignIn::Outcome outcome) {
            // Only TimedOut gets a toast; any other outcome just refreshes the controls.
            if (outcome == stores::BrowserSignIn::Outcome::TimedOut)
                d_.toasts.error(i18n::tr(QStringLiteral("auth.oauthTimedOut")));
            refreshBusy();
        },
        [this](std::exception_ptr error) {
            QString message;
            try {
                // Rethrows to branch on the exception type. An OAuthExchangeError with reason
                // "timeout" reports an exchange timeout, any other reason a rejected code, and
                // every other exception goes through userMessage.
                std::rethrow_exception(error);
            } catch (const stores::OAuthExchangeError &e) {
                message = i18n::tr(e.reason() == QLatin1String("timeout")
                                       ? QStringLiteral("auth.oauthExchangeTimedOut")
                                       : QStringLiteral("auth.oauthCodeRejected"));
            } catch (...) {
                message = stores::userMessage(error);
            }
            d_.toasts.error(message);
            // Refreshes the controls after reporting, so the buttons and waiting row match the
            // ended sign-in.
            refreshBusy();
        });
}

} // namespace menvo::ui
