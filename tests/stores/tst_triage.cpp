/*
 * Checks the patient triage rules. It covers which reasons a snapshot of a patient's logging, plan
 * and measurements yields, how those reasons weigh and sort patients, which badge and text they
 * produce, how plan end dates are read, and how trend verdicts and goal directions are judged.
 * Every case measures time against the fixed instant kNow in UTC unless it passes another zone, so
 * expected day counts never drift. healthy() builds a snapshot with no reasons, and lastLog and
 * planEnd each change one field of it, so a data row differs from that baseline only in what it
 * tests. describe flattens a reason list into one string, so a whole list is compared in a single
 * QCOMPARE.
 */
#include "i18n/translator.h"
#include "stores/triage.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>

using namespace menvo;
using namespace menvo::stores;

namespace {

// Monday 2 March 2026, 09:30 UTC; calendar dates in UTC unless a row says otherwise.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());
// The UTC calendar date of kNow (2 March 2026); lastLog and planEnd count their day offsets from
// it.
const QDate kToday = kNow.date();

// A patient with nothing to report: logged today, an open-ended active plan, measured last week.
ActivitySnapshot healthy()
{
    ActivitySnapshot s;
    s.lastLogDate = kToday;
    s.hasActivePlan = true;
    // Seven days back keeps the measurement well inside the window the staleness rows pin down (29
    // days gives nothing, 30 gives staleMeasurement).
    s.lastMeasuredAt = kNow.addDays(-7);
    s.daysLogged7 = 7;
    return s;
}

// A positive daysAgo dates the log in the past and a negative one in the future, as in
// lastLog(-2). The defaulted snapshot lets calls nest, as in planEnd(5, lastLog(3)), which changes
// two fields of the baseline.
ActivitySnapshot lastLog(int daysAgo, ActivitySnapshot s = healthy())
{
    s.lastLogDate = kToday.addDays(-daysAgo);
    return s;
}

// Zero puts the plan end on kToday, a positive value leaves the plan running for that many days,
// and a negative value makes it already ended.
ActivitySnapshot planEnd(int daysFromToday, ActivitySnapshot s = healthy())
{
    s.planEndDate = kToday.addDays(daysFromToday);
    return s;
}

QString describe(const QList<TriageReason> &reasons)
{
    // names[int(r.kind)] only yields the right word if this order follows the numeric values of
    // ReasonKind.
    static const char *const names[] = { "neverLogged", "noLog",         "noPlan",           "planEnded",
                                         "planEnding",  "neverMeasured", "staleMeasurement", "bodyFatUp" };
    QStringList out;
    for (const TriageReason &r : reasons) {
        QString text = QString::fromLatin1(names[int(r.kind)]);
        // Only these kinds print their day count, so a NoLog reason with days 3 reads "noLog(3)",
        // while neverLogged and neverMeasured print bare.
        if (r.kind == ReasonKind::NoLog || r.kind == ReasonKind::PlanEnded || r.kind == ReasonKind::PlanEnding
            || r.kind == ReasonKind::StaleMeasurement)
            text += QStringLiteral("(%1)").arg(r.days);
        // The delta goes through QString::arg(double), so 1.2 prints as "bodyFatUp(1.2)".
        if (r.kind == ReasonKind::BodyFatUp)
            text += QStringLiteral("(%1)").arg(r.delta);
        out << text;
    }
    // An empty reason list joins to an empty string, which the data rows use to mean "no reasons".
    return out.join(QLatin1Char(' '));
}

// A minimal record for sortByTriage. When snapshot is empty, order() adds no map entry for that
// id, which exercises patients without a snapshot.
struct Patient
{
    QString id;
    std::optional<ActivitySnapshot> snapshot;
};

// Data columns are plain doubles, so NaN marks a missing value and becomes nullopt here. Infinity
// is not NaN and passes through as a value, which the "infinite delta" row relies on.
std::optional<double> optionalDelta(double value)
{
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

} // namespace

// Registers these types with the meta-type system, so they can be used as QTest data columns and
// read back with QFETCH.
Q_DECLARE_METATYPE(ActivitySnapshot)
Q_DECLARE_METATYPE(QList<Patient>)
Q_DECLARE_METATYPE(Metric)
Q_DECLARE_METATYPE(QList<PlanFacts>)

class TstTriage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Fixes the language to English, so the badge and reason-text literals below match.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void reasons_data()
    {
        QTest::addColumn<ActivitySnapshot>("snapshot");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing to report") << healthy() << QString();
        // Logs one and two days old raise nothing; three days (the next row) is the first to give
        // noLog, carrying the count 3.
        QTest::newRow("logged yesterday") << lastLog(1) << QString();
        QTest::newRow("logged two days ago") << lastLog(2) << QString();
        QTest::newRow("last log three days ago") << lastLog(3) << QStringLiteral("noLog(3)");
        // A log dated two days after kNow produces no reason rather than a negative count.
        QTest::newRow("log dated in the future") << lastLog(-2) << QString();
        ActivitySnapshot never = healthy();
        // With no log date at all the rule gives neverLogged, which carries no day count.
        never.lastLogDate.reset();
        QTest::newRow("never logged") << never << QStringLiteral("neverLogged");
        ActivitySnapshot noPlan = healthy();
        noPlan.hasActivePlan = false;
        QTest::newRow("no active plan") << noPlan << QStringLiteral("noPlan");
        // The planEnding window includes both ends, 0 and 7 days; at 8 days (two rows down) no
        // reason is raised.
        QTest::newRow("plan ends today") << planEnd(0) << QStringLiteral("planEnding(0)");
        QTest::newRow("plan ends in seven days") << planEnd(7) << QStringLiteral("planEnding(7)");
        QTest::newRow("plan ends in eight days") << planEnd(8) << QString();
        // An end date one day before kToday gives planEnded with the days elapsed, 1.
        QTest::newRow("plan ended yesterday") << planEnd(-1) << QStringLiteral("planEnded(1)");
        ActivitySnapshot unmeasured = healthy();
        unmeasured.lastMeasuredAt.reset();
        QTest::newRow("never measured") << unmeasured << QStringLiteral("neverMeasured");
        ActivitySnapshot stale = healthy();
        stale.lastMeasuredAt = kNow.addDays(-30);
        // At exactly 30 days staleMeasurement appears with the count 30; at 29 days (next row)
        // nothing does.
        QTest::newRow("measured 30 days ago") << stale << QStringLiteral("staleMeasurement(30)");
        stale.lastMeasuredAt = kNow.addDays(-29);
        QTest::newRow("measured 29 days ago") << stale << QString();

