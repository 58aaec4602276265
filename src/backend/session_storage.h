#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {

// Where the session survives restarts. Entries are secrets (tokens): implementations never log
// their values and never put them in the preference files.
class SessionStorage
{
public:
    virtual ~SessionStorage() = default;
    virtual QCoro::Task<std::optional<QString>> getItem(QString key) = 0;
    virtual QCoro::Task<void> setItem(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeItem(QString key) = 0;
};

// One file per entry in `folder`, readable and writable by the user only (0600), written
// atomically. The fallback where no secret service runs.
class FileSessionStorage final : public SessionStorage
{
public:
    explicit FileSessionStorage(QString folder);
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;
    QString filePath(const QString &key) const;

private:
    QString folder_;
};

// The OS keychain (QtKeychain over libsecret), the entry named after the key, in the service of
// the bundle id. When the keychain cannot be reached (no secret service: CI, Xvfb, some desktops)
// it falls back to the file storage for the rest of the process, with one warning in the log.
class KeychainSessionStorage final : public SessionStorage
{
public:
    KeychainSessionStorage(QString service, QString fallbackFolder);
    ~KeychainSessionStorage() override;
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;

private:
    void useFallback(const QString &why);

    QString service_;
    FileSessionStorage fallback_;
    bool fallbackActive_ = false;
};

// In memory only: the browser sign-in client and tests.
class MemorySessionStorage final : public SessionStorage
{
public:
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;

private:
    QHash<QString, QString> items_;
};

} // namespace menvo::backend
