#include "host/deep_link.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

namespace menvo::host {

namespace {
// One address is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 kMaxMessage = 64 * 1024;
} // namespace

DeepLink::DeepLink(QString scheme, QString serverName, QObject *parent)
    : QObject(parent), scheme_(std::move(scheme)), serverName_(std::move(serverName))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_.nextPendingConnection())
            readConnection(socket);
    });
}

QString DeepLink::defaultServerName(const QString &scheme)
{
    // The per-user runtime folder is private to the user, so nobody else can hold the name first.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(scheme + QStringLiteral(".socket"));
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QDir::home().dirName();
    return scheme + QLatin1Char('-') + user;
}

QStringList DeepLink::addressesIn(const QStringList &arguments) const
{
    QStringList out;
    const QString prefix = scheme_ + QStringLiteral("://");
    for (const QString &a : arguments)
        if (a.startsWith(prefix, Qt::CaseInsensitive))
            out << a;
    return out;
}

bool DeepLink::forwardToRunningInstance(const QStringList &addresses, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(addresses)).toJson(QJsonDocument::Compact));
    socket.write("\n");
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool DeepLink::listen()
{
    if (server_.isListening())
        return true;
    // A live instance answers on the name. Ask first: with access options set, listening would
    // replace its socket file instead of failing.
    QLocalSocket probe;
    probe.connectToServer(serverName_);
    if (probe.waitForConnected(200)) {
        probe.abort();
        return false;
    }
    // Nobody answers: whatever file holds the name is left over from a crashed instance.
    QLocalServer::removeServer(serverName_);
    return server_.listen(serverName_);
}

void DeepLink::readConnection(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->bytesAvailable() > kMaxMessage) {
            socket->abort();
            return;
        }
        if (!socket->canReadLine())
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine(kMaxMessage));
        socket->disconnectFromServer();
        QStringList received;
        for (const QJsonValue &v : doc.array())
            received << v.toString();
        // Only addresses of our own scheme are announced, whatever the peer sent.
        deliver(addressesIn(received));
    });
}

void DeepLink::deliver(const QStringList &addresses)
{
    if (!addresses.isEmpty())
        Q_EMIT newUrls(addresses);
}

} // namespace menvo::host
