#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <optional>
#include <vector>

namespace menvo::db {

// How a column is stored and read back. Time columns carry their unit: row times are whole
// seconds, bookkeeping times milliseconds.
enum class Kind
{
    Text,
    Integer,
    Real,
    Boolean,
    Seconds,
    Millis
};
// A value the record layer fills in when an insert leaves the field out.
enum class Fill
{
    None,
    Now
};

struct ColumnInfo
{
    QString name;
    Kind kind;
    Fill fill;
};

struct TableDescriptor
{
    QString table;
    QString record; // lower-camel record name: "professionalClients"
    std::vector<ColumnInfo> columns;

    QStringList columnNames() const;
    const ColumnInfo *column(const QString &name) const;
};

// The push tables, in push order; the only table names ever spliced into SQL text.
inline const QStringList kSyncTables = {
    QStringLiteral("profiles"),
    QStringLiteral("professional_clients"),
    QStringLiteral("meal_plans"),
    QStringLiteral("meal_plan_days"),
    QStringLiteral("meals"),
    QStringLiteral("meal_items"),
    QStringLiteral("foods"),
    QStringLiteral("anthropometry"),
    QStringLiteral("anthropometry_readings"),
};

// Tables whose local deletion is a tombstone in deleted_at.
inline const QStringList kTombstoneTables = {
    QStringLiteral("professional_clients"), QStringLiteral("meal_plans"),
    QStringLiteral("meal_plan_days"),       QStringLiteral("meals"),
    QStringLiteral("meal_items"),           QStringLiteral("anthropometry"),
};

// Throws DbError("Invalid sync table: <table>") unless the table is one of kSyncTables.
void assertSyncTable(const QString &table);

// Every table that has a record, in schema order; the drift check compares the file against it.
const std::vector<const TableDescriptor *> &recordTables();

// Conversions between field values and SQL values by column kind.
QVariant toSql(const std::optional<QString> &v, Kind);
QVariant toSql(const std::optional<qint64> &v, Kind);
QVariant toSql(const std::optional<double> &v, Kind);
QVariant toSql(const std::optional<bool> &v, Kind);
QVariant toSql(const std::optional<QDateTime> &v, Kind kind);
void fromSql(const QVariant &v, Kind, std::optional<QString> &out);
void fromSql(const QVariant &v, Kind, std::optional<qint64> &out);
void fromSql(const QVariant &v, Kind, std::optional<double> &out);
void fromSql(const QVariant &v, Kind, std::optional<bool> &out);
void fromSql(const QVariant &v, Kind kind, std::optional<QDateTime> &out);

// Whole seconds since the epoch, rounded down (also before 1970).
qint64 toEpochSeconds(const QDateTime &t);

} // namespace menvo::db