        // bodyFatUp needs a Lose goal and a Worse verdict together. The following rows show that a
        // Maintain goal, a Stable verdict or a Better verdict each suppresses it.
        ActivitySnapshot fatUp = healthy();
        fatUp.goal = Goal::Lose;
        fatUp.bodyFatDelta = 1.2;
        fatUp.bodyFatVerdict = Verdict::Worse;
        QTest::newRow("body fat up on a lose goal") << fatUp << QStringLiteral("bodyFatUp(1.2)");
        ActivitySnapshot maintain = fatUp;
        maintain.goal = Goal::Maintain;
        QTest::newRow("body fat up on a maintain goal") << maintain << QString();
        ActivitySnapshot stable = fatUp;
        stable.bodyFatDelta = 0.4;
        stable.bodyFatVerdict = Verdict::Stable;
        QTest::newRow("body fat up but stable") << stable << QString();
        ActivitySnapshot down = fatUp;
        down.bodyFatDelta = -1.2;
        down.bodyFatVerdict = Verdict::Better;
        QTest::newRow("body fat down on a lose goal") << down << QString();

        // Starting from fatUp, this row removes the log and measurement dates and ends the plan 4
        // days ago. The expected string fixes the order of reasons: neverLogged, then
        // planEnded(4), then neverMeasured, then bodyFatUp(1.2).
        ActivitySnapshot everything = fatUp;
        everything.lastLogDate.reset();
        everything.planEndDate = kToday.addDays(-4);
        everything.lastMeasuredAt.reset();
        QTest::newRow("every rule, in order")
            << everything << QStringLiteral("neverLogged planEnded(4) neverMeasured bodyFatUp(1.2)");
    }

    void reasons()
    {
        QFETCH(ActivitySnapshot, snapshot);
        QFETCH(QString, expected);
        // Every row is evaluated at kNow, with UTC deciding the calendar day.
        QCOMPARE(describe(triageReasons(snapshot, kNow, QTimeZone::utc())), expected);
    }

