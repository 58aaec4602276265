#pragma once

#include "backend/auth_client.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QUrl>
#include <stdexcept>

namespace menvo::test {

// The throwaway backend of the integration fixture (tests/support/backend-fixture): its address,
// keys and an administrator's SQL line for what a test must arrange behind the API's back
// (backdating an account, reading what the server holds).
class TestBackend
{
public:
    // Reads MENVO_TEST_BACKEND_DIR/env (the fixture's output); throws when the fixture did not run.
    static TestBackend fromFixture()
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("MENVO_TEST_BACKEND_DIR"));
        QFile file(dir + QStringLiteral("/env"));
        if (dir.isEmpty() || !file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                "the integration backend fixture has not started (MENVO_TEST_BACKEND_DIR)");
        TestBackend backend;
        backend.dir_ = dir;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
            if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
                value = value.mid(1, value.size() - 2);
            backend.vars_.insert(QString::fromUtf8(line.left(eq)).trimmed(), value);
        }
        return backend;
    }

    QString var(const QString &name) const { return vars_.value(name); }
    QUrl url() const { return QUrl(var(QStringLiteral("MENVO_SUPABASE_URL"))); }
    QString anonKey() const { return var(QStringLiteral("MENVO_SUPABASE_ANON_KEY")); }
    QString serviceKey() const { return var(QStringLiteral("MENVO_SUPABASE_SERVICE_KEY")); }
    // What a client of this backend is built with.
    backend::ClientOptions clientOptions() const
    {
        backend::ClientOptions options;
        options.url = url();
        options.anonKey = anonKey();
        return options;
    }

    // Runs SQL as the database administrator; answers psql's unaligned output (rows on lines,
    // columns split by '|'). Throws with psql's error text on failure.
    QString sql(const QString &statement) const
    {
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-tA"), QStringLiteral("-v"),
                     QStringLiteral("ON_ERROR_STOP=1"), var(QStringLiteral("MENVO_DB_ADMIN_URL")),
                     QStringLiteral("-c"), statement });
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
            throw std::runtime_error(("psql failed: " + psql.readAllStandardError()).toStdString());
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }

    // A count as a signed-in user sees it: the statement runs under that user's row-level
    // security, as the REST layer would run it.
    int visibleCount(const QString &userId, const QString &countStatement) const
    {
        const QString claims = QStringLiteral("{\"sub\":\"%1\",\"role\":\"authenticated\"}").arg(userId);
        const QStringList lines = sql(QStringLiteral("BEGIN; SET LOCAL ROLE authenticated; SELECT set_config("
                                                     "'request.jwt.claims', '%1', true); %2; COMMIT;")
                                          .arg(claims, countStatement))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.value(lines.size() - 1).toInt(); // the count follows the claims line
    }

    // Stops the gateway and starts it again on the same port (clients must reconnect).
    void restartGateway() const
    {
        QProcess fixture;
        fixture.start(QStringLiteral(MENVO_BACKEND_FIXTURE), { QStringLiteral("restart-gateway"), dir_ });
        if (!fixture.waitForFinished(60000) || fixture.exitCode() != 0)
            throw std::runtime_error(
                ("gateway restart failed: " + fixture.readAllStandardError()).toStdString());
    }

private:
    QString dir_;
    QHash<QString, QString> vars_;
};

} // namespace menvo::test
