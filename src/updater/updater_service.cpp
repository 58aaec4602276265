/*
 * Runs the update cycle of one installation as a state machine whose phase and progress live in
 * state_ and are announced through changed(). The constructor parses the key, endpoint and running
 * version, logging rather than throwing when one is unusable, and clears leftovers of an
 * interrupted run. check() fetches and parses the manifest and records a candidate, and install()
 * downloads, verifies and unpacks the package into the per-user library. restart() then starts the
 * new launcher. epoch_, bumped by reset(), lets a coroutine that resumes after a reset drop its
 * result.
 */
#include "updater/updater_service.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace menvo::updater {

namespace {

Q_LOGGING_CATEGORY(updates, "menvo.updater")

} // namespace

UpdaterService::UpdaterService(Options options, QNetworkAccessManager &network, Starter starter,
                               QObject *parent)
    : QObject(parent), options_(std::move(options)), network_(network), starter_(std::move(starter)),
      running_(Version::parse(options_.runningVersion))
{
    // A bad key is only logged, so the service still constructs with key_ left unset.
    try {
        if (!options_.publicKey.isEmpty())
            key_ = parsePublicKey(options_.publicKey);
    } catch (const SignatureError &e) {
        qCWarning(updates) << "[updater] the configured public key is not usable, updates are off:"
                           << e.what();
    }
    // An empty endpoint stays unset silently; a non-fetchable one is warned about.
    if (isFetchable(options_.endpoint))
        endpoint_ = options_.endpoint;
    else if (!options_.endpoint.isEmpty())
        qCWarning(updates) << "[updater] the update endpoint is not an https address, updates are off";
    if (!running_)
        qCWarning(updates) << "[updater] the running version is not readable, updates are off";
    removeLeftovers();
}

InstallPlace UpdaterService::place() const
{
    // A system-managed install skips inspecting the binary's path.
    return options_.systemManaged ? InstallPlace {} : installPlaceOf(options_.binaryPath);
}

void UpdaterService::removeLeftovers() const
{
    // Removes part files left by downloads that never finished.
    const QDir downloads(options_.downloadFolder);
    for (const QString &name :
         downloads.entryList({ QStringLiteral("download-*.part") }, QDir::Files | QDir::Hidden))
        QFile::remove(downloads.filePath(name));
    const InstallPlace where = place();
    // Unpack directories and the pending .current.next are only cleaned in a per-user library.
    if (where.kind != InstallPlace::Kind::PerUser)
        return;
    const QDir lib(where.lib);
    for (const QString &name : lib.entryList({ QStringLiteral(".unpack-*") }, QDir::Dirs | QDir::Hidden))
        QDir(lib.filePath(name)).removeRecursively();
    QFile::remove(lib.filePath(QStringLiteral(".current.next")));
}

void UpdaterService::setPhase(Phase phase, const QString &error)
{
    // The error text is replaced on every phase change, so an old failure does not linger.
    state_.phase = phase;
    state_.error = error;
    Q_EMIT changed();
}

void UpdaterService::reset()
{
    // Orphans any check or install in flight; each compares its saved epoch after resuming.
    ++epoch_;
    manifest_.reset();
    state_ = {};
    Q_EMIT changed();
}

