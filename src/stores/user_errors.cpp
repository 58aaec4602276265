/*
 * Turns a caught failure into user-facing text: the exception_ptr form rethrows to reach the
 * std::exception form, which checks for a backend error before the generic i18n rule.
 */
#include "stores/user_errors.h"

#include "backend/backend_error.h"
#include "host/log.h"
#include "i18n/translator.h"
#include "i18n/user_message.h"

namespace menvo::stores {

QString userMessage(const std::exception &error)
{
    if (const auto *backend = dynamic_cast<const backend::BackendError *>(&error)) {
        switch (backend->kind()) {
        case backend::BackendError::Kind::Network:
        case backend::BackendError::Kind::Timeout:
            // Qt's wording of a failed connection is not for the user, however short it is.
            log::warning(log::errors(), QStringLiteral("original error: %1").arg(log::describe(error)));
            return i18n::tr(QStringLiteral("errors.generic"));
        case backend::BackendError::Kind::Http:
            // HTTP errors are worded from the server's message, not from the exception itself.
            return i18n::toUserMessage(backend->message());
        }
    }
    return i18n::toUserMessage(error);
}

QString userMessage(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return userMessage(e);
    } catch (...) { }
    // Reached on a null pointer or a thrown value that is not a std::exception; both get the
    // message for an empty string.
    return i18n::toUserMessage(QString());
}

} // namespace menvo::stores
