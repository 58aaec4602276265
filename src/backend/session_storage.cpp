#include "backend/session_storage.h"

#include "host/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <stdexcept>

namespace menvo::backend {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

// Creates the folder readable by the user only (an existing one is narrowed to that too).
void ensurePrivateFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        if (!QDir().mkpath(parent) || !QDir().mkdir(info.absoluteFilePath(), kOwnerOnlyFolder))
            throw std::runtime_error("cannot create the session folder " + folder.toStdString());
    }
    if (!QFile::setPermissions(folder, kOwnerOnlyFolder))
        throw std::runtime_error("cannot restrict the session folder " + folder.toStdString());
}

} // namespace

FileSessionStorage::FileSessionStorage(QString folder) : folder_(std::move(folder)) { }

QString FileSessionStorage::filePath(const QString &key) const
{
    // Keys are chosen by the code ("sb-<ref>-auth-token"), but a key must never climb out of the
    // folder or hide as a dot file; a key that needed changing gets a hash so two keys that
    // clean to the same name stay apart.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString name = key;
    name.replace(unsafe, QStringLiteral("_"));
    if (name != key || name.isEmpty())
        name += QLatin1Char('-')
            + QString::fromLatin1(
                    QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    return QDir(folder_).filePath(name);
}

QCoro::Task<std::optional<QString>> FileSessionStorage::getItem(QString key)
{
    QFile file(filePath(key));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the session file " + file.fileName().toStdString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<void> FileSessionStorage::setItem(QString key, QString value)
{
    ensurePrivateFolder(folder_);
    QSaveFile file(filePath(key));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the session file " + file.fileName().toStdString());
    // QSaveFile copies the mode of the file it replaces; the secret goes in only once the
    // temporary file is the user's alone.
    if (!file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        throw std::runtime_error("cannot restrict the session file " + file.fileName().toStdString());
    }
    file.write(value.toUtf8());
    if (!file.commit())
        throw std::runtime_error("cannot save the session file " + file.fileName().toStdString());
    co_return;
}

QCoro::Task<void> FileSessionStorage::removeItem(QString key)
{
    QFile file(filePath(key));
    if (file.exists() && !file.remove())
        throw std::runtime_error("cannot remove the session file " + file.fileName().toStdString());
    co_return;
}

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename JobT> using JobPtr = std::unique_ptr<JobT, JobDeleter>;

template<typename JobT> JobPtr<JobT> makeJob(const QString &service, const QString &key)
{
    JobPtr<JobT> job(new JobT(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain preferences file
    job->setKey(key);
    return job;
}

// Starts the job and resumes when it has finished; its error() tells how.
QCoro::Task<void> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

// The keychain itself cannot be used (no secret service, locked and refused, broken): the
// file takes over. A missing entry or an entry that would not go away is an answer, not that.
bool keychainUnusable(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
    case QKeychain::CouldNotDeleteEntry:
        return false;
    default:
        return true;
    }
}

} // namespace

KeychainSessionStorage::KeychainSessionStorage(QString service, QString fallbackFolder)
    : service_(std::move(service)), fallback_(std::move(fallbackFolder))
{ }

KeychainSessionStorage::~KeychainSessionStorage() = default;

void KeychainSessionStorage::useFallback(const QString &why)
{
    if (fallbackActive_)
        return;
    fallbackActive_ = true;
    log::warning(log::auth(),
                 QStringLiteral("the system keychain is not available (%1); the session is kept in a "
                                "private file instead")
                     .arg(why));
}

QCoro::Task<std::optional<QString>> KeychainSessionStorage::getItem(QString key)
{
    if (!fallbackActive_) {
        const auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
        co_await run(job.get());
        if (job->error() == QKeychain::NoError)
            co_return job->textData();
        if (keychainUnusable(job->error()))
            useFallback(job->errorString());
    }
    // Also when the keychain has no entry: an earlier run without a keychain may have left the
    // session in the file.
    co_return co_await fallback_.getItem(key);
}

QCoro::Task<void> KeychainSessionStorage::setItem(QString key, QString value)
{
    if (!fallbackActive_) {
        const auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
        job->setTextData(value);
        co_await run(job.get());
        if (job->error() == QKeychain::NoError) {
            // The keychain holds it now; a copy left by a run without a keychain goes.
            co_await fallback_.removeItem(key);
            co_return;
        }
        useFallback(job->errorString());
    }
    co_await fallback_.setItem(key, value);
}

QCoro::Task<void> KeychainSessionStorage::removeItem(QString key)
{
    if (!fallbackActive_) {
        const auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
        co_await run(job.get());
        if (keychainUnusable(job->error()))
            useFallback(job->errorString());
    }
    co_await fallback_.removeItem(key);
}

QCoro::Task<std::optional<QString>> MemorySessionStorage::getItem(QString key)
{
    const auto it = items_.constFind(key);
    if (it == items_.cend())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<void> MemorySessionStorage::setItem(QString key, QString value)
{
    items_.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySessionStorage::removeItem(QString key)
{
    items_.remove(key);
    co_return;
}

} // namespace menvo::backend
