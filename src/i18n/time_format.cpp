#include "i18n/time_format.h"

#include <cmath>
#include <memory>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

namespace menvo::i18n {

namespace {

const QString kDash = QStringLiteral("—");

QString relative(double offset, URelativeDateTimeUnit unit, const QString &language)
{
    QByteArray name = language.toUtf8();
    icu::Locale locale(name.constData());
    if (language.isEmpty() || locale.isBogus())
        locale = icu::Locale("en");
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        formatter = icu::RelativeDateTimeFormatter(icu::Locale("en"), nullptr, UDAT_STYLE_LONG,
                                                   UDISPCTX_CAPITALIZATION_NONE, status);
    }
    icu::UnicodeString out;
    formatter.format(offset, unit, out, status);
    if (U_FAILURE(status))
        return kDash;
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

QString formatRelativeDays(double days, const QString &language)
{
    if (std::isnan(days))
        return kDash;
    const double d = std::floor(std::max(days, 0.0));
    if (d < 14)
        return relative(-d, UDAT_REL_UNIT_DAY, language);
    if (d < 60)
        return relative(-std::floor(d / 7), UDAT_REL_UNIT_WEEK, language);
    return relative(-std::floor(d / 30), UDAT_REL_UNIT_MONTH, language);
}

QString formatRelativeTime(const QDateTime &then, const QDateTime &now, const QString &language,
                           const QTimeZone &zone)
{
    if (!then.isValid() || !now.isValid())
        return kDash;
    const qint64 minutes = std::max<qint64>(0, then.msecsTo(now) / 60000);
    if (minutes < 1)
        return relative(0, UDAT_REL_UNIT_SECOND, language);
    if (minutes < 60)
        return relative(-static_cast<double>(minutes), UDAT_REL_UNIT_MINUTE, language);
    const QDate thenDate = then.toTimeZone(zone).date();
    const QDate nowDate = now.toTimeZone(zone).date();
    if (thenDate == nowDate)
        return relative(-static_cast<double>(minutes / 60), UDAT_REL_UNIT_HOUR, language);
    return formatRelativeDays(static_cast<double>(thenDate.daysTo(nowDate)), language);
}

QString formatClockTime(qint64 epochMs, const QString &language, const QTimeZone &zone)
{
    Q_UNUSED(language); // all three languages write 24-hour time with Latin digits
    return QDateTime::fromMSecsSinceEpoch(epochMs, zone).toString(QStringLiteral("HH:mm"));
}

QString formatCountdown(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return QStringLiteral("1 s");
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(static_cast<qint64>(std::ceil(seconds)));
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(static_cast<qint64>(std::ceil(seconds / 60)));
    return QStringLiteral("%1 h").arg(static_cast<qint64>(std::ceil(seconds / 3600)));
}

} // namespace menvo::i18n
