// Feeds a REST request's table and query string to RestQuery, the translation of the PostgREST
// query language into SQL, and checks what would reach PostgreSQL:
//  - a refusal is an ApiError with a 4xx status (an unknown table a 404): never a 5xx, never
//    another exception, which the gateway could only answer with a 500;
//  - an accepted statement's text is made only of fixed keywords, comparison operators, table
//    aliases (t0, t1 …), whole numbers, the one literal '[]', $n placeholders and quoted
//    identifiers: no value of the request is spliced into it, and there is no comment, statement
//    separator or NUL (libpq would cut the text there);
//  - every quoted identifier is a table of the catalogue (after "public.") or a column of the
//    table its alias reads, except the caller's own aliases, which come only right after AS and
//    stay inside their quotes;
//  - parentheses balance, and the placeholders are exactly $1 … $n, each once, for the n values
//    bound.
//
// Input: one byte choosing the statement (bits 0-2: select, count, insert, update, delete; bit 3:
// return the written rows; bit 4: merge duplicates), then "<table>?<query>" as the request carries
// them after /rest/v1/.

#include "api_error.h"
#include "catalog.h"
#include "fuzz_check.h"
#include "postgrest.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>

using namespace menvo::gateway;

namespace {

// The app's public schema, trimmed to what its requests touch, with the foreign keys that let
// embeddings go both ways (one-to-many and many-to-one). "order" is a column name that is also a
// keyword, as in the real schema.
const Catalog &catalog()
{
    static const Catalog schema = [] {
        Catalog c;
        const auto table = [&c](const char *name, std::initializer_list<const char *> columns) {
            QStringList list;
            for (const char *column : columns)
                list << QString::fromLatin1(column);
            c.addTable(QString::fromLatin1(name), list);
        };
        const auto key = [&c](const char *from, const char *column, const char *to, const char *refColumn) {
            c.addForeignKey({ QString::fromLatin1(from), QString::fromLatin1(column), QString::fromLatin1(to),
                              QString::fromLatin1(refColumn) });
        };
        table("profiles", { "id", "email", "full_name", "role", "language", "created_at" });
        table("foods", { "id", "name", "name_en", "calories", "created_by", "is_public" });
        table("meal_plans", { "id", "professional_id", "client_id", "name", "is_active" });
        table("meal_plan_days", { "id", "meal_plan_id", "day_name", "order" });
        table("meals", { "id", "meal_plan_day_id", "meal_type", "name", "kcal", "notes", "order" });
        table("meal_items", { "id", "meal_id", "food_id", "quantity", "order" });
        table("anthropometry", { "id", "client_id", "measured_by", "measured_at", "weight_kg" });
        table("notifications", { "id", "profile_id", "type", "kind", "data", "read_at", "created_at" });
        key("meal_plan_days", "meal_plan_id", "meal_plans", "id");
        key("meals", "meal_plan_day_id", "meal_plan_days", "id");
        key("meal_items", "meal_id", "meals", "id");
        key("meal_plans", "professional_id", "profiles", "id");
        key("meal_plans", "client_id", "profiles", "id");
        key("foods", "created_by", "profiles", "id");
        key("anthropometry", "client_id", "profiles", "id");
        key("notifications", "profile_id", "profiles", "id");
        return c;
    }();
    return schema;
}

struct Token
{
    enum Kind
    {
        Word,
        Number,
        Literal,
        Placeholder,
        Identifier,
        Symbol
    };
    Kind kind;
    QString text; // an identifier without its quotes, a placeholder's number without the $
};

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// t0 for the request's table, t1, t2 … for the embedded ones.
bool isTableAlias(const QString &word)
{
    return word.size() >= 2 && word.front() == u't'
        && std::all_of(word.cbegin() + 1, word.cend(), [](QChar c) { return isDigit(c); });
}

// Every word RestQuery writes itself; anything else outside quotes came from the request.
const QSet<QString> &keywords()
{
    static const QSet<QString> words = [] {
        const QStringList list =
            QStringLiteral(
                "SELECT FROM WHERE AND OR NOT AS LIMIT OFFSET ORDER BY ASC DESC NULLS FIRST LAST LIKE "
                "ILIKE ANY IS NULL TRUE FALSE UNKNOWN WITH INSERT INTO ON CONFLICT DO NOTHING UPDATE SET "
                "EXCLUDED RETURNING DELETE public coalesce json_agg row_to_json json_populate_recordset "
                "json_populate_record json text count null r e w")
                .split(QLatin1Char(' '));
        return QSet<QString>(list.cbegin(), list.cend());
    }();
    return words;
}

// Splits statement text into tokens, failing on anything outside the grammar RestQuery writes.
QList<Token> tokenize(const QString &sql)
{
    static const QSet<QString> operators = {
        QStringLiteral("="),  QStringLiteral("<>"), QStringLiteral("<"),
        QStringLiteral("<="), QStringLiteral(">"),  QStringLiteral(">=")
    };
    QList<Token> tokens;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == u' ') {
            ++i;
        } else if (c == u'"') {
            // A quoted identifier; a doubled quote is a quote inside it.
            QString name;
            bool closed = false;
            for (++i; i < n; ++i) {
                if (sql[i] != u'"') {
                    name += sql[i];
                } else if (i + 1 < n && sql[i + 1] == u'"') {
                    name += u'"';
                    ++i;
                } else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            FUZZ_CHECK(closed);
            tokens << Token { Token::Identifier, name };
        } else if (c == u'\'') {
            const qsizetype end = sql.indexOf(u'\'', i + 1);
            FUZZ_CHECK(end > i);
            const QString literal = sql.mid(i + 1, end - i - 1);
            // The empty JSON array of the answers: values are never literals.
            FUZZ_CHECK(literal == QLatin1String("[]"));
            tokens << Token { Token::Literal, literal };
            i = end + 1;
        } else if (isAsciiLetter(c)) {
            const qsizetype start = i;
            while (i < n && (isAsciiLetter(sql[i]) || isDigit(sql[i])))
                ++i;
            const QString word = sql.mid(start, i - start);
            if (!keywords().contains(word) && !isTableAlias(word))
                std::fprintf(stderr, "unexpected word: %s\n", qPrintable(word));
            FUZZ_CHECK(keywords().contains(word) || isTableAlias(word));
            tokens << Token { Token::Word, word };
        } else if (isDigit(c)) {
            const qsizetype start = i;
            while (i < n && isDigit(sql[i]))
                ++i;
            tokens << Token { Token::Number, sql.mid(start, i - start) };
        } else if (c == u'$') {
            const qsizetype start = ++i;
            while (i < n && isDigit(sql[i]))
                ++i;
            FUZZ_CHECK(i > start); // "$" alone would open a dollar-quoted string
            tokens << Token { Token::Placeholder, sql.mid(start, i - start) };
        } else if (c == u'<' || c == u'>' || c == u'=') {
            const qsizetype start = i;
            while (i < n && (sql[i] == u'<' || sql[i] == u'>' || sql[i] == u'='))
                ++i;
            FUZZ_CHECK(operators.contains(sql.mid(start, i - start)));
            tokens << Token { Token::Symbol, sql.mid(start, i - start) };
        } else if (c == u':') {
            FUZZ_CHECK(i + 1 < n && sql[i + 1] == u':'); // only the "::" of a cast
            tokens << Token { Token::Symbol, QStringLiteral("::") };
            i += 2;
        } else {
            if (!QStringLiteral("(),.*").contains(c))
                std::fprintf(stderr, "unexpected character U+%04X at %lld\n", unsigned(c.unicode()),
                             static_cast<long long>(i));
            FUZZ_CHECK(QStringLiteral("(),.*").contains(c));
            tokens << Token { Token::Symbol, QString(c) };
            ++i;
        }
    }
    return tokens;
}

bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Word && t.text == QLatin1String(word);
}

bool isSymbol(const Token &t, const char *symbol)
{
    return t.kind == Token::Symbol && t.text == QLatin1String(symbol);
}

void checkStatement(const Statement &statement, const QString &table)
{
    const QString &sql = statement.sql;
    FUZZ_CHECK(!sql.contains(QChar(u'\0')));
    const QList<Token> tokens = tokenize(sql);

    // Which table each alias reads: "public.<table> tN" or "public.<table> AS tN".
    QHash<QString, QString> aliases;
    for (qsizetype i = 0; i + 2 < tokens.size(); ++i) {
        if (!isWord(tokens[i], "public") || !isSymbol(tokens[i + 1], ".")
            || tokens[i + 2].kind != Token::Identifier)
            continue;
        FUZZ_CHECK(catalog().hasTable(tokens[i + 2].text));
        qsizetype next = i + 3;
        if (next < tokens.size() && isWord(tokens[next], "AS"))
            ++next;
        if (next < tokens.size() && tokens[next].kind == Token::Word && isTableAlias(tokens[next].text)) {
            const QString &alias = tokens[next].text;
            FUZZ_CHECK(!aliases.contains(alias) || aliases.value(alias) == tokens[i + 2].text);
            aliases.insert(alias, tokens[i + 2].text);
        }
    }
    FUZZ_CHECK(aliases.value(QStringLiteral("t0")) == table);

    int depth = 0;
    QList<int> placeholders;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (isSymbol(t, "(")) {
            ++depth;
        } else if (isSymbol(t, ")")) {
            --depth;
            FUZZ_CHECK(depth >= 0);
        } else if (t.kind == Token::Placeholder) {
            placeholders << t.text.toInt();
        } else if (t.kind == Token::Identifier) {
            const Token *before = i > 0 ? &tokens[i - 1] : nullptr;
            if (before && isWord(*before, "AS"))
                continue; // the caller's alias, quoted
            if (before && isSymbol(*before, ".")) {
                FUZZ_CHECK(i >= 2 && tokens[i - 2].kind == Token::Word);
                const QString &qualifier = tokens[i - 2].text;
                if (qualifier == QLatin1String("public"))
                    continue; // a table, checked above
                if (qualifier == QLatin1String("EXCLUDED")) {
                    FUZZ_CHECK(catalog().hasColumn(table, t.text));
                } else {
                    FUZZ_CHECK(aliases.contains(qualifier));
                    FUZZ_CHECK(catalog().hasColumn(aliases.value(qualifier), t.text));
                }
                continue;
            }
            // The column lists of INSERT, UPDATE and ON CONFLICT name the request's table.
            FUZZ_CHECK(catalog().hasColumn(table, t.text));
        }
    }
    FUZZ_CHECK(depth == 0);

    std::sort(placeholders.begin(), placeholders.end());
    FUZZ_CHECK(placeholders.size() == statement.params.size());
    for (qsizetype i = 0; i < placeholders.size(); ++i)
        FUZZ_CHECK(placeholders[i] == i + 1);
}

