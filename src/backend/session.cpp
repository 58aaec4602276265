/*
 * Translates the auth server's JSON into User and Session values and back. Session::fromJson is
 * the gate: it rejects an object lacking either token or the user id, while every other field
 * falls back to a default. toJson writes the same keys fromJson reads, so a saved session comes
 * back the same. Timestamps pass through parseTime, which trims long fractions and converts to
 * UTC.
 */
#include "backend/session.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace menvo::backend {

namespace {

// The auth server writes timestamps with microseconds ("2026-03-02T09:30:00.123456+00:00");
// Qt reads at most milliseconds, so longer fractions are cut first.
std::optional<QDateTime> parseTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    // Keeps only the first three fraction digits: ".123456+00:00" becomes ".123+00:00"; a fraction
    // of three digits or fewer does not match and is left alone.
    text.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // Whatever offset the text carries is folded into a UTC time; text Qt cannot read gives
    // nothing rather than an invalid time.
    return parsed.toUTC();
}

} // namespace

User User::fromJson(const QJsonObject &json)
{
    User user;
    user.id = json.value(QStringLiteral("id")).toString();
    user.email = json.value(QStringLiteral("email")).toString();
    user.createdAt = parseTime(json.value(QStringLiteral("created_at")));
    user.lastSignInAt = parseTime(json.value(QStringLiteral("last_sign_in_at")));
    user.userMetadata = json.value(QStringLiteral("user_metadata")).toObject();
    user.appMetadata = json.value(QStringLiteral("app_metadata")).toObject();
    user.raw = json;
    return user;
}

QJsonObject Session::toJson() const
{
    // The object as received is written back unchanged, so fields User does not model survive a
    // save; the fields are rebuilt only for a User made without one.
    QJsonObject userJson = user.raw;
    if (userJson.isEmpty()) {
        userJson.insert(QStringLiteral("id"), user.id);
        userJson.insert(QStringLiteral("email"), user.email);
        userJson.insert(QStringLiteral("user_metadata"), user.userMetadata);
        userJson.insert(QStringLiteral("app_metadata"), user.appMetadata);
        if (user.createdAt)
            userJson.insert(QStringLiteral("created_at"), user.createdAt->toString(Qt::ISODateWithMs));
        if (user.lastSignInAt)
            userJson.insert(QStringLiteral("last_sign_in_at"),
                            user.lastSignInAt->toString(Qt::ISODateWithMs));
    }
    return QJsonObject {
        { QStringLiteral("access_token"), accessToken },   { QStringLiteral("token_type"), tokenType },
        { QStringLiteral("expires_in"), expiresIn },       { QStringLiteral("expires_at"), expiresAt },
        { QStringLiteral("refresh_token"), refreshToken }, { QStringLiteral("user"), userJson }
    };
}

std::optional<Session> Session::fromJson(const QJsonObject &json)
{
    Session session;
    session.accessToken = json.value(QStringLiteral("access_token")).toString();
    session.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    session.user = User::fromJson(json.value(QStringLiteral("user")).toObject());
    // Missing or non-string keys read as empty strings, so an absent token or user id yields
    // nothing.
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.user.id.isEmpty())
        return std::nullopt;
    const QString type = json.value(QStringLiteral("token_type")).toString();
    // An absent token_type keeps the default "bearer"; missing expiry fields read as 0.
    if (!type.isEmpty())
        session.tokenType = type;
    session.expiresIn = json.value(QStringLiteral("expires_in")).toInteger();
    session.expiresAt = json.value(QStringLiteral("expires_at")).toInteger();
    return session;
}

} // namespace menvo::backend
