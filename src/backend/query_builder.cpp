/*
 * Builds PostgREST requests for the backend's /rest/v1 tables. The filter, order and write methods
 * only record state (query parameters, action, payload, columns, flags) and return the builder for
 * chaining. Nothing is sent until rows(), single(), maybeSingle() or execute(), each of which
 * copies the builder into a coroutine. That coroutine turns the state into a request through
 * method(), url(), headersFor() and body(), sends it through the client, throws on a status of 400
 * or more, and shapes the JSON answer.
 */
#include "backend/query_builder.h"

#include "backend/backend_error.h"
#include "backend/supabase_client.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

namespace menvo::backend {

namespace {

// Percent-encodes a query key or value as the official client's URLSearchParams does (letters,
// digits and "*-._~" stay), except that a space becomes %20: '+' would be ambiguous.
QString encode(const QString &text)
{
    // Only letters, digits, "-._~" and '*' stay as they are, so a b,c becomes a%20b%2Cc, with
    // PostgREST's commas and parentheses inside values encoded too.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("*")));
}

// Renders a filter value as PostgREST text: a null variant becomes the literal null, and any type
// not listed falls back to QVariant::toString().
QString valueText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("null");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest round-trip form, so 0.1 is sent as 0.1 rather than with the extra digits of
        // its binary value.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    default:
        return value.toString();
    }
}

// One element of an in.(…) list: quoted when PostgREST would otherwise split or misread it.
QString listElement(const QString &value)
{
    static const QString reserved = QStringLiteral(",()\"\\");
    // An empty element is quoted as "" so it still stands as one item between the commas.
    bool quote = value.isEmpty();
    for (const QChar c : value) {
        if (reserved.contains(c) || c.isSpace()) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return value;
    QString escaped = value;
    // Backslashes are escaped before quotes, because in the other order the backslash added for
    // each quote would be doubled: a"b\c becomes "a\"b\\c".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The official client drops white space outside double quotes from a select list.
QString cleanSelect(const QString &columns)
{
    // For example, "id, status, accepted_at" becomes "id,status,accepted_at", while a space inside
    // a quoted name is kept.
    QString out;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted)
            continue;
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        out += c;
    }
    return out;
}

// An empty or whitespace-only body yields a null value, which the callers below read as no rows.
QJsonValue parseBody(const HttpResponse &response)
{
    const QByteArray &body = response.body;
    if (body.trimmed().isEmpty())
        return QJsonValue();
    // Wrapped so a bare scalar (an RPC's number or string) parses too.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']');
    // Invalid JSON gives no array here, and the error then carries the answer's status.
    if (!doc.isArray())
        throw BackendError(response.status, QString(), QStringLiteral("The answer is not valid JSON"));
    return doc.array().at(0);
}

// The error for a single-row read that got zero or several rows, with the count in its last text:
// "Results contain 2 rows…".
BackendError notOneRow(qsizetype rows)
{
    return BackendError(
        406, QStringLiteral("PGRST116"),
        QStringLiteral("JSON object requested, multiple (or no) rows returned"),
        QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row")
            .arg(rows));
}

} // namespace

// Holds the client by pointer so the builder stays copyable into each request coroutine, which
// means the client must outlive every request started from it.
QueryBuilder::QueryBuilder(SupabaseClient &client, QString table) : client_(&client), table_(std::move(table))
{ }

QueryBuilder &QueryBuilder::select(const QString &columns)
{
    select_ = cleanSelect(columns);
    return *this;
}

QueryBuilder &QueryBuilder::filter(const QString &column, const QString &op, const QString &value)
{
    // Each filter is one parameter column=op.value: eq("status", "pending") adds
    // status=eq.pending. A second filter on the same column is added beside the first, not in its
    // place.
    params_.append({ column, op + QLatin1Char('.') + value });
    return *this;
}

QueryBuilder &QueryBuilder::eq(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("eq"), valueText(value));
}

