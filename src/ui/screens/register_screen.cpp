/*
 * Builds the sign-up form from AuthFrame helpers, checks the three fields locally and passes valid
 * input to the auth store's sign-up task. Editing any field clears the shared error label, and
 * Enter in any field or a click on the button runs the same submit. The button's busy look follows
 * the auth store's loading flag through its changed signal. A failed sign-up shows its message
 * both under the form and as an error toast.
 */
#include "ui/screens/register_screen.h"

#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/user_errors.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Passwords shorter than this are refused before any request; a 7-character password stops at the
// length check.
constexpr int kMinPasswordLength = 8;

} // namespace

RegisterScreen::RegisterScreen(Deps deps, QWidget *parent)
    : AuthFrame(QStringLiteral("auth.createAccount"), QStringLiteral("auth.registerSubtitle"), parent),
      d_(std::move(deps))
{
    setObjectName(QStringLiteral("registerScreen"));
    auto *form = body();

    nameField_ = addField(QStringLiteral("auth.fullName"), QStringLiteral("auth.fullNamePlaceholder"),
                          QStringLiteral("fullNameField"), FieldRole::Text);
    emailField_ = addField(QStringLiteral("auth.email"), QStringLiteral("auth.emailPlaceholder"),
                           QStringLiteral("emailField"), FieldRole::Email);
    passwordField_ = addField(QStringLiteral("auth.password"), QStringLiteral("auth.passwordPlaceholder"),
                              QStringLiteral("passwordField"), FieldRole::Password);
    form->addWidget(fieldErrorLabel());

    signUpButton_ = addSubmitButton(QStringLiteral("auth.register"), QStringLiteral("signUpButton"));

    auto *logIn = addPromptRow(QStringLiteral("auth.alreadyHaveAccount"), QStringLiteral("auth.logInCta"),
                               QStringLiteral("logInLink"));

    setTabOrder(nameField_, emailField_);
    setTabOrder(emailField_, passwordField_);
    setTabOrder(passwordField_, signUpButton_);

    // Any edit clears the error, so an old message does not stay next to corrected input.
    for (TextField *field : { nameField_, emailField_, passwordField_ }) {
        connect(field, &QLineEdit::textEdited, this, [this] { setFieldError(QString()); });
        connect(field, &QLineEdit::returnPressed, this, &RegisterScreen::submit);
    }
    connect(signUpButton_, &QPushButton::clicked, this, &RegisterScreen::submit);
    connect(logIn, &QPushButton::clicked, this, [this] { d_.navigate(paths::login()); });
    // Also called once right away, so the button already shows a sign-up that is loading when the
    // screen is built.
    auto refresh = [this] { signUpButton_->setBusy(d_.auth.state().isLoading); };
    connect(&d_.auth, &stores::AuthStore::changed, this, refresh);
    refresh();
}

void RegisterScreen::clearForm()
{
    nameField_->clear();
    emailField_->clear();
    passwordField_->clear();
    setFieldError(QString());
}

void RegisterScreen::submit()
{
    const QString name = nameField_->text().trimmed();
    const QString email = emailField_->text().trimmed();
    // The password is not trimmed, so leading and trailing spaces count toward the minimum length.
    const QString password = passwordField_->text();
    QString problem;
    // Checks run in field order and only the first problem is shown: an empty name wins over an
    // empty e-mail. The e-mail is only checked for being empty.
    if (name.isEmpty())
        problem = i18n::tr(QStringLiteral("errors.nameRequired"));
    else if (email.isEmpty())
        problem = i18n::tr(QStringLiteral("errors.invalidEmail"));
    else if (password.size() < kMinPasswordLength)
        problem = i18n::tr(QStringLiteral("errors.passwordTooShort"));
    if (!problem.isEmpty()) {
        setFieldError(problem);
        return;
    }
    setFieldError(QString());
    // Accounts made here are always nutritionists'.
    runFor<void>(
        this, d_.auth.signUp(email, password, QStringLiteral("nutritionist"), name), [this] { clearForm(); },
        [this](std::exception_ptr error) {
            // On success clearForm empties the fields instead.
            const QString message = stores::userMessage(error);
            setFieldError(message);
            d_.toasts.error(message);
        });
}

} // namespace menvo::ui