    void reasonsFollowTheLocalCalendar()
    {
        // 00:10 in UTC+2 is still the previous day in UTC: a log dated "today" locally is 0 days old.
        const QTimeZone plusTwo(2 * 3600);
        // 00:10 on 2 March at UTC+2 is 22:10 on 1 March in UTC, so the same instant falls on
        // different calendar days in the two zones.
        const QDateTime justAfterMidnight(QDate(2026, 3, 2), QTime(0, 10), plusTwo);
        ActivitySnapshot s = healthy();
        // A log on 27 February is 3 days old by the local date (2 March), which gives noLog(3). It
        // is only 2 days old by the UTC date (1 March), which gives nothing, as the two
        // comparisons below expect.
        s.lastLogDate = QDate(2026, 2, 27);
        // Measured three days before the instant, so the measurement rules stay quiet in both
        // zones and only the log rule differs.
        s.lastMeasuredAt = justAfterMidnight.addDays(-3);
        QCOMPARE(describe(triageReasons(s, justAfterMidnight, plusTwo)), QStringLiteral("noLog(3)"));
        QCOMPARE(describe(triageReasons(s, justAfterMidnight, QTimeZone::utc())), QString());
    }

    void weights()
    {
        // An empty reason list weighs 0.
        QCOMPARE(triageWeight({}), 0);
        // A single planEnded reason weighs 2, the same as planEnding together with noLog(5) on the
        // next line.
        QCOMPARE(triageWeight(triageReasons(planEnd(-1), kNow, QTimeZone::utc())), 2);
        QCOMPARE(triageWeight(triageReasons(planEnd(3, lastLog(5)), kNow, QTimeZone::utc())), 2);
    }

    void order_data()
    {
        QTest::addColumn<QList<Patient>>("patients");
        QTest::addColumn<QString>("expected");

        ActivitySnapshot never = healthy();
        never.lastLogDate.reset();

        // Orders patients by weight first, then by days since the last log (never logged counts as
        // longest), and keeps input order on full ties. Patients without a snapshot come after
        // everyone else.
        QTest::newRow("the heavier reason first")
            << QList<Patient> { { QStringLiteral("ending"), planEnd(2) },
                                { QStringLiteral("ended"), planEnd(-1) } }
            << QStringLiteral("ended ending");
        // "quiet" has only noLog(9), and "ended" has only planEnded(1). The heavier planEnded goes
        // first even though quiet has been silent longer.
        QTest::newRow("plan ended outweighs one other reason")
            << QList<Patient> { { QStringLiteral("quiet"), lastLog(9) },
                                { QStringLiteral("ended"), planEnd(-1) } }
            << QStringLiteral("ended quiet");
        QTest::newRow("equal weight: longer silence first")
            << QList<Patient> { { QStringLiteral("four"), lastLog(4) },
                                { QStringLiteral("ten"), lastLog(10) } }
            << QStringLiteral("ten four");
        QTest::newRow("never logged counts as the longest silence")
            << QList<Patient> { { QStringLiteral("ten"), lastLog(10) }, { QStringLiteral("never"), never } }
            << QStringLiteral("never ten");
        // Both patients weigh 0, yet two days of silence still sorts ahead of a log made today.
        QTest::newRow("equal weight without a reason: days still order")
            << QList<Patient> { { QStringLiteral("today"), healthy() },
                                { QStringLiteral("two"), lastLog(2) } }
            << QStringLiteral("two today");
        // lastLog(-3) is treated as 0 days of silence, so it ties with "today" and the two keep
        // their input order behind "yesterday".
        QTest::newRow("a future log counts as logging today: ties keep input order")
            << QList<Patient> { { QStringLiteral("future"), lastLog(-3) },
                                { QStringLiteral("today"), healthy() },
                                { QStringLiteral("yesterday"), lastLog(1) } }
            << QStringLiteral("yesterday future today");
        QTest::newRow("equal patients keep their input order")
            << QList<Patient> { { QStringLiteral("a"), lastLog(5) },
                                { QStringLiteral("b"), lastLog(5) },
                                { QStringLiteral("c"), lastLog(5) } }
            << QStringLiteral("a b c");
        // x and y have no snapshot and go last, even after "fine", which has no reasons. Among
        // themselves they keep their input order.
        QTest::newRow("without a snapshot after everyone, even those with no reasons")
            << QList<Patient> { { QStringLiteral("x"), std::nullopt },
                                { QStringLiteral("fine"), healthy() },
                                { QStringLiteral("y"), std::nullopt },
                                { QStringLiteral("quiet"), lastLog(3) } }
            << QStringLiteral("quiet fine x y");
    }

