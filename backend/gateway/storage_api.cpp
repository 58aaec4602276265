// /storage/v1: object upload (with x-upsert), removal by names, and public reads. Metadata rows
// live in storage.objects, written as the caller so row-level security decides who may write
// where; the bytes live in files under the storage directory.

#include "api_error.h"
#include "gateway.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

namespace menvo::gateway {

namespace {

HttpReply storageError(int status, const QString &error, const QString &message)
{
    const QJsonObject body { { QStringLiteral("statusCode"), QString::number(status) },
                             { QStringLiteral("error"), error },
                             { QStringLiteral("message"), message } };
    return HttpReply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Bucket and object names that can never leave the storage directory.
bool safeName(const QString &name)
{
    // The pattern requires a letter, digit, underscore or hyphen first, so an empty name, a
    // leading dot and a leading slash all fail; later characters may also be dots, slashes or
    // spaces. Together with the ".." and "//" checks: "u1/a.png" passes, while "../x", "a/../b",
    // "/etc" and "a//b" all fail.
    static const QRegularExpression allowed(QStringLiteral(R"(^[A-Za-z0-9_\-][A-Za-z0-9_.\-/ ]*$)"));
    return allowed.match(name).hasMatch() && !name.contains(QStringLiteral(".."))
        && !name.contains(QStringLiteral("//"));
}

} // namespace

// Public GETs are answered before any API key is checked. Every other request needs a key, and its
// caller's role and claims drive the transactions below.
HttpReply Gateway::storage(const HttpRequest &request, const QString &route)
{
    const QString publicPrefix = QStringLiteral("object/public/");
    try {
        if (request.method == "GET" && route.startsWith(publicPrefix)) {
            const QString rest = route.mid(publicPrefix.size());
            // Only the first segment is the bucket and the rest is the name, so names keep their
            // slashes: "avatars/u1/a.png" gives bucket "avatars" and name "u1/a.png".
            const QString bucket = rest.section(QLatin1Char('/'), 0, 0),
                          name = rest.section(QLatin1Char('/'), 1);
            if (!safeName(bucket) || !safeName(name))
                return storageError(400, QStringLiteral("InvalidKey"), QStringLiteral("Invalid key"));
            // The join on b.public means an object in a bucket that is not public yields no row,
            // even if its file exists.
            const PgResult meta =
                db_.exec(QStringLiteral("SELECT o.metadata->>'mimetype' FROM storage.objects o JOIN "
                                        "storage.buckets b ON b.id = o.bucket_id "
                                        "WHERE b.public AND o.bucket_id = $1 AND o.name = $2"),
                         { bucket, name });
            QFile file(QDir(config_.storageDir).filePath(bucket + QLatin1Char('/') + name));
            // A missing row and an unreadable file both give the same 404, so the reply does not
            // tell them apart.
            if (meta.rows() == 0 || !file.open(QIODevice::ReadOnly))
                return storageError(404, QStringLiteral("not_found"), QStringLiteral("Object not found"));
            // A row without a mimetype is served as application/octet-stream.
            const QByteArray type =
                meta.isNull(0, 0) ? QByteArrayLiteral("application/octet-stream") : meta.value(0, 0);
            return HttpReply { 200, file.readAll(), { { QByteArrayLiteral("Content-Type"), type } } };
        }

        const Caller caller = requireApiKey(request);
        const QString objectPrefix = QStringLiteral("object/");
        if (!route.startsWith(objectPrefix))
            return storageError(404, QStringLiteral("not_found"), QStringLiteral("Not found"));
        const QString rest = route.mid(objectPrefix.size());
        // Here the name may be empty, as for "object/avatars"; only the bulk DELETE below accepts
        // that.
        const QString bucket = rest.section(QLatin1Char('/'), 0, 0), name = rest.section(QLatin1Char('/'), 1);
        if (!safeName(bucket))
            return storageError(400, QStringLiteral("InvalidKey"), QStringLiteral("Invalid bucket"));

        // A POST or PUT whose name fails safeName falls through to the final 400.
        if ((request.method == "POST" || request.method == "PUT") && safeName(name)) {
            // PUT always upserts; POST upserts only when x-upsert is exactly "true".
            const bool upsert = request.header("x-upsert") == "true" || request.method == "PUT";
            const QByteArray type = request.header("content-type").isEmpty()
                ? QByteArrayLiteral("application/octet-stream")
                : request.header("content-type");
            // The insert runs as the caller's role with their claims, so row-level security and
            // auth.uid() see that caller.
            PgTransaction tx(db_, caller.role, caller.claimsJson());
            // Without upsert the clause is empty, so a second write of the same bucket and name
            // raises unique violation 23505, which becomes 409 below.
            const QString conflict = upsert
                ? QStringLiteral("ON CONFLICT (bucket_id, name) DO UPDATE SET metadata = EXCLUDED.metadata, "
                                 "updated_at = now(), owner = EXCLUDED.owner")
                : QString();
            PgResult row = [&] {
                try {
                    return tx.exec(
                        QStringLiteral("INSERT INTO storage.objects (bucket_id, name, owner, metadata) "
                                       "VALUES ($1, $2, auth.uid(), "
                                       "jsonb_build_object('mimetype', $3::text, 'size', $4::bigint)) %1 "
                                       "RETURNING id::text")
                            .arg(conflict),
                        { bucket, name, QString::fromLatin1(type), QString::number(request.body.size()) });
                } catch (const PgError &e) {
                    if (e.sqlState == QLatin1String("23505"))
                        throw ApiError(409, QStringLiteral("Duplicate"),
                                       QStringLiteral("The resource already exists"));
                    // SQLSTATE 42501 (insufficient privilege) is reported as the row-level
                    // security refusal with 403.
                    if (e.sqlState == QLatin1String("42501"))
                        throw ApiError(403, QStringLiteral("Unauthorized"),
                                       QStringLiteral("new row violates row-level security policy"));
                    // Any other database error goes on to the outer PgError handler.
                    throw;
                }
            }();
            const QString path = QDir(config_.storageDir).filePath(bucket + QLatin1Char('/') + name);
            // Names with slashes need their subfolders created before the file can be written.
            QDir().mkpath(QFileInfo(path).absolutePath());
            // The new bytes replace the old ones only once the row is committed.
            QSaveFile file(path);
            // A failed open or short write returns before tx.commit(), so no row is committed by
            // this call.
            if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size())
                return storageError(500, QStringLiteral("internal"),
                                    QStringLiteral("Could not store the object"));
            // The row is committed first; only then is the saved file moved into place.
            tx.commit();
            if (!file.commit())
                return storageError(500, QStringLiteral("internal"),
                                    QStringLiteral("Could not store the object"));
            const QJsonObject body { { QStringLiteral("Key"), bucket + QLatin1Char('/') + name },
                                     { QStringLiteral("Id"), row.text(0, 0) } };
            return HttpReply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
        }

        // A bulk delete has no object name in the route; its names come from a body like
        // {"prefixes": ["a.png", "b c.txt"]}.
        if (request.method == "DELETE" && name.isEmpty()) {
            const QJsonArray prefixes =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("prefixes")).toArray();
            QStringList names;
            // Entries that fail safeName are dropped without error; a non-string entry becomes an
            // empty string and fails too.
            for (const QJsonValue &p : prefixes)
                if (safeName(p.toString()))
                    names << p.toString();
            QStringList quoted;
            // Each name is double-quoted into a PostgreSQL array literal: ["a.png", "b c.txt"]
            // gives {"a.png","b c.txt"}, and an empty list gives {}, which matches no row.
            for (QString n : names)
                quoted << QLatin1Char('"')
                        + n.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                              .replace(QLatin1Char('"'), QStringLiteral("\\\""))
                        + QLatin1Char('"');
            // Row-level security decides which of the named rows the caller may delete; RETURNING
            // lists only those.
            PgTransaction tx(db_, caller.role, caller.claimsJson());
            const PgResult removed = tx.exec(
                QStringLiteral("DELETE FROM storage.objects WHERE bucket_id = $1 AND name = ANY($2::text[]) "
                               "RETURNING name, bucket_id, id::text"),
                { bucket, QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}') });
            tx.commit();
            // Files go only after their rows are gone for good.
            QJsonArray out;
            for (int r = 0; r < removed.rows(); ++r) {
                QFile::remove(
                    QDir(config_.storageDir).filePath(bucket + QLatin1Char('/') + removed.text(r, 0)));
                out << QJsonObject { { QStringLiteral("name"), removed.text(r, 0) },
                                     { QStringLiteral("bucket_id"), removed.text(r, 1) },
                                     { QStringLiteral("id"), removed.text(r, 2) } };
            }
            // The reply lists exactly the rows deleted, or an empty array when none matched.
            return HttpReply::json(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
        }
        return storageError(400, QStringLiteral("InvalidRequest"),
                            QStringLiteral("Unsupported storage request"));
    } catch (const ApiError &e) {
        return storageError(e.status, e.code, e.message);
    } catch (const PgError &e) {
        // The SQLSTATE itself is sent as the error field, beside the status that statusForSqlState
        // derives from it.
        return storageError(statusForSqlState(e.sqlState, false), e.sqlState, e.message);
    }
}

} // namespace menvo::gateway