// The column lists the gateway reads from `columns` (trimmed, quotes dropped) and `on_conflict`
// (as sent), as its REST handler does.
QStringList listed(const QUrlQuery &query, const QString &key, bool unquote)
{
    const QString text = query.queryItemValue(key, QUrl::FullyDecoded);
    if (text.isEmpty())
        return {};
    QStringList out;
    for (QString c : text.split(QLatin1Char(','))) {
        if (unquote) {
            c = c.trimmed();
            if (c.size() >= 2 && c.startsWith(QLatin1Char('"')) && c.endsWith(QLatin1Char('"')))
                c = c.mid(1, c.size() - 2);
        }
        out << c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray request = menvo::fuzz::bytes(data + 1, size - 1);
    const qsizetype mark = request.indexOf('?');
    const QString table = QString::fromUtf8(mark < 0 ? request : request.left(mark));
    // The query as the gateway receives it: the URL's encoded form, with '+' read as a space.
    QUrl url;
    url.setQuery(QString::fromUtf8(mark < 0 ? QByteArray() : request.mid(mark + 1)));
    QString encoded = url.query(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery query(encoded);

    const bool returnRows = mode & 8;
    const bool merge = mode & 16;
    try {
        const RestQuery rest(catalog(), table, query);
        FUZZ_CHECK(catalog().hasTable(table));
        QStringList columns = listed(query, QStringLiteral("columns"), true);
        if (columns.isEmpty())
            columns << QStringLiteral("id");
        switch ((mode & 7) % 5) {
        case 0:
            checkStatement(rest.select(), table);
            break;
        case 1:
            checkStatement(rest.count(), table);
            break;
        case 2:
            checkStatement(rest.insert(QByteArrayLiteral("[]"), columns,
                                       listed(query, QStringLiteral("on_conflict"), false), merge,
                                       returnRows),
                           table);
            break;
        case 3:
            checkStatement(rest.update(QByteArrayLiteral("{}"), columns, returnRows), table);
            break;
        default:
            checkStatement(rest.remove(returnRows), table);
            break;
        }
    } catch (const ApiError &e) {
        FUZZ_CHECK(e.status >= 400 && e.status < 500);
        FUZZ_CHECK(!e.code.isEmpty() && !e.message.isEmpty());
        FUZZ_CHECK(catalog().hasTable(table) || e.status == 404);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "refused with %s\n", e.what());
        const bool refusedWithApiError = false;
        FUZZ_CHECK(refusedWithApiError);
    }
    return 0;
}
