#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace menvo::backend {

// The signed-in account as the auth server describes it.
struct User
{
    QString id;
    QString email;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> lastSignInAt;
    QJsonObject userMetadata;
    QJsonObject appMetadata;
    QJsonObject raw; // the whole object as received

    static User fromJson(const QJsonObject &json);
};

// An access/refresh token pair with its expiry and user. A secret: never logged.
struct Session
{
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0; // seconds
    qint64 expiresAt = 0; // seconds since the epoch
    User user;

    QJsonObject toJson() const;
    // Nothing when the object lacks the tokens or the user id.
    static std::optional<Session> fromJson(const QJsonObject &json);
};

enum class AuthEvent
{
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated
};

} // namespace menvo::backend
