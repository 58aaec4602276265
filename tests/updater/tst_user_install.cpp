// The per-user install: a verified archive unpacks beside the installed versions and `current`
// switches to it (the old version stays); an archive whose own VERSION differs, with a member
// outside its folder, or that is no archive is refused with `current` untouched. Where the
// running program lives decides who updates it.

#include "support/update_fixture.h"
#include "updater/user_install.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

using namespace menvo;

namespace {

// A per-user install root with 0.1.3 installed and current.
struct Root
{
    Root()
    {
        lib = dir.filePath(QStringLiteral("lib/zorvane-menvo"));
        QDir().mkpath(lib + QStringLiteral("/0.1.3/bin"));
        QFile::link(QStringLiteral("0.1.3"), lib + QStringLiteral("/current"));
    }
    QString current() const
    {
        return QFileInfo(lib + QStringLiteral("/current")).symLinkTarget().section(QLatin1Char('/'), -1);
    }
    QTemporaryDir dir;
    QString lib;
};

} // namespace

class TstUserInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void installsBesideAndSwitches()
    {
        Root root;
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(test::releaseArchive(QStringLiteral("0.1.4")));
        const QString placed = updater::installArchive(file, root.lib, QStringLiteral("0.1.4"));
        QCOMPARE(placed, root.lib + QStringLiteral("/0.1.4"));
        QCOMPARE(root.current(), QStringLiteral("0.1.4"));
        QVERIFY(QFileInfo(root.lib + QStringLiteral("/current/bin/menvo")).isExecutable());
        QVERIFY(QFileInfo::exists(root.lib + QStringLiteral("/0.1.3/bin"))); // kept for going back
        // Nothing of the unpacking is left behind.
        QCOMPARE(
            QDir(root.lib).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("0.1.3"), QStringLiteral("0.1.4"), QStringLiteral("current") }));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("its own version differs") << test::releaseArchive(QStringLiteral("0.1.2"));
        QTest::newRow("a member outside its folder")
            << test::releaseArchive(QStringLiteral("0.1.4"), { QStringLiteral("evil") });
        QTest::newRow("not an archive") << QByteArray("#!/bin/sh\nrm -rf ~\n");
    }
    void refused()
    {
        QFETCH(QByteArray, bytes);
        Root root;
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(bytes);
        QVERIFY_THROWS_EXCEPTION(updater::InstallError,
                                 updater::installArchive(file, root.lib, QStringLiteral("0.1.4")));
        QCOMPARE(root.current(), QStringLiteral("0.1.3"));
        QVERIFY(!QFileInfo::exists(root.lib + QStringLiteral("/0.1.4")));
        QVERIFY(!QFileInfo::exists(root.dir.filePath(QStringLiteral("lib/evil"))));
    }

    void whoUpdates()
    {
        Root root;
        const auto place = updater::installPlaceOf(root.lib + QStringLiteral("/0.1.3/bin/menvo"));
        QCOMPARE(place.kind, updater::InstallPlace::Kind::PerUser);
        QCOMPARE(place.lib, QDir(root.lib).absolutePath());
        QCOMPARE(updater::installPlaceOf(QStringLiteral("/usr/bin/menvo")).kind,
                 updater::InstallPlace::Kind::Managed);
        QCOMPARE(updater::installPlaceOf(root.dir.filePath(QStringLiteral("build/app/menvo"))).kind,
                 updater::InstallPlace::Kind::Managed);
    }
};

QTEST_MAIN(TstUserInstall)
#include "tst_user_install.moc"
