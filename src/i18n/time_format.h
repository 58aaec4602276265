#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace menvo::i18n {

// Relative and clock times in the interface language, through ICU's locale-aware formatters with
// the "auto" numeric style ("now", "yesterday"); a code ICU refuses falls back to "en". A
// missing or unreadable input reads "—".

// Days ago: below 14 as days, below 60 as whole weeks, otherwise as whole months (30 days).
QString formatRelativeDays(double days, const QString &language);

// Minutes under an hour as minutes, hours within the same local calendar day, otherwise the
// calendar days between the two local dates.
QString formatRelativeTime(const QDateTime &then, const QDateTime &now, const QString &language,
                           const QTimeZone &zone = QTimeZone::systemTimeZone());

// 24-hour "HH:mm" in the given zone.
QString formatClockTime(qint64 epochMs, const QString &language,
                        const QTimeZone &zone = QTimeZone::systemTimeZone());

// Calendar dates, one unambiguous form per language everywhere: the locale's medium date with a
// four-digit year ("Dec 1, 2026", "1 dic 2026"), with the locale's short time where a time is
// shown ("Dec 1, 2026, 2:59 PM", "1 dic 2026, 14:59"), and day and month name where room is short
// (chart axes: "Dec 1", "1 dic"). An invalid input reads "—".
QString formatDate(const QDate &date, const QString &language);
QString formatDate(const QDateTime &at, const QString &language,
                   const QTimeZone &zone = QTimeZone::systemTimeZone());
QString formatDateTime(const QDateTime &at, const QString &language,
                       const QTimeZone &zone = QTimeZone::systemTimeZone());
QString formatDayMonth(const QDate &date, const QString &language);

// Remaining time of a cooldown: "1 s" for nothing left, then seconds, minutes or hours rounded up.
QString formatCountdown(double seconds);

} // namespace menvo::i18n
