/*
 * Turns a table name and a URL query into parameterised PostgreSQL statements, and maps SQL states
 * to HTTP statuses. RestQuery checks the table, limit and offset when it is built. Each statement
 * builder (select, count, insert, update, remove) then draws on shared pieces: parseSelect turns
 * the select parameter into an Item tree, selectList renders that tree with correlated subqueries
 * for embeds, where and filter render the filters, and column checks every identifier against the
 * catalogue. Every value from the caller goes through bindValue, which appends it to the
 * statement's Params and returns its $n placeholder. Malformed queries throw ApiError, most of
 * them with status 400.
 */
#include "postgrest.h"

#include "api_error.h"
#include "pg.h"

namespace menvo::gateway {

namespace {

// Query keys that shape the statement rather than filter a column. where() adds no condition for
// them; or and and are tested before this list is consulted.
const QStringList kReserved = { QStringLiteral("select"),      QStringLiteral("order"),
                                QStringLiteral("limit"),       QStringLiteral("offset"),
                                QStringLiteral("or"),          QStringLiteral("and"),
                                QStringLiteral("on_conflict"), QStringLiteral("columns") };

// Every malformed-query error shares status 400 and this code; `details` stays empty unless it is
// given.
ApiError badRequest(const QString &message, const QString &details = {})
{
    return ApiError(400, QStringLiteral("PGRST100"), message, details);
}

// An output name the caller chose: printable text only. A control character (a NUL above all,
// which would cut the statement short inside its quotes) has no business in a column's name.
QString selectAlias(const QString &alias)
{
    // Rejects every code point below 0x20 as well as DEL (0x7f), so a tab in an alias is refused
    // like any other control character.
    for (const QChar c : alias) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw badRequest(
                QStringLiteral("failed to parse select parameter: a control character in an alias"));
    }
    return alias;
}

QString unquote(QString v)
{
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
        v = v.mid(1, v.size() - 2);
        v.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        v.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return v;
}

// A PostgreSQL array literal of text elements, every element quoted.
QString arrayLiteral(const QStringList &items)
{
    QStringList quoted;
    // Backslashes are doubled before quotes are escaped, so the backslash added in front of a
    // quote is not doubled again. Example: the items x"y and p,q give {"x\"y","p,q"}. An empty
    // list gives {}.
    for (QString item : items) {
        item.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        item.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + item + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

// The placeholder number is the value's position in params after it is appended: the first value
// bound gets $1, the third gets $3.
QString bindValue(Params &params, std::optional<QString> value)
{
    params << std::move(value);
    return QStringLiteral("$%1").arg(params.size());
}

// Maps a five-character SQLSTATE to the HTTP status of the answer. The checks run in order, so the
// exact codes win over the class prefixes tested after them.
int statusForSqlState(const QString &code, bool anonymous)
{
    // A code of the form PTnnn names its own status: PT404 gives 404. Non-digits, or a number
    // outside 100..599, fall through to the rules below.
    if (code.startsWith(QLatin1String("PT")) && code.size() == 5) {
        bool ok = false;
        const int status = code.mid(2).toInt(&ok);
        if (ok && status >= 100 && status < 600)
            return status;
    }
    // Foreign-key and unique violations mean the request conflicts with rows that already exist.
    if (code == QLatin1String("23503") || code == QLatin1String("23505"))
        return 409;
    // An insufficient privilege answers 401 when the caller is anonymous and 403 otherwise.
    if (code == QLatin1String("42501"))
        return anonymous ? 401 : 403;
    // An unknown table or an unknown function is answered as not found.
    if (code == QLatin1String("42P01") || code == QLatin1String("42883"))
        return 404;
    // P0001 answers 400, while every other P0 code is a server error. This test has to stay before
    // the prefix test below, or P0001 would get 500.
    if (code == QLatin1String("P0001"))
        return 400;
    if (code.startsWith(QLatin1String("P0")))
        return 500;
    // The first two characters are the SQLSTATE class. Class 08 (connection exceptions) and class
    // 53 (insufficient resources) answer 503.
    const QString cls = code.left(2);
    if (cls == QLatin1String("08") || cls == QLatin1String("53"))
        return 503;
    static const QStringList serverClasses = {
        QStringLiteral("09"), QStringLiteral("25"), QStringLiteral("2D"), QStringLiteral("38"),
        QStringLiteral("39"), QStringLiteral("3B"), QStringLiteral("40"), QStringLiteral("55"),
        QStringLiteral("57"), QStringLiteral("58"), QStringLiteral("F0"), QStringLiteral("HV"),
        QStringLiteral("XX")
    };
    if (serverClasses.contains(cls))
        return 500;
    // Classes 0L, 0P and 28 answer 403. Any class not listed anywhere above falls back to 400.
    if (cls == QLatin1String("0L") || cls == QLatin1String("0P") || cls == QLatin1String("28"))
        return 403;
    return 400;
}

// The table must be in the catalogue before anything else is parsed. The error mirrors
// PostgreSQL's own missing-relation message and code.
RestQuery::RestQuery(const Catalog &catalog, QString table, const QUrlQuery &query, int maxDepth)
    : catalog_(catalog), table_(std::move(table)), query_(query), maxDepth_(maxDepth)
{
    if (!catalog_.hasTable(table_))
        throw ApiError(404, QStringLiteral("42P01"),
                       QStringLiteral("relation \"public.%1\" does not exist").arg(table_));
    bool ok = true;
    // toInt sets ok on every call, so one flag serves both parameters. A limit above kMaxRows is
    // clamped (limit=5000 becomes 1000), and an absent limit stays at kMaxRows. Offset has no
    // upper bound.
    if (query_.hasQueryItem(QStringLiteral("limit"))) {
        limit_ = query_.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit_ < 0)
            throw badRequest(QStringLiteral("\"limit\" must be a non-negative number"));
        limit_ = std::min(limit_, kMaxRows);
    }
    if (query_.hasQueryItem(QStringLiteral("offset"))) {
        offset_ = query_.queryItemValue(QStringLiteral("offset")).toInt(&ok);
        if (!ok || offset_ < 0)
            throw badRequest(QStringLiteral("\"offset\" must be a non-negative number"));
    }
}

// Splits on `separator` only outside double quotes and at parenthesis depth zero. Example:
// a,b(c,d),"e,f" yields a, b(c,d) and "e,f". The pieces are not trimmed and keep their quotes.
// Empty text yields one empty piece.
QStringList RestQuery::splitTopLevel(QStringView text, QChar separator)
{
    QStringList out;
    int depth = 0;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes a backslash skips the next character. An escaped quote therefore neither
        // ends the quoted span nor lets a separator through.
        if (c == QLatin1Char('\\') && quoted) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('('))
            ++depth;
        else if (!quoted && c == QLatin1Char(')'))
            --depth;
        else if (!quoted && depth == 0 && c == separator) {
            out << text.mid(start, i - start).toString();
            start = i + 1;
        }
    }
    // A parenthesis or quote still open at the end makes the whole text invalid.
    if (depth != 0 || quoted)
        throw badRequest(QStringLiteral("unbalanced parentheses or quotes in \"%1\"").arg(text.toString()));
    out << text.mid(start).toString();
    return out;
}

