// The names the shell shows: the nutritionist's pending and active patients, in name order, and
// their meal plans, newest first; removed links, other nutritionists' rows and deleted plans stay out.

#include "stores/roster.h"
#include "support/run_task.h"
#include "support/temp_database.h"

#include <QTest>

using namespace menvo;

class TstRoster : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The link and plan rows cover each case the roster must leave out: another nutritionist's
    // link, an inactive link, a deleted link, a deleted plan and another nutritionist's plan.
    void listsAndNames()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        // deletedAt defaults to a null QVariant, which binds as SQL NULL, so the link counts as
        // live unless a deletion time is passed.
        const auto link = [&db](const char *id, const char *pro, const char *client, const char *status,
                                QVariant deletedAt = {}) {
            db.exec(
                QStringLiteral("INSERT INTO professional_clients (id, professional_id, client_id, status, "
                               "invited_at, deleted_at) VALUES (?, ?, ?, ?, 0, ?)"),
                { QString::fromLatin1(id), QString::fromLatin1(pro), QString::fromLatin1(client),
                  QString::fromLatin1(status), deletedAt });
        };
        const auto profile = [&db](const char *id, QVariant name, const char *email) {
            db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, "
                                   "?, ?, 'client', 0)"),
                    { QString::fromLatin1(id), QString::fromLatin1(email), name });
        };
        // The name has spaces on both sides so the trimmed "Zoe Park" check below can fail. c2 has
        // a null name, so its email is what the roster sorts by and shows.
        profile("c1", QStringLiteral("  Zoe Park "), "zoe@example.test");
        profile("c2", QVariant(), "adam@example.test");
        profile("c3", QStringLiteral("Bea Ruiz"), "bea@example.test");
        profile("c4", QStringLiteral("Carl Old"), "carl@example.test");
        link("l1", "me", "c1", "active");
        link("l2", "me", "c2", "pending");
        // c3 has a live link only under "other", and its link under "me" (l5) is deleted. c4's
        // link is inactive. So neither may show up, and nameOf("c3") gives nullopt.
        link("l3", "other", "c3", "active");
        link("l4", "me", "c4", "inactive");
        link("l5", "me", "c3", "active", 5);
        const auto plan = [&db](const char *id, const char *pro, const char *name, int active, int updated,
                                QVariant deletedAt = {}) {
            db.exec(
                QStringLiteral("INSERT INTO meal_plans (id, professional_id, name, is_active, created_at, "
                               "updated_at, deleted_at) VALUES (?, ?, ?, ?, 0, ?, ?)"),
                { QString::fromLatin1(id), QString::fromLatin1(pro), QString::fromLatin1(name), active,
                  updated, deletedAt });
        };
        plan("p1", "me", "Cut", 1, 10);
        plan("p2", "me", "Bulk", 0, 20);
        // p3 carries a deleted_at and p4 belongs to "other", so only p1 and p2 remain.
        plan("p3", "me", "Gone", 0, 30, 31);
        plan("p4", "other", "Theirs", 0, 40);

        stores::Roster roster(db.local());
        test::runTask(roster.load(QStringLiteral("me")));
        QStringList clients;
        for (const auto &patient : roster.patients())
            clients << patient.clientId;
        // A case-sensitive code-point comparison would put "Zoe Park" ('Z' = 90) before "adam@…"
        // ('a' = 97), so this order also pins the kind of comparison used.
        QCOMPARE(clients, (QStringList { QStringLiteral("c2"), QStringLiteral("c1") })); // adam@…, then Zoe
        QStringList plans;
        for (const auto &p : roster.plans())
            plans << p.name + (p.isActive ? QStringLiteral("*") : QString());
        // Bulk (updated_at 20) comes before Cut (10), so the order is newest first. The "*" marks
        // is_active.
        QCOMPARE(plans, (QStringList { QStringLiteral("Bulk"), QStringLiteral("Cut*") }));
        QCOMPARE(roster.nameOf(QStringLiteral("c1")), std::optional(QStringLiteral("Zoe Park")));
        QCOMPARE(roster.nameOf(QStringLiteral("c2")), std::optional(QStringLiteral("adam@example.test")));
        QCOMPARE(roster.nameOf(QStringLiteral("c3")), std::nullopt);

        // After reset both lists must be empty, so nothing carries over to the next load.
        roster.reset();
        QVERIFY(roster.patients().isEmpty());
        QVERIFY(roster.plans().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstRoster)
#include "tst_roster.moc"
