/*
 * Formats dates, relative times, clock times and countdowns. Date formatters are costly to build,
 * so they are made once per thread, language and style, and each call sets its zone on the shared
 * formatter just before formatting. Relative-time formatters are built fresh on every call.
 * Calendar dates are pinned to noon UTC so that no zone can change their day. Clock times and
 * countdowns use plain Qt text without ICU.
 */
#include "i18n/time_format.h"

#include <cmath>
#include <map>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

namespace menvo::i18n {

namespace {

const QString kDash = QStringLiteral("—");

QString relative(double offset, URelativeDateTimeUnit unit, const QString &language)
{
    QByteArray name = language.toUtf8();
    icu::Locale locale(name.constData());
    // An empty code or a name ICU marks bogus is replaced by "en" before any formatter is built.
    if (language.isEmpty() || locale.isBogus())
        locale = icu::Locale("en");
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    // The status is reset before retrying, because ICU calls return at once when handed a status
    // that already failed.
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        formatter = icu::RelativeDateTimeFormatter(icu::Locale("en"), nullptr, UDAT_STYLE_LONG,
                                                   UDISPCTX_CAPITALIZATION_NONE, status);
    }
    icu::UnicodeString out;
    // A negative offset means the past: -3 with the day unit reads as three days ago in the
    // locale.
    formatter.format(offset, unit, out, status);
    if (U_FAILURE(status))
        return kDash;
    // UnicodeString and QString both hold UTF-16, so the buffer is copied as it is.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

icu::Locale localeOf(const QString &language)
{
    const QByteArray name = language.toUtf8();
    icu::Locale locale(name.constData());
    return language.isEmpty() || locale.isBogus() ? icu::Locale("en") : locale;
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Formats `at` with `format` in `zone`; "—" when there is no formatter.
QString formatIn(icu::DateFormat *format, const QDateTime &at, const QTimeZone &zone)
{
    if (!format || !at.isValid())
        return kDash;
    // The zone is set again on every call because one cached formatter serves every zone;
    // adoptTimeZone takes ownership of the zone created here.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.id().constData())));
    icu::UnicodeString out;
    // UDate is milliseconds since the epoch held as a double.
    format->format(UDate(at.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

enum class DateStyle
{
    Date, // medium date
    DateTime, // medium date, short time
    DayMonth, // the "MMMd" skeleton
};

icu::DateFormat *buildFormat(const icu::Locale &locale, DateStyle style)
{
    if (style == DateStyle::Date)
        return icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale);
    if (style == DateStyle::DateTime)
        return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                       locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Without a pattern generator, the medium date is used instead of day and month.
    if (U_FAILURE(status))
        return buildFormat(locale, DateStyle::Date);
    // The skeleton only names the fields; the generator picks their order and punctuation for the
    // locale.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    return U_FAILURE(status) ? buildFormat(locale, DateStyle::Date) : format.release();
}

// ICU loads locale data to build a formatter, far more than a format costs, and table cells ask
// for one at every paint: each thread keeps one per language and style. Nothing when ICU has none.
icu::DateFormat *dateFormat(const QString &language, DateStyle style)
{
    // The key is the exact language string, so "es" and "es-ES" each get their own formatter. A
    // build that failed leaves a null slot, which is tried again on the next call.
    thread_local std::map<std::pair<QString, DateStyle>, std::unique_ptr<icu::DateFormat>> formats;
    std::unique_ptr<icu::DateFormat> &slot = formats[{ language, style }];
    if (!slot)
        slot.reset(buildFormat(localeOf(language), style));
    return slot.get();
}

// A calendar date stands for noon UTC of that day, formatted in UTC: no zone can move its day.
QDateTime noonOf(const QDate &date)
{
    return QDateTime(date, QTime(12, 0), QTimeZone::utc());
}

} // namespace

QString formatDate(const QDateTime &at, const QString &language, const QTimeZone &zone)
{
    return formatIn(dateFormat(language, DateStyle::Date), at, zone);
}

QString formatDate(const QDate &date, const QString &language)
{
    // An invalid date reads "—" without touching ICU.
    return date.isValid() ? formatDate(noonOf(date), language, QTimeZone::utc()) : kDash;
}

QString formatDateTime(const QDateTime &at, const QString &language, const QTimeZone &zone)
{
    return formatIn(dateFormat(language, DateStyle::DateTime), at, zone);
}

QString formatDayMonth(const QDate &date, const QString &language)
{
    return date.isValid()
        ? formatIn(dateFormat(language, DateStyle::DayMonth), noonOf(date), QTimeZone::utc())
        : kDash;
}

QString formatRelativeDays(double days, const QString &language)
{
    if (std::isnan(days))
        return kDash;
    // Negative days count as 0 and fractions are floored. Example: 13.9 gives 13 days, 20 gives
    // floor(20/7) = 2 weeks, and 75 gives floor(75/30) = 2 months.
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
    // A future `then` counts as 0 minutes. Minutes are truncated, so 119 seconds reads as 1
    // minute.
    const qint64 minutes = std::max<qint64>(0, then.msecsTo(now) / 60000);
    if (minutes < 1)
        return relative(0, UDAT_REL_UNIT_SECOND, language);
    if (minutes < 60)
        return relative(-static_cast<double>(minutes), UDAT_REL_UNIT_MINUTE, language);
    const QDate thenDate = then.toTimeZone(zone).date();
    const QDate nowDate = now.toTimeZone(zone).date();
    // Hours are truncated: 150 minutes on the same local day reads as 2 hours.
    if (thenDate == nowDate)
        return relative(-static_cast<double>(minutes / 60), UDAT_REL_UNIT_HOUR, language);
    // Otherwise the calendar days between the local dates are used. From 23:00 yesterday to 01:30
    // today is 150 minutes, but the dates differ, so it reads as 1 day.
    return formatRelativeDays(static_cast<double>(thenDate.daysTo(nowDate)), language);
}

QString formatClockTime(qint64 epochMs, const QString &language, const QTimeZone &zone)
{
    Q_UNUSED(language); // all three languages write 24-hour time with Latin digits
    // The "HH:mm" pattern holds only numeric fields, so the language does not change it.
    return QDateTime::fromMSecsSinceEpoch(epochMs, zone).toString(QStringLiteral("HH:mm"));
}

QString formatCountdown(double seconds)
{
    // Zero, negative and non-finite amounts all read "1 s", never "0 s".
    if (!std::isfinite(seconds) || seconds <= 0)
        return QStringLiteral("1 s");
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(static_cast<qint64>(std::ceil(seconds)));
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(static_cast<qint64>(std::ceil(seconds / 60)));
    return QStringLiteral("%1 h").arg(static_cast<qint64>(std::ceil(seconds / 3600)));
}

} // namespace menvo::i18n
