#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace menvo::gateway {

class PgConnection;

struct ForeignKey
{
    QString table; // the referencing table
    QString column;
    QString refTable; // the referenced table
    QString refColumn;
};

struct FunctionInfo
{
    QString name;
    bool returnsSet = false;
    bool returnsRow = false; // a composite type: one object, or rows of objects
    bool returnsVoid = false;
    QStringList argNames;
};

// What the public schema holds: the only source of identifiers spliced into SQL.
class Catalog
{
public:
    void load(PgConnection &conn);

    bool hasTable(const QString &table) const { return columns_.contains(table); }
    bool hasColumn(const QString &table, const QString &column) const
    {
        return columns_.value(table).contains(column);
    }
    QStringList columns(const QString &table) const { return columns_.value(table); }
    const FunctionInfo *function(const QString &name) const;

    // How `child` embeds under `parent`: one-to-many when the child references the parent, or
    // many-to-one when the parent references it. Nothing when no foreign key links them.
    struct Embedding
    {
        ForeignKey key;
        bool many = true;
    };
    std::optional<Embedding> embedding(const QString &parent, const QString &child) const;

    // For tests and tools that describe a schema without a database.
    void addTable(const QString &table, const QStringList &columns) { columns_.insert(table, columns); }
    void addForeignKey(const ForeignKey &key) { keys_ << key; }

private:
    QHash<QString, QStringList> columns_;
    QList<ForeignKey> keys_;
    QHash<QString, FunctionInfo> functions_;
};

} // namespace menvo::gateway
