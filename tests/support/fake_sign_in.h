#pragma once

#include <QJsonObject>
#include <QString>

namespace menvo::test {

// What the auth server answers a password sign-in with, for the fake network.
inline QJsonObject passwordSessionAnswer(const QString &userId, const QString &email)
{
    return QJsonObject { { QStringLiteral("access_token"), QStringLiteral("access") },
                         { QStringLiteral("refresh_token"), QStringLiteral("refresh") },
                         { QStringLiteral("token_type"), QStringLiteral("bearer") },
                         { QStringLiteral("expires_in"), 3600 },
                         { QStringLiteral("user"),
                           QJsonObject { { QStringLiteral("id"), userId },
                                         { QStringLiteral("email"), email } } } };
}

} // namespace menvo::test
