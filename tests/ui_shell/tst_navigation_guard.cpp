// The unsaved-changes guard on its own: which requests it holds back, what approving, withdrawing
// and saving first do to its state, and the handlers it calls.

#include "support/run_task.h"
#include "ui/shell/navigation_guard.h"

#include <QTest>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

using namespace menvo;
using ui::LeaveRequest;
using ui::NavigationGuard;

Q_DECLARE_METATYPE(LeaveRequest)

namespace {

// Asks `guard` for `request` the way the shell does; answers whether it may go ahead at once.
bool ask(NavigationGuard &guard, const LeaveRequest &request)
{
    switch (request.kind) {
    case LeaveRequest::Kind::Navigate:
        return guard.requestNavigation(request.path);
    case LeaveRequest::Kind::SignOut:
        return guard.requestSignOut();
    case LeaveRequest::Kind::Close:
        return !guard.requestClose();
    }
    return false;
}

} // namespace

class TstNavigationGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requests_data()
    {
        QTest::addColumn<LeaveRequest>("request");
        QTest::newRow("navigate") << LeaveRequest::navigate(QStringLiteral("/patients"));
        QTest::newRow("sign out") << LeaveRequest::signOut();
        QTest::newRow("close") << LeaveRequest::close();
    }

    // Clean: everything goes ahead. Dirty: the request waits, and discarding answers it back.
    void requests()
    {
        QFETCH(LeaveRequest, request);
        NavigationGuard guard;
        QVERIFY(ask(guard, request));
        QVERIFY(!guard.pending());

        int discarded = 0;
        guard.setDiscardHandler([&discarded] { ++discarded; });
        guard.setDirty(true);
        QVERIFY(!ask(guard, request));
        QCOMPARE(guard.pending(), std::optional(request));

        QCOMPARE(guard.confirmLeave(), std::optional(request));
        QVERIFY(!guard.pending());
        QCOMPARE(discarded, 1);
        // A close keeps the edits protected until the window is really gone.
        const bool closing = request.kind == LeaveRequest::Kind::Close;
        QCOMPARE(guard.isDirty(), closing);
        QCOMPARE(guard.discardEpoch(), closing ? 0 : 1);
        if (closing) {
            guard.windowClosed();
            QVERIFY(!guard.isDirty());
        }
        // Nothing pending: nothing to approve, the handler is not called again.
        QCOMPARE(guard.confirmLeave(), std::nullopt);
        QCOMPARE(discarded, 1);
    }

    void keepEditingWithdrawsTheRequest()
    {
        NavigationGuard guard;
        guard.setDirty(true);
        QVERIFY(!guard.requestNavigation(QStringLiteral("/foods")));
        guard.cancelLeave();
        QVERIFY(!guard.pending());
        QVERIFY(guard.isDirty());
        QCOMPARE(guard.discardEpoch(), 0);
        // Asked again, it is a new request.
        QVERIFY(!guard.requestNavigation(QStringLiteral("/foods")));
        QVERIFY(guard.pending());
    }

    void saveAndLeave_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("saved") << QStringLiteral("true") << true;
        QTest::newRow("refused") << QStringLiteral("false") << false;
        QTest::newRow("threw") << QStringLiteral("throw") << false;
    }

    void saveAndLeave()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, leaves);
        NavigationGuard guard;
        guard.setDirty(true);
        QVERIFY(!guard.requestNavigation(QStringLiteral("/patients")));
        guard.setSaveHandler([outcome]() -> QCoro::Task<bool> {
            if (outcome == QLatin1String("throw"))
                throw std::runtime_error("disk full");
            co_return outcome == QLatin1String("true");
        });

        const auto request = test::runTask(guard.saveAndLeave());
        QVERIFY(!guard.isSaving());
        if (leaves) {
            QCOMPARE(request, std::optional(LeaveRequest::navigate(QStringLiteral("/patients"))));
            QVERIFY(!guard.isDirty());
            QVERIFY(!guard.pending());
        } else {
            // The dialog stays, and so do the edits.
            QCOMPARE(request, std::nullopt);
            QVERIFY(guard.isDirty());
            QVERIFY(guard.pending());
        }
    }

    // Without a request or a handler there is nothing to do; a request withdrawn while the save
    // ran is not carried out; a second press while saving does not save twice.
    void saveAndLeaveGuards()
    {
        NavigationGuard guard;
        guard.setDirty(true);
        int saves = 0;
        QCOMPARE(test::runTask(guard.saveAndLeave()), std::nullopt);
        QVERIFY(!guard.requestNavigation(QStringLiteral("/foods")));
        QCOMPARE(test::runTask(guard.saveAndLeave()), std::nullopt); // no handler

        guard.setSaveHandler([&saves]() -> QCoro::Task<bool> {
            ++saves;
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return true;
        });
        auto first = guard.saveAndLeave();
        QVERIFY(guard.isSaving());
        QCOMPARE(test::runTask(guard.saveAndLeave()), std::nullopt);
        guard.cancelLeave();
        QCOMPARE(test::runTask(std::move(first)), std::nullopt);
        QCOMPARE(saves, 1);
        QVERIFY(!guard.isSaving());
        QVERIFY(!guard.pending());
    }
};

QTEST_GUILESS_MAIN(TstNavigationGuard)
#include "tst_navigation_guard.moc"
