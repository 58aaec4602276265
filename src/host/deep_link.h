#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace menvo::host {

// Addresses of the app's own scheme ("com.tarnwick.zorvane.menvo.desktop://auth/callback?…").
// The desktop entry starts the program with the address as its argument; when an instance is
// already running, the new process hands the address over a per-user local socket and exits.
class DeepLink : public QObject
{
    Q_OBJECT
public:
    DeepLink(QString scheme, QString serverName, QObject *parent = nullptr);

    // The default socket: in the user's private runtime folder where there is one, else a name
    // per user; either way another account cannot talk to this instance.
    static QString defaultServerName(const QString &scheme);
    QStringList addressesIn(const QStringList &arguments) const;

    // Client side: true when a running instance took the addresses.
    bool forwardToRunningInstance(const QStringList &addresses, int timeoutMs = 2000) const;
    // Server side: starts listening for later starts of the program.
    bool listen();
    // Announces addresses received by this process.
    void deliver(const QStringList &addresses);

Q_SIGNALS:
    void newUrls(const QStringList &addresses);

private:
    void readConnection(class QLocalSocket *socket);

    QString scheme_;
    QString serverName_;
    QLocalServer server_;
};

} // namespace menvo::host
