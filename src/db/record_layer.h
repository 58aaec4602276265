#pragma once

#include "db/database.h"
#include "db/records.h"
#include "host/clock.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace menvo::db {

// A meal plan with its days, meals and items (and each item's food), each level in "order".
struct PlanTree
{
    struct Item
    {
        MealItems item;
        std::optional<Foods> food;
    };
    struct Meal
    {
        Meals meal;
        QList<Item> items;
    };
    struct Day
    {
        MealPlanDays day;
        QList<Meal> meals;
    };
    MealPlans plan;
    QList<Day> days;

    // The node with the id, anywhere in the tree; nullptr when there is none.
    Day *findDay(const QString &id);
    Meal *findMeal(const QString &id);
    Item *findItem(const QString &id);
    // Removes the day, meal or item with the id, with everything below it; answers whether
    // anything was removed.
    bool removeNode(const QString &id);
};

QString quoteIdentifier(const QString &name);

// Synchronous mapping between records and rows, for use on the database thread (inside
// Database::run or Database::transaction). Every value is bound; only descriptor names are spliced.
namespace records {

template<typename R> QString selectSql(const QString &where = {}, const QString &orderBy = {})
{
    const TableDescriptor &d = R::descriptor();
    QStringList cols;
    for (const ColumnInfo &c : d.columns)
        cols << quoteIdentifier(c.name);
    QString sql =
        QStringLiteral("SELECT %1 FROM %2").arg(cols.join(QStringLiteral(", ")), quoteIdentifier(d.table));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    return sql;
}

// Rows must hold the descriptor's columns in descriptor order (as selectSql produces).
template<typename R> R fromRow(const QVariantList &row)
{
    R record;
    int i = 0;
    record.forEachField([&](Kind kind, auto &field) { fromSql(row.at(i++), kind, field); });
    return record;
}

template<typename R>
QList<R> select(Connection &c, const QString &where = {}, const QVariantList &params = {},
                const QString &orderBy = {})
{
    const Rows rows = c.select(selectSql<R>(where, orderBy), params);
    QList<R> out;
    out.reserve(rows.size());
    for (const QVariantList &row : rows.values)
        out << fromRow<R>(row);
    return out;
}

template<typename R> std::optional<R> get(Connection &c, const QString &id)
{
    const QList<R> found = select<R>(c, QStringLiteral("\"id\" = ?"), { id });
    return found.isEmpty() ? std::nullopt : std::optional<R>(found.first());
}

// Inserts the fields that are set; a left-out field takes its column default, or the current
// time where the record layer fills one in.
template<typename R> void insert(Connection &c, const R &record, const QDateTime &now)
{
    const TableDescriptor &d = R::descriptor();
    QStringList cols, marks;
    QVariantList values;
    int i = 0;
    record.forEachField([&](Kind kind, const auto &field) {
        const ColumnInfo &col = d.columns[std::size_t(i++)];
        QVariant value = toSql(field, kind);
        if (value.isNull() && col.fill == Fill::Now)
            value = toSql(std::optional<QDateTime>(now), kind);
        if (value.isNull())
            return;
        cols << quoteIdentifier(col.name);
        marks << QStringLiteral("?");
        values << value;
    });
    c.execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quoteIdentifier(d.table), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
        values);
}

// Sets the named columns to the record's values (an empty field sets NULL). Answers the number of
// rows changed. Throws DbError for a column the table does not have.
template<typename R> qint64 update(Connection &c, const R &record, const QStringList &columns)
{
    const TableDescriptor &d = R::descriptor();
    QStringList sets;
    QVariantList values;
    int i = 0;
    QVariant id;
    record.forEachField([&](Kind kind, const auto &field) {
        const ColumnInfo &col = d.columns[std::size_t(i++)];
        if (col.name == QLatin1String("id"))
            id = toSql(field, kind);
        if (!columns.contains(col.name))
            return;
        sets << quoteIdentifier(col.name) + QStringLiteral(" = ?");
        values << toSql(field, kind);
    });
    if (sets.size() != columns.size())
        throw DbError(QStringLiteral("unknown column in update of %1: %2")
                          .arg(d.table, columns.join(QLatin1Char(','))));
    if (sets.isEmpty())
        return 0;
    values << id;
    return c
        .execute(QStringLiteral("UPDATE %1 SET %2 WHERE \"id\" = ?")
                     .arg(quoteIdentifier(d.table), sets.join(QStringLiteral(", "))),
                 values)
        .rowsAffected;
}

template<typename R> qint64 remove(Connection &c, const QString &id)
{
    return c
        .execute(
            QStringLiteral("DELETE FROM %1 WHERE \"id\" = ?").arg(quoteIdentifier(R::descriptor().table)),
            { id })
        .rowsAffected;
}

// A fixed number of statements whatever the tree's size: the plan, then each level by the ids of
// the level above (IN over a subquery on the parent's index), then the items' foods. An item
// whose food is not stored locally carries no food. withFoods false leaves the foods unread.
std::optional<PlanTree> loadPlanTree(Connection &c, const QString &planId, bool includeDeleted,
                                     bool withFoods = true);

} // namespace records

// Lambdas handed to a coroutine inside a co_await are always named first: g++ 12 destroys a
// capturing lambda temporary in a co_await expression twice.

// The record layer the stores use: the same operations, asynchronous, through the shared database.
class RecordLayer
{
public:
    using DatabaseGetter = std::function<QCoro::Task<std::shared_ptr<Database>>()>;

    RecordLayer(DatabaseGetter database, host::Clock &clock) : database_(std::move(database)), clock_(clock)
    { }

    template<typename R>
    QCoro::Task<QList<R>> all(QString where = {}, QVariantList params = {}, QString orderBy = {})
    {
        auto db = co_await database_();
        auto work = [where, params, orderBy](Connection &c) {
            return records::select<R>(c, where, params, orderBy);
        };
        co_return co_await db->run(std::move(work));
    }

    template<typename R> QCoro::Task<std::optional<R>> get(QString id)
    {
        auto db = co_await database_();
        auto work = [id](Connection &c) { return records::get<R>(c, id); };
        co_return co_await db->run(std::move(work));
    }

    template<typename R> QCoro::Task<void> insert(R record)
    {
        auto db = co_await database_();
        const QDateTime now = clock_.now();
        auto work = [record, now](Connection &c) { records::insert<R>(c, record, now); };
        co_await db->run(std::move(work));
    }

    template<typename R> QCoro::Task<qint64> update(R record, QStringList columns)
    {
        auto db = co_await database_();
        auto work = [record, columns](Connection &c) { return records::update<R>(c, record, columns); };
        co_return co_await db->run(std::move(work));
    }

    template<typename R> QCoro::Task<qint64> remove(QString id)
    {
        auto db = co_await database_();
        auto work = [id](Connection &c) { return records::remove<R>(c, id); };
        co_return co_await db->run(std::move(work));
    }

    // The plan with its days, meals and items; tombstoned rows are left out unless asked for.
    QCoro::Task<std::optional<PlanTree>> loadPlanTree(QString planId, bool includeDeleted = false);

private:
    DatabaseGetter database_;
    host::Clock &clock_;
};

} // namespace menvo::db
