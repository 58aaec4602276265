// The updater against the stand-in server: a good update is offered, downloaded, proved and
// installed beside the running version, `current` switches and the new version is started through
// the launcher path with a wait for this process; a tampered package, one signed by another key,
// and an older signed package under a bumped manifest version are refused with nothing replaced;
// a system-managed install is told about the version but never downloads it; no newer version,
// an unusable key, or a sign-out during the check offers nothing.

#include "support/run_task.h"
#include "support/update_fixture.h"
#include "updater/updater_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;
using updater::UpdaterService;

class TstUpdaterService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goodUpdate()
    {
        test::UpdateFixture rig;
        rig.publish(QStringLiteral("0.2.0"), test::releaseArchive(QStringLiteral("0.2.0")), rig.signer,
                    QStringLiteral("0.2.0"));
        const auto candidate = test::runTask(rig.service().check());
        QVERIFY(candidate);
        QCOMPARE(candidate->version, QStringLiteral("0.2.0"));
        QCOMPARE(candidate->currentVersion, QStringLiteral("0.1.3"));
        QCOMPARE(candidate->body, QStringLiteral("- Faster sync\n- Fixes"));
        QVERIFY(!rig.service().state().managed);
        QCOMPARE(rig.service().state().candidate->version,
                 QStringLiteral("0.2.0")); // kept as well as answered
        test::runTask(rig.service().install());
        QCOMPARE(rig.service().state().phase, UpdaterService::Phase::Installed);
        QVERIFY(rig.started.isEmpty()); // nothing starts before the app is ready to quit
        QVERIFY(rig.service().restart());
        QCOMPARE(rig.service().state().phase, UpdaterService::Phase::Restarting);
        QCOMPARE(rig.current(), QStringLiteral("0.2.0"));
        QVERIFY(QFileInfo::exists(rig.lib + QStringLiteral("/0.1.3")));
        QCOMPARE(rig.started,
                 QStringList { rig.lib + QStringLiteral("/current/bin/menvo --wait-for-pid 4242") });
        QVERIFY(rig.service().state().received > 0);
        // The download's file is gone.
        QCOMPARE(QDir(rig.options.downloadFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void refused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("tampered package") << 0;
        QTest::newRow("signed by another key") << 1;
        QTest::newRow("older package under a bumped manifest version") << 2;
    }
    void refused()
    {
        QFETCH(int, kind);
        test::UpdateFixture rig;
        test::MinisignSigner stranger;
        const QByteArray good = test::releaseArchive(QStringLiteral("0.2.0"));
        if (kind == 0)
            rig.publish(QStringLiteral("0.2.0"), good, rig.signer, QStringLiteral("0.2.0"),
                        test::releaseArchive(QStringLiteral("0.2.0")) + QByteArray(16, '\0'));
        else if (kind == 1)
            rig.publish(QStringLiteral("0.2.0"), good, stranger, QStringLiteral("0.2.0"));
        else
            rig.publish(QStringLiteral("0.2.0"), test::releaseArchive(QStringLiteral("0.1.2")), rig.signer,
                        QStringLiteral("0.1.2"));
        QVERIFY(test::runTask(rig.service().check()));
        test::runTask(rig.service().install());
        QCOMPARE(rig.service().state().phase, UpdaterService::Phase::Failed);
        QVERIFY(!rig.service().state().error.isEmpty());
        QCOMPARE(rig.current(), QStringLiteral("0.1.3"));
        QVERIFY(rig.started.isEmpty());
        QCOMPARE(QDir(rig.lib).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList { QStringLiteral("0.1.3"), QStringLiteral("current") }));
    }

    // A new version that cannot be started leaves this one running, in the error state.
    void failedStart()
    {
        test::UpdateFixture rig;
        rig.publish(QStringLiteral("0.2.0"), test::releaseArchive(QStringLiteral("0.2.0")), rig.signer,
                    QStringLiteral("0.2.0"));
        UpdaterService service(rig.options, rig.network,
                               [](const QString &, const QStringList &) { return false; });
        QVERIFY(test::runTask(service.check()));
        test::runTask(service.install());
        QVERIFY(!service.restart());
        QCOMPARE(service.state().phase, UpdaterService::Phase::Failed);
    }

    // What a quit in the middle of a download or an install left is gone at the next start; the
    // installed versions and `current` stay.
    void leftoversRemovedAtStart()
    {
        test::UpdateFixture rig;
        QDir().mkpath(rig.options.downloadFolder);
        QFile part(rig.options.downloadFolder + QStringLiteral("/download-abc123.part"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.close();
        QDir().mkpath(rig.lib + QStringLiteral("/.unpack-xyz/zorvane-menvo-0.2.0/bin"));
        QFile::link(QStringLiteral("0.2.0"), rig.lib + QStringLiteral("/.current.next"));
        rig.service();
        QCOMPARE(QDir(rig.options.downloadFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(
            QDir(rig.lib).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList { QStringLiteral("0.1.3"), QStringLiteral("current") }));
        QCOMPARE(rig.current(), QStringLiteral("0.1.3"));
    }

    void managedInstallIsOnlyTold_data()
    {
        QTest::addColumn<bool>("systemPackage");
        QTest::newRow("installed under /usr") << false;
        QTest::newRow("the system package's settings say so") << true;
    }
    void managedInstallIsOnlyTold()
    {
        QFETCH(bool, systemPackage);
        test::UpdateFixture rig(systemPackage ? QString() : QStringLiteral("/usr/bin/menvo"));
        rig.options.systemManaged = systemPackage;
        rig.publish(QStringLiteral("0.2.0"), test::releaseArchive(QStringLiteral("0.2.0")), rig.signer,
                    QStringLiteral("0.2.0"));
        QVERIFY(test::runTask(rig.service().check()));
        QVERIFY(rig.service().state().managed);
        const int requests = rig.server.requests;
        test::runTask(rig.service().install());
        QCOMPARE(rig.server.requests, requests);
        QCOMPARE(rig.service().state().phase, UpdaterService::Phase::Available);
    }

    void nothingOffered_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("same version") << 0;
        QTest::newRow("unusable key") << 1;
        QTest::newRow("signed out during the check") << 2;
        QTest::newRow("no manifest") << 3;
    }
    void nothingOffered()
    {
        QFETCH(int, kind);
        test::UpdateFixture rig;
        rig.publish(kind == 0 ? QStringLiteral("0.1.3") : QStringLiteral("0.2.0"),
                    test::releaseArchive(QStringLiteral("0.2.0")), rig.signer, QStringLiteral("0.2.0"));
        if (kind == 1)
            rig.options.publicKey = QStringLiteral("not a key");
        if (kind == 3)
            rig.server.route("/latest.json", { {}, test::UpdateServer::Mode::NotFound });
        UpdaterService &service = rig.service();
        QCOMPARE(service.isEnabled(), kind != 1);
        QCoro::Task<std::optional<updater::UpdateCandidate>> checking = service.check();
        if (kind == 2)
            service.reset();
        QVERIFY(!test::runTask(std::move(checking)));
        QVERIFY(!service.state().candidate);
        QCOMPARE(rig.server.requests, kind == 1 ? 0 : 1);
    }
};

QTEST_MAIN(TstUpdaterService)
#include "tst_updater_service.moc"
