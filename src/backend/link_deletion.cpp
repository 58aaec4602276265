/*
 * Runs a delete limited to pending links. When that removes nothing, a second request reads the
 * same row back to choose the outcome. The two requests are separate, so the row can change
 * between them.
 */
#include "backend/link_deletion.h"

#include "backend/supabase_client.h"

#include <QJsonArray>

namespace menvo::backend {

QCoro::Task<LinkDeletion> deletePendingLink(SupabaseClient &client, QString relationId)
{
    QueryBuilder remove(client, QStringLiteral("professional_clients"));
    remove.remove()
        .eq(QStringLiteral("id"), relationId)
        .eq(QStringLiteral("status"), QStringLiteral("pending"))
        .returning();
    // With returning(), the answer lists the deleted rows, so an empty array means nothing matched
    // or the delete was not allowed.
    const QJsonArray removed = co_await remove.rows();
    if (!removed.isEmpty())
        co_return LinkDeletion { LinkDeletion::Outcome::Removed, std::nullopt };

    QueryBuilder read(client, QStringLiteral("professional_clients"));
    read.select(QStringLiteral("id, status, accepted_at")).eq(QStringLiteral("id"), relationId);
    const std::optional<QJsonObject> row = co_await read.maybeSingle();
    if (!row)
        co_return LinkDeletion { LinkDeletion::Outcome::Gone, std::nullopt };
    // A row still pending after an empty delete means the row rules blocked it.
    const bool pending = row->value(QLatin1String("status")).toString() == QLatin1String("pending");
    co_return LinkDeletion { pending ? LinkDeletion::Outcome::Refused : LinkDeletion::Outcome::Answered,
                             row };
}

} // namespace menvo::backend
