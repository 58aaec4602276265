// The gateway under hostile or unlucky callers: oversized and malformed requests, requests that
// trickle in or never end, a statement that waits on a lock, a websocket that floods, and a
// database restart under a subscribed realtime channel. A gateway of this build runs against the
// integration fixture's database with short limits, so each limit shows within a test's time.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <memory>

namespace {

// These mirror the flags passed to the gateway in initTestCase, and the tests derive their waits
// from them. Changing a value here changes both the limit and the wait together.
constexpr int kRequestTimeoutMs = 500;
constexpr int kIdleTimeoutMs = 800;
constexpr int kStatementTimeoutMs = 1500;
constexpr int kMaxResponseBytes = 4096;
constexpr int kWsMaxMessages = 20;
constexpr int kWsIdleTimeoutMs = 4000;

// One HTTP answer parsed from raw bytes. Status stays 0 and head empty when no blank line arrived
// in time.
struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server ended the connection after it
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request over a fresh connection, read to the end of its answer.
class RawHttp
{
public:
    // connectToHost() is asynchronous. Every readyRead appends to received_, so the bytes of
    // pipelined answers pile up in order, and a disconnect sets closed_ for answer() and closed().
    explicit RawHttp(quint16 port)
    {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
    }

    // Waits at most 5 s for the connection.
    bool waitConnected() { return socket_.waitForConnected(5000); }
    // flush() pushes the bytes to the socket at once, so a partial request really reaches the
    // gateway while the test then waits.
    void send(const QByteArray &bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }

    // The first whole answer, or an empty one when none came within `timeoutMs`.
    Answer answer(int timeoutMs = 10000)
    {
        // Waits until one whole answer (head plus Content-Length bytes) has arrived or the peer
        // has closed. The boolean is ignored because whatever arrived is parsed either way.
        static_cast<void>(QTest::qWaitFor([this] { return complete() || closed_; }, timeoutMs));
        Answer a;
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0)
            return a;
        a.head = received_.left(end);
        // The second space-separated field of the status line: "HTTP/1.1 408 Request Timeout"
        // gives 408, and a garbled line gives 0.
        a.status = a.head.split(' ').value(1).toInt();
        // Takes only the first answer's body, Content-Length bytes after the blank line. An answer
        // without that header has an empty body.
        a.body = received_.mid(end + 4, contentLength());
        // When the head announces Connection: close, waits up to 5 s for the close so that closed
        // reports it. Otherwise the timeout is 0.
        static_cast<void>(
            QTest::qWaitFor([this] { return closed_; }, a.head.contains("Connection: close") ? 5000 : 0));
        a.closed = closed_;
        return a;
    }

    bool closed() const { return closed_; }
    const QByteArray &received() const { return received_; }

private:
    // Finds the header without regard to case by lowercasing each line. mid(15) skips the 15 bytes
    // of "content-length:", and trimmed() drops the '\r' left by splitting on '\n'. 0 when the
    // header is absent.
    qsizetype contentLength() const
    {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        for (const QByteArray &line : received_.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        return 0;
    }
    // True once the blank line and as many body bytes as Content-Length announces have arrived,
    // e.g. a 57-byte head, 4 separator bytes and 20 body bytes need 81 bytes in received_.
    bool complete() const
    {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        return end >= 0 && received_.size() >= end + 4 + contentLength();
    }

    QTcpSocket socket_;
    QByteArray received_;
    bool closed_ = false;
};

// Reads KEY=VALUE lines. Lines with no '=', or with '=' first, are skipped, and one pair of single
// quotes around a value is removed, so A='b c' maps A to "b c". A later duplicate key replaces an
// earlier one. A missing file gives an empty hash.
QHash<QString, QString> readEnv(const QString &path)
{
    QHash<QString, QString> vars;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return vars;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        vars.insert(QString::fromUtf8(line.left(eq)).trimmed(), value);
    }
    return vars;
}

