// The package download against a stand-in server on 127.0.0.1: the body lands whole in a private
// file with the digest of exactly those bytes (never more than announced); every misbehaviour
// (shorter than announced, over the cap, stalled, 404/500, a redirect to a plain-http host
// elsewhere, a redirect loop) is refused and leaves no file behind.

#include "support/run_task.h"
#include "support/update_server.h"
#include "updater/download.h"
#include "updater/minisign.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;
using namespace std::chrono_literals;
using Mode = test::UpdateServer::Mode;

// Registers the server mode enum with Qt's metatype system so that QTest::addColumn<Mode> and
// QFETCH can carry it as a row value.
Q_DECLARE_METATYPE(Mode)

class TstDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void download_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("kept"); // -1: refused
        QTest::addColumn<bool>("totalKnown");
        // roomy is 1 << 20 = 1048576 bytes, far above the 20000-byte body, so only the two rows
        // with a cap of 1000 reach the size limit; whole matches the body length built in
        // download().
        const qint64 roomy = 1 << 20, whole = 20000;
        QTest::newRow("normal") << Mode::Normal << roomy << whole << true;
        QTest::newRow("no length") << Mode::NoLength << roomy << whole << false;
        QTest::newRow("slow") << Mode::Slow << roomy << whole << true;
        // Bytes past the announced length are never kept (the signature check then refuses them).
        QTest::newRow("longer than announced") << Mode::LongerThanAnnounced << roomy << whole / 2 << true;
        QTest::newRow("truncated") << Mode::Truncated << roomy << qint64(-1) << true;
        QTest::newRow("stalled") << Mode::Stalled << roomy << qint64(-1) << true;
        QTest::newRow("not found") << Mode::NotFound << roomy << qint64(-1) << true;
        QTest::newRow("server error") << Mode::ServerError << roomy << qint64(-1) << true;
        // A cap of 1000 is below the 20000-byte body, so the download must be refused both here,
        // where the length is announced, and in the next row, where it is not.
        QTest::newRow("over the cap, announced") << Mode::Normal << qint64(1000) << qint64(-1) << true;
        QTest::newRow("over the cap, unannounced") << Mode::NoLength << qint64(1000) << qint64(-1) << false;
    }
    void download()
    {
        QFETCH(Mode, mode);
        QFETCH(qint64, cap);
        QFETCH(qint64, kept);
        QFETCH(bool, totalKnown);
        test::UpdateServer server;
        QByteArray body;
        // The body cycles 'a' to 'z', 20000 bytes in all, so the kept bytes can be compared
        // position by position.
        for (int i = 0; i < 20000; ++i)
            body += char('a' + i % 26);
        server.route("/pkg", { body, mode });
        QNetworkAccessManager network;
        QTemporaryDir folder;
        // The progress callback overwrites these on each report; only the last values are checked,
        // and only after a successful download.
        qint64 lastReceived = 0;
        std::optional<qint64> lastTotal;
        // A 300 ms stall limit keeps the stalled row short.
        const updater::DownloadLimits limits { .maxBytes = cap, .stall = 300ms, .maxRedirects = 5 };
        // Each call builds a new download task and drives it to completion with runTask, returning
        // the result or letting DownloadError propagate.
        const auto run = [&] {
            return test::runTask(updater::download(network, QUrl(server.url(QStringLiteral("/pkg"))),
                                                   folder.path(), limits,
                                                   [&](qint64 received, std::optional<qint64> total) {
                                                       lastReceived = received;
                                                       lastTotal = total;
                                                   }));
        };
        if (kept < 0) {
            QVERIFY_THROWS_EXCEPTION(updater::DownloadError, run());
            // The folder must hold no file, hidden ones included, so a refused download may not
            // leave even a partial file.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        updater::Downloaded got = run();
        // The longer-than-announced row keeps 10000, so only the first 10000 bytes are expected;
        // for the other accepted rows kept is 20000 and truncate leaves the body whole.
        body.truncate(kept);
        QCOMPARE(got.size, body.size());
        // readAll reads from the current position, so the file is rewound first to compare from
        // its start.
        QVERIFY(got.file->seek(0));
        QCOMPARE(got.file->readAll(), body);
        // Group and other read bits must both be clear, so no other user can read the file.
        QCOMPARE(got.file->permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        updater::FileDigest digest;
        digest.add(body.constData(), body.size());
        // The digest must be of exactly the kept bytes, computed independently here with
        // FileDigest.
        QVERIFY(got.digest == digest.finish());
        QCOMPARE(lastReceived, body.size());
        // A total is reported only when the server announced a length; the NoLength row expects
        // none.
        QCOMPARE(lastTotal.has_value(), totalKnown);
        const QString path = got.file->fileName();
        // Releasing got.file must delete the file from disk, so it outlives the result only while
        // someone holds it.
        got.file.reset();
        QVERIFY(!QFile::exists(path));
    }

    void redirects()
    {
        test::UpdateServer server;
        server.route("/pkg", { QByteArray("package"), Mode::Normal });
        // /moved redirects to the absolute URL of /pkg on the same server, so following it yields
        // the 7-byte "package" body.
        server.route("/moved", { {}, Mode::Redirect, server.url(QStringLiteral("/pkg")).toUtf8() });
        // A plain-http redirect to another host; the request counter below shows it is refused
        // before that host is contacted.
        server.route("/elsewhere", { {}, Mode::Redirect, "http://updates.example/pkg" });
        // A relative redirect to itself never reaches a body, so following it must end in
        // DownloadError.
        server.route("/loop", { {}, Mode::Redirect, "/loop" });
        QNetworkAccessManager network;
        QTemporaryDir folder;
        const auto get = [&](const char *path) {
            return test::runTask(updater::download(network, QUrl(server.url(QString::fromLatin1(path))),
                                                   folder.path(), updater::DownloadLimits {}));
        };
        QCOMPARE(get("/moved").size, 7);
        const int before = server.requests;
        QVERIFY_THROWS_EXCEPTION(updater::DownloadError, get("/elsewhere"));
        QCOMPARE(server.requests, before + 1); // the plain-http host elsewhere was never asked
        QVERIFY_THROWS_EXCEPTION(updater::DownloadError, get("/loop"));
    }

    void fetchable_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetchable");
        QTest::newRow("https") << "https://updates.example/m.json" << true;
        QTest::newRow("plain http elsewhere") << "http://updates.example/m.json" << false;
        QTest::newRow("http on this machine") << "http://127.0.0.1:8080/m.json" << true;
        // Credentials in the URL are refused even over https.
        QTest::newRow("user info") << "https://me:pw@updates.example/m.json" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void fetchable()
    {
        QFETCH(QString, url);
        QFETCH(bool, fetchable);
        QCOMPARE(updater::isFetchable(QUrl(url)), fetchable);
    }
};

QTEST_MAIN(TstDownload)
#include "tst_download.moc"
