// The update server's stand-in as a program, for trying the updater by hand (scripts/update-demo):
// serves every file of a folder on 127.0.0.1, each path in one of the stand-in's ways of
// misbehaving, until it is stopped.
//
//   menvo-update-server FOLDER [PORT] [FILE=MODE ...]
//
// MODE: normal, no-length, longer, truncated, slow, stalled, not-found, server-error.
// Prints the folder's address on its first line.

#include "support/update_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

using menvo::test::UpdateServer;

namespace {

std::optional<UpdateServer::Mode> modeNamed(const QString &name)
{
    static const QHash<QString, UpdateServer::Mode> modes {
        { QStringLiteral("normal"), UpdateServer::Mode::Normal },
        { QStringLiteral("no-length"), UpdateServer::Mode::NoLength },
        { QStringLiteral("longer"), UpdateServer::Mode::LongerThanAnnounced },
        { QStringLiteral("truncated"), UpdateServer::Mode::Truncated },
        { QStringLiteral("slow"), UpdateServer::Mode::Slow },
        { QStringLiteral("stalled"), UpdateServer::Mode::Stalled },
        { QStringLiteral("not-found"), UpdateServer::Mode::NotFound },
        { QStringLiteral("server-error"), UpdateServer::Mode::ServerError },
    };
    const auto it = modes.constFind(name);
    return it == modes.cend() ? std::nullopt : std::optional(*it);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: menvo-update-server FOLDER [PORT] [FILE=MODE ...]\n");
        return 2;
    }
    const QDir folder(args.first());
    qsizetype next = 1;
    quint16 port = 0;
    if (args.size() > 1 && !args.at(1).contains(QLatin1Char('='))) {
        bool ok = false;
        port = args.at(1).toUShort(&ok);
        if (!ok) {
            std::fprintf(stderr, "menvo-update-server: not a port: %s\n", qPrintable(args.at(1)));
            return 2;
        }
        next = 2;
    }
    QHash<QString, UpdateServer::Mode> modes;
    for (const QString &arg : args.mid(next)) {
        const std::optional<UpdateServer::Mode> mode = modeNamed(arg.section(QLatin1Char('='), 1));
        if (!arg.contains(QLatin1Char('=')) || !mode) {
            std::fprintf(stderr, "menvo-update-server: not FILE=MODE: %s\n", qPrintable(arg));
            return 2;
        }
        modes.insert(arg.section(QLatin1Char('='), 0, 0), *mode);
    }

    UpdateServer server(port);
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "menvo-update-server: cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        server.route('/' + name.toUtf8(), { file.readAll(), modes.value(name, UpdateServer::Mode::Normal) });
    }
    std::printf("%s\n", qPrintable(server.url(QStringLiteral("/"))));
    std::fflush(stdout);
    return app.exec();
}
