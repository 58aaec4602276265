// menvo-gateway: the local backend's HTTP and realtime front.
// Usage: menvo-gateway [--config=FILE] [--db=CONNINFO] [--jwt-secret-file=FILE] [--port=N] …
//        menvo-gateway keys --jwt-secret-file=FILE   prints the project's anon and service keys

#include "gateway.h"
#include "jwt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("menvo-gateway"));
    try {
        const QStringList args = QCoreApplication::arguments().mid(1);
        // The keys subcommand needs the secret file as its second argument; any other arguments
        // fall through to the server.
        if (args.value(0) == QLatin1String("keys")
            && args.value(1).startsWith(QLatin1String("--jwt-secret-file="))) {
            // Sections from 1 to the end keep everything after the first '=', so the path may
            // itself contain one.
            QFile f(args.value(1).section(QLatin1Char('='), 1));
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read the secret file");
            // Trimmed, so a trailing newline in the file is not part of the secret.
            const QByteArray secret = f.readAll().trimmed();
            // Project keys, like a hosted project's, are long-lived tokens naming a role.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (const char *role : { "anon", "service_role" }) {
                const QJsonObject claims { { QStringLiteral("iss"), QStringLiteral("menvo-local") },
                                           { QStringLiteral("role"), QString::fromLatin1(role) },
                                           { QStringLiteral("iat"), now },
                                           { QStringLiteral("exp"), now + 10LL * 365 * 24 * 3600 } };
                // Prints NAME=value lines; the role starting with 'a' is anon, and the other is
                // the service role.
                std::printf("%s=%s\n",
                            role[0] == 'a' ? "MENVO_SUPABASE_ANON_KEY" : "MENVO_SUPABASE_SERVICE_KEY",
                            menvo::gateway::signJwt(claims, secret).constData());
            }
            return 0;
        }
        // Every argument after the program name goes to fromArguments, which reads the optional
        // file and then the --key=value flags.
        const auto config =
            menvo::gateway::GatewayConfig::fromArguments(QCoreApplication::arguments().mid(1));
        menvo::gateway::Gateway gateway(config);
        if (!gateway.listen()) {
            std::fprintf(stderr, "menvo-gateway: cannot listen on %s:%u\n",
                         qPrintable(config.bindAddress.toString()), config.port);
            return 1;
        }
        std::printf("menvo-gateway listening on http://%s:%u\n", qPrintable(config.bindAddress.toString()),
                    gateway.port());
        // Flushed because stdout to a pipe is fully buffered, and exec does not return until the
        // event loop ends.
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "menvo-gateway: %s\n", e.what());
        return 1;
    }
}
