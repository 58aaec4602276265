// The update dialog: the notes as plain list entries, the percentage clamped (40 % without a
// total), no way out while the download runs, then the restart asked once; a refused package
// shows the error with Retry, which starts again from zero.

#include "i18n/translator.h"
#include "support/run_task.h"
#include "support/update_fixture.h"
#include "ui/kit/widgets.h"
#include "ui/shell/update_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

using namespace menvo;
using Phase = updater::UpdaterService::Phase;

// init sets English before each test; each test builds its own UpdateFixture, which publishes a
// release that the service's check must find before a dialog opens.
class TstUpdateDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void noteEntries()
    {
        // Heading hashes and "-" or "*" bullets are stripped along with the whitespace around
        // them, and blank lines are dropped.
        QCOMPARE(
            ui::releaseNoteEntries(QStringLiteral("## Highlights\n- Faster sync  \n\n   * Fewer clicks\n")),
            (QStringList { QStringLiteral("Highlights"), QStringLiteral("Faster sync"),
                           QStringLiteral("Fewer clicks") }));
        // Seven hashes, a dash without a following space and HTML tags are all kept word for word
        // as plain text.
        QCOMPARE(ui::releaseNoteEntries(QStringLiteral("####### seven\n-not a marker\n<b>bold</b>")),
                 (QStringList { QStringLiteral("####### seven"), QStringLiteral("-not a marker"),
                                QStringLiteral("<b>bold</b>") }));
    }

    // The percentage is received over total, rounded, so 2 of 3 gives 67; receiving more than
    // announced is clamped to 100, and a missing or zero total gives a fixed 40.
    void percent_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total"); // -1: none announced
        QTest::addColumn<int>("percent");
        QTest::newRow("half") << qint64(50) << qint64(100) << 50;
        QTest::newRow("rounded") << qint64(2) << qint64(3) << 67;
        QTest::newRow("more than announced") << qint64(150) << qint64(100) << 100;
        QTest::newRow("unknown") << qint64(12345) << qint64(-1) << 40;
        QTest::newRow("zero total") << qint64(10) << qint64(0) << 40;
    }
    void percent()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        // Only -1 becomes nullopt; 0 is passed as a real total, so both ways of reaching 40 are
        // tested.
        QCOMPARE(ui::downloadPercent(received, total < 0 ? std::nullopt : std::optional<qint64>(total)),
                 percent);
    }

    void installThenRestart()
    {
        test::UpdateFixture rig;
        const QByteArray package = test::releaseArchive(QStringLiteral("0.2.0")) + QByteArray();
        rig.publish(QStringLiteral("0.2.0"), package, rig.signer, QStringLiteral("0.2.0"));
        // Served slowly, so the download can be looked at.
        rig.server.route("/pkg.tar.gz", { package, test::UpdateServer::Mode::Slow });
        QVERIFY(test::runTask(rig.service().check()));
        QWidget window;
        window.resize(900, 700);
        int restarts = 0;
        // The restart callback only counts calls, so the test can check that the restart is asked
        // for exactly once.
        auto *dialog = new ui::UpdateDialog(&window, rig.service(), [&restarts] { ++restarts; });
        window.show();
        dialog->open();
        QCOMPARE(dialog->noteEntries(),
                 (QStringList { QStringLiteral("Faster sync"), QStringLiteral("Fixes") }));
        // The progress bar stays hidden until an install starts.
        QVERIFY(!dialog->progressBar()->isVisibleTo(dialog));
        QStringList shown;
        // Every status text is recorded on each change of the service, so texts shown only briefly
        // during the download can be checked afterwards.
        QObject::connect(&rig.service(), &updater::UpdaterService::changed, dialog,
                         [&shown, dialog] { shown << dialog->statusLabel()->text(); });
        QTest::mouseClick(dialog->installButton(), Qt::LeftButton);
        // The phase must already be Downloading when the click returns.
        QCOMPARE(rig.service().state().phase, Phase::Downloading);
        QVERIFY(!dialog->laterButton()->isEnabled());
        QVERIFY(dialog->installButton()->isBusy());
        // Escape must not close the dialog while the download runs.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isOpen());
        QTRY_COMPARE(restarts, 1);
        QVERIFY(shown.contains(QStringLiteral("Downloading update… 100%")));
        QVERIFY(shown.contains(QStringLiteral("Installing…")));
        QCOMPARE(rig.service().state().phase, Phase::Installed);
        QCOMPARE(rig.current(), QStringLiteral("0.2.0"));
    }

    void refusedShowsRetry()
    {
        test::UpdateFixture rig;
        // The package is signed with a different key than the fixture's own signer, so the service
        // must refuse it.
        test::MinisignSigner stranger;
        rig.publish(QStringLiteral("0.2.0"), test::releaseArchive(QStringLiteral("0.2.0")), stranger,
                    QStringLiteral("0.2.0"));
        QVERIFY(test::runTask(rig.service().check()));
        QWidget window;
        int restarts = 0;
        auto *dialog = new ui::UpdateDialog(&window, rig.service(), [&restarts] { ++restarts; });
        window.show();
        dialog->open();
        QTest::mouseClick(dialog->installButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.service().state().phase, Phase::Failed);
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("updateErrorLabel"));
        QVERIFY(error->isVisibleTo(dialog));
        QCOMPARE(error->text(), QStringLiteral("The update couldn't be installed. Please try again."));
        QCOMPARE(dialog->installButton()->text(), QStringLiteral("Retry"));
        QVERIFY(dialog->laterButton()->isEnabled());
        // Retry must fetch the package exactly once more and fail again, with no restart and the
        // installed version left at 0.1.3.
        const int requests = rig.server.requests;
        QTest::mouseClick(dialog->installButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.service().state().phase, Phase::Failed);
        QCOMPARE(rig.server.requests, requests + 1); // downloaded again, from zero
        QCOMPARE(restarts, 0);
        QCOMPARE(rig.current(), QStringLiteral("0.1.3"));
        // Later is enabled again after the failure and closes the dialog.
        QTest::mouseClick(dialog->laterButton(), Qt::LeftButton);
        QVERIFY(!dialog->isOpen());
    }
};

QTEST_MAIN(TstUpdateDialog)
#include "tst_update_dialog.moc"
