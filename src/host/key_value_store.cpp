#include "host/key_value_store.h"

#include <QUrl>

namespace menvo::host {

namespace {
const QString kGroup = QStringLiteral("storage/");

QString encode(const QString &key)
{
    return kGroup + QString::fromLatin1(QUrl::toPercentEncoding(key));
}
} // namespace

SettingsKeyValueStore::SettingsKeyValueStore(const QString &filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{ }

std::optional<QString> SettingsKeyValueStore::get(const QString &key) const
{
    const QVariant v = settings_->value(encode(key));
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

} // namespace menvo::host
