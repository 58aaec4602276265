/*
 * Reads the public schema's tables, views and partitioned tables with their columns, its foreign
 * keys and its plain functions from the PostgreSQL system catalogs into in-memory lookups. load
 * builds all three into locals and assigns the members only at the end, so the lookups keep the
 * previous contents until every query has been read. embedding then decides from the stored keys
 * whether one relation nests under another as many rows or as one.
 */
#include "catalog.h"

#include "pg.h"

namespace menvo::gateway {

void Catalog::load(PgConnection &conn)
{
    QHash<QString, QStringList> columns;
    const PgResult cols = conn.exec(QStringLiteral(
        "SELECT c.relname, a.attname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', "
        "'p') "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum"));
    // The query orders by attnum, so each relation's list keeps the columns in declaration order.
    for (int r = 0; r < cols.rows(); ++r)
        columns[cols.text(r, 0)] << cols.text(r, 1);

    QList<ForeignKey> keys;
    // Only the first key column (conkey[1], confkey[1]) is joined, so a multi-column foreign key
    // is stored as its first column pair.
    const PgResult fks = conn.exec(QStringLiteral(
        "SELECT cl.relname, att.attname, rcl.relname, ratt.attname FROM pg_constraint con "
        "JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_class rcl ON rcl.oid = con.confrelid "
        "JOIN pg_namespace n ON n.oid = cl.relnamespace JOIN pg_namespace rn ON rn.oid = rcl.relnamespace "
        "JOIN pg_attribute att ON att.attrelid = con.conrelid AND att.attnum = con.conkey[1] "
        "JOIN pg_attribute ratt ON ratt.attrelid = con.confrelid AND ratt.attnum = con.confkey[1] "
        "WHERE con.contype = 'f' AND n.nspname = 'public' AND rn.nspname = 'public' "
        "ORDER BY cl.relname, con.conname"));
    // After load, keys_ is ordered by referencing table, then constraint name, which fixes which
    // key embedding finds first.
    for (int r = 0; r < fks.rows(); ++r)
        keys << ForeignKey { fks.text(r, 0), fks.text(r, 1), fks.text(r, 2), fks.text(r, 3) };

    QHash<QString, FunctionInfo> functions;
    const PgResult fns = conn.exec(QStringLiteral(
        "SELECT p.proname, p.proretset, t.typtype = 'c' OR p.prorettype = 'record'::regtype, "
        "p.prorettype = 'void'::regtype, array_to_string(coalesce(p.proargnames, '{}'), ',') "
        "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN pg_type t ON t.oid = p.prorettype "
        "WHERE n.nspname = 'public' AND p.prokind = 'f'"));
    for (int r = 0; r < fns.rows(); ++r) {
        FunctionInfo f;
        f.name = fns.text(r, 0);
        // PostgreSQL returns booleans as text "t" or "f" here.
        f.returnsSet = fns.text(r, 1) == QLatin1String("t");
        f.returnsRow = fns.text(r, 2) == QLatin1String("t");
        f.returnsVoid = fns.text(r, 3) == QLatin1String("t");
        // A function without argument names yields "" through the coalesce, and SkipEmptyParts
        // turns that into an empty list.
        f.argNames = fns.text(r, 4).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Functions are keyed by name alone, so a later overload with the same name replaces an
        // earlier one.
        functions.insert(f.name, f);
    }
    columns_ = std::move(columns);
    keys_ = std::move(keys);
    functions_ = std::move(functions);
}

const FunctionInfo *Catalog::function(const QString &name) const
{
    const auto it = functions_.constFind(name);
    // The pointer refers into functions_ and stays usable only until a later load replaces the
    // hash.
    return it == functions_.cend() ? nullptr : &*it;
}

std::optional<Catalog::Embedding> Catalog::embedding(const QString &parent, const QString &child) const
{
    // The child-references-parent direction is searched first, so when keys run both ways the
    // embedding is one-to-many.
    for (const ForeignKey &k : keys_)
        if (k.table == child && k.refTable == parent)
            return Embedding { k, true };
    for (const ForeignKey &k : keys_)
        if (k.table == parent && k.refTable == child)
            return Embedding { k, false };
    return std::nullopt;
}

} // namespace menvo::gateway
