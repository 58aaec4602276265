// Queued backend calls the engine gave up on (listed, retried, discarded, made obsolete by a newer
// call), and the partial indexes that keep the pending count off the full tables.

#include "support/temp_database.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TempDatabase;

namespace {

QJsonObject patientArgs(const QString &clientId)
{
    return { { QStringLiteral("p_client_id"), clientId },
             { QStringLiteral("p_goal"), QStringLiteral("lose") } };
}

QStringList idsOf(const QList<db::GivenUpCall> &calls)
{
    QStringList ids;
    for (const db::GivenUpCall &call : calls)
        ids << call.id;
    return ids;
}

QStringList queuedIds(TempDatabase &db)
{
    QStringList ids;
    for (const db::QueuedRpc &rpc : runTask(db.local().getQueuedRpcs()))
        ids << rpc.id;
    return ids;
}

} // namespace

class TestGivenUpCalls : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempDatabase> db;

    QString enqueue(const QString &fn, const QJsonObject &args)
    {
        const QString id = runTask(db->local().enqueueRpc(fn, args));
        db->clock.advanceMs(10);
        return id;
    }

private Q_SLOTS:
    void init()
    {
        db = std::make_unique<TempDatabase>();
        QVERIFY(db->initialize());
    }
    void cleanup() { db.reset(); }

    void listedRetriedAndDiscarded()
    {
        auto &local = db->local();
        const QString older = enqueue(QStringLiteral("set_patient_goal"), patientArgs(QStringLiteral("c1")));
        const QString newer =
            enqueue(QStringLiteral("delete_nutrition_patient"), patientArgs(QStringLiteral("c2")));
        const QString waiting =
            enqueue(QStringLiteral("set_patient_demographics"), patientArgs(QStringLiteral("c3")));
        for (int i = 0; i < 5; ++i)
            runTask(local.markRpcAttempt(older));
        runTask(local.deadLetterRpc(older, QStringLiteral("P0001 not allowed")));
        runTask(local.deadLetterRpc(newer, QString()));

        const QList<db::GivenUpCall> calls = runTask(local.getGivenUpRpcs());
        QCOMPARE(idsOf(calls), (QStringList { newer, older }));
        QCOMPARE(calls.at(1).fn, QStringLiteral("set_patient_goal"));
        QCOMPARE(calls.at(1).args.value(QStringLiteral("p_client_id")).toString(), QStringLiteral("c1"));
        QCOMPARE(calls.at(1).lastError, std::optional<QString>(QStringLiteral("P0001 not allowed")));
        QCOMPARE(calls.at(1).retryCount, 5);
        QCOMPARE(calls.at(1).enqueuedAt, db->clock.now().addMSecs(-30));
        QCOMPARE(calls.at(0).lastError, std::optional<QString>(QStringLiteral("unknown error")));
        QCOMPARE(runTask(local.countPendingRows()), std::optional<qint64>(1));

        // Retry: back in the queue at its old place, counting from zero again.
        runTask(local.retryGivenUpRpcs({ older, waiting }));
        QCOMPARE(queuedIds(*db), (QStringList { older, waiting }));
        QCOMPARE(db->scalar(QStringLiteral("SELECT retry_count FROM sync_rpc_queue WHERE id = ?"), { older })
                     .toInt(),
                 0);
        QCOMPARE(runTask(local.countPendingRows()), std::optional<qint64>(2));

        // Discard deletes only what was given up on.
        runTask(local.discardGivenUpRpcs({ newer, waiting }));
        QVERIFY(runTask(local.getGivenUpRpcs()).isEmpty());
        QCOMPARE(queuedIds(*db), (QStringList { older, waiting }));
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM sync_rpc_queue")).toInt(), 2);

        runTask(local.deadLetterRpc(waiting, QStringLiteral("refused")));
        runTask(local.retryAllGivenUpRpcs());
        QCOMPARE(queuedIds(*db), (QStringList { older, waiting }));
    }

    // A newer call of the same kind for the same patient makes a given-up one obsolete; calls of
    // another kind or another patient stay.
    void aNewerCallReplacesAGivenUpOne()
    {
        auto &local = db->local();
        const QString goalC1 = enqueue(QStringLiteral("set_patient_goal"), patientArgs(QStringLiteral("c1")));
        const QString goalC2 = enqueue(QStringLiteral("set_patient_goal"), patientArgs(QStringLiteral("c2")));
        const QString formulaC1 =
            enqueue(QStringLiteral("set_patient_anthro_formula"), patientArgs(QStringLiteral("c1")));
        for (const QString &id : { goalC1, goalC2, formulaC1 })
            runTask(local.deadLetterRpc(id, QStringLiteral("refused")));

        const QString fresh = enqueue(QStringLiteral("set_patient_goal"), patientArgs(QStringLiteral("c1")));
        QCOMPARE(idsOf(runTask(local.getGivenUpRpcs())), (QStringList { formulaC1, goalC2 }));
        QCOMPARE(queuedIds(*db), QStringList { fresh });
    }

    // Both counts read only the pending rows through the partial indexes, never a whole table.
    void pendingCountsUseThePartialIndexes_data()
    {
        QTest::addColumn<bool>("skipGivenUp");
        QTest::newRow("countPendingRows") << true;
        QTest::newRow("countUnpushedRows") << false;
    }
    void pendingCountsUseThePartialIndexes()
    {
        QFETCH(bool, skipGivenUp);
        auto database = db->database();
        auto captured = std::make_shared<QStringList>();
        runTask(database->run([captured](db::Connection &c) {
            c.setStatementHook([captured](const QString &sql) { *captured << sql; });
        }));
        if (skipGivenUp)
            runTask(db->local().countPendingRows());
        else
            runTask(db->local().countUnpushedRows());
        runTask(database->run([](db::Connection &c) { c.setStatementHook({}); }));
        QCOMPARE(captured->size(), 1);

        const db::Rows plan = db->select(QStringLiteral("EXPLAIN QUERY PLAN ") + captured->first());
        QString details;
        for (const QVariantList &row : plan.values)
            details += row.last().toString() + QLatin1Char('\n');
        for (const QString &table : db::kSyncTables) {
            // Profiles also have the first migration's index on the flag, as good for a count. Foods
            // count only the user's own (the source is read from the few pending rows the index finds).
            const QString covering =
                table == QLatin1String("foods") ? QStringLiteral("") : QStringLiteral("COVERING ");
            const QRegularExpression throughIndex(
                QStringLiteral("t USING %2INDEX (idx_%1_pending|idx_pending_sync_%1) ").arg(table, covering));
            QVERIFY2(details.contains(throughIndex), qPrintable(table + QStringLiteral(":\n") + details));
        }
    }
};

QTEST_GUILESS_MAIN(TestGivenUpCalls)
#include "tst_given_up_calls.moc"
