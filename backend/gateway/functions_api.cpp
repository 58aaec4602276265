// /functions/v1/<name>: the backend's edge functions.

#include "api_error.h"
#include "gateway.h"

#include <QJsonDocument>

namespace menvo::gateway {

HttpReply Gateway::functions(const HttpRequest &request, const QString &name)
{
    requireApiKey(request);
    const QJsonObject body{{QStringLiteral("message"), QStringLiteral("Function not found: %1").arg(name)}};
    return HttpReply::json(404, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace menvo::gateway
