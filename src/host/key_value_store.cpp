/*
 * Holds three implementations of the string key-value store: one keeps every key as an entry of a
 * single ini group, one keeps each key in its own owner-only file replaced whole, and one forwards
 * each call to one of two owned stores by key prefix. The first two percent-encode keys when
 * storing and decode them again in keys().
 */
#include "host/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <stdexcept>

namespace menvo::host {

namespace {
// Every entry lives under this group; keys() opens the same group by name.
const QString kGroup = QStringLiteral("storage/");

QString encode(const QString &key)
{
    // Unreserved characters stay as they are and everything else is encoded: "plan draft/1"
    // becomes "storage/plan%20draft%2F1", so a slash in a key never opens a subgroup.
    return kGroup + QString::fromLatin1(QUrl::toPercentEncoding(key));
}
} // namespace

SettingsKeyValueStore::SettingsKeyValueStore(const QString &filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{ }

std::optional<QString> SettingsKeyValueStore::get(const QString &key) const
{
    const QVariant v = settings_->value(encode(key));
    // An invalid variant means no entry; an entry holding an empty string is still returned as a
    // value.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void SettingsKeyValueStore::set(const QString &key, const QString &value)
{
    settings_->setValue(encode(key), value);
    settings_->sync();
}

void SettingsKeyValueStore::remove(const QString &key)
{
    settings_->remove(encode(key));
    settings_->sync();
}

QStringList SettingsKeyValueStore::keys() const
{
    QStringList out;
    settings_->beginGroup(QStringLiteral("storage"));
    const QStringList stored = settings_->childKeys();
    settings_->endGroup();
    for (const QString &k : stored)
        out << QUrl::fromPercentEncoding(k.toLatin1());
    return out;
}

FileKeyValueStore::FileKeyValueStore(QString folder) : folder_(std::move(folder)) { }

// The key percent-encoded: no separator or dot can make it reach outside the folder.
QString FileKeyValueStore::pathOf(const QString &key) const
{
    // The dot is added to the characters to encode: "../a" becomes "%2E%2E%2Fa.value".
    return QDir(folder_).filePath(QString::fromLatin1(QUrl::toPercentEncoding(key, {}, "."))
                                  + QStringLiteral(".value"));
}

std::optional<QString> FileKeyValueStore::get(const QString &key) const
{
    QFile file(pathOf(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void FileKeyValueStore::set(const QString &key, const QString &value)
{
    if (!QDir().mkpath(folder_))
        throw std::runtime_error("the folder could not be made");
    QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(pathOf(key));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // Set before any byte is written; if the write or the commit fails, the uncommitted temporary
    // file is discarded and the old value stays.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = value.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

void FileKeyValueStore::remove(const QString &key)
{
    // The result is ignored: removing a missing key does nothing.
    QFile::remove(pathOf(key));
}

QStringList FileKeyValueStore::keys() const
{
    QStringList out;
    const QStringList files = QDir(folder_).entryList({ QStringLiteral("*.value") }, QDir::Files);
    for (const QString &name : files)
        out << QUrl::fromPercentEncoding(name.chopped(6).toLatin1());
    return out;
}

PrefixRoutedKeyValueStore::PrefixRoutedKeyValueStore(std::unique_ptr<KeyValueStore> base, QString prefix,
                                                     std::unique_ptr<KeyValueStore> routed)
    : base_(std::move(base)), prefix_(std::move(prefix)), routed_(std::move(routed))
{ }

KeyValueStore &PrefixRoutedKeyValueStore::storeFor(const QString &key) const
{
    // An empty prefix matches every key, so every call then goes to the routed store.
    return key.startsWith(prefix_) ? *routed_ : *base_;
}

std::optional<QString> PrefixRoutedKeyValueStore::get(const QString &key) const
{
    return storeFor(key).get(key);
}

void PrefixRoutedKeyValueStore::set(const QString &key, const QString &value)
{
    storeFor(key).set(key, value);
}

void PrefixRoutedKeyValueStore::remove(const QString &key)
{
    storeFor(key).remove(key);
}

QStringList PrefixRoutedKeyValueStore::keys() const
{
    QStringList out;
    // Each half lists only the keys this store would route to it, so a key in the wrong backing
    // store is hidden and none is listed twice.
    for (const QString &key : base_->keys())
        if (!key.startsWith(prefix_))
            out << key;
    for (const QString &key : routed_->keys())
        if (key.startsWith(prefix_))
            out << key;
    return out;
}

} // namespace menvo::host
