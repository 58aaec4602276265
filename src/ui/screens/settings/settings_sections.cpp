/*
 * ResultLine shows one translated message styled by a variant, and remembers its key so a language
 * change retranslates it. settingsErrorKey rethrows a failure to inspect its type and returns a
 * catalogue key, falling back to the generic error.
 */
#include "ui/screens/settings/settings_sections.h"

#include "i18n/translator.h"
#include "stores/account_store.h"
#include "ui/kit/retranslate.h"

#include <QStyle>

namespace menvo::ui {

ResultLine::ResultLine(const QString &objectName, QWidget *parent) : QLabel(parent)
{
    setObjectName(objectName);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(8, 6, 8, 6);
    setAccessibleDescription(QString());
    hide();
    // Only a line holding a key is retranslated, so a cleared line stays empty.
    onLanguageChange(this, [this] {
        if (!key_.isEmpty())
            setText(i18n::tr(key_));
    });
}

void ResultLine::showKey(const QString &key, const QString &variant)
{
    key_ = key;
    setText(i18n::tr(key));
    setProperty("variant", variant);
    // Unpolish and polish make the style sheet re-read the changed variant property; without them
    // the old colours would remain.
    style()->unpolish(this);
    style()->polish(this);
    show();
}

void ResultLine::showSuccess(const QString &key)
{
    showKey(key, QStringLiteral("success"));
}

void ResultLine::showError(const QString &key)
{
    showKey(key, QStringLiteral("danger"));
}

void ResultLine::showWarning(const QString &key)
{
    showKey(key, QStringLiteral("warning"));
}

void ResultLine::clearResult()
{
    key_.clear();
    clear();
    hide();
}

QString settingsErrorKey(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const stores::AccountError &e) {
        switch (e.kind()) {
        case stores::AccountError::Kind::InvalidEmail:
            return QStringLiteral("errors.invalidEmail");
        case stores::AccountError::Kind::PasswordTooShort:
            return QStringLiteral("settings.passwordTooShort");
        case stores::AccountError::Kind::PasswordMismatch:
            return QStringLiteral("settings.passwordMismatch");
        case stores::AccountError::Kind::OwnsGym:
            return QStringLiteral("settings.deleteAccountOwnsGym");
        case stores::AccountError::Kind::PasswordNotVerified:
        case stores::AccountError::Kind::Busy:
        case stores::AccountError::Kind::SignedOut:
            break;
        }
    } catch (...) { }
    return QStringLiteral("errors.generic");
}

} // namespace menvo::ui
