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

// Remaining time of a cooldown: "1 s" for nothing left, then seconds, minutes or hours rounded up.
QString formatCountdown(double seconds);

} // namespace menvo::i18n