// Levels count from 1. With the default of 16, a sixteenth nested level passes and a seventeenth
// throws.
void RestQuery::checkDepth(int level, const char *what) const
{
    if (level > maxDepth_)
        throw badRequest(
            QStringLiteral("%1 nest deeper than %2 levels").arg(QLatin1String(what)).arg(maxDepth_));
}

// Builds one Item per top-level piece of the select parameter. name(children) is an embed, * means
// all columns, and anything else is a column; each may carry an alias: prefix. Example:
// id,writer:author!fk(name) gives a column id plus an embed of author, aliased writer, with one
// child column name.
QList<RestQuery::Item> RestQuery::parseSelect(QStringView text, int level) const
{
    checkDepth(level, "embedded resources");
    QList<Item> items;
    for (QString part : splitTopLevel(text)) {
        part = part.trimmed();
        // Empty pieces, as in a,,b or after a trailing comma, are skipped.
        if (part.isEmpty())
            continue;
        Item item;
        const qsizetype paren = part.indexOf(QLatin1Char('('));
        // paren > 0 requires a name before the parenthesis. A piece that does not end in ) is
        // taken as a column name instead.
        if (paren > 0 && part.endsWith(QLatin1Char(')'))) {
            QString name = part.left(paren).trimmed();
            if (name.contains(QLatin1Char(':'))) {
                item.alias = selectAlias(name.section(QLatin1Char(':'), 0, 0));
                name = name.section(QLatin1Char(':'), 1);
            }
            item.embed = name.section(QLatin1Char('!'), 0, 0); // a "!hint" is accepted and unused
            // The children are the text between the first ( and the final ). They are parsed one
            // level deeper, so checkDepth bounds the recursion.
            item.children = parseSelect(QStringView(part).mid(paren + 1, part.size() - paren - 2), level + 1);
        } else if (part == QLatin1String("*")) {
            item.star = true;
        } else {
            if (part.contains(QLatin1Char(':'))) {
                item.alias = selectAlias(part.section(QLatin1Char(':'), 0, 0));
                part = part.section(QLatin1Char(':'), 1);
            }
            item.column = unquote(part);
        }
        items << item;
    }
    // With no select parameter, or one made only of empty pieces, every column is selected as if
    // select=* had been given.
    if (items.isEmpty())
        items << Item { {}, {}, true, {}, {} };
    return items;
}

