#pragma once

#include "backend/query_builder.h"

#include <QJsonObject>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {

// What became of a request to delete a nutritionist's link to a patient on the server.
struct LinkDeletion
{
    enum class Outcome
    {
        Removed, // deleted now
        Gone, // the server had no such link (deleted before)
        Answered, // the patient accepted or declined meanwhile: the link stays
        Refused, // still pending, but the server would not delete it (a gym's link)
    };
    Outcome outcome = Outcome::Removed;
    std::optional<QJsonObject> link; // the server's row (id, status, accepted_at) when it stays
};

// The one way a link is deleted on the server: only while the invitation is still pending, so a
// patient who accepted meanwhile keeps it. A delete that matched nothing is told apart by reading
// the row back: gone, answered, or refused by the server's row rules (which report no error).
QCoro::Task<LinkDeletion> deletePendingLink(SupabaseClient &client, QString relationId);

} // namespace menvo::backend