    void order()
    {
        QFETCH(QList<Patient>, patients);
        QFETCH(QString, expected);
        // Only patients that have a snapshot get an entry, so for the others sortByTriage finds no
        // entry when it looks up their id.
        QHash<QString, ActivitySnapshot> snapshots;
        for (const Patient &p : patients) {
            if (p.snapshot)
                snapshots.insert(p.id, *p.snapshot);
        }
        // The lambda tells sortByTriage which key of the map belongs to each Patient.
        const QList<Patient> sorted = sortByTriage(
            patients, [](const Patient &p) { return p.id; }, snapshots, kNow, QTimeZone::utc());
        QStringList ids;
        for (const Patient &p : sorted)
            ids << p.id;
        QCOMPARE(ids.join(QLatin1Char(' ')), expected);
    }

    void dashboardKeepsOnlyPatientsWithReasons()
    {
        ActivitySnapshot never = healthy();
        never.lastLogDate.reset();
        // Each entry lists the id, the name and the snapshot. "fine" has no reasons and must not
        // yield a row.
        const QList<TriageRow> rows =
            dashboardTriageRows({ { QStringLiteral("fine"), QStringLiteral("Ana"), healthy() },
                                  { QStringLiteral("quiet"), QStringLiteral("Bea"), lastLog(4) },
                                  { QStringLiteral("never"), QStringLiteral("Cy"), never } },
                                kNow, QTimeZone::utc());
        QCOMPARE(rows.size(), 2);
        // The never-logged patient comes first because never logged counts as the longest silence.
        // Its daysSinceLastLog stays empty instead of holding a number.
        QCOMPARE(rows.at(0).clientId, QStringLiteral("never"));
        QCOMPARE(rows.at(0).daysSinceLastLog, std::nullopt);
        QCOMPARE(rows.at(1).name, QStringLiteral("Bea"));
        QCOMPARE(rows.at(1).daysSinceLastLog, std::optional<qint64>(4));
    }

    void badges_data()
    {
        QTest::addColumn<ActivitySnapshot>("snapshot");
        QTest::addColumn<QString>("badge"); // empty: none

        QTest::newRow("no reasons") << healthy() << QString();
        // A planEnding reason on its own gives a badge with the day count, singular for 1 and
        // plural otherwise. Any other combination, or a planEnded reason, gives "Needs attention".
        QTest::newRow("plan ends today") << planEnd(0) << QStringLiteral("Plan ends today");
        QTest::newRow("plan ends in one day") << planEnd(1) << QStringLiteral("Plan ends in 1 day");
        QTest::newRow("plan ends in five days") << planEnd(5) << QStringLiteral("Plan ends in 5 days");
        QTest::newRow("plan ending and another reason")
            << planEnd(5, lastLog(3)) << QStringLiteral("Needs attention");
        QTest::newRow("plan ended") << planEnd(-2) << QStringLiteral("Needs attention");
    }

    void badges()
    {
        QFETCH(ActivitySnapshot, snapshot);
        QFETCH(QString, badge);
        // No reasons gives no badge (nullopt), which value_or maps to the empty string the first
        // row expects.
        QCOMPARE(triageBadge(triageReasons(snapshot, kNow, QTimeZone::utc())).value_or(QString()), badge);
    }

    void reasonTexts()
    {
        QCOMPARE(reasonText({ ReasonKind::NoLog, 1 }), QStringLiteral("No log for 1 day"));
        QCOMPARE(reasonText({ ReasonKind::PlanEnded, 3 }), QStringLiteral("Plan ended 3 days ago"));
        // A delta of 1.25 is shown as "1.3", rounded to one decimal.
        QCOMPARE(reasonText({ ReasonKind::BodyFatUp, 0, 1.25 }), QStringLiteral("Body fat is up 1.3 points"));
        i18n::Translator::instance().setLanguage(QStringLiteral("it"));
        const QString italian = reasonText({ ReasonKind::BodyFatUp, 0, 1.25 });
        // English is restored before the assertion, because a failing QVERIFY2 returns at once and
        // would otherwise leave Italian set for the later tests.
        i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        // The Italian text must use a decimal comma, which shows the number is formatted for the
        // chosen language.
        QVERIFY2(italian.contains(QStringLiteral("1,3")), qPrintable(italian));
    }