// Renders items against the table under `alias`. depth is shared across the whole tree and bumped
// before each embed, so every subquery gets its own alias. Example:
// select=id,author(name,posts(id)) uses t0 for the table, t1 for author and t2 for posts.
QString RestQuery::selectList(const QString &table, const QString &alias, const QList<Item> &items,
                              Params &params, int &depth) const
{
    QStringList out;
    for (const Item &item : items) {
        if (item.star) {
            out << alias + QStringLiteral(".*");
        } else if (!item.embed.isEmpty()) {
            // An unknown table and a missing relationship give the same PGRST200 answer.
            if (!catalog_.hasTable(item.embed))
                throw ApiError(400, QStringLiteral("PGRST200"),
                               QStringLiteral("Could not find a relationship between '%1' and '%2'")
                                   .arg(table, item.embed));
            const auto rel = catalog_.embedding(table, item.embed);
            if (!rel)
                throw ApiError(400, QStringLiteral("PGRST200"),
                               QStringLiteral("Could not find a relationship between '%1' and '%2'")
                                   .arg(table, item.embed));
            const QString child = QStringLiteral("t%1").arg(++depth);
            const QString inner = selectList(item.embed, child, item.children, params, depth);
            const QString name = quoteIdent(item.alias.isEmpty() ? item.embed : item.alias);
            // A to-many embed becomes a JSON array of at most kMaxRows child rows, or [] when none
            // match. It joins the child's key column to the parent's referenced column.
            if (rel->many) {
                // One multi-argument arg(): chained calls would rescan the caller's aliases inside
                // `inner` for placeholders.
                out << QStringLiteral(
                           "(SELECT coalesce(json_agg(e), '[]'::json) FROM (SELECT %1 FROM public.%2 %3 "
                           "WHERE %3.%4 = %5.%6 LIMIT %7) e) AS %8")
                           .arg(inner, quoteIdent(item.embed), child, quoteIdent(rel->key.column), alias,
                                quoteIdent(rel->key.refColumn), QString::number(kMaxRows), name);
            } else {
                // A to-one embed becomes a single JSON object, or SQL NULL when no row matches.
                // Its key columns are paired the other way round from the to-many case.
                out << QStringLiteral(
                           "(SELECT row_to_json(e) FROM (SELECT %1 FROM public.%2 %3 WHERE %3.%4 = %5.%6) e) "
                           "AS %7")
                           .arg(inner, quoteIdent(item.embed), child, quoteIdent(rel->key.refColumn), alias,
                                quoteIdent(rel->key.column), name);
            }
        } else {
            // A plain column must exist in the table being rendered, which for children is the
            // embedded table.
            if (!catalog_.hasColumn(table, item.column))
                throw ApiError(400, QStringLiteral("42703"),
                               QStringLiteral("column %1.%2 does not exist").arg(table, item.column));
            QString col = alias + QLatin1Char('.') + quoteIdent(item.column);
            if (!item.alias.isEmpty())
                col += QStringLiteral(" AS ") + quoteIdent(item.alias);
            out << col;
        }
    }
    return out.join(QStringLiteral(", "));
}

// Every column reference in filters, orders and write lists passes through here. The result always
// starts with t0., which insert and update cut off with mid(3).
QString RestQuery::column(const QString &name) const
{
    const QString bare = unquote(name);
    if (!catalog_.hasColumn(table_, bare))
        throw ApiError(400, QStringLiteral("42703"),
                       QStringLiteral("column %1.%2 does not exist").arg(table_, bare));
    return QStringLiteral("t0.") + quoteIdent(bare);
}

