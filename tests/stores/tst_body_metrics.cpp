/*
 * Checks the pure calculations over anthropometry sessions: bodySummary turns one session into the
 * shown body figures, monthlyMetrics pairs the newest session with one about a month earlier and
 * rounds their changes, and weightTrendSeries turns weighted sessions in a period into labelled
 * bars, one per point or averaged per bucket. Further tests group repeated readings by who
 * measured them, derive the smallest real change of each metric from technical errors, and pick
 * the latest session. Sessions are built by small helpers and passed through QTest data tables, so
 * each case is one table row.
 */
#include "stores/body_metrics.h"
#include "stores/measurement_error.h"

#include <QTest>
#include <cmath>

using namespace menvo;
using db::Anthropometry;
using stores::BodySummary;

// These types are data-table columns; QFETCH and QTest::addColumn need them registered as
// metatypes.
Q_DECLARE_METATYPE(Anthropometry)
Q_DECLARE_METATYPE(QList<Anthropometry>)
Q_DECLARE_METATYPE(BodySummary)

namespace {

using Opt = std::optional<double>;

// Defaults to 12:00 UTC, the time of day the month-back and bucket examples count from.
QDateTime utc(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc());
}

// Weight and body fat are optional, so a row can lack either; the client id is the same for all.
Anthropometry session(const QDateTime &at, Opt weight, Opt bodyFatPct = {})
{
    Anthropometry s;
    s.clientId = QStringLiteral("ana");
    s.measuredAt = at;
    s.weightKg = weight;
    s.bodyFatPct = bodyFatPct;
    return s;
}

// The five fixed folds add up to 59.5 mm; a calf of 9 makes the sum 68.5, and a missing calf
// leaves no sum at all.
Anthropometry withSkinfolds(Anthropometry s, Opt calf)
{
    s.tricepsMm = 10;
    s.subscapularMm = 12;
    s.supraespinalMm = 8.5;
    s.abdominalMm = 15;
    s.thighMm = 14;
    s.calfMm = calf;
    return s;
}

// A bar as "label weight", so a whole series compares in one QCOMPARE.
QStringList describe(const QList<stores::WeightBar> &bars)
{
    QStringList out;
    for (const stores::WeightBar &bar : bars)
        out << QStringLiteral("%1 %2").arg(bar.label, QString::number(bar.weightKg));
    return out;
}

} // namespace