// An exclusive lock on a table, held by an administrator's open transaction while this lives.
class TableLock
{
public:
    // psql is started with -X (no psqlrc) and -tA (bare rows), and its output channels are merged.
    // The script's SELECT runs only after LOCK is granted, so the word "locked" appears only once
    // the lock is held.
    TableLock(const QString &adminUrl, const QByteArray &table)
    {
        psql_.setProcessChannelMode(QProcess::MergedChannels);
        psql_.start(QStringLiteral("psql"),
                    { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-tA"), adminUrl });
        psql_.write("BEGIN;\nLOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE;\nSELECT 'locked';\n");
    }
    // COMMIT ends the transaction and releases the lock. Closing stdin then lets psql exit, which
    // is awaited for up to 10 s.
    ~TableLock()
    {
        psql_.write("COMMIT;\n");
        psql_.closeWriteChannel();
        psql_.waitForFinished(10000);
    }
    bool held()
    {
        // Gathers psql's output until "locked" appears, for up to 10 s. False means the lock never
        // came, and the test stops at its QVERIFY.
        return QTest::qWaitFor([this] { return (out_ += psql_.readAll()).contains("locked"); }, 10000);
    }

private:
    QProcess psql_;
    QByteArray out_;
};

// Each level adds four bytes: nested(2) is "or=(or(or(id.eq.1)))". Depth 200 is about 820 bytes,
// within the 2048-byte request line, so it is refused for its nesting. Depth 2000 is over 8000
// bytes and is refused as too long.
QByteArray nested(int depth)
{
    return "or=(" + QByteArray("or(").repeated(depth) + "id.eq.1" + QByteArray(")").repeated(depth) + ")";
}

} // namespace

class TestGatewayLimits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The fixture directory comes from the environment, and its env file must hold a database
        // URL. Otherwise every case is skipped with the message below.
        const QString dir = QString::fromLocal8Bit(qgetenv("MENVO_TEST_BACKEND_DIR"));
        env_ = readEnv(dir + QStringLiteral("/env"));
        QVERIFY2(!env_.value(QStringLiteral("MENVO_DB_URL")).isEmpty(),
                 "the integration backend fixture has not started");
        QVERIFY(config_.isValid());
        // The database password travels in a file only this user reads, as scripts/backend does it.
        QFile conf(config_.filePath(QStringLiteral("gateway.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The file is restricted to its owner before the database URL is written into it.
        conf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        conf.write("db = " + env_.value(QStringLiteral("MENVO_DB_URL")).toUtf8() + "\n");
        conf.close();
        // Port 0 lets the system pick a free port, which the gateway reports on stdout. The small
        // byte, time and websocket limits are the ones the cases below test.
        const QStringList args {
            QStringLiteral("--config=") + conf.fileName(),
            QStringLiteral("--jwt-secret-file=") + env_.value(QStringLiteral("MENVO_BACKEND_DIR"))
                + QStringLiteral("/secrets/jwt_secret"),
            QStringLiteral("--port=0"),
            QStringLiteral("--storage-dir=") + config_.filePath(QStringLiteral("storage")),
            QStringLiteral("--scheduler-interval=0"),
            QStringLiteral("--max-request-line-bytes=2048"),
            QStringLiteral("--max-header-bytes=1024"),
            QStringLiteral("--max-body-bytes=4096"),
            QStringLiteral("--max-response-bytes=%1").arg(kMaxResponseBytes),
            QStringLiteral("--request-timeout-ms=%1").arg(kRequestTimeoutMs),
            QStringLiteral("--idle-timeout-ms=%1").arg(kIdleTimeoutMs),
            QStringLiteral("--statement-timeout-ms=%1").arg(kStatementTimeoutMs),
            QStringLiteral("--db-pool-size=2"),
            QStringLiteral("--ws-max-message-bytes=1024"),
            QStringLiteral("--ws-max-channels=2"),
            QStringLiteral("--ws-max-messages-per-minute=%1").arg(kWsMaxMessages),
            QStringLiteral("--ws-idle-timeout-ms=%1").arg(kWsIdleTimeoutMs)
        };
        // stderr goes straight to the test's log. stdout stays readable for the port.
        gateway_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gateway_.start(QStringLiteral(MENVO_GATEWAY_BIN), args);
        QVERIFY(gateway_.waitForStarted());
        QByteArray out;
        // Waits up to 20 s for the first full line of output, or for the gateway to exit early.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += gateway_.readAllStandardOutput();
                return out.contains('\n') || gateway_.state() != QProcess::Running;
            },
            20000));
        // The number after the last ':' of that output, e.g. a line ending in ":41234" gives
        // 41234. An exited gateway or unexpected text gives 0, and QVERIFY2 then prints the
        // output.
        port_ = quint16(out.mid(out.lastIndexOf(':') + 1).trimmed().toUInt());
        QVERIFY2(port_ != 0, out.constData());
        anonKey_ = env_.value(QStringLiteral("MENVO_SUPABASE_ANON_KEY")).toUtf8();
        serviceKey_ = env_.value(QStringLiteral("MENVO_SUPABASE_SERVICE_KEY")).toUtf8();
    }

    void cleanupTestCase()
    {
        // Stops the gateway so that it does not outlive the test run. The temporary config
        // directory goes with the object.
        gateway_.terminate();
        gateway_.waitForFinished(10000);
    }

    // Every refusal comes as a JSON error with a clear status, and the gateway serves on.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Built from a fresh read of the env file through env(), as the "apikey: ...\r\n" line
        // each raw request includes.
        const QByteArray key =
            "apikey: " + env().value(QStringLiteral("MENVO_SUPABASE_ANON_KEY")).toUtf8() + "\r\n";
        QTest::newRow("nesting past the limit")
            << "GET /rest/v1/foods?" + nested(200) + " HTTP/1.1\r\nHost: x\r\n" + key + "\r\n"
            << 400 << QStringLiteral("PGRST100");
        QTest::newRow("nested select past the limit")
            << "GET /rest/v1/meal_plans?select=" + QByteArray("meal_plan_days(").repeated(40) + "*"
                + QByteArray(")").repeated(40) + " HTTP/1.1\r\nHost: x\r\n" + key + "\r\n"
            << 400 << QStringLiteral("PGRST100");
        QTest::newRow("request line too long")
            << "GET /rest/v1/foods?" + nested(2000) + " HTTP/1.1\r\nHost: x\r\n" + key + "\r\n"
            << 414 << QStringLiteral("414");
        // One 2000-byte header is well past the 1024-byte header limit.
        QTest::newRow("headers too large") << "GET /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key
                + "X-Pad: " + QByteArray(2000, 'a')
                + "\r\n\r\n" << 431 << QStringLiteral("431");
        // Only the head is sent: the refusal must not wait for a body it would have to buffer.
        QTest::newRow("body too large") << "POST /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key
                + "Content-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n"
                                        << 413 << QStringLiteral("413");
        // A chunked body has no length to check against the body limit, so it is refused with 411
        // before any body is read.
        QTest::newRow("chunked body")
            << "POST /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key + "Transfer-Encoding: chunked\r\n\r\n"
            << 411 << QStringLiteral("411");
        // A websocket upgrade is accepted only on the realtime path. On a REST path it is a plain
        // 400.
        QTest::newRow("upgrade on a REST path") << "GET /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key
                + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
                  "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                                                << 400 << QStringLiteral("400");
        // A JSON array whose items are not objects has no columns to insert.
        const QByteArray rows = "[1,2]";
        QTest::newRow("insert of non-objects") << "POST /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key
                + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(rows.size())
                + "\r\n\r\n" + rows << 400 << QStringLiteral("PGRST102");
        // An array of one empty object, so the insert names no column.
        const QByteArray empty = "[{}]";
        QTest::newRow("insert without columns") << "POST /rest/v1/foods HTTP/1.1\r\nHost: x\r\n" + key
                + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(empty.size())
                + "\r\n\r\n" + empty << 400 << QStringLiteral("PGRST102");
    }
    // Each raw request gets its status and JSON code, a non-empty message, no SQL text in the
    // body, and a healthy gateway afterwards.
    void refusals()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, code);
        RawHttp http(port_);
        QVERIFY(http.waitConnected());
        http.send(request);
        const Answer a = http.answer();
        QCOMPARE(a.status, status);
        QCOMPARE(a.json().value(QStringLiteral("code")).toString(), code);
        QVERIFY(!a.json().value(QStringLiteral("message")).toString().isEmpty());
        QVERIFY2(!a.body.contains("SELECT") && !a.body.contains("INSERT"),
                 a.body.constData()); // never SQL text
        QVERIFY(stillServing());
    }

    // A request that never completes is answered 408 and its connection closed; an idle one is
    // closed. Neither holds the gateway.
    void halfSentRequestTimesOut()
    {
        RawHttp http(port_);
        QVERIFY(http.waitConnected());
        // A head without its closing blank line. The 2000 ms wait, four times the request timeout,
        // leaves room for the 408 and the close.
        http.send("GET /rest/v1/foods?select=id HTTP/1.1\r\nHost: x\r\n");
        const Answer a = http.answer(kRequestTimeoutMs * 4);
        QCOMPARE(a.status, 408);
        QVERIFY(a.closed);
        QVERIFY(stillServing());
    }
    void halfSentBodyTimesOut()
    {
        RawHttp http(port_);
        QVERIFY(http.waitConnected());
        // Content-Length announces 100 bytes but only 4 are sent, so the body never completes.
        http.send("POST /rest/v1/foods HTTP/1.1\r\nHost: x\r\napikey: " + anonKey_
                  + "\r\nContent-Length: 100\r\n\r\n{\"na");
        const Answer a = http.answer(kRequestTimeoutMs * 4);
        QCOMPARE(a.status, 408);
        QVERIFY(a.closed);
    }
    void idleConnectionCloses()
    {
        RawHttp http(port_);
        QVERIFY(http.waitConnected());
        // A complete request on a kept-alive connection, followed by silence.
        http.send("GET /rest/v1/profiles?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + anonKey_
                  + "\r\n\r\n");
        QCOMPARE(http.answer().status, 200);
        QVERIFY(!http.closed()); // kept alive after the answer …
        QTRY_VERIFY_WITH_TIMEOUT(http.closed(), kIdleTimeoutMs * 4); // … until it idles too long
    }

    // A statement stuck behind a lock holds one worker until its timeout; meanwhile cheap requests
    // and realtime heartbeats are answered.
    void blockedStatementTimesOutWhileOthersGoOn()
    {
        // With public.foods locked exclusively, any statement that reads foods waits until the
        // statement timeout.
        TableLock lock(env_.value(QStringLiteral("MENVO_DB_ADMIN_URL")), "public.foods");
        QVERIFY(lock.held());

        QWebSocket socket;
        QSignalSpy heard(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                             .arg(port_)
                             .arg(QString::fromUtf8(anonKey_))));
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);

        // The clock starts before the blocked request, so everything that must happen meanwhile is
        // measured against the 1500 ms timeout.
        QElapsedTimer clock;
        clock.start();
        RawHttp blocked(port_);
        QVERIFY(blocked.waitConnected());
        blocked.send("GET /rest/v1/foods?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + serviceKey_
                     + "\r\n\r\n");

        // Three cheap anon reads of profiles, which does not wait on the lock, each on its own
        // connection, must answer 200 while the foods query waits.
        for (int i = 0; i < 3; ++i) {
            RawHttp cheap(port_);
            QVERIFY(cheap.waitConnected());
            cheap.send("GET /rest/v1/profiles?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + anonKey_
                       + "\r\n\r\n");
            QCOMPARE(cheap.answer().status, 200);
        }
        socket.sendTextMessage(
            QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"})"));
        // The heartbeat's reply is the only message expected on the socket.
        QTRY_COMPARE(heard.size(), 1);
        QVERIFY2(clock.elapsed() < kStatementTimeoutMs, "cheap requests waited for the blocked one");

        // The blocked query ends with PostgreSQL's query_canceled code 57014 and a 5xx status, and
        // not before the statement timeout has passed.
        const Answer timedOut = blocked.answer(kStatementTimeoutMs * 4);
        QCOMPARE(timedOut.json().value(QStringLiteral("code")).toString(), QStringLiteral("57014"));
        QVERIFY(timedOut.status >= 500);
        QVERIFY(clock.elapsed() >= kStatementTimeoutMs);
    }

    // Two requests sent at once on one connection are answered in the order they were sent, even
    // when the first finishes last.
    void pipelinedAnswersKeepTheirOrder()
    {
        TableLock lock(env_.value(QStringLiteral("MENVO_DB_ADMIN_URL")), "public.foods");
        QVERIFY(lock.held());
        RawHttp http(port_);
        QVERIFY(http.waitConnected());
        // Both requests go in one write. The first waits on the lock and the second does not, so a
        // gateway that answered in completion order would send the 200 first.
        http.send("GET /rest/v1/foods?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + serviceKey_
                  + "\r\n\r\n" + "GET /rest/v1/profiles?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: "
                  + anonKey_ + "\r\n\r\n");
        // Counts "HTTP/1.1 " occurrences until both status lines have arrived, for up to 6 s.
        QTRY_COMPARE_WITH_TIMEOUT(http.received().count("HTTP/1.1 "), 2, kStatementTimeoutMs * 4);
        const QByteArray &all = http.received();
        QVERIFY2(all.startsWith("HTTP/1.1 500"), all.constData());
        // The timed-out answer's 57014 comes before the second answer's status line.
        QVERIFY(all.indexOf("57014") < all.indexOf("HTTP/1.1 200"));
    }

    void responseOverTheCapIsRefused()
    {
        RawHttp big(port_);
        QVERIFY(big.waitConnected());
        // A thousand full rows exceed the 4096-byte response cap. PostgreSQL's
        // program_limit_exceeded code 54000 comes back with a 400 instead of a truncated array.
        big.send("GET /rest/v1/foods?select=*&limit=1000 HTTP/1.1\r\nHost: x\r\napikey: " + serviceKey_
                 + "\r\n\r\n");
        const Answer a = big.answer();
        QCOMPARE(a.status, 400);
        QCOMPARE(a.json().value(QStringLiteral("code")).toString(), QStringLiteral("54000"));
        // The error body itself fits under the cap.
        QVERIFY(a.body.size() < kMaxResponseBytes);

        RawHttp small(port_);
        QVERIFY(small.waitConnected());
        // A single id row fits, so the cap refuses only oversized answers.
        small.send("GET /rest/v1/foods?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + serviceKey_
                   + "\r\n\r\n");
        const Answer ok = small.answer();
        QCOMPARE(ok.status, 200);
        QCOMPARE(QJsonDocument::fromJson(ok.body).array().size(), 1);
    }

    void websocketLimits_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("channels") << QStringLiteral("channels");
        QTest::newRow("message size") << QStringLiteral("size");
        QTest::newRow("message rate") << QStringLiteral("rate");
        QTest::newRow("silence") << QStringLiteral("silence");
    }
    void websocketLimits()
    {
        QFETCH(QString, what);
        QWebSocket socket;
        QStringList heard;
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) { heard << m; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                             .arg(port_)
                             .arg(QString::fromUtf8(anonKey_))));
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // Sends a Phoenix join for a topic, with the given number as its ref.
        const auto join = [&](const QString &topic, int ref) {
            socket.sendTextMessage(
                QStringLiteral(R"({"topic":"%1","event":"phx_join","payload":{"config":{}},"ref":"%2"})")
                    .arg(topic)
                    .arg(ref));
        };
        // With a limit of two channels, the third join's reply has status "error". The socket
        // stays open, so refusing a join does not end the connection.
        if (what == QLatin1String("channels")) {
            join(QStringLiteral("realtime:a"), 1);
            join(QStringLiteral("realtime:b"), 2);
            join(QStringLiteral("realtime:c"), 3);
            QTRY_COMPARE(heard.size(), 3);
            // Reads payload.status from the i-th message heard, relying on replies arriving in
            // join order.
            const auto status = [&](int i) {
                return QJsonDocument::fromJson(heard[i].toUtf8())
                    .object()[QStringLiteral("payload")][QStringLiteral("status")]
                    .toString();
            };
            QCOMPARE(status(0), QStringLiteral("ok"));
            QCOMPARE(status(1), QStringLiteral("ok"));
            QCOMPARE(status(2), QStringLiteral("error"));
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        } else if (what == QLatin1String("size")) {
            // 2048 characters, twice the 1024-byte message limit, make the gateway close the
            // socket with code 1009, "too much data".
            socket.sendTextMessage(QString(2048, QLatin1Char('x')));
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        } else if (what == QLatin1String("silence")) {
            // Sends nothing at all. After the 4000 ms idle limit the gateway closes with "going
            // away". The wait allows three times that.
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState,
                                      kWsIdleTimeoutMs * 3);
            QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        } else {
            // Sends 21 heartbeats (refs 0 to 20) against a limit of 20 per minute. Exactly 20
            // replies are heard before the 21st closes the socket as a policy violation.
            for (int i = 0; i <= kWsMaxMessages; ++i)
                socket.sendTextMessage(
                    QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"%1"})")
                        .arg(i));
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
            QCOMPARE(heard.size(), kWsMaxMessages);
        }
        QVERIFY(stillServing());
    }

    // PostgreSQL restarts under a subscribed private channel: the gateway listens again and the
    // next notification still reaches the subscriber.
    void realtimeDeliversAfterDatabaseRestart()
    {
        // Signs in the fixture's demo account over raw HTTP, for an access token and a user id.
        RawHttp signIn(port_);
        QVERIFY(signIn.waitConnected());
        const QByteArray credentials =
            QJsonDocument(
                QJsonObject {
                    { QStringLiteral("email"), env_.value(QStringLiteral("MENVO_DEMO_EMAIL")) },
                    { QStringLiteral("password"), env_.value(QStringLiteral("MENVO_DEMO_PASSWORD")) } })
                .toJson(QJsonDocument::Compact);
        signIn.send("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: " + anonKey_
                    + "\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(credentials.size()) + "\r\n\r\n" + credentials);
        const Answer session = signIn.answer();
        QCOMPARE(session.status, 200);
        const QString token = session.json().value(QStringLiteral("access_token")).toString();
        const QString userId =
            session.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!userId.isEmpty());

        QWebSocket socket;
        QStringList broadcasts;
        int joined = 0;
        // Broadcasts record their inner payload's type. Any other message whose payload status is
        // "ok" counts as a successful join.
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) {
            const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("broadcast"))
                broadcasts << o[QStringLiteral("payload")][QStringLiteral("payload")][QStringLiteral("type")]
                                  .toString();
            else if (o[QStringLiteral("payload")][QStringLiteral("status")].toString() == QLatin1String("ok"))
                ++joined;
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                             .arg(port_)
                             .arg(QString::fromUtf8(anonKey_))));
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // A private topic for this user. The access token in the join payload is what authorises
        // it.
        const QString topic = QStringLiteral("realtime:user:") + userId;
        socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject { { QStringLiteral("topic"), topic },
                              { QStringLiteral("event"), QStringLiteral("phx_join") },
                              { QStringLiteral("ref"), QStringLiteral("1") },
                              { QStringLiteral("payload"),
                                QJsonObject { { QStringLiteral("config"),
                                                QJsonObject { { QStringLiteral("private"), true } } },
                                              { QStringLiteral("access_token"), token } } } })
                .toJson(QJsonDocument::Compact)));
        QTRY_COMPARE(joined, 1);

        // %1 is the user's id and %2 the type, which the test expects to come back as the
        // broadcast's type.
        const QString insert =
            QStringLiteral("INSERT INTO public.notifications (profile_id, type) VALUES ('%1', '%2')");
        QVERIFY(adminSql(insert.arg(userId, QStringLiteral("before_restart"))));
        QTRY_COMPARE(broadcasts, QStringList { QStringLiteral("before_restart") });

        const auto heartbeat = [&] {
            socket.sendTextMessage(
                QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})"));
        };
        // A heartbeat just before the restart keeps the socket within its 4000 ms idle limit while
        // pg_ctl runs.
        heartbeat();
        QProcess restart;
        restart.setProcessChannelMode(QProcess::ForwardedChannels);
        // pg_ctl restarts the cluster in the backend directory, passed in as $1, with a fast
        // shutdown, and -w waits for it. When the test runs as root, pg_ctl runs as the postgres
        // user, because pg_ctl refuses to run as root.
        restart.start(
            QStringLiteral("bash"),
            { QStringLiteral("-c"),
              QStringLiteral(
                  "pg=(/usr/lib/postgresql/15/bin/pg_ctl -D \"$1/pgdata\" -m fast -w restart); "
                  "if [ \"$(id -u)\" = 0 ]; then runuser -u postgres -- \"${pg[@]}\"; else \"${pg[@]}\"; fi "
                  ">/dev/null"),
              QStringLiteral("restart"), env_.value(QStringLiteral("MENVO_BACKEND_DIR")) });
        QVERIFY(restart.waitForFinished(60000));
        QCOMPARE(restart.exitCode(), 0);

        // Notifications sent before the listener is back are lost, as with any LISTEN: send one
        // per second until one arrives.
        bool delivered = false;
        // Up to 20 rounds of one heartbeat, one insert and a one-second wait, so the listener has
        // about 20 s to come back.
        for (int attempt = 0; attempt < 20 && !delivered; ++attempt) {
            heartbeat(); // as a client does, or the silent socket would be closed
            QVERIFY(adminSql(insert.arg(userId, QStringLiteral("after_restart"))));
            delivered =
                QTest::qWaitFor([&] { return broadcasts.contains(QStringLiteral("after_restart")); }, 1000);
        }
        QVERIFY(delivered);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(stillServing());
    }

