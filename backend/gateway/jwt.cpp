/*
 * Issues and checks HS256 tokens, and extracts the bearer token from a header and the expiry from
 * claims. Signing and verifying share mac, which yields the unpadded base64url HMAC-SHA256 that
 * forms a token's third part. Verifying therefore recomputes it over the first two parts as
 * received and compares the result with sameBytes.
 */
#include "jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <cmath>
#include <limits>

namespace menvo::gateway {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray &data, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

// Compares without an early exit, so timing does not tell how much of a signature matched.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret)
{
    // The header is fixed, so every token signed here names HS256.
    const QByteArray header = QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    const QByteArray signingInput = header + '.' + payload;
    return signingInput + '.' + mac(signingInput, secret);
}

std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds)
{
    const QList<QByteArray> parts = token.split('.');
    // An empty secret verifies no token.
    if (parts.size() != 3 || secret.isEmpty())
        return std::nullopt;
    const auto decode = [](const QByteArray &part) {
        // Any character outside the base64url alphabet makes decoding, and with it the token,
        // fail.
        return QByteArray::fromBase64Encoding(
            part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto header = decode(parts[0]);
    const auto payload = decode(parts[1]);
    if (!header || !payload)
        return std::nullopt;
    const QJsonObject head = QJsonDocument::fromJson(*header).object();
    if (head.value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    // The MAC covers the parts as received, not a re-encoding of the decoded JSON.
    if (!sameBytes(mac(parts[0] + '.' + parts[1], secret), parts[2]))
        return std::nullopt;
    const QJsonDocument claims = QJsonDocument::fromJson(*payload);
    if (!claims.isObject())
        return std::nullopt;
    // An exp equal to now already counts as expired.
    if (!claims.object().value(QStringLiteral("exp")).isDouble()
        || expirySeconds(claims.object()) <= nowSeconds)
        return std::nullopt;
    return claims.object();
}

qint64 expirySeconds(const QJsonObject &claims)
{
    // Example: an exp of 1900000000.7 becomes 1900000000; a missing exp reads as 0, and 1e19 is
    // past the limit and gives qint64's maximum.
    const double exp = std::trunc(claims.value(QStringLiteral("exp")).toDouble());
    // Converting a double beyond qint64's range is undefined; 2^63 itself is the first one past it.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated comparison so that a NaN falls into this first branch.
    if (!(exp < kLimit))
        return std::numeric_limits<qint64>::max();
    if (!(exp >= -kLimit))
        return std::numeric_limits<qint64>::min();
    return qint64(exp);
}

std::optional<QByteArray> bearerToken(const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    // "Bearer abc" gives abc, and extra spaces before the token are trimmed; "Bearer" alone has no
    // space and gives nothing.
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.left(space).compare("bearer", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray token = value.mid(space + 1).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

} // namespace menvo::gateway
