#pragma once

#include <QStringList>
#include <QVariant>
#include <qcoro/qcorotask.h>

namespace menvo::host {

struct ExecResult
{
    qint64 rowsAffected = 0;
    qint64 lastInsertId = 0;
};

// Result rows of one statement. Columns keep the statement's order; every row holds one value per
// column (a NULL column is a null QVariant).
struct Rows
{
    QStringList columns;
    QList<QVariantList> values;

    qsizetype size() const { return values.size(); }
    bool isEmpty() const { return values.isEmpty(); }
    int columnIndex(const QString &name) const { return int(columns.indexOf(name)); }
    QVariant value(qsizetype row, const QString &column) const
    {
        const int c = columnIndex(column);
        return c < 0 ? QVariant() : values.at(row).at(c);
    }
};

// The local database service: "load" opens a database URL ("sqlite:quillane.db") and runs its
// migrations; the answer is the handle that later calls pass as `db`.
class SqlService
{
public:
    virtual ~SqlService() = default;
    virtual QCoro::Task<QString> load(QString url) = 0;
    virtual QCoro::Task<ExecResult> execute(QString db, QString query, QVariantList values) = 0;
    virtual QCoro::Task<Rows> select(QString db, QString query, QVariantList values) = 0;
    virtual QCoro::Task<bool> close(QString db) = 0;
};

} // namespace menvo::host