// Renders one col=op.value filter. The operator is the text up to the first dot and the value is
// all the rest, so eq.1.5 compares against 1.5. A leading not. wraps the result in NOT (...).
QString RestQuery::filter(const QString &col, const QString &expression, Params &params) const
{
    QString expr = expression;
    bool negate = false;
    if (expr.startsWith(QLatin1String("not."))) {
        negate = true;
        expr = expr.mid(4);
    }
    const qsizetype dot = expr.indexOf(QLatin1Char('.'));
    if (dot < 0)
        throw badRequest(QStringLiteral("\"%1\" is not a valid filter").arg(expression));
    const QString op = expr.left(dot);
    const QString value = expr.mid(dot + 1);
    const QString c = column(col);
    // Each of the six comparisons binds its unquoted value as one parameter.
    static const QHash<QString, QString> comparisons = {
        { QStringLiteral("eq"), QStringLiteral("=") }, { QStringLiteral("neq"), QStringLiteral("<>") },
        { QStringLiteral("gt"), QStringLiteral(">") }, { QStringLiteral("gte"), QStringLiteral(">=") },
        { QStringLiteral("lt"), QStringLiteral("<") }, { QStringLiteral("lte"), QStringLiteral("<=") },
    };
    QString sql;
    if (comparisons.contains(op)) {
        sql = QStringLiteral("%1 %2 %3").arg(c, comparisons.value(op), bindValue(params, unquote(value)));
    } else if (op == QLatin1String("like") || op == QLatin1String("ilike")) {
        // * stands for SQL's % wildcard, so ilike.*soup* matches any text containing soup in any
        // case. The column is cast to text so that non-text columns can be matched too.
        QString pattern = unquote(value);
        pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
        sql = QStringLiteral("%1::text %2 %3")
                  .arg(c, op == QLatin1String("like") ? QStringLiteral("LIKE") : QStringLiteral("ILIKE"),
                       bindValue(params, pattern));
    } else if (op == QLatin1String("in")) {
        // in.(a,"b,c") binds one array parameter, {"a","b,c"}, and compares with = ANY. in.()
        // binds the empty array {} and matches no row.
        if (!value.startsWith(QLatin1Char('(')) || !value.endsWith(QLatin1Char(')')))
            throw badRequest(QStringLiteral("\"in\" needs a list in parentheses"));
        QStringList items;
        const QString inner = value.mid(1, value.size() - 2);
        if (!inner.isEmpty())
            for (const QString &item : splitTopLevel(inner))
                items << unquote(item);
        sql = QStringLiteral("%1 = ANY(%2)").arg(c, bindValue(params, arrayLiteral(items)));
    } else if (op == QLatin1String("is")) {
        static const QHash<QString, QString> states = { { QStringLiteral("null"), QStringLiteral("NULL") },
                                                        { QStringLiteral("true"), QStringLiteral("TRUE") },
                                                        { QStringLiteral("false"), QStringLiteral("FALSE") },
                                                        { QStringLiteral("unknown"),
                                                          QStringLiteral("UNKNOWN") } };
        // is takes its value case-insensitively and inserts a fixed keyword, so it binds nothing.
        if (!states.contains(value.toLower()))
            throw badRequest(QStringLiteral("\"is\" takes null, true, false or unknown"));
        sql = QStringLiteral("%1 IS %2").arg(c, states.value(value.toLower()));
    } else {
        throw badRequest(QStringLiteral("unknown operator \"%1\"").arg(op));
    }
    return negate ? QStringLiteral("NOT (%1)").arg(sql) : sql;
}

