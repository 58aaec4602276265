/*
 * Tests ToastStack in a 900 by 700 window: info, error, success, action and show each add a Toast,
 * and toasts() lists those still shown, oldest first. The tests check that a sixth toast pushes
 * out the oldest, that the close and action buttons dismiss, that an action runs once, and that a
 * toast given a short duration expires while one with the default stays.
 */
#include "ui/kit/toast.h"

#include <QPushButton>
#include <QTest>
#include <memory>

using namespace menvo::ui;

class TstToastStack : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    ToastStack *stack = nullptr;

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        stack = new ToastStack(window.get());
        window->show();
    }
    void cleanup() { window.reset(); }

    void sixToastsLeaveTheFiveNewest()
    {
        for (int i = 1; i <= 6; ++i)
            stack->info(QStringLiteral("Toast %1").arg(i));
        const auto toasts = stack->toasts();
        QCOMPARE(toasts.size(), 5);
        QStringList messages;
        for (Toast *t : toasts)
            messages << t->message();
        QCOMPARE(messages,
                 (QStringList { u"Toast 2"_qs, u"Toast 3"_qs, u"Toast 4"_qs, u"Toast 5"_qs, u"Toast 6"_qs }));
        // The newest toast is last and keeps the info variant.
        QCOMPARE(toasts.last()->variant(), ToastVariant::Info);
    }

    void closeButtonDismisses()
    {
        Toast *toast = stack->error(QStringLiteral("Could not save"));
        QCOMPARE(toast->closeButton()->accessibleName(), QStringLiteral("Close"));
        QTest::mouseClick(toast->closeButton(), Qt::LeftButton);
        // toasts() drops the toast at once; the widget itself goes later, which QTRY waits for.
        QVERIFY(stack->toasts().isEmpty()); // leaving at once
        QTRY_VERIFY(stack->findChildren<Toast *>().isEmpty());
    }

    void actionRunsOnceAndDismisses()
    {
        int runs = 0;
        Toast *toast =
            stack->action(QStringLiteral("Plan deleted"), { QStringLiteral("Undo"), [&runs] { ++runs; } });
        QPushButton *action = toast->findChild<QPushButton *>(QStringLiteral("toastActionButton"));
        QVERIFY(action);
        QCOMPARE(action->accessibleName(), QStringLiteral("Undo"));
        // The second click must not run the callback again; the button is disabled after the
        // first.
        action->click();
        action->click();
        QCOMPARE(runs, 1);
        QVERIFY(!action->isEnabled());
        QTRY_VERIFY(stack->findChildren<Toast *>().isEmpty());
    }

    void expiresAfterItsDuration()
    {
        // Message, variant, no action and a duration of 50, short enough to expire within QTRY's
        // wait.
        stack->show({ QStringLiteral("Saved"), ToastVariant::Success, std::nullopt, 50 });
        Toast *lasting = stack->success(QStringLiteral("Default duration"));
        // Only the toast with the default duration is left once the short one has expired.
        QTRY_COMPARE(stack->toasts(), QList<Toast *> { lasting });
    }
};

QTEST_MAIN(TstToastStack)
#include "tst_toast_stack.moc"
