/*
 * Defines the logging categories and the helpers that write a line in an area: each line gets the
 * area's bracketed tag unless it already starts with it, then passes through redact before Qt's
 * category logging. Exceptions, also those held in an exception_ptr, are turned into text for
 * those lines.
 */
#include "host/log.h"

#include <QDebug>
#include <QRegularExpression>

namespace menvo::log {

// The sync engine's category is the only one named without "menvo.", so tag() returns its full
// name.
Q_LOGGING_CATEGORY(anthropometry, "menvo.anthropometry")
Q_LOGGING_CATEGORY(activity, "menvo.activity")
Q_LOGGING_CATEGORY(auth, "menvo.auth")
Q_LOGGING_CATEGORY(db, "menvo.db")
Q_LOGGING_CATEGORY(deepLink, "menvo.deepLink")
Q_LOGGING_CATEGORY(errorBoundary, "menvo.ErrorBoundary")
Q_LOGGING_CATEGORY(errors, "menvo.errors")
Q_LOGGING_CATEGORY(foods, "menvo.foods")
Q_LOGGING_CATEGORY(guard, "menvo.guard")
Q_LOGGING_CATEGORY(host, "menvo.host")
Q_LOGGING_CATEGORY(inbox, "menvo.inbox")
Q_LOGGING_CATEGORY(invites, "menvo.invites")
Q_LOGGING_CATEGORY(mealPlans, "menvo.mealPlans")
Q_LOGGING_CATEGORY(patientStore, "menvo.patientStore")
Q_LOGGING_CATEGORY(realtime, "menvo.realtime")
Q_LOGGING_CATEGORY(roster, "menvo.roster")
Q_LOGGING_CATEGORY(settings, "menvo.settings")
Q_LOGGING_CATEGORY(shell, "menvo.shell")
Q_LOGGING_CATEGORY(sync, "menvo.sync")
Q_LOGGING_CATEGORY(syncEngine, "quillane-desktop-sync")

QString redact(const QString &text)
{
    // Compiled once and reused; JWT-shaped tokens are replaced first, then the credential after a
    // Bearer or Basic scheme, then e-mail addresses.
    static const QRegularExpression jwt(
        QStringLiteral(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"));
    static const QRegularExpression authHeader(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression email(
        QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    QString out = text;
    out.replace(jwt, QStringLiteral("[redacted]"));
    // The scheme word keeps its own casing: "bearer abc" becomes "bearer [redacted]".
    out.replace(authHeader, QStringLiteral("\\1 [redacted]"));
    out.replace(email, QStringLiteral("[redacted]"));
    return out;
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr &error)
{
    try {
        // A null pointer rethrows nothing and yields an empty string; anything not derived from
        // std::exception becomes "unknown error".
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

namespace {

// "[tag] text": the area's tag first, unless the text already starts with it. The sync engine
// tags its own lines with the label it was configured with.
QString tagged(const QLoggingCategory &area, const QString &text)
{
    // Compared by address: the engine's lines are redacted but get no tag.
    if (&area == &syncEngine())
        return redact(text);
    const QString prefix = QLatin1Char('[') + tag(area) + QStringLiteral("] ");
    return redact(text.startsWith(prefix) ? text : prefix + text);
}

} // namespace

QString tag(const QLoggingCategory &area)
{
    const QString name = QString::fromLatin1(area.categoryName());
    // Six is the length of "menvo.": "menvo.ErrorBoundary" gives "ErrorBoundary".
    return name.startsWith(QLatin1String("menvo.")) ? name.mid(6) : name;
}

void info(const QLoggingCategory &area, const QString &line)
{
    // noquote writes the text without the quotes and escapes QDebug adds to a QString.
    qCInfo(area).noquote() << tagged(area, line);
}

void warning(const QLoggingCategory &area, const QString &line)
{
    qCWarning(area).noquote() << tagged(area, line);
}

void critical(const QLoggingCategory &area, const QString &line)
{
    qCCritical(area).noquote() << tagged(area, line);
}

void error(const QLoggingCategory &area, const QString &prefix, const QString &errorText)
{
    // Prefix and error text are joined by one space and logged at critical level.
    critical(area, prefix + QLatin1Char(' ') + errorText);
}

void error(const QLoggingCategory &area, const QString &prefix, const std::exception &e)
{
    error(area, prefix, describe(e));
}

} // namespace menvo::log