// "(a.eq.1,b.gt.2,and(c.lt.3,d.is.null))" joined by OR or AND.
QString RestQuery::logical(const QString &op, QStringView terms, Params &params, int level) const
{
    // Each term is either a nested or(...) or and(...), possibly behind not., rendered one level
    // deeper, or a col.op.value handed to filter. Example: (a.eq.1,not.b.gt.2) under or gives
    // roughly ((t0.a = $1) OR NOT (t0.b > $2)). Every term is parenthesised, so AND and OR never
    // mix without grouping.
    checkDepth(level, "logical filters");
    if (!terms.startsWith(QLatin1Char('(')) || !terms.endsWith(QLatin1Char(')')))
        throw badRequest(QStringLiteral("logical filters are lists in parentheses"));
    QStringList parts;
    for (const QString &term : splitTopLevel(terms.mid(1, terms.size() - 2))) {
        QString t = term.trimmed();
        bool negate = false;
        if (t.startsWith(QLatin1String("not."))) {
            negate = true;
            t = t.mid(4);
        }
        QString sql;
        if (t.startsWith(QLatin1String("or(")) || t.startsWith(QLatin1String("and("))) {
            const qsizetype paren = t.indexOf(QLatin1Char('('));
            sql = logical(t.left(paren), QStringView(t).mid(paren), params, level + 1);
        } else {
            const qsizetype dot = t.indexOf(QLatin1Char('.'));
            // dot <= 0 also refuses a term with an empty column name, such as .eq.1.
            if (dot <= 0)
                throw badRequest(QStringLiteral("\"%1\" is not a valid filter").arg(t));
            sql = filter(t.left(dot), t.mid(dot + 1), params);
        }
        parts << (negate ? QStringLiteral("NOT (%1)").arg(sql) : QStringLiteral("(%1)").arg(sql));
    }
    return QStringLiteral("(%1)").arg(
        parts.join(op == QLatin1String("or") ? QStringLiteral(" OR ") : QStringLiteral(" AND ")));
}

// Reads every query item in order, repeated keys included, and joins the conditions with AND.
QString RestQuery::where(Params &params) const
{
    QStringList conditions;
    for (const auto &[key, rawValue] : query_.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("or") || key == QLatin1String("and")) {
            conditions << logical(key, rawValue, params);
        } else if (key == QLatin1String("not.or") || key == QLatin1String("not.and")) {
            // not.or and not.and render the inner or or and group and negate it as a whole.
            conditions << QStringLiteral("NOT %1").arg(logical(key.mid(4), rawValue, params));
        } else if (!kReserved.contains(key)) {
            // A dotted key names a column of an embedded resource, which filter cannot resolve
            // against this table.
            if (key.contains(QLatin1Char('.')))
                throw badRequest(
                    QStringLiteral("filters on embedded resources are not supported: \"%1\"").arg(key));
            conditions << filter(key, rawValue, params);
        }
    }
    return conditions.isEmpty() ? QString()
                                : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// Each comma-separated term is a column followed by any of asc, desc, nullsfirst and nullslast.
// Example: order=name.desc.nullslast,id gives ORDER BY name DESC NULLS LAST, id, with both columns
// qualified with t0.
QString RestQuery::orderBy() const
{
    if (!query_.hasQueryItem(QStringLiteral("order")))
        return {};
    QStringList terms;
    for (const QString &term :
         query_.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded).split(QLatin1Char(','))) {
        const QStringList parts = term.trimmed().split(QLatin1Char('.'));
        QString sql = column(parts.first());
        for (const QString &modifier : parts.mid(1)) {
            if (modifier == QLatin1String("asc"))
                sql += QStringLiteral(" ASC");
            else if (modifier == QLatin1String("desc"))
                sql += QStringLiteral(" DESC");
            else if (modifier == QLatin1String("nullsfirst"))
                sql += QStringLiteral(" NULLS FIRST");
            else if (modifier == QLatin1String("nullslast"))
                sql += QStringLiteral(" NULLS LAST");
            else
                throw badRequest(QStringLiteral("unknown order modifier \"%1\"").arg(modifier));
        }
        terms << sql;
    }
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

// Limit and offset are validated integers, so they are written straight into the text. The inner
// query yields at most limit rows, so the second column counts the rows returned, not every
// matching row; count() gives the latter.
Statement RestQuery::select() const
{
    Statement s;
    int depth = 0;
    const QString list = selectList(
        table_, QStringLiteral("t0"),
        parseSelect(query_.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded)), s.params, depth);
    const QString filters = where(s.params);
    s.sql =
        QStringLiteral(
            "SELECT coalesce(json_agg(r), '[]'::json)::text, count(*) FROM (SELECT %1 FROM public.%2 t0%3%4 "
            "LIMIT %5 OFFSET %6) r")
            .arg(list, quoteIdent(table_), filters, orderBy(), QString::number(limit_),
                 QString::number(offset_));
    return s;
}

// Uses the same filters as select but no limit or offset, so the count covers every matching row.
Statement RestQuery::count() const
{
    Statement s;
    const QString filters = where(s.params);
    s.sql = QStringLiteral("SELECT count(*) FROM public.%1 t0%2").arg(quoteIdent(table_), filters);
    return s;
}

