#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {

class AbortController;
class SupabaseClient;

// A REST (PostgREST) request under construction, producing the same requests as the official
// client: GET with select/filters/order/limit, POST for insert and upsert (with on_conflict and
// the columns list), PATCH for update, DELETE. Values are URL-encoded; `in` values with commas,
// parentheses, quotes or spaces are double-quoted. A builder is a plain value: copy it freely;
// the terminal calls copy it into the call. Build it in a named variable before awaiting: g++ 12
// mishandles temporaries that live across a co_await.
class QueryBuilder
{
public:
    QueryBuilder(SupabaseClient &client, QString table);

    QueryBuilder &select(const QString &columns = QStringLiteral("*"));
    QueryBuilder &eq(const QString &column, const QVariant &value);
    QueryBuilder &neq(const QString &column, const QVariant &value);
    QueryBuilder &gt(const QString &column, const QVariant &value);
    QueryBuilder &gte(const QString &column, const QVariant &value);
    QueryBuilder &lt(const QString &column, const QVariant &value);
    QueryBuilder &lte(const QString &column, const QVariant &value);
    QueryBuilder &like(const QString &column, const QString &pattern);
    QueryBuilder &ilike(const QString &column, const QString &pattern);
    QueryBuilder &in(const QString &column, const QStringList &values);
    QueryBuilder &is(const QString &column, const QString &value); // "null", "true", "false"
    // or=(f1,f2): terms written "col.op.value" by the caller.
    QueryBuilder &orFilter(const QString &filters);
    // col=not.op.value
    QueryBuilder &notFilter(const QString &column, const QString &op, const QVariant &value);
    QueryBuilder &order(const QString &column, bool ascending = true, std::optional<bool> nullsFirst = {});
    QueryBuilder &limit(int count);
    QueryBuilder &offset(int count);

    // Writes. Rows are a JSON array (or one object). `columns` of an upsert/insert lists the keys
    // of all rows (the official client's columns=), computed when empty.
    // (A QJsonObject sorts its keys, so pass `columns` to keep the order the rows were written in.)
    QueryBuilder &insert(const QJsonArray &rows, const QStringList &columns = {});
    QueryBuilder &upsert(const QJsonArray &rows, const QString &onConflict = QStringLiteral("id"),
                         bool ignoreDuplicates = false, const QStringList &columns = {});
    QueryBuilder &update(const QJsonObject &patch);
    QueryBuilder &remove();
    // Prefer: return=representation; the written rows come back.
    QueryBuilder &returning();
    // The request is sent with this controller: aborting it makes the terminal call fail (see
    // AbortController).
    QueryBuilder &abortWith(std::shared_ptr<AbortController> controller);

    // Terminal calls. Every failure throws BackendError.
    QCoro::Task<QJsonArray> rows() const; // the answer as an array
    QCoro::Task<QJsonObject> single() const; // exactly one (406 PGRST116 otherwise)
    QCoro::Task<std::optional<QJsonObject>> maybeSingle() const; // zero or one row
    QCoro::Task<void> execute() const; // writes without a representation

    // The request this builder sends (tests compare it with the reference client's).
    QByteArray method() const;
    QUrl url() const;
    QByteArray body() const;
    QList<QPair<QByteArray, QByteArray>> headers() const;

private:
    enum class Action
    {
        Select,
        Insert,
        Upsert,
        Update,
        Delete
    };
    enum class Shape
    {
        Rows,
        Single,
        MaybeSingle,
        Nothing
    };

    QueryBuilder &filter(const QString &column, const QString &op, const QString &value);
    QueryBuilder &write(Action action, const QJsonArray &rows, const QStringList &columns);
    QList<QPair<QByteArray, QByteArray>> headersFor(Shape shape) const;
    // The terminal calls run on a copy of the builder, so the caller's may go away meanwhile.
    static QCoro::Task<QJsonValue> run(QueryBuilder builder, Shape shape);
    static QCoro::Task<QJsonArray> runRows(QueryBuilder builder);
    static QCoro::Task<QJsonObject> runSingle(QueryBuilder builder);
    static QCoro::Task<std::optional<QJsonObject>> runMaybeSingle(QueryBuilder builder);
    static QCoro::Task<void> runExecute(QueryBuilder builder);

    SupabaseClient *client_;
    QString table_;
    Action action_ = Action::Select;
    QString select_;
    QList<QPair<QString, QString>> params_; // already in PostgREST syntax, encoded at send time
    QJsonValue payload_;
    QStringList columns_;
    QString onConflict_;
    bool ignoreDuplicates_ = false;
    bool returning_ = false;
    std::shared_ptr<AbortController> abort_;
};

} // namespace menvo::backend
