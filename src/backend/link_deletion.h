#pragma once

#include "backend/query_builder.h"

namespace menvo::backend {

// The one way a nutritionist's link to a patient is deleted on the server: only while the
// invitation is still pending. A patient who accepted meanwhile keeps the link; the delete then
// matches nothing, and the next read or pull shows the link as it now is.
inline QueryBuilder pendingLinkDeletion(SupabaseClient &client, const QString &relationId)
{
    QueryBuilder query(client, QStringLiteral("professional_clients"));
    query.remove()
        .eq(QStringLiteral("id"), relationId)
        .eq(QStringLiteral("status"), QStringLiteral("pending"));
    return query;
}

} // namespace menvo::backend