// Inserts the listed columns of each object in the JSON array, which is bound whole as one
// parameter. json_populate_recordset maps the object keys onto the table's row type, and columns
// left out of the list keep their defaults.
Statement RestQuery::insert(const QByteArray &jsonArray, const QStringList &columns,
                            const QStringList &onConflict, bool mergeDuplicates, bool returnRows) const
{
    Statement s;
    QStringList cols;
    for (const QString &c : columns)
        cols << column(c).mid(3); // quoted, unqualified
    const QString rows = bindValue(s.params, QString::fromUtf8(jsonArray));
    QString sql = QStringLiteral("INSERT INTO public.%1 AS t0 (%2) SELECT %2 FROM "
                                 "json_populate_recordset(null::public.%1, %3::json)")
                      .arg(quoteIdent(table_), cols.join(QStringLiteral(", ")), rows);
    // With merge, every listed column outside the conflict target is overwritten from EXCLUDED. If
    // the target covers all listed columns, nothing is left to set and the statement falls back to
    // DO NOTHING. Example: columns id,name with on_conflict id gives DO UPDATE SET name =
    // EXCLUDED.name.
    if (!onConflict.isEmpty()) {
        QStringList target;
        for (const QString &c : onConflict)
            target << column(c).mid(3);
        if (mergeDuplicates) {
            QStringList sets;
            for (const QString &c : cols)
                if (!target.contains(c))
                    sets << QStringLiteral("%1 = EXCLUDED.%1").arg(c);
            sql += sets.isEmpty()
                ? QStringLiteral(" ON CONFLICT (%1) DO NOTHING").arg(target.join(QStringLiteral(", ")))
                : QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2")
                      .arg(target.join(QStringLiteral(", ")), sets.join(QStringLiteral(", ")));
        } else {
            sql += QStringLiteral(" ON CONFLICT (%1) DO NOTHING").arg(target.join(QStringLiteral(", ")));
        }
    }
    // Both shapes answer two columns, a JSON text array and a row count. Without returned rows the
    // array is always '[]'.
    s.sql = returnRows
        ? QStringLiteral(
              "WITH w AS (%1 RETURNING t0.*) SELECT coalesce(json_agg(w), '[]'::json)::text, count(*) FROM w")
              .arg(sql)
        : QStringLiteral("WITH w AS (%1 RETURNING 1) SELECT '[]', count(*) FROM w").arg(sql);
    return s;
}

// Sets the listed columns of every row matching the filters from the one JSON object. The object
// is bound first, so it is $1 and the filter values start at $2.
Statement RestQuery::update(const QByteArray &jsonObject, const QStringList &columns, bool returnRows) const
{
    Statement s;
    QStringList cols;
    for (const QString &c : columns)
        cols << column(c).mid(3);
    // An empty column list would leave SET () with nothing to assign.
    if (cols.isEmpty())
        throw badRequest(QStringLiteral("an update needs at least one column"));
    const QString row = bindValue(s.params, QString::fromUtf8(jsonObject));
    const QString filters = where(s.params);
    const QString sql = QStringLiteral("UPDATE public.%1 t0 SET (%2) = (SELECT %2 FROM "
                                       "json_populate_record(null::public.%1, %3::json))%4")
                            .arg(quoteIdent(table_), cols.join(QStringLiteral(", ")), row, filters);
    s.sql = returnRows
        ? QStringLiteral(
              "WITH w AS (%1 RETURNING t0.*) SELECT coalesce(json_agg(w), '[]'::json)::text, count(*) FROM w")
              .arg(sql)
        : QStringLiteral("WITH w AS (%1 RETURNING 1) SELECT '[]', count(*) FROM w").arg(sql);
    return s;
}

// Deletes the rows matching the filters and answers the same two columns as insert and update.
Statement RestQuery::remove(bool returnRows) const
{
    Statement s;
    const QString filters = where(s.params);
    const QString sql = QStringLiteral("DELETE FROM public.%1 t0%2").arg(quoteIdent(table_), filters);
    s.sql = returnRows
        ? QStringLiteral(
              "WITH w AS (%1 RETURNING t0.*) SELECT coalesce(json_agg(w), '[]'::json)::text, count(*) FROM w")
              .arg(sql)
        : QStringLiteral("WITH w AS (%1 RETURNING 1) SELECT '[]', count(*) FROM w").arg(sql);
    return s;
}

} // namespace menvo::gateway
