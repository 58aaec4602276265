/*
 * Turns error messages into text fit to show a user. Each message is first logged in full, then
 * replaced by the translated generic error when it is empty, longer than kUserMessageMaxLength, or
 * looks technical. Exceptions and exception pointers are reduced to their what() text and go the
 * same way, so they are logged too.
 */
#include "i18n/user_message.h"

#include "host/log.h"
#include "i18n/translator.h"

#include <QRegularExpression>

namespace menvo::i18n {

bool looksTechnical(const QString &message)
{
    // SQLiteCpp is the database-access library; "sqlite" already covers its name.
    static const QRegularExpression technical(
        QStringLiteral(
            R"(failed query|\b(select|insert|update|delete)\b|typeerror|undefined|null is not)"
            R"(|fetch failed|networkerror|sqlite|pgrst|row-level security|violates|edge function)"),
        QRegularExpression::CaseInsensitiveOption);
    // The match is case-insensitive, and the SQL verbs need word boundaries: "selected" does not
    // match, but "select" does.
    return technical.match(message).hasMatch();
}

namespace {

QString choose(const QString &candidate)
{
    if (candidate.isEmpty() || candidate.size() > kUserMessageMaxLength || looksTechnical(candidate))
        return tr(QStringLiteral("errors.generic"));
    return candidate;
}

} // namespace

QString toUserMessage(const QString &message)
{
    log::error(log::errors(), QStringLiteral("original error:"), message);
    return choose(message);
}

QString toUserMessage(const std::exception &error)
{
    return toUserMessage(QString::fromUtf8(error.what()));
}

QString toUserMessage(const std::exception_ptr &error)
{
    try {
        // A null pointer skips the rethrow. That case, and any thrown value that is not a
        // std::exception, ends with an empty message, which becomes the generic error.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return toUserMessage(e);
    } catch (...) { }
    // Not an error object: nothing readable to show.
    return toUserMessage(QString());
}

} // namespace menvo::i18n
