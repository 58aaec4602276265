/*
 * Keeps preferences in a QMap in memory for tests; nothing is written to disk or outlives the
 * object.
 */
#pragma once

#include "host/key_value_store.h"

#include <QMap>

namespace menvo::test {

class MemoryKeyValueStore final : public host::KeyValueStore
{
public:
    std::optional<QString> get(const QString &key) const override
    {
        const auto it = values_.constFind(key);
        // A missing key gives nullopt, so a stored empty string stays distinct from no value.
        return it == values_.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    void set(const QString &key, const QString &value) override { values_.insert(key, value); }
    void remove(const QString &key) override { values_.remove(key); }
    QStringList keys() const override { return values_.keys(); }

private:
    QMap<QString, QString> values_;
};

} // namespace menvo::test