QCoro::Task<std::optional<UpdateCandidate>> UpdaterService::check()
{
    // A check while another check, a download or an install is under way returns nothing rather
    // than racing it.
    if (!isEnabled() || !running_ || state_.phase == Phase::Checking || state_.phase == Phase::Downloading
        || state_.phase == Phase::Installing)
        co_return std::nullopt;
    const quint64 epoch = epoch_;
    setPhase(Phase::Checking);
    std::optional<Manifest> manifest;
    try {
        DownloadLimits limits = options_.limits;
        // The manifest reuses the stall and redirect limits but is capped at the manifest size.
        limits.maxBytes = kMaxManifestBytes;
        Downloaded got = co_await download(network_, endpoint_, options_.downloadFolder, limits);
        // Writing left the file at its end, so it is rewound before reading.
        got.file->seek(0);
        manifest = parseManifest(got.file->readAll());
    } catch (const std::exception &e) {
        qCWarning(updates) << "[updater] check failed (treating as no update):" << e.what();
    }
    // A reset during the await already cleared the state; nothing more is touched.
    if (epoch != epoch_)
        co_return std::nullopt;
    if (!manifest || !offeredPackage(*manifest, *running_, options_.platform)) {
        setPhase(Phase::Idle);
        co_return std::nullopt;
    }
    manifest_ = manifest;
    state_.candidate = UpdateCandidate { options_.runningVersion, manifest->versionText, manifest->pubDate,
                                         manifest->notes, manifest->raw };
    // A managed install still sees the candidate, but install() refuses it.
    state_.managed = place().kind == InstallPlace::Kind::Managed;
    setPhase(Phase::Available);
    // A copy: QCoro moves what co_return names, and the state must keep its candidate.
    const std::optional<UpdateCandidate> offered = state_.candidate;
    co_return offered;
}

QCoro::Task<void> UpdaterService::install()
{
    // Failed is accepted, so a failed install can be retried without a new check.
    if (!manifest_ || state_.managed || !(state_.phase == Phase::Available || state_.phase == Phase::Failed))
        co_return;
    const quint64 epoch = epoch_;
    // Copied, so a reset during the download cannot free the manifest being installed.
    const Manifest manifest = *manifest_;
    const std::optional<Manifest::Package> package = offeredPackage(manifest, *running_, options_.platform);
    const InstallPlace where = place();
    state_.received = 0;
    state_.total.reset();
    setPhase(Phase::Downloading);
    QString failure;
    try {
        // Thrown inside the try so it reaches the Failed phase like any other error.
        if (!package || where.kind != InstallPlace::Kind::PerUser)
            throw InstallError("this install is not updated here");
        Downloaded got = co_await download(network_, package->url, options_.downloadFolder, options_.limits,
                                           [this, epoch](qint64 received, std::optional<qint64> total) {
                                               // Progress after a reset is dropped so it cannot
                                               // touch the fresh state.
                                               if (epoch != epoch_)
                                                   return;
                                               state_.received = received;
                                               state_.total = total;
                                               Q_EMIT changed();
                                           });
        if (epoch != epoch_)
            co_return;
        setPhase(Phase::Installing);
        // The package counts only when its signature holds and the signed comment names exactly
        // this update; the archive's own VERSION is checked while it is unpacked.
        const QHash<QString, QString> fields = verify(*key_, parseSignature(package->signature), got.digest);
        checkSignedFields(fields, manifest, *running_, options_.platform, package->url.fileName());
        installArchive(*got.file, where.lib, manifest.versionText);
        // restart() builds the launcher path from this.
        installedLib_ = where.lib;
        setPhase(Phase::Installed);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A failure after a reset is dropped rather than shown.
    if (epoch != epoch_)
        co_return;
    qCWarning(updates) << "[updater] install failed:" << failure;
    setPhase(Phase::Failed, failure);
}

bool UpdaterService::restart()
{
    if (state_.phase != Phase::Installed || installedLib_.isEmpty())
        return false;
    // The launcher's path, not this binary's: `current` now leads to the new version.
    const QString launcher = installedLib_ + QStringLiteral("/current/bin/menvo");
    // The new launcher gets this process's id after --wait-for-pid. If starting fails, the
    // unpacked version stays, but the phase becomes Failed.
    if (!starter_(launcher, { QStringLiteral("--wait-for-pid"), QString::number(options_.processId) })) {
        qCWarning(updates) << "[updater] install failed: the new version could not be started";
        setPhase(Phase::Failed, QStringLiteral("the new version could not be started"));
        return false;
    }
    setPhase(Phase::Restarting);
    return true;
}

} // namespace menvo::updater