    void planStatusRules_data()
    {
        QTest::addColumn<QList<PlanFacts>>("plans");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QDate>("end"); // invalid: none

        // Builds PlanFacts in the order active, deleted, end; the end is the raw text, or nullopt
        // for an open-ended plan.
        const auto plan = [](bool active, std::optional<QString> end, bool deleted = false) {
            return PlanFacts { active, deleted, std::move(end) };
        };
        QTest::newRow("no plans") << QList<PlanFacts> {} << false << QDate();
        // Inactive plans and deleted plans never make hasActivePlan true.
        QTest::newRow("only inactive or deleted")
            << QList<PlanFacts> { plan(false, std::nullopt), plan(true, std::nullopt, true) } << false
            << QDate();
        // When any active plan is open-ended, the status has no end date, even though another plan
        // has one.
        QTest::newRow("one open-ended beside one with an end")
            << QList<PlanFacts> { plan(true, QStringLiteral("2026-03-05")), plan(true, std::nullopt) } << true
            << QDate();
        QTest::newRow("the later end of two") << QList<PlanFacts> { plan(true, QStringLiteral("2026-03-05")),
                                                                    plan(true, QStringLiteral("2026-03-12")) }
                                              << true << QDate(2026, 3, 12);
        // planStatusRules reads in UTC+2, so 23:30 UTC on 5 March is 01:30 on 6 March locally, and
        // the date is 6 March.
        QTest::newRow("an instant is read as its local date")
            << QList<PlanFacts> { plan(true, QStringLiteral("2026-03-05T23:30:00Z")) } << true
            << QDate(2026, 3, 6);
        // A space instead of "T" between the date and the time is accepted.
        QTest::newRow("a space before the time")
            << QList<PlanFacts> { plan(true, QStringLiteral("2026-03-05 10:00:00+00:00")) } << true
            << QDate(2026, 3, 5);
    }

    void planStatusRules()
    {
        QFETCH(QList<PlanFacts>, plans);
        QFETCH(bool, active);
        QFETCH(QDate, end);
        // The UTC+2 zone is what moves the instant row onto the next day.
        const PlanStatus status = planStatus(plans, QTimeZone(2 * 3600));
        QCOMPARE(status.hasActivePlan, active);
        QCOMPARE(status.endDate.value_or(QDate()), end);
    }

    void twoActivePlansEndingIn3And10DaysGiveNoReason()
    {
        // The plans end 3 and 10 days after kToday. planStatus keeps the later end, and 10 days
        // lies outside the 0–7 day planEnding window, so no reason appears even though one plan
        // ends in 3 days.
        const PlanStatus status = planStatus({ { true, false, kToday.addDays(3).toString(Qt::ISODate) },
                                               { true, false, kToday.addDays(10).toString(Qt::ISODate) } },
                                             QTimeZone::utc());
        ActivitySnapshot s = healthy();
        s.planEndDate = status.endDate;
        QCOMPARE(describe(triageReasons(s, kNow, QTimeZone::utc())), QString());
    }

    void unreadableEndDateIsWarnedOnce()
    {
        // Month 13 cannot be parsed as a date.
        const QString value = QStringLiteral("2026-13-01");
        // Exactly one warning is expected. failOnWarning then fails the test on any further
        // matching warning, so running three calls proves the warning is issued only once.
        QTest::ignoreMessage(QtWarningMsg, "[activity] Ignoring unparseable meal plan end_date: 2026-13-01");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unparseable meal plan end_date")));
        for (int i = 0; i < 3; ++i) {
            const PlanStatus status = planStatus({ { true, false, value } }, QTimeZone::utc());
            // An unreadable end date still leaves the plan active, just with no end date.
            QVERIFY(status.hasActivePlan);
            QCOMPARE(status.endDate, std::nullopt);
        }
    }