private:
    // Re-reads the fixture's env file on each call.
    static QHash<QString, QString> env()
    {
        return readEnv(QString::fromLocal8Bit(qgetenv("MENVO_TEST_BACKEND_DIR")) + QStringLiteral("/env"));
    }

    // A fresh connection and a cheap anon read. True only on a 200 answer.
    bool stillServing()
    {
        RawHttp http(port_);
        if (!http.waitConnected())
            return false;
        http.send("GET /rest/v1/profiles?select=id&limit=1 HTTP/1.1\r\nHost: x\r\napikey: " + anonKey_
                  + "\r\n\r\n");
        return http.answer().status == 200;
    }

    // ON_ERROR_STOP makes psql exit non-zero when the statement fails, so false means either that
    // failure or no exit within 30 s.
    bool adminSql(const QString &statement)
    {
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                     QStringLiteral("ON_ERROR_STOP=1"), env_.value(QStringLiteral("MENVO_DB_ADMIN_URL")),
                     QStringLiteral("-c"), statement });
        return psql.waitForFinished(30000) && psql.exitCode() == 0;
    }

    // Filled once in initTestCase and shared by every case.
    QHash<QString, QString> env_;
    // Holds gateway.conf and the storage directory, and is removed when the test object is
    // destroyed.
    QTemporaryDir config_;
    QProcess gateway_;
    // Stays 0 until the gateway has reported its port.
    quint16 port_ = 0;
    QByteArray anonKey_;
    QByteArray serviceKey_;
};

// A QCoreApplication event loop, which QProcess, QTcpSocket, QWebSocket and the QTRY macros rely
// on.
QTEST_GUILESS_MAIN(TestGatewayLimits)
#include "tst_gateway_limits.moc"
