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

} // namespace menvo::host