class TstBodyMetrics : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bodySummary_data()
    {
        QTest::addColumn<Anthropometry>("session");
        QTest::addColumn<BodySummary>("expected");
        const QDateTime at = utc(2026, 3, 1);

        Anthropometry kerr = session(at, 70, 25);
        kerr.adiposeMassPct = 20;
        kerr.adiposeMassKg = 14.3;
        kerr.muscleMassPct = 45.5;
        kerr.waistCm = 80;
        // The stored adiposity replaces the 25 % body fat: fat share 20, fat mass 14.3 kg, lean
        // mass 70 − 14.3 = 55.7 kg, lean share 100 − 20 = 80; the waist of 80 cm fills the last
        // field.
        QTest::newRow("kerr masses win over the single equation")
            << kerr << BodySummary { 70, 20, 14.3, 55.7, 80, 45.5, std::nullopt, 80 };
        // 81.3 × 18.25 % = 14.837… → 14.8; lean 66.5 kg and 81.75 % → 81.8.
        QTest::newRow("single equation derives the masses")
            << session(at, 81.3, 18.25) << BodySummary { 81.3, 18.25, 14.8, 66.5, 81.8, {}, {}, {} };
        // Without a weight only the shares remain: fat 20 and lean 100 − 20 = 80.
        QTest::newRow("no weight: no masses")
            << session(at, std::nullopt, 20) << BodySummary { {}, 20, {}, {}, 80, {}, {}, {} };
        QTest::newRow("no fat: only the weight")
            << session(at, 70) << BodySummary { 70, {}, {}, {}, {}, {}, {}, {} };
        QTest::newRow("six skinfolds are summed")
            << withSkinfolds(session(at, 70), 9) << BodySummary { 70, {}, {}, {}, {}, {}, 68.5, {} };
        QTest::newRow("a missing skinfold leaves no sum")
            << withSkinfolds(session(at, 70), std::nullopt) << BodySummary { 70, {}, {}, {}, {}, {}, {}, {} };
    }
    void bodySummary()
    {
        QFETCH(Anthropometry, session);
        QFETCH(BodySummary, expected);
        // A null session gives the empty summary, which monthlyMetrics below compares against when
        // no last-month session is chosen.
        QVERIFY(stores::bodySummary(&session) == expected);
        QVERIFY(stores::bodySummary(nullptr) == BodySummary {});
    }

    void monthlyMetrics_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QList<Anthropometry>>("newestFirst");
        QTest::addColumn<int>("lastMonthIndex"); // -1: none
        QTest::addColumn<Opt>("weightDiff");

        // Two sessions 40 days apart; one month before 15 April 12:00 is 15 March 12:00.
        const QList<Anthropometry> fortyDays { session(utc(2026, 4, 15, 10), 70.26),
                                               session(utc(2026, 3, 6, 10), 70.1) };
        // Of the two sessions 40 days apart, the older one is taken only while it lies under 10
        // days from the moment one month before now; the weight change 70.26 − 70.1 = 0.16 rounds
        // to 0.2.
        QTest::newRow("40 days apart, 9 days from a month back")
            << utc(2026, 4, 15) << fortyDays << 1 << Opt(0.2);
        QTest::newRow("40 days apart, 14 days from a month back")
            << utc(2026, 4, 20) << fortyDays << -1 << Opt();
        // The bound is strict: at exactly 10 days the older session is dropped, and a minute less
        // keeps it.
        QTest::newRow("exactly 10 days away is too far") << utc(2026, 4, 16, 10) << fortyDays << -1 << Opt();
        QTest::newRow("a minute under 10 days") << utc(2026, 4, 16, 9, 59) << fortyDays << 1 << Opt(0.2);

        // From 31 March 09:30 the month back is 28 February 09:30 (the day is clamped), not
        // 3 March: the session of 26 February is 2 days from it, the one of 3 March at midnight
        // 2 days 14.5 hours (but only 9.5 hours from 3 March 09:30).
        QTest::newRow("31 March goes back to the end of February")
            << QDateTime(QDate(2026, 3, 31), QTime(9, 30), QTimeZone::utc())
            << QList<Anthropometry> { session(utc(2026, 3, 30), 70), session(utc(2026, 3, 3, 0), 72),
                                      session(QDateTime(QDate(2026, 2, 26), QTime(9, 30), QTimeZone::utc()),
                                              71) }
            << 2 << Opt(-1.0);
        // The newest session is the current one even when it sits exactly a month back, so it is
        // never also chosen as last month.
        QTest::newRow("the current session is never last month")
            << utc(2026, 4, 15) << QList<Anthropometry> { session(utc(2026, 3, 15), 70) } << -1 << Opt();
        QTest::newRow("equal values give a zero change")
            << utc(2026, 4, 15)
            << QList<Anthropometry> { session(utc(2026, 4, 14), 70, 20), session(utc(2026, 3, 15), 70, 20) }
            << 1 << Opt(0.0);
        // A session is chosen as last month, so a difference exists, but its weight change is
        // empty because the current session has no weight.
        QTest::newRow("a missing side gives no change")
            << utc(2026, 4, 15)
            << QList<Anthropometry> { session(utc(2026, 4, 14), std::nullopt), session(utc(2026, 3, 15), 70) }
            << 1 << Opt();
    }
    void monthlyMetrics()
    {
        QFETCH(QDateTime, now);
        QFETCH(QList<Anthropometry>, newestFirst);
        QFETCH(int, lastMonthIndex);
        QFETCH(Opt, weightDiff);

        const std::optional<stores::MonthlyMetrics> metrics = stores::monthlyMetrics(newestFirst, now);
        QVERIFY(metrics);
        // The current figures always come from the first row, so callers must pass sessions newest
        // first.
        QVERIFY(metrics->current == stores::bodySummary(&newestFirst.first()));
        const Anthropometry *expectedLast = lastMonthIndex < 0 ? nullptr : &newestFirst.at(lastMonthIndex);
        QVERIFY(metrics->lastMonth == stores::bodySummary(expectedLast));
        // A difference object exists exactly when a last-month session was chosen.
        QCOMPARE(metrics->diff.has_value(), expectedLast != nullptr);
        if (metrics->diff)
            QCOMPARE(metrics->diff->weightKg, weightDiff);
    }

    // No sessions at all give no metrics rather than empty ones.
    void monthlyMetricsWithoutSessions() { QVERIFY(!stores::monthlyMetrics({}, utc(2026, 4, 15))); }

    // The skinfold sum's change is kept unrounded, the others are rounded to 0.1.
    void diffRounding()
    {
        // Weight 70.26 − 70.1 = 0.16 becomes 0.2, fat 20.04 − 20 = 0.04 becomes 0.0, waist 0.05
        // becomes 0.1, while the skinfold sums 68.85 − 68.5 keep 0.35, compared within 1e-9
        // because of floating error.
        Anthropometry current = withSkinfolds(session(utc(2026, 4, 14), 70.26, 20.04), 9.35);
        current.waistCm = 80.05;
        Anthropometry previous = withSkinfolds(session(utc(2026, 3, 15), 70.1, 20), 9);
        previous.waistCm = 80;
        const auto metrics = stores::monthlyMetrics({ current, previous }, utc(2026, 4, 15));
        QVERIFY(metrics && metrics->diff);
        QCOMPARE(metrics->diff->weightKg, Opt(0.2));
        QCOMPARE(metrics->diff->bodyFatPct, Opt(0.0));
        QCOMPARE(metrics->diff->waistCm, Opt(0.1)); // 0.05 rounds up
        QVERIFY(metrics->diff->sumSkinfolds && std::abs(*metrics->diff->sumSkinfolds - 0.35) < 1e-9);
    }

    void weightTrendSeries_data()
    {
        QTest::addColumn<int>("periodDays");
        QTest::addColumn<QList<int>>("daysAgo");
        QTest::addColumn<QList<double>>("weights");
        QTest::addColumn<QStringList>("expected");

        // Now is 31 March 2026 12:00. Sessions go in newest first; one before the period, one
        // after now and one without a weight are always added.
        QTest::newRow("eight points, one bar each")
            << 90 << QList<int> { 10, 20, 30, 40, 50, 60, 70, 80 }
            << QList<double> { 77, 76, 75, 74, 73, 72, 71, 70.05 }
            << QStringList { QStringLiteral("Jan 10 70.05"), QStringLiteral("Jan 20 71"),
                             QStringLiteral("Jan 30 72"),    QStringLiteral("Feb 9 73"),
                             QStringLiteral("Feb 19 74"),    QStringLiteral("Mar 1 75"),
                             QStringLiteral("Mar 11 76"),    QStringLiteral("Mar 21 77") };
        // Weeks counted from 31 December 12:00: 7 January 12:00 (83 days ago) opens the second week,
        // although it is only 6 days after the first point.
        QTest::newRow("nine points within 90 days: weekly buckets")
            << 90 << QList<int> { 28, 29, 30, 60, 79, 83, 84, 88, 89 }
            << QList<double> { 76.05, 76, 75, 74, 73.25, 73, 72, 71, 70 }
            << QStringList { QStringLiteral("Jan 1 71"), QStringLiteral("Jan 7 73.1"),
                             QStringLiteral("Jan 30 74"), QStringLiteral("Mar 1 75.7") };
        // Months counted from 2 October 12:00.
        QTest::newRow("nine points over 180 days: 30-day buckets")
            << 180 << QList<int> { 5, 10, 40, 95, 100, 150, 151, 160, 179 }
            << QList<double> { 68, 67, 66, 65, 64, 63, 62, 61, 60 }
            << QStringList { QStringLiteral("Oct 3 61"), QStringLiteral("Nov 1 63"),
                             QStringLiteral("Dec 21 64.5"), QStringLiteral("Feb 19 66"),
                             QStringLiteral("Mar 21 67.5") };
        // Only the three extra sessions are present and none counts, so there are no bars.
        QTest::newRow("empty period") << 30 << QList<int> {} << QList<double> {} << QStringList {};
    }
    void weightTrendSeries()
    {
        QFETCH(int, periodDays);
        QFETCH(QList<int>, daysAgo);
        QFETCH(QList<double>, weights);
        QFETCH(QStringList, expected);

        const QDateTime now = utc(2026, 3, 31);
        QList<Anthropometry> sessions;
        for (qsizetype i = 0; i < daysAgo.size(); ++i)
            sessions << session(now.addDays(-daysAgo.at(i)), weights.at(i));
        // Three sessions every row must ignore: one without a weight, one a day before the period
        // starts, and one a day after now.
        sessions << session(now.addDays(-2), std::nullopt) << session(now.addDays(-periodDays - 1), 99)
                 << session(now.addDays(1), 98); // dated after now: never in the period

        QCOMPARE(describe(stores::weightTrendSeries(sessions, periodDays, now)), expected);
    }

    void weightTrendLabelsUseNowsZone()
    {
        // 23:30 UTC on 9 March is already 10 March in Madrid.
        const QDateTime now(QDate(2026, 3, 20), QTime(12, 0), QTimeZone("Europe/Madrid"));
        const QList<stores::WeightBar> bars =
            stores::weightTrendSeries({ session(utc(2026, 3, 9, 23, 30), 70) }, 30, now);
        // The label uses the calendar day in now's zone, not the session's UTC day.
        QCOMPARE(describe(bars), QStringList { QStringLiteral("Mar 10 70") });
    }

    // An anthropometrist is the typed name on the sessions, without regard to case or spaces;
    // the nutritionist's own sessions (no name) come first.
    void measurerTemsGroupByAnthropometrist()
    {
        using stores::ReadingRow;
        // The measurer is matched without regard to case or spaces, so the second and third
        // sessions pool as one measurer; the session without a name forms its own group, placed
        // first.
        const QList<ReadingRow> rows = {
            { QStringLiteral("s1"), QString(), QStringLiteral("triceps_mm"), { 10, 10.4 } },
            { QStringLiteral("s2"), QStringLiteral("Ana Ruiz"), QStringLiteral("triceps_mm"), { 12, 12.6 } },
            { QStringLiteral("s2"), QStringLiteral("Ana Ruiz"), QStringLiteral("waist_cm"), { 80, 80.4 } },
            { QStringLiteral("s3"),
              QStringLiteral("ana ruiz"),
              QStringLiteral("triceps_mm"),
              { 11, 11.2, 11.1 } },
        };
        const QList<stores::MeasurerTem> tems = stores::measurerTems(rows);
        QCOMPARE(tems.size(), 2);
        QCOMPARE(tems.at(0).anthropometrist, QString());
        QCOMPARE(tems.at(0).sessions, 1);
        QCOMPARE(tems.at(1).anthropometrist, QStringLiteral("Ana Ruiz"));
        // Sessions counts distinct session ids, 2 for the named measurer.
        QCOMPARE(tems.at(1).sessions, 2);
        // Ana's triceps pooled over her two sessions; her waist alone among the other sites.
        QCOMPARE(tems.at(1).summary.skinfoldRelativePct,
                 anthropometry::relativeTechnicalError({ { 12, 12.6 }, { 11, 11.2, 11.1 } }));
        QCOMPARE(tems.at(1).summary.otherRelativePct,
                 anthropometry::relativeTechnicalError({ { 80, 80.4 } }));
        // The lookup trims and ignores case; it reports 3 repeated sites, one per reading row of
        // that measurer, and an unknown name gives nothing.
        const auto ana = stores::temOfMeasurer(tems, QStringLiteral(" ANA RUIZ"));
        QVERIFY(ana);
        QCOMPARE(ana->skinfoldRelativePct, tems.at(1).summary.skinfoldRelativePct);
        QCOMPARE(ana->repeatedSites, 3);
        QVERIFY(!stores::temOfMeasurer(tems, QStringLiteral("Bea")));
    }

    // The smallest real change of a card's metric: body mass from its own TEM; the sum of six
    // skinfolds from the six sites' TEMs added in quadrature; a derived value through its formula,
    // growing with the error it is propagated from.
    void changeBands()
    {
        // errorModel with no measured summary gives the default bounds; the body-mass band comes
        // from a 0.1 kg TEM.
        Anthropometry s = withSkinfolds(session(utc(2026, 3, 1), 75.0), 7);
        const anthropometry::ErrorModel bounds = anthropometry::errorModel(std::nullopt);
        const stores::ChangeBands b = stores::changeBands(s, bounds);
        QCOMPARE(b.weightKg, anthropometry::smallestRealDifference(0.1));
        double squares = 0;
        // Each site's TEM is taken as 7.5 % of its reading; the six are added in quadrature before
        // the smallest real difference is taken.
        for (double x : { 10.0, 12.0, 8.5, 15.0, 14.0, 7.0 })
            squares += std::pow(x * 0.075, 2);
        QVERIFY(b.sumSkinfolds
                && qFuzzyCompare(*b.sumSkinfolds, anthropometry::smallestRealDifference(std::sqrt(squares))));
        QVERIFY(!b.bodyFatPct && !b.musclePct); // no stored body fat, no Kerr muscle

        // A stored Durnin-Womersley session: its fat share moves with its four skinfolds.
        s.sex = QStringLiteral("male");
        s.ageYears = 30;
        s.heightCm = 178;
        s.bicepsMm = 5;
        s.suprailiacMm = 11;
        s.formulaUsed = QStringLiteral("durnin_womersley");
        s.bodyFatPct = 15;
        // The same session under default bounds and under a 2.0 % skinfold TEM: the fat band
        // shrinks, and the ratio of the two bands stays within 1 % of 7.5 / 2.0 = 3.75.
        const stores::ChangeBands loose = stores::changeBands(s, bounds);
        anthropometry::TemSummary careful;
        careful.skinfoldRelativePct = 2.0;
        careful.otherRelativePct = 0.5;
        const stores::ChangeBands tight = stores::changeBands(s, anthropometry::errorModel(careful));
        QVERIFY(loose.bodyFatPct && tight.bodyFatPct && loose.leanMassKg);
        QVERIFY(*tight.bodyFatPct > 0 && *tight.bodyFatPct < *loose.bodyFatPct);
        // Nearly in proportion to the error (the formula is nearly linear over a TEM).
        QVERIFY(std::abs(*loose.bodyFatPct / *tight.bodyFatPct / (7.5 / 2.0) - 1) < 0.01);
    }

    void latestSession_data()
    {
        QTest::addColumn<QList<Anthropometry>>("sessions");
        QTest::addColumn<int>("expected"); // -1: none

        const Anthropometry early = session(utc(2026, 1, 1), 70);
        const Anthropometry late = session(utc(2026, 2, 1), 71);
        Anthropometry undated = session(QDateTime(), 72);
        // session() stores an invalid QDateTime as a present value; reset makes the time truly
        // missing, the case counted as oldest.
        undated.measuredAt.reset();
        Anthropometry lateTwin = late;
        lateTwin.weightKg = 73;
        // The function returns a pointer into the list, so the test compares addresses: equal
        // times keep the earlier entry, and an empty list gives nullptr.
        QTest::newRow("greatest time wins") << QList<Anthropometry> { early, late, undated } << 1;
        QTest::newRow("equal times: the earlier in the list")
            << QList<Anthropometry> { early, late, lateTwin } << 1;
        QTest::newRow("undated counts as oldest") << QList<Anthropometry> { undated, early } << 1;
        QTest::newRow("none") << QList<Anthropometry> {} << -1;
    }
    void latestSession()
    {
        QFETCH(QList<Anthropometry>, sessions);
        QFETCH(int, expected);
        const Anthropometry *latest = stores::latestSession(sessions);
        QCOMPARE(latest, expected < 0 ? nullptr : &sessions.at(expected));
    }
};

// Runs the tests with a QCoreApplication; no widgets are needed.
QTEST_GUILESS_MAIN(TstBodyMetrics)
#include "tst_body_metrics.moc"
