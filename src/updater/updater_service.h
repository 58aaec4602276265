#pragma once

#include "updater/download.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/user_install.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace menvo::updater {

// What the interface is told about a newer version.
struct UpdateCandidate
{
    QString currentVersion;
    QString version;
    QString date;
    QString body; // the release notes, plain text
    QJsonObject rawJson;
};

// The in-app updater: asks the endpoint for the manifest, offers a newer version, and on the
// user's word downloads it, proves it (signature, trusted comment, the package's own version) and
// installs it beside the running version, then restarts into it. A system-managed install is never
// touched: it is only told that the system's updater has a newer version.
class UpdaterService : public QObject
{
    Q_OBJECT
public:
    enum class Phase
    {
        Idle,
        Checking,
        Available,
        Downloading,
        Installing,
        Installed, // the new version is in place; restart() starts it
        Restarting,
        Failed
    };

    struct State
    {
        Phase phase = Phase::Idle;
        std::optional<UpdateCandidate> candidate;
        bool managed = false; // the candidate is for the system's updater to install
        qint64 received = 0;
        std::optional<qint64> total;
        QString error;
    };

    // Starts `program` with `arguments` detached; false when it could not be started.
    using Starter = std::function<bool(const QString &program, const QStringList &arguments)>;

    struct Options
    {
        QUrl endpoint;
        QString publicKey; // the configured 152-character key
        QString runningVersion;
        QString binaryPath; // the running program, to tell the kind of install
        bool systemManaged = false; // the system package says so (share/zorvane-menvo/updates.ini)
        QString downloadFolder;
        QString platform = platformKey();
        DownloadLimits limits = {};
        qint64 processId = 0;
    };

    UpdaterService(Options options, QNetworkAccessManager &network, Starter starter,
                   QObject *parent = nullptr);

    // Off without a usable endpoint and key (the reason is logged once).
    bool isEnabled() const { return key_.has_value() && endpoint_.isValid(); }
    const State &state() const { return state_; }

    // Asks for the manifest; the candidate when a newer version is offered. A failed check is
    // silent (nothing offered). An answer arriving after reset() is dropped.
    QCoro::Task<std::optional<UpdateCandidate>> check();
    // Downloads, proves and installs the candidate beside the running version. Failures land in
    // state().error; nothing is replaced then.
    QCoro::Task<void> install();
    // Starts the installed version through the launcher path, told to wait for this process to
    // end; the caller quits when it answers true. A failed start keeps this version running and
    // ends in Failed.
    bool restart();
    // Sign-out: the candidate and anything still running are forgotten.
    void reset();
    // Removes what an interrupted download or install left (partial downloads, an unpacking
    // folder, a half-made link); `current` and the installed versions are never touched. Run at
    // start and at quit.
    void removeLeftovers() const;

Q_SIGNALS:
    void changed();

private:
    void setPhase(Phase phase, const QString &error = {});
    InstallPlace place() const;

    Options options_;
    QNetworkAccessManager &network_;
    Starter starter_;
    std::optional<PublicKey> key_;
    QUrl endpoint_;
    std::optional<Version> running_;
    std::optional<Manifest> manifest_;
    QString installedLib_;
    State state_;
    quint64 epoch_ = 0;
};

} // namespace menvo::updater