QueryBuilder &QueryBuilder::neq(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("neq"), valueText(value));
}

QueryBuilder &QueryBuilder::gt(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("gt"), valueText(value));
}

QueryBuilder &QueryBuilder::gte(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("gte"), valueText(value));
}

QueryBuilder &QueryBuilder::lt(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("lt"), valueText(value));
}

QueryBuilder &QueryBuilder::lte(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("lte"), valueText(value));
}

// like and ilike patterns are passed verbatim, and a '*' in them survives encode() unchanged.
QueryBuilder &QueryBuilder::like(const QString &column, const QString &pattern)
{
    return filter(column, QStringLiteral("like"), pattern);
}

QueryBuilder &QueryBuilder::ilike(const QString &column, const QString &pattern)
{
    return filter(column, QStringLiteral("ilike"), pattern);
}

QueryBuilder &QueryBuilder::in(const QString &column, const QStringList &values)
{
    QStringList elements;
    // Duplicates are dropped and the first-seen order is kept: {"a","b","a"} gives in.(a,b). An
    // empty list gives in.().
    QSet<QString> seen;
    for (const QString &value : values) {
        if (!seen.contains(value)) {
            seen.insert(value);
            elements.append(listElement(value));
        }
    }
    return filter(column, QStringLiteral("in"),
                  QLatin1Char('(') + elements.join(QLatin1Char(',')) + QLatin1Char(')'));
}

QueryBuilder &QueryBuilder::is(const QString &column, const QString &value)
{
    return filter(column, QStringLiteral("is"), value);
}

QueryBuilder &QueryBuilder::orFilter(const QString &filters)
{
    // The text is wrapped but neither quoted nor escaped, so the caller writes PostgREST syntax:
    // "a.eq.1,b.eq.2" gives or=(a.eq.1,b.eq.2).
    params_.append({ QStringLiteral("or"), QLatin1Char('(') + filters + QLatin1Char(')') });
    return *this;
}

QueryBuilder &QueryBuilder::notFilter(const QString &column, const QString &op, const QVariant &value)
{
    return filter(column, QStringLiteral("not.") + op, valueText(value));
}

QueryBuilder &QueryBuilder::order(const QString &column, bool ascending, std::optional<bool> nullsFirst)
{
    // For example, order("a", true) followed by order("b", false, true) yields the single
    // parameter order=a.asc,b.desc.nullsfirst.
    QString term = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nullsFirst)
        term += *nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    // Later orderings break ties of earlier ones, in one parameter.
    for (auto &[key, value] : params_) {
        if (key == QLatin1String("order")) {
            value += QLatin1Char(',') + term;
            return *this;
        }
    }
    params_.append({ QStringLiteral("order"), term });
    return *this;
}

QueryBuilder &QueryBuilder::limit(int count)
{
    // Each call appends another parameter and does not replace an earlier limit; offset() behaves
    // the same way.
    params_.append({ QStringLiteral("limit"), QString::number(count) });
    return *this;
}

QueryBuilder &QueryBuilder::offset(int count)
{
    params_.append({ QStringLiteral("offset"), QString::number(count) });
    return *this;
}

QueryBuilder &QueryBuilder::write(Action action, const QJsonArray &rows, const QStringList &columns)
{
    action_ = action;
    payload_ = rows;
    columns_ = columns;
    // Without explicit columns, the union of all rows' keys is used in first-seen order, with each
    // row's keys in QJsonObject's sorted order: [{b,a},{c}] gives a,b,c. Rows that are not objects
    // add nothing.
    if (columns_.isEmpty()) {
        QSet<QString> seen;
        for (const QJsonValue &row : rows) {
            const QJsonObject object = row.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (!seen.contains(it.key())) {
                    seen.insert(it.key());
                    columns_.append(it.key());
                }
            }
        }
    }
    return *this;
}