    void verdicts_data()
    {
        QTest::addColumn<Metric>("metric");
        QTest::addColumn<double>("current"); // NaN: missing
        QTest::addColumn<double>("previous");
        QTest::addColumn<QString>("verdict"); // empty: none

        const double missing = std::nan("");
        // Without a previous value there is no verdict at all.
        QTest::newRow("missing previous") << Metric::BodyFat << 20.0 << missing << QString();
        // Body fat changes by 0.5 points or more are judged: +0.4 is stable and +0.5 is worse. A
        // rise is worse and a fall is better, while muscle is judged the other way round.
        QTest::newRow("body fat under threshold")
            << Metric::BodyFat << 20.4 << 20.0 << QStringLiteral("stable");
        QTest::newRow("body fat at threshold up")
            << Metric::BodyFat << 20.5 << 20.0 << QStringLiteral("worse");
        QTest::newRow("body fat down") << Metric::BodyFat << 19.0 << 20.0 << QStringLiteral("better");
        QTest::newRow("muscle up") << Metric::Muscle << 41.0 << 40.0 << QStringLiteral("better");
        QTest::newRow("muscle down") << Metric::Muscle << 39.0 << 40.0 << QStringLiteral("worse");
        // Skinfolds use a threshold of 5 (+4 is stable, +5 is worse), and weight uses 0.3 (+0.2 is
        // stable, −0.3 is better).
        QTest::newRow("skinfolds within 5")
            << Metric::SumSkinfolds << 84.0 << 80.0 << QStringLiteral("stable");
        QTest::newRow("skinfolds up 5") << Metric::SumSkinfolds << 85.0 << 80.0 << QStringLiteral("worse");
        QTest::newRow("weight within 0.3") << Metric::Weight << 70.2 << 70.0 << QStringLiteral("stable");
        QTest::newRow("weight down 0.3") << Metric::Weight << 69.7 << 70.0 << QStringLiteral("better");
    }

    void verdicts()
    {
        QFETCH(Metric, metric);
        QFETCH(double, current);
        QFETCH(double, previous);
        QFETCH(QString, verdict);
        const std::optional<Verdict> v =
            trendVerdict(metric, optionalDelta(current), optionalDelta(previous));
        // A missing verdict becomes the empty string, to match the rows that expect none.
        QCOMPARE(v ? verdictName(*v) : QString(), verdict);
    }

    void goalDirections_data()
    {
        QTest::addColumn<QString>("goal");
        QTest::addColumn<Metric>("metric");
        QTest::addColumn<double>("delta"); // NaN: missing
        QTest::addColumn<QString>("direction");

        const double missing = std::nan("");
        // With no goal, the direction is neutral even for a large change.
        QTest::newRow("no goal") << QString() << Metric::BodyFat << -2.0 << QStringLiteral("neutral");
        QTest::newRow("missing delta")
            << QStringLiteral("lose") << Metric::BodyFat << missing << QStringLiteral("neutral");
        // An infinite delta is neutral, just like a missing one.
        QTest::newRow("infinite delta")
            << QStringLiteral("lose") << Metric::Weight << qInf() << QStringLiteral("neutral");
        // For a gain goal on weight, +0.04 is neutral and +0.05 is toward.
        QTest::newRow("weight +0.04 gain")
            << QStringLiteral("gain") << Metric::Weight << 0.04 << QStringLiteral("neutral");
        QTest::newRow("weight +0.05 gain")
            << QStringLiteral("gain") << Metric::Weight << 0.05 << QStringLiteral("toward");
        // 70.05 − 70.0 in double arithmetic falls slightly below 0.05, yet it must still count as
        // toward, so the cutoff has to tolerate that rounding.
        QTest::newRow("weight +0.05 as a difference")
            << QStringLiteral("gain") << Metric::Weight << (70.05 - 70.0) << QStringLiteral("toward");
        QTest::newRow("weight up lose")
            << QStringLiteral("lose") << Metric::Weight << 1.0 << QStringLiteral("away");
        QTest::newRow("weight down lose")
            << QStringLiteral("lose") << Metric::Weight << -1.0 << QStringLiteral("toward");
        // For a maintain goal, any change within 0.5 either way, however small, is toward; 0.6 is
        // away.
        QTest::newRow("weight maintain within 0.5")
            << QStringLiteral("maintain") << Metric::Weight << -0.5 << QStringLiteral("toward");
        QTest::newRow("weight maintain tiny change")
            << QStringLiteral("maintain") << Metric::Weight << 0.01 << QStringLiteral("toward");
        QTest::newRow("weight maintain beyond 0.5")
            << QStringLiteral("maintain") << Metric::Weight << 0.6 << QStringLiteral("away");
        QTest::newRow("body fat up lose")
            << QStringLiteral("lose") << Metric::BodyFat << 0.8 << QStringLiteral("away");
        // Body fat up on a gain goal is neutral, and muscle up on a lose goal (last row) is
        // neutral too.
        QTest::newRow("body fat up gain")
            << QStringLiteral("gain") << Metric::BodyFat << 0.8 << QStringLiteral("neutral");
        QTest::newRow("skinfolds down lose")
            << QStringLiteral("lose") << Metric::SumSkinfolds << -6.0 << QStringLiteral("toward");
        QTest::newRow("muscle up gain")
            << QStringLiteral("gain") << Metric::Muscle << 1.0 << QStringLiteral("toward");
        QTest::newRow("muscle down gain")
            << QStringLiteral("gain") << Metric::Muscle << -1.0 << QStringLiteral("away");
        QTest::newRow("muscle up lose")
            << QStringLiteral("lose") << Metric::Muscle << 1.0 << QStringLiteral("neutral");
    }

