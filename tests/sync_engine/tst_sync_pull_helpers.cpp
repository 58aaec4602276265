// Pull helpers (keyset paging, chunking, time conversion, prune planning and its messages) and
// the rejected-row list.

#include "support/run_task.h"
#include "support/sync/fake_sync_clock.h"
#include "sync/backend_error.h"
#include "sync/pull_helpers.h"
#include "sync/row_failures.h"

#include <QTest>

using namespace menvo::sync;
using namespace menvo::test;
using namespace menvo::test::sync;

namespace {

// Tests the pull helpers and the rejected-row list against in-memory fakes. Scope simulates a
// keyset-paged server scope whose ids sort in index order, which idAt's seven-digit zero padding
// guarantees. It records every request so tests can check cursor, size and count, and it can fail
// one page, omit its result or restart from the first page. fetchAllPages is driven through Scope,
// and in exhaustedBudgetPrunesNothing its result feeds planPrune. The RowFailureList tests pin
// timestamps with FakeSyncClock and count notifications through a listener.
QString idAt(int i)
{
    return QStringLiteral("id-%1").arg(i, 7, 10, QLatin1Char('0'));
}

// A server scope of `total` rows with ordered ids, read by keyset; it can fail one page.
struct Scope
{
    // Rows 0 to total - 1 exist on the server.
    int total = 0;
    int failPage = -1; // 0-based; -1: none
    // With failPage set, the failing page carries neither data nor error instead of a 500 error.
    bool missingResult = false;
    // One (after, limit) pair per read, in order; its size is also the 0-based index of the next
    // page.
    QList<std::pair<std::optional<QString>, int>> requests;
    int repeatFrom = -1; // from this page on, the server answers the first page again

    PageReader reader()
    {
        // Captures this, so the Scope must outlive the returned reader and every read it starts.
        return [this](std::optional<QString> after, int limit) -> QCoro::Task<Page> {
            return read(after, limit);
        };
    }
    QCoro::Task<Page> read(std::optional<QString> after, int limit)
    {
        const int page = int(requests.size());
        requests.append({ after, limit });
        Page answer;
        // A failed page returns without rows, with or without an error depending on missingResult.
        if (page == failPage) {
            if (!missingResult)
                answer.error = std::make_exception_ptr(BackendError(500, {}, QStringLiteral("down")));
            co_return answer;
        }
        // Ids are "id-" and a zero-padded index, so "greater than after" starts right past it.
        const int first = after && (repeatFrom < 0 || page < repeatFrom) ? after->mid(3).toInt() + 1 : 0;
        QList<QJsonObject> rows;
        // Up to limit rows from first on; for example total 2500, limit 1000 and after id-0000999
        // give ids 1000 to 1999.
        for (int i = first; i < total && rows.size() < limit; ++i)
            rows.append(QJsonObject { { QStringLiteral("id"), idAt(i) } });
        answer.data = rows;
        co_return answer;
    }
};

// A local row reference of id, pending flag, deleted flag and parent id, defaulting to a clean,
// live, parentless row.
LocalRowRef local(const QString &id, bool pending = false, bool deleted = false, const QString &parent = {})
{
    return LocalRowRef { id, pending, deleted, parent };
}

// A read result marked complete with one row per id, each holding only its id field.
PagedReadResult completeRead(const QStringList &ids)
{
    PagedReadResult r;
    r.complete = true;
    for (const QString &id : ids)
        r.rows.append(QJsonObject { { QStringLiteral("id"), id } });
    return r;
}

} // namespace

class TestSyncPullHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fetchAllPages_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("pageSize"); // 0: default
        QTest::addColumn<int>("failPage");
        QTest::addColumn<bool>("missingResult");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("maxPages"); // 0: the default budget; -1: none
        QTest::addColumn<int>("repeatFrom");
        // An empty scope needs just one read to end complete.
        QTest::newRow("empty scope") << 0 << 0 << -1 << false << 0 << true << "" << 1 << 0 << -1;
        // 2500 rows at the default size of 1000 come back as 1000, 1000 and 500; the short page
        // ends the read after 3 requests.
        QTest::newRow("short last page") << 2500 << 0 << -1 << false << 2500 << true << "" << 3 << 0 << -1;
        // A full last page can't be told from more rows, so 2000 rows take a third, empty read.
        QTest::newRow("exact multiple needs one more read")
            << 2000 << 0 << -1 << false << 2000 << true << "" << 3 << 0 << -1;
        // A requested size of 5000 is clamped to 1000, so 1500 rows take two reads.
        QTest::newRow("size bounded to 1000")
            << 1500 << 5000 << -1 << false << 1500 << true << "" << 2 << 0 << -1;
        // A size of -4 is raised to 1: three rows take four reads, the last empty.
        QTest::newRow("size at least 1") << 3 << -4 << -1 << false << 3 << true << "" << 4 << 0 << -1;
        // The first page's 1000 rows are kept, but the result is incomplete with request-failed
        // and the error set.
        QTest::newRow("second page fails")
            << 2500 << 0 << 1 << false << 1000 << false << "request-failed" << 2 << 0 << -1;
        // A page with neither data nor error also counts as request-failed, but leaves no error.
        QTest::newRow("missing result")
            << 2500 << 0 << 0 << true << 0 << false << "request-failed" << 1 << 0 << -1;
        // The default budget is 200 pages: 200 full pages of 200 rows exhaust it, giving 40000
        // rows but an incomplete read.
        QTest::newRow("200 full pages")
            << 200 * 200 << 200 << -1 << false << 40000 << false << "page-budget-exhausted" << 200 << 0 << -1;
        // 39999 rows leave the 200th page one row short, which proves the end without a 201st
        // read.
        QTest::newRow("one row short of the budget")
            << 200 * 200 - 1 << 200 << -1 << false << 39999 << true << "" << 200 << 0 << -1;
        // With no budget, 40050 rows take 201 reads, the last returning 50.
        QTest::newRow("no budget reads past 200 pages")
            << 200 * 200 + 50 << 200 << -1 << false << 40050 << true << "" << 201 << -1 << -1;
        // From page 1 on, the server answers page 0 again; the repeated rows don't pass the
        // cursor, so the read stops after 2 requests with 2000 rows and no-progress.
        QTest::newRow("a server repeating a page ends the read")
            << 5000 << 1000 << -1 << false << 2000 << false << "no-progress" << 2 << -1 << 1;
    }

    void fetchAllPages()
    {
        QFETCH(int, total);
        QFETCH(int, pageSize);
        QFETCH(int, failPage);
        QFETCH(bool, missingResult);
        QFETCH(int, rows);
        QFETCH(bool, complete);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        QFETCH(int, maxPages);
        QFETCH(int, repeatFrom);
        // Aggregate order is total, failPage, missingResult, requests, repeatFrom.
        Scope scope { total, failPage, missingResult, {}, repeatFrom };
        // pageSize 0 passes no size; maxPages 0 passes the named default, a negative value passes
        // no budget.
        const PagedReadResult r = runTask(menvo::sync::fetchAllPages(
            scope.reader(), pageSize == 0 ? std::nullopt : std::optional<int>(pageSize),
            maxPages == 0      ? std::optional<int>(menvo::sync::kMaxPages)
                : maxPages < 0 ? std::nullopt
                               : std::optional<int>(maxPages)));
        QCOMPARE(int(r.rows.size()), rows);
        QCOMPARE(r.complete, complete);
        QCOMPARE(r.incompleteReason.value_or(QString()), reason);
        QCOMPARE(int(scope.requests.size()), requests);
        // Only a failed page that has a result carries an error; a missing result is incomplete
        // without one.
        QCOMPARE(bool(r.error), failPage >= 0 && !missingResult);
        // The first read never has a cursor.
        QVERIFY(!scope.requests.first().first);
        // The second cursor is the id of the first page's last row, at index limit - 1 of the
        // rows.
        if (requests > 1)
            QCOMPARE(*scope.requests[1].first,
                     r.rows.value(scope.requests[0].second - 1).value(QLatin1String("id")).toString());
        // Ids arrive strictly increasing across pages, unless the server repeats pages.
        for (int i = 1; i < r.rows.size() && repeatFrom < 0; ++i)
            QVERIFY(r.rows[i - 1].value(QLatin1String("id")).toString()
                    < r.rows[i].value(QLatin1String("id")).toString());
    }

    void chunkingAndTimes()
    {
        QList<int> ids;
        for (int i = 0; i < 250; ++i)
            ids << i;
        // Default chunk size is 100: 250 ids split in order into 100, 100 and 50, the last
        // starting at 200.
        const auto chunks = chunk(ids);
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(chunks[0].size(), 100);
        QCOMPARE(chunks[2].size(), 50);
        QCOMPARE(chunks[2].first(), 200);
        QCOMPARE(chunk(QList<int> {}).size(), 0);
        // An explicit size of 2 splits three items into two chunks.
        QCOMPARE(chunk(QList<int> { 1, 2, 3 }, 2).size(), 2);
        // nonEmptyOrNull yields nothing for an empty list and the list otherwise.
        QVERIFY(!nonEmptyOrNull(QList<int> {}));
        QCOMPARE(nonEmptyOrNull(QList<int> { 4 })->size(), 1);

        // Seconds since the epoch become UTC ISO strings with milliseconds, keeping fractions: 1.5
        // gives .500.
        QCOMPARE(epochSecondsToIso(0), QStringLiteral("1970-01-01T00:00:00.000Z"));
        QCOMPARE(epochSecondsToIso(1772443800), QStringLiteral("2026-03-02T09:30:00.000Z"));
        QCOMPARE(epochSecondsToIso(1.5), QStringLiteral("1970-01-01T00:00:01.500Z"));
        // Null and non-numeric JSON values both map to null.
        QCOMPARE(epochSecondsToIsoValue(QJsonValue(QJsonValue::Null)), QJsonValue(QJsonValue::Null));
        QCOMPARE(epochSecondsToIsoValue(QStringLiteral("x")), QJsonValue(QJsonValue::Null));
    }

    void planPrune_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<bool>("emptyIsEvidence");
        QTest::addColumn<bool>("proven");
        QTest::addColumn<QStringList>("pruned");
        QTest::addColumn<QString>("skipReason");
        const QStringList none;
        // Local rows are a, b, one pending and one deleted; a server answer of only a prunes clean
        // row b, never the pending or deleted row.
        QTest::newRow("absent clean row goes") << true << QStringList { QStringLiteral("a") } << false << true
                                               << QStringList { QStringLiteral("b") } << "";
        // An incomplete read proves nothing, so nothing is pruned.
        QTest::newRow("incomplete read prunes nothing")
            << false << QStringList { QStringLiteral("a") } << false << false << none << "payload-incomplete";
        // With NotEvidence, an empty complete read is refused as proof.
        QTest::newRow("empty read is not evidence")
            << true << none << false << false << none << "empty-payload";
        // With MeansScopeIsEmpty, an empty read proves the scope empty: both clean rows go, and
        // the pending and deleted rows are still spared.
        QTest::newRow("empty read means empty scope")
            << true << none << true << true << (QStringList { QStringLiteral("a"), QStringLiteral("b") })
            << "";
    }
    void planPrune()
    {
        QFETCH(bool, complete);
        QFETCH(QStringList, server);
        QFETCH(bool, emptyIsEvidence);
        QFETCH(bool, proven);
        QFETCH(QStringList, pruned);
        QFETCH(QString, skipReason);
        PagedReadResult read = completeRead(server);
        read.complete = complete;
        const QList<LocalRowRef> localRows { local(QStringLiteral("a")), local(QStringLiteral("b")),
                                             local(QStringLiteral("pending"), true),
                                             local(QStringLiteral("deleted"), false, true) };
        const PrunePlan plan = menvo::sync::planPrune(
            localRows, read,
            { emptyIsEvidence ? EmptyPayload::MeansScopeIsEmpty : EmptyPayload::NotEvidence });
        QCOMPARE(plan.proven, proven);
        QCOMPARE(plan.idsToPrune, pruned);
        QCOMPARE(plan.skipReason, skipReason);
        // received counts the rows the server returned, whether or not the plan is proven.
        QCOMPARE(plan.received, int(server.size()));
    }

    void skipMessages()
    {
        // Each skip reason has its own message, and the label is copied verbatim.
        PrunePlan empty;
        empty.skipReason = QStringLiteral("empty-payload");
        QCOMPARE(pruneSkipMessage(QStringLiteral("anthropometry chunk 1/2"), empty),
                 QStringLiteral(
                     "[sync] anthropometry chunk 1/2: empty payload; skipping prune — an empty read is not "
                     "evidence that the scope emptied out"));
        PrunePlan partial;
        partial.skipReason = QStringLiteral("payload-incomplete");
        // The payload-incomplete message shows received and, when set, the bracketed
        // incompleteReason; without it the brackets are left out.
        partial.received = 200000;
        partial.incompleteReason = QStringLiteral("page-budget-exhausted");
        QCOMPARE(
            pruneSkipMessage(QStringLiteral("professional_clients"), partial),
            QStringLiteral("[sync] professional_clients: pull did not reach the end of its scope "
                           "[page-budget-exhausted] (200000 rows received); skipping prune — rows it never "
                           "asked for are not deletions"));
        partial.incompleteReason.reset();
        partial.received = 3;
        QCOMPARE(
            pruneSkipMessage(QStringLiteral("meal_plans (desktop)"), partial),
            QStringLiteral("[sync] meal_plans (desktop): pull did not reach the end of its scope (3 rows "
                           "received); skipping prune — rows it never asked for are not deletions"));
    }

    // A page budget exhausted on exactly 1000 rows of the 200th page proves nothing.
    void exhaustedBudgetPrunesNothing()
    {
        // 200 pages of 1000 plus 5 rows: the default budget ends on a full page, so the last rows
        // are never read.
        Scope scope { 200 * 1000 + 5, -1, false, {} };
        const PagedReadResult r = runTask(menvo::sync::fetchAllPages(scope.reader()));
        QCOMPARE(r.incompleteReason.value_or(QString()), QStringLiteral("page-budget-exhausted"));
        // Even with an empty read counted as evidence, a local row the read never reached is not
        // pruned.
        const PrunePlan plan = menvo::sync::planPrune({ local(QStringLiteral("zz-not-read")) }, r,
                                                      { EmptyPayload::MeansScopeIsEmpty });
        QVERIFY(!plan.proven);
        QVERIFY(plan.idsToPrune.isEmpty());
    }

    void planTreePrune()
    {
        TreePruneInput in;
        // p1: reconciled; p2: gone from the server; p3: its day list hit the cap.
        in.plans = { local(QStringLiteral("p1")), local(QStringLiteral("p2")), local(QStringLiteral("p3")) };
        // d1 is in p1's day list, d1-gone missing from it, d1-pending pending, d2-pending under
        // the vanished p2, d3-unreturned under the capped p3.
        in.days = { local(QStringLiteral("d1"), false, false, QStringLiteral("p1")),
                    local(QStringLiteral("d1-gone"), false, false, QStringLiteral("p1")),
                    local(QStringLiteral("d1-pending"), true, false, QStringLiteral("p1")),
                    local(QStringLiteral("d2-pending"), true, false, QStringLiteral("p2")),
                    local(QStringLiteral("d3-unreturned"), false, false, QStringLiteral("p3")) };
        in.meals = { local(QStringLiteral("m1"), false, false, QStringLiteral("d1")),
                     local(QStringLiteral("m1-gone"), false, false, QStringLiteral("d1")),
                     local(QStringLiteral("m-of-gone-day"), true, false, QStringLiteral("d1-gone")),
                     local(QStringLiteral("m-of-unreturned"), false, false,
                           QStringLiteral("d3-unreturned")) };
        in.items = { local(QStringLiteral("i1-gone"), false, false, QStringLiteral("m1")),
                     local(QStringLiteral("i-of-gone-meal"), false, false, QStringLiteral("m1-gone")) };
        // p2 is absent from a complete plan read, so it goes with its subtree.
        in.serverPlans = completeRead({ QStringLiteral("p1"), QStringLiteral("p3") });
        in.serverDaysByPlan.insert(QStringLiteral("p1"), { QStringLiteral("d1") });
        QStringList capped;
        // A list of exactly 1000 days counts as a cap hit, so p3's list can't prove d3-unreturned
        // gone, and p3 is reported truncated.
        for (int i = 0; i < 1000; ++i)
            capped << QStringLiteral("d3-%1").arg(i);
        in.serverDaysByPlan.insert(QStringLiteral("p3"), capped);
        in.serverMealsByDay.insert(QStringLiteral("d1"), { QStringLiteral("m1") });

        const TreePrunePlan plan = menvo::sync::planTreePrune(in, { EmptyPayload::MeansScopeIsEmpty });
        QVERIFY(plan.plans.proven);
        QCOMPARE(plan.plans.idsToPrune, QStringList { QStringLiteral("p2") });
        // Under a parent still on the server a pending day stays (d1-pending); under a pruned plan
        // it goes (d2-pending); d3-unreturned stays.
        QCOMPARE(plan.days, (QStringList { QStringLiteral("d1-gone"), QStringLiteral("d2-pending") }));
        // m1-gone is missing from d1's meal list; m-of-gone-day goes with its pruned day although
        // it is pending; m-of-unreturned stays under its unproven day.
        QCOMPARE(plan.meals, (QStringList { QStringLiteral("m1-gone"), QStringLiteral("m-of-gone-day") }));
        // m1 has no item list in the input, yet its item i1-gone is pruned; i-of-gone-meal follows
        // its pruned meal.
        QCOMPARE(plan.items, (QStringList { QStringLiteral("i1-gone"), QStringLiteral("i-of-gone-meal") }));
        QCOMPARE(plan.truncatedParents, QStringList { QStringLiteral("p3") });

        // 999 embedded days is a full list: the unreturned day goes.
        capped.removeLast();
        in.serverDaysByPlan.insert(QStringLiteral("p3"), capped);
        const TreePrunePlan below = menvo::sync::planTreePrune(in, { EmptyPayload::MeansScopeIsEmpty });
        QVERIFY(below.days.contains(QStringLiteral("d3-unreturned")));
        QVERIFY(below.truncatedParents.isEmpty());

        // An incomplete plan read proves nothing at the top, so no descendant is pruned either.
        in.serverPlans.complete = false;
        const TreePrunePlan unproven = menvo::sync::planTreePrune(in, { EmptyPayload::MeansScopeIsEmpty });
        QVERIFY(!unproven.plans.proven);
        QVERIFY(unproven.days.isEmpty() && unproven.meals.isEmpty() && unproven.items.isEmpty());
    }

    // --- Rejected-row list ---

    void rowFailuresReplaceKeepStickinessAndSubject()
    {
        // The fake clock makes the recorded time checkable.
        FakeSyncClock clock;
        RowFailureList list(&clock);
        QList<int> sizes;
        // The listener gets the whole list after each change; sizes records its length each time.
        list.subscribeRowFailures([&](const QList<RowFailure> &all) { sizes << int(all.size()); });
        const auto err =
            std::make_exception_ptr(BackendError(400, QStringLiteral("22P02"), QStringLiteral("bad value")));
        const QJsonObject a { { QStringLiteral("id"), QStringLiteral("a") } };
        // The trailing pair marks this failure sticky with subject patient-1.
        list.recordRowFailure(QStringLiteral("anthropometry"), a, err, { true, QStringLiteral("patient-1") });
        // A numeric id is not taken as a row id, so this entry shows (unknown).
        list.recordRowFailure(QStringLiteral("meals"), QJsonObject { { QStringLiteral("id"), 7 } }, err);
        clock.advance(1000);
        // The same table and id replace the entry and move it last: still two entries, with the
        // new message and time. This call passes no options, yet the earlier stickiness and
        // subject are kept.
        list.recordRowFailure(QStringLiteral("anthropometry"), a,
                              std::make_exception_ptr(std::runtime_error("again")));

        const QList<RowFailure> all = list.getRowFailures();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].rowId, QStringLiteral("(unknown)"));
        QCOMPARE(all[1].table, QStringLiteral("anthropometry"));
        QCOMPARE(all[1].message, QStringLiteral("again"));
        QVERIFY(all[1].sticky);
        QCOMPARE(all[1].subjectId, std::optional<QString>(QStringLiteral("patient-1")));
        QCOMPARE(all[1].at, clock.now());

        list.clearRowFailures(QStringLiteral("anthropometry")); // sticky: stays, no notification
        QCOMPARE(list.getRowFailures().size(), 2);
        // Three notifications so far: 1, 2, then 2 after the replacement; the refused clear added
        // none.
        QCOMPARE(sizes, (QList<int> { 1, 2, 2 }));
        // Clearing one row by table and id removes it even when sticky.
        list.clearRowFailure(QStringLiteral("anthropometry"), QStringLiteral("a"));
        QCOMPARE(list.getRowFailures().size(), 1);
        // Clearing without a table removes everything, sticky entries included.
        list.clearRowFailures();
        QVERIFY(list.getRowFailures().isEmpty());
        QCOMPARE(sizes, (QList<int> { 1, 2, 2, 1, 0 }));
    }

    void rowFailuresKeepFiftyOfEachKind()
    {
        FakeSyncClock clock;
        RowFailureList list(&clock);
        const auto err = std::make_exception_ptr(std::runtime_error("x"));
        // Interleaves 60 sticky and 60 non-sticky failures; each kind keeps only its newest 50.
        for (int i = 0; i < 60; ++i) {
            list.recordRowFailure(QStringLiteral("meals"),
                                  QJsonObject { { QStringLiteral("id"), QStringLiteral("s%1").arg(i) } }, err,
                                  { true, {} });
            list.recordRowFailure(QStringLiteral("meals"),
                                  QJsonObject { { QStringLiteral("id"), QStringLiteral("n%1").arg(i) } },
                                  err);
        }
        const QList<RowFailure> all = list.getRowFailures();
        // The oldest ten of each kind are dropped and insertion order is kept: s10, n10, then
        // through to n59.
        QCOMPARE(all.size(), 100);
        QCOMPARE(all.first().rowId, QStringLiteral("s10"));
        QCOMPARE(all[1].rowId, QStringLiteral("n10"));
        QCOMPARE(all.last().rowId, QStringLiteral("n59"));
        // Clearing the table keeps the sticky half.
        list.clearRowFailures(QStringLiteral("meals"));
        QCOMPARE(list.getRowFailures().size(), 50);
    }

    void listenersAndSingleRows()
    {
        // Built without a clock, unlike the tests above.
        RowFailureList list;
        int notified = 0;
        // Subscribing returns a callable that removes the listener again.
        auto remove = list.subscribeRowFailures([&](const QList<RowFailure> &) { ++notified; });
        list.recordRowFailure(QStringLiteral("foods"),
                              QJsonObject { { QStringLiteral("id"), QStringLiteral("f1") } },
                              std::make_exception_ptr(std::runtime_error("x")));
        QCOMPARE(list.getRowFailures().size(), 1);
        list.clearRowFailure(QStringLiteral("foods"), QStringLiteral("f1"));
        QVERIFY(list.getRowFailures().isEmpty());
        remove();
        // An entry with no id, recorded after remove(), so the count stays at the two earlier
        // notifications from record and clear.
        list.recordRowFailure(QStringLiteral("foods"), QJsonObject {},
                              std::make_exception_ptr(std::runtime_error("x")));
        QCOMPARE(notified, 2);
    }
};

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TestSyncPullHelpers)
#include "tst_sync_pull_helpers.moc"