QueryBuilder &QueryBuilder::insert(const QJsonArray &rows, const QStringList &columns)
{
    return write(Action::Insert, rows, columns);
}

QueryBuilder &QueryBuilder::upsert(const QJsonArray &rows, const QString &onConflict, bool ignoreDuplicates,
                                   const QStringList &columns)
{
    // An empty onConflict sends no on_conflict parameter, and ignoreDuplicates picks the Prefer
    // resolution in headersFor().
    onConflict_ = onConflict;
    ignoreDuplicates_ = ignoreDuplicates;
    return write(Action::Upsert, rows, columns);
}

QueryBuilder &QueryBuilder::update(const QJsonObject &patch)
{
    action_ = Action::Update;
    // The patch is one object for every row the filters match. columns_ is left as it was, since
    // url() uses it only for inserts and upserts.
    payload_ = patch;
    return *this;
}

QueryBuilder &QueryBuilder::remove()
{
    action_ = Action::Delete;
    // Clearing the payload makes body() empty, even after an earlier write was set up.
    payload_ = QJsonValue();
    return *this;
}

QueryBuilder &QueryBuilder::returning()
{
    returning_ = true;
    return *this;
}

QueryBuilder &QueryBuilder::abortWith(std::shared_ptr<AbortController> controller)
{
    abort_ = std::move(controller);
    return *this;
}