    void goalDirections()
    {
        QFETCH(QString, goal);
        QFETCH(Metric, metric);
        QFETCH(double, delta);
        QFETCH(QString, direction);
        QCOMPARE(goalDirectionName(goalDirection(goalFromString(goal), metric, optionalDelta(delta))),
                 direction);
    }

    void goalTrendViews()
    {
        // No goal gives no view, and a Stable verdict also gives no view, even with a goal set.
        QCOMPARE(goalTrendView(std::nullopt, Metric::BodyFat, -2.0, Verdict::Better), std::nullopt);
        QCOMPARE(goalTrendView(Goal::Lose, Metric::BodyFat, 0.4, Verdict::Stable), std::nullopt);
        QCOMPARE(goalTrendView(Goal::Lose, Metric::BodyFat, -2.0, Verdict::Better), GoalDirection::Toward);
        // For a gain goal, lean mass falling with a Worse verdict is away.
        QCOMPARE(goalTrendView(Goal::Gain, Metric::LeanMass, -1.0, Verdict::Worse), GoalDirection::Away);
        // A maintain goal with muscle up 1.0 gives neutral rather than toward.
        QCOMPARE(goalTrendView(Goal::Maintain, Metric::Muscle, 1.0, Verdict::Better), GoalDirection::Neutral);
        // No verdict yet (one measurement) still gives a view: only "stable" hides it.
        QCOMPARE(goalTrendView(Goal::Lose, Metric::BodyFat, std::nullopt, std::nullopt),
                 GoalDirection::Neutral);
    }

    void goalsParseAndSort()
    {
        QCOMPARE(goalFromString(QStringLiteral("lose")), Goal::Lose);
        // Parsing is case-sensitive, so "Lose" is not recognized.
        QCOMPARE(goalFromString(QStringLiteral("Lose")), std::nullopt);
        QCOMPARE(goalSortValue(Goal::Gain), 2);
        // No goal has no sort value, and its label is "No goal".
        QCOMPARE(goalSortValue(std::nullopt), std::nullopt);
        QCOMPARE(goalLabel(Goal::Lose), QStringLiteral("Lose weight"));
        QCOMPARE(goalLabel(std::nullopt), QStringLiteral("No goal"));
    }

    void snapshotTakesGoalAndBodyFatTrend()
    {
        ActivityEntry entry;
        entry.lastLogDate = kToday;
        entry.daysLogged7 = 4;
        const ActivitySnapshot s =
            composeSnapshot(entry, Goal::Lose, PatientTrend { 22.0, 1.5, Verdict::Worse });
        QCOMPARE(s.daysLogged7, 4);
        QCOMPARE(s.goal, Goal::Lose);
        QCOMPARE(s.bodyFatDelta, 1.5);
        QCOMPARE(s.bodyFatVerdict, Verdict::Worse);
        // Without a trend, bodyFatDelta stays empty.
        QCOMPARE(composeSnapshot(entry, std::nullopt, std::nullopt).bodyFatDelta, std::nullopt);
    }
};

// Runs the tests without a GUI application. The moc include follows it because TstTriage declares
// Q_OBJECT inside this .cpp file.
QTEST_GUILESS_MAIN(TstTriage)
#include "tst_triage.moc"
