#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace menvo::host {

// Device-local preferences ("quillane-language", "quillane-theme", plan drafts …): a flat map of
// string keys to string values that survives restarts.
class KeyValueStore
{
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> get(const QString &key) const = 0;
    virtual void set(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
};

// Backed by an ini file in the config folder. Keys are stored verbatim (QSettings would read '/'
// as a group separator), each in its own percent-encoded entry of one group.
class SettingsKeyValueStore final : public KeyValueStore
{
public:
    explicit SettingsKeyValueStore(const QString &filePath);

    std::optional<QString> get(const QString &key) const override;
    void set(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

private:
    std::unique_ptr<QSettings> settings_;
};

// One file per key in a folder of its own: each write lands whole (a temporary file renamed over
// the old one) and is readable by the user only. A write that fails throws std::runtime_error.
// For values worth more than a preference, such as the builder's drafts.
class FileKeyValueStore final : public KeyValueStore
{
public:
    explicit FileKeyValueStore(QString folder);

    std::optional<QString> get(const QString &key) const override;
    void set(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

private:
    QString pathOf(const QString &key) const;
    QString folder_;
};

// Keys starting with `prefix` go to `routed`, every other key to `base`; keys() lists both.
class PrefixRoutedKeyValueStore final : public KeyValueStore
{
public:
    PrefixRoutedKeyValueStore(std::unique_ptr<KeyValueStore> base, QString prefix,
                              std::unique_ptr<KeyValueStore> routed);

    std::optional<QString> get(const QString &key) const override;
    void set(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

private:
    KeyValueStore &storeFor(const QString &key) const;
    std::unique_ptr<KeyValueStore> base_;
    QString prefix_;
    std::unique_ptr<KeyValueStore> routed_;
};

} // namespace menvo::host
