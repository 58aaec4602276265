#include "host/log.h"

#include <QDebug>
#include <QRegularExpression>

namespace menvo::log {

QString redact(const QString &text)
{
    static const QRegularExpression jwt(
        QStringLiteral(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"));
    static const QRegularExpression authHeader(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression email(
        QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    QString out = text;
    out.replace(jwt, QStringLiteral("[redacted]"));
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
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

void info(const QString &line)
{
    qInfo().noquote() << redact(line);
}

void warning(const QString &line)
{
    qWarning().noquote() << redact(line);
}

void error(const QString &prefix, const QString &errorText)
{
    qCritical().noquote() << redact(prefix + QLatin1Char(' ') + errorText);
}

void error(const QString &prefix, const std::exception &e)
{
    error(prefix, describe(e));
}

} // namespace menvo::log
