/*
 * Connects the signed-in user's language setting with three places: the session, for the user id;
 * the local profile row, where a new language is written and flagged for sync; and the backend's
 * profiles table, for reading the stored language. It also records and clears per-row sync
 * failures in the shared failure list. writeLanguage needs the profile to be in the local database
 * already.
 */
#include "stores/profile_language.h"

#include "sync/row_failures.h"

namespace menvo::stores {

ProfileLanguage::ProfileLanguage(backend::SupabaseClient &client, db::LocalDatabase &local,
                                 sync::RowFailureList &rowFailures)
    : client_(client), local_(local), rowFailures_(rowFailures)
{ }

QCoro::Task<std::optional<QString>> ProfileLanguage::cachedUserId()
{
    // A session whose user id is empty counts the same as no session.
    const std::optional<backend::Session> session = co_await client_.auth().getSession();
    if (!session || session->user.id.isEmpty())
        co_return std::nullopt;
    co_return session->user.id;
}

QCoro::Task<void> ProfileLanguage::writeLanguage(QString userId, QString code)
{
    std::optional<db::Profiles> row = co_await local_.localDb().get<db::Profiles>(userId);
    if (!row)
        throw std::runtime_error("the signed-in user's profile is not in the local database");
    row->language = code;
    row->pendingSync = true;
    // Only the language and pending-sync columns are written, leaving the rest of the row as it is
    // in the database.
    const QStringList columns { QStringLiteral("language"), QStringLiteral("pending_sync") };
    co_await local_.localDb().update(*row, columns);
    co_await local_.markPendingSync(QStringLiteral("profiles"), userId);
}

QCoro::Task<bool> ProfileLanguage::isPending(QString userId)
{
    const std::optional<db::Profiles> row = co_await local_.localDb().get<db::Profiles>(userId);
    // A row without the flag, or no row at all, counts as not pending.
    co_return row && row->pendingSync.value_or(false);
}

void ProfileLanguage::clearRowFailure(const QString &table, const QString &rowId)
{
    rowFailures_.clearRowFailure(table, rowId);
}

void ProfileLanguage::recordRowFailure(const QString &table, const QString &rowId, const QString &message,
                                       bool sticky)
{
    // The failure record holds only the row's id, and the message is wrapped as a
    // std::runtime_error exception to match what the failure list takes.
    QJsonObject row;
    row.insert(QStringLiteral("id"), rowId);
    sync::RowFailureOptions options;
    options.sticky = sticky;
    rowFailures_.recordRowFailure(
        table, row, std::make_exception_ptr(std::runtime_error(message.toStdString())), options);
}

QCoro::Task<std::optional<QString>> ProfileLanguage::fetchLanguage(QString userId)
{
    // Built before the await: g++ 12 mishandles temporaries that live across a co_await.
    backend::QueryBuilder query = client_.from(QStringLiteral("profiles"));
    query.select(QStringLiteral("language")).eq(QStringLiteral("id"), userId);
    const std::optional<QJsonObject> row = co_await query.maybeSingle();
    // A missing row and a language that is not a string, such as null, both answer nothing.
    if (!row || !row->value(QStringLiteral("language")).isString())
        co_return std::nullopt;
    co_return row->value(QStringLiteral("language")).toString();
}

} // namespace menvo::stores
