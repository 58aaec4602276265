/*
 * Covers the display formatters for dates, clock times, relative ages, countdowns and body metrics
 * in three languages. Times are built in kZone and passed in with an explicit zone or a fixed
 * "now", so results depend neither on the machine's zone nor on its clock. Each data table pins
 * the thresholds and rounding of one formatter. This includes the "—" returned for missing,
 * invalid or non-finite input, and the fall back to English for an empty or unsupported language
 * code.
 */
#include "i18n/metric_format.h"
#include "i18n/time_format.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace menvo::i18n;

// Registers the optional value and the MetricKind enum with the meta-type system, so they can be
// data-table columns and be read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(MetricKind)

namespace {

// A zone with a daylight-saving change, so "same local day" is not a UTC question.
const QTimeZone kZone(QByteArrayLiteral("Europe/Rome"));

// Builds a wall-clock time in kZone, so rows read as local times and QDateTime applies the zone's
// UTC offset.
QDateTime local(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), kZone);
}

} // namespace

class TstFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Days are floored first, so 2.9 gives 2, and zero or negative counts read as today. Below 14
    // the count stays in days. From 14 it is whole weeks (59 / 7 = 8.4 gives 8). From 60 it is
    // months (60 gives 2).
    void relativeDays_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << 0.0 << "en"
                           << "today";
        QTest::newRow("negative counts as 0") << -3.0 << "en"
                                              << "today";
        QTest::newRow("1") << 1.0 << "en"
                           << "yesterday";
        QTest::newRow("fraction rounds down") << 2.9 << "en"
                                              << "2 days ago";
        QTest::newRow("13") << 13.0 << "en"
                            << "13 days ago";
        QTest::newRow("14") << 14.0 << "en"
                            << "2 weeks ago";
        QTest::newRow("59") << 59.0 << "en"
                            << "8 weeks ago";
        QTest::newRow("60") << 60.0 << "en"
                            << "2 months ago";
        QTest::newRow("not a number") << std::nan("") << "en"
                                      << "—";
        QTest::newRow("es yesterday") << 1.0 << "es"
                                      << "ayer";
        QTest::newRow("es 13") << 13.0 << "es"
                               << "hace 13 días";
        QTest::newRow("it 14") << 14.0 << "it"
                               << "2 settimane fa";
        QTest::newRow("empty code falls back to en") << 1.0 << ""
                                                     << "yesterday";
    }
    void relativeDays()
    {
        QFETCH(double, days);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(formatRelativeDays(days, language), expected);
    }

    // Anything under a minute, or in the future, reads as now. Elapsed minutes and hours are
    // floored, so 90 minutes gives 1 hour.
    void relativeTime_data()
    {
        QTest::addColumn<QDateTime>("then");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime noon = local(2026, 3, 10, 12, 0);
        QTest::newRow("30 s ago") << noon.addSecs(-30) << noon << "now";
        QTest::newRow("in the future") << noon.addSecs(600) << noon << "now";
        QTest::newRow("10 min") << noon.addSecs(-600) << noon << "10 minutes ago";
        QTest::newRow("90 min, same day") << noon.addSecs(-90 * 60) << noon << "1 hour ago";
        // Across midnight the calendar decides once an hour has passed. 15 minutes stays in
        // minutes, but 95 minutes reaching back before local midnight reads as yesterday.
        QTest::newRow("15 min across midnight")
            << local(2026, 3, 9, 23, 50) << local(2026, 3, 10, 0, 5) << "15 minutes ago";
        QTest::newRow("95 min across midnight")
            << local(2026, 3, 9, 22, 30) << local(2026, 3, 10, 0, 5) << "yesterday";
        // From 23:00 to 01:00 three calendar days later only 50 hours pass, yet the result is 3
        // days, so days count local dates rather than elapsed time.
        QTest::newRow("three calendar days")
            << local(2026, 3, 7, 23, 0) << local(2026, 3, 10, 1, 0) << "3 days ago";
        QTest::newRow("unreadable") << QDateTime() << noon << "—";
    }
    void relativeTime()
    {
        QFETCH(QDateTime, then);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(formatRelativeTime(then, now, QStringLiteral("en"), kZone), expected);
    }

    // The clock is 24-hour and zero-padded even in English. Rome is two hours ahead of UTC in
    // summer, so 07:05 there is 05:05 UTC.
    void clockTime()
    {
        const qint64 ms = local(2026, 7, 1, 7, 5).toMSecsSinceEpoch();
        QCOMPARE(formatClockTime(ms, QStringLiteral("en"), kZone), QStringLiteral("07:05"));
        QCOMPARE(formatClockTime(ms, QStringLiteral("en"), QTimeZone::utc()), QStringLiteral("05:05"));
    }

    // One unambiguous date per language: the medium date with a four-digit year, the short time
    // beside it, day and month name on chart axes. A calendar date keeps its day in every zone.
    void dates_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("dayMonth");
        QTest::newRow("en") << "en"
                            << "Dec 1, 2026"
                            << "Dec 1, 2026, 2:59 PM"
                            << "Dec 1";
        QTest::newRow("es") << "es"
                            << "1 dic 2026"
                            << "1 dic 2026, 14:59"
                            << "1 dic";
        QTest::newRow("it") << "it"
                            << "1 dic 2026"
                            << "1 dic 2026, 14:59"
                            << "1 dic";
    }
    void dates()
    {
        QFETCH(QString, language);
        QFETCH(QString, date);
        QFETCH(QString, dateTime);
        QFETCH(QString, dayMonth);
        const QTimeZone zone("Europe/Rome");
        // 14:59 in Rome is 13:59 UTC on the same day, so the UTC instant formatted in the zone
        // must give the same date as the plain QDate.
        const QDateTime at(QDate(2026, 12, 1), QTime(14, 59), zone);
        QCOMPARE(menvo::i18n::formatDate(QDate(2026, 12, 1), language), date);
        QCOMPARE(menvo::i18n::formatDate(at.toUTC(), language, zone), date);
        // ICU puts a narrow no-break space before "PM"; compared as a plain one.
        QCOMPARE(
            menvo::i18n::formatDateTime(at.toUTC(), language, zone).replace(QChar(0x202f), QLatin1Char(' ')),
            dateTime);
        QCOMPARE(menvo::i18n::formatDayMonth(QDate(2026, 12, 1), language), dayMonth);
        QCOMPARE(menvo::i18n::formatDate(QDate(), language), QStringLiteral("—"));
    }

    // Time left is rounded up within its unit, and the unit is picked from the raw seconds. So 61
    // s gives 2 min, 3599 s gives 60 min rather than 1 h, and 3601 s gives 2 h. Zero, negative and
    // infinite inputs all show as 1 s.
    void countdown_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "1 s";
        QTest::newRow("negative") << -4.0 << "1 s";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "1 s";
        QTest::newRow("0.2 s") << 0.2 << "1 s";
        QTest::newRow("59 s") << 59.0 << "59 s";
        QTest::newRow("60 s") << 60.0 << "1 min";
        QTest::newRow("61 s") << 61.0 << "2 min";
        QTest::newRow("3599 s") << 3599.0 << "60 min";
        QTest::newRow("3600 s") << 3600.0 << "1 h";
        QTest::newRow("3601 s") << 3601.0 << "2 h";
    }
    void countdown()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(formatCountdown(seconds), expected);
    }

    // Every kind here gets one decimal except SkinfoldSum, which gets none. Halves round away from
    // zero: 2.25 to 2.3, -2.25 to -2.3, 84.5 to 85. A value that rounds to zero loses its minus
    // sign and gets no plus, and large numbers have no thousands grouping.
    void metric_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<MetricKind>("kind");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<QString>("signedText");
        QTest::newRow("-0.04 percent") << std::optional(-0.04) << MetricKind::Percent << "en"
                                       << "0.0"
                                       << "0.0";
        QTest::newRow("2.25 half away from zero") << std::optional(2.25) << MetricKind::Percent << "en"
                                                  << "2.3"
                                                  << "+2.3";
        QTest::newRow("-2.25") << std::optional(-2.25) << MetricKind::Weight << "en"
                               << "-2.3"
                               << "-2.3";
        QTest::newRow("skinfold sum, no decimals") << std::optional(84.5) << MetricKind::SkinfoldSum << "en"
                                                   << "85"
                                                   << "+85";
        QTest::newRow("no grouping") << std::optional(12345.67) << MetricKind::Mass << "en"
                                     << "12345.7"
                                     << "+12345.7";
        QTest::newRow("es decimal comma") << std::optional(72.45) << MetricKind::Weight << "es"
                                          << "72,5"
                                          << "+72,5";
        QTest::newRow("it decimal comma") << std::optional(1234.5) << MetricKind::Bmi << "it"
                                          << "1234,5"
                                          << "+1234,5";
        QTest::newRow("unsupported uses English") << std::optional(3.14) << MetricKind::Bmi << "pt"
                                                  << "3.1"
                                                  << "+3.1";
        QTest::newRow("missing") << std::optional<double>() << MetricKind::Weight << "en"
                                 << "—"
                                 << "—";
        QTest::newRow("not finite") << std::optional(std::nan("")) << MetricKind::Weight << "en"
                                    << "—"
                                    << "—";
    }
    void metric()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(MetricKind, kind);
        QFETCH(QString, language);
        QFETCH(QString, fixed);
        QFETCH(QString, signedText);
        QCOMPARE(formatMetric(value, kind, language), fixed);
        QCOMPARE(formatMetricSigned(value, kind, language), signedText);
    }

    // Weight counts as moving from a change of 0.05 (0.04 is flat). SkinfoldSum moves only past a
    // change between 0.4 and 0.6. With the third argument true, even 5.0 reads as flat, and a
    // missing change gives no direction.
    void trend()
    {
        QCOMPARE(trendDirection(std::nullopt, MetricKind::Weight, false), std::nullopt);
        QCOMPARE(trendDirection(0.04, MetricKind::Weight, false), TrendDirection::Flat);
        QCOMPARE(trendDirection(0.05, MetricKind::Weight, false), TrendDirection::Up);
        QCOMPARE(trendDirection(-0.4, MetricKind::SkinfoldSum, false), TrendDirection::Flat);
        QCOMPARE(trendDirection(-0.6, MetricKind::SkinfoldSum, false), TrendDirection::Down);
        QCOMPARE(trendDirection(5.0, MetricKind::Percent, true), TrendDirection::Flat);
        QCOMPARE(trendArrow(TrendDirection::Up), QStringLiteral("↑"));
        QCOMPARE(trendArrow(TrendDirection::Down), QStringLiteral("↓"));
        QCOMPARE(trendArrow(TrendDirection::Flat), QStringLiteral("→"));
    }
};

QTEST_GUILESS_MAIN(TstFormats)
#include "tst_formats.moc"