QByteArray QueryBuilder::method() const
{
    switch (action_) {
    case Action::Select:
        return QByteArrayLiteral("GET");
    case Action::Insert:
    case Action::Upsert:
        return QByteArrayLiteral("POST");
    case Action::Update:
        return QByteArrayLiteral("PATCH");
    case Action::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return {};
}

QUrl QueryBuilder::url() const
{
    QList<QPair<QString, QString>> items;
    // With no select() call, every column is asked for with *. The same list names the rows a
    // write returns.
    const QString selectList = select_.isEmpty() ? QStringLiteral("*") : select_;
    if (action_ == Action::Select)
        items.append({ QStringLiteral("select"), selectList });
    if (action_ == Action::Upsert && !onConflict_.isEmpty())
        items.append({ QStringLiteral("on_conflict"), onConflict_ });
    if ((action_ == Action::Insert || action_ == Action::Upsert) && !columns_.isEmpty()) {
        QStringList quoted;
        for (const QString &column : columns_)
            quoted.append(QLatin1Char('"') + column + QLatin1Char('"'));
        items.append({ QStringLiteral("columns"), quoted.join(QLatin1Char(',')) });
    }
    items.append(params_);
    // For writes, select comes after the filters and is sent only after returning().
    if (action_ != Action::Select && returning_)
        items.append({ QStringLiteral("select"), selectList });

    QStringList query;
    for (const auto &[key, value] : items)
        query.append(encode(key) + QLatin1Char('=') + encode(value));

    QUrl url = client_->options().url;
    QString base = url.path();
    // Trailing slashes are stripped, so a base path of /api/ yields /api/rest/v1/<table> without a
    // doubled slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QStringLiteral("/rest/v1/") + table_);
    // Every key and value is already percent-encoded, so the joined text is set as the query as it
    // is.
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QByteArray QueryBuilder::body() const
{
    // Insert and upsert rows go out as a compact array and an update patch as an object. A payload
    // that is neither, as after remove(), sends no body.
    if (payload_.isArray())
        return QJsonDocument(payload_.toArray()).toJson(QJsonDocument::Compact);
    if (payload_.isObject())
        return QJsonDocument(payload_.toObject()).toJson(QJsonDocument::Compact);
    return {};
}

QList<QPair<QByteArray, QByteArray>> QueryBuilder::headersFor(Shape shape) const
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // Reads name the schema with Accept-Profile, and writes name it with Content-Profile plus a
    // JSON content type.
    if (action_ == Action::Select) {
        headers.emplaceBack(QByteArrayLiteral("Accept-Profile"), QByteArrayLiteral("public"));
    } else {
        headers.emplaceBack(QByteArrayLiteral("Content-Profile"), QByteArrayLiteral("public"));
        headers.emplaceBack(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    }
    QByteArrayList prefer;
    // An upsert with returning() gets both preferences in one header:
    // resolution=merge-duplicates,return=representation.
    if (action_ == Action::Upsert)
        prefer.append(ignoreDuplicates_ ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
    if (returning_ && action_ != Action::Select)
        prefer.append("return=representation");
    if (!prefer.isEmpty())
        headers.emplaceBack(QByteArrayLiteral("Prefer"), prefer.join(','));
    // Only Single asks for one object. MaybeSingle gets the plain array and counts its rows in
    // runMaybeSingle().
    if (shape == Shape::Single)
        headers.emplaceBack(QByteArrayLiteral("Accept"),
                            QByteArrayLiteral("application/vnd.pgrst.object+json"));
    return headers;
}

QList<QPair<QByteArray, QByteArray>> QueryBuilder::headers() const
{
    return headersFor(Shape::Rows);
}

// Takes the builder by value, so the coroutine owns its state after the caller's builder is gone
// or changed.
QCoro::Task<QJsonValue> QueryBuilder::run(QueryBuilder builder, Shape shape)
{
    HttpRequest request;
    request.method = builder.method();
    request.url = builder.url();
    request.headers = builder.headersFor(shape);
    request.body = builder.body();
    request.abort = builder.abort_;
    const HttpResponse response = co_await builder.client_->sendData(std::move(request));
    if (response.status >= 400)
        throw errorFromResponse(response);
    // Nothing skips parsing, so execute() does not fail on a body that is not JSON.
    co_return shape == Shape::Nothing ? QJsonValue() : parseBody(response);
}

QCoro::Task<QJsonArray> QueryBuilder::runRows(QueryBuilder builder)
{
    const QJsonValue value = co_await run(std::move(builder), Shape::Rows);
    if (value.isArray())
        co_return value.toArray();
    // A lone object becomes a one-row array, and a null or scalar answer, such as the empty body
    // of a write without returning(), becomes an empty one.
    if (value.isObject())
        co_return QJsonArray { value };
    co_return QJsonArray();
}

QCoro::Task<QJsonObject> QueryBuilder::runSingle(QueryBuilder builder)
{
    const QJsonValue value = co_await run(std::move(builder), Shape::Single);
    // An array answer reports its size as the row count, and any other non-object reports 0.
    if (!value.isObject())
        throw notOneRow(value.isArray() ? value.toArray().size() : 0);
    co_return value.toObject();
}

QCoro::Task<std::optional<QJsonObject>> QueryBuilder::runMaybeSingle(QueryBuilder builder)
{
    const QJsonValue value = co_await run(std::move(builder), Shape::MaybeSingle);
    if (value.isObject())
        co_return value.toObject();
    // A null answer converts to an empty array and so yields nullopt, while more than one row
    // throws the same error as single().
    const QJsonArray rows = value.toArray();
    if (rows.size() > 1)
        throw notOneRow(rows.size());
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.at(0).toObject();
}

QCoro::Task<void> QueryBuilder::runExecute(QueryBuilder builder)
{
    co_await run(std::move(builder), Shape::Nothing);
}

QCoro::Task<QJsonArray> QueryBuilder::rows() const
{
    // Copies the builder, so it may be changed or destroyed once this returns; the same holds for
    // single(), maybeSingle() and execute().
    return runRows(*this);
}

QCoro::Task<QJsonObject> QueryBuilder::single() const
{
    return runSingle(*this);
}

QCoro::Task<std::optional<QJsonObject>> QueryBuilder::maybeSingle() const
{
    return runMaybeSingle(*this);
}

QCoro::Task<void> QueryBuilder::execute() const
{
    return runExecute(*this);
}

} // namespace menvo::backend
