#pragma once

#include "catalog.h"

#include <QList>
#include <QString>
#include <QUrlQuery>
#include <optional>

namespace menvo::gateway {

using Params = QList<std::optional<QString>>;

// One statement: text with $n placeholders and its bound values.
struct Statement
{
    QString sql;
    Params params;
};

// The most rows one answer (and one embedded array) carries.
inline constexpr int kMaxRows = 1000;
// How deeply `or`/`and`/`not` filters and embedded selects may nest by default: far more than any
// client builds, far less than what would exhaust the stack of a recursive parser.
inline constexpr int kDefaultMaxDepth = 16;

// Translates the REST query language into SQL over the public schema. Identifiers come only from
// the catalogue, values only as bound parameters; anything else is refused with an ApiError.
class RestQuery
{
public:
    RestQuery(const Catalog &catalog, QString table, const QUrlQuery &query, int maxDepth = kDefaultMaxDepth);

    // SELECT … answering one text column: the JSON array of the selected rows.
    Statement select() const;
    // SELECT count(*) under the same filters.
    Statement count() const;
    // INSERT of a JSON array of objects; `onConflict` columns with merge or ignore.
    Statement insert(const QByteArray &jsonArray, const QStringList &columns, const QStringList &onConflict,
                     bool mergeDuplicates, bool returnRows) const;
    Statement update(const QByteArray &jsonObject, const QStringList &columns, bool returnRows) const;
    Statement remove(bool returnRows) const;

    int offset() const { return offset_; }

    static QStringList splitTopLevel(QStringView text, QChar separator = QLatin1Char(','));

private:
    struct Item
    {
        QString column;
        QString alias;
        bool star = false;
        QString embed;
        QList<Item> children;
    };

    QList<Item> parseSelect(QStringView text, int level = 1) const;
    QString selectList(const QString &table, const QString &alias, const QList<Item> &items, Params &params,
                       int &depth) const;
    QString where(Params &params) const;
    QString filter(const QString &column, const QString &expression, Params &params) const;
    QString logical(const QString &op, QStringView terms, Params &params, int level = 1) const;
    void checkDepth(int level, const char *what) const;
    QString orderBy() const;
    QString column(const QString &name) const; // validated and quoted, qualified with t0

    const Catalog &catalog_;
    QString table_;
    QUrlQuery query_;
    int limit_ = kMaxRows;
    int offset_ = 0;
    int maxDepth_ = kDefaultMaxDepth;
};

QString bindValue(Params &params, std::optional<QString> value);

} // namespace menvo::gateway
