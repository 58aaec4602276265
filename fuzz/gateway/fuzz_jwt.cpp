// Feeds tokens to the gateway's JWT verification under a fixed key and checks that nothing the key
// did not sign gets in:
//  - an accepted token is three parts whose third is exactly the base64url HMAC-SHA256 of
//    "<first>.<second>" under that key, recomputed here; its header names HS256 (so "none" and
//    every other algorithm stay out); its payload is the JSON object handed back, with a numeric
//    exp whose whole seconds lie after now;
//  - no token is accepted under an empty key, and one accepted under another key carries that
//    key's signature;
//  - a token this target signs with the key, over header and payload bytes the input chooses, is
//    accepted exactly when the header names HS256 and the payload is an object with a live exp;
//    one signed with another key, left unsigned or signed in standard base64 never is;
//  - a token made by signJwt verifies and gives its claims back;
//  - bearerToken finds a token only behind the Bearer scheme, without the scheme or spaces.
//
// Input: one mode byte, then a whole token (bit 0 clear) or "<header JSON>\n<payload JSON>" (bit 0
// set; bits 1-2: signed with the key, with another key, not at all, in standard base64).

#include "fuzz_check.h"
#include "jwt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <cmath>
#include <optional>

using namespace menvo::gateway;

namespace {

constexpr qint64 kNow = 1700000000;
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The secret the gateway's tests use, and one it never signs with.
const QByteArray &key()
{
    static const QByteArray secret(40, 's');
    return secret;
}

const QByteArray &otherKey()
{
    static const QByteArray secret(40, 't');
    return secret;
}

QByteArray hmac(const QByteArray &signingInput, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
}

std::optional<QByteArray> decodePart(const QByteArray &part)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// An expiry after now, counted in whole seconds: a finite JSON number.
bool live(const QJsonObject &claims)
{
    const QJsonValue exp = claims.value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return false;
    const double seconds = std::trunc(exp.toDouble());
    return std::isfinite(seconds) && seconds > double(kNow);
}

bool namesHs256(const QByteArray &header)
{
    return QJsonDocument::fromJson(header).object().value(QStringLiteral("alg")).toString()
        == QLatin1String("HS256");
}

// What must hold of any token verifyJwt took under `secret`, with the claims it gave back.
void checkAccepted(const QByteArray &token, const QByteArray &secret, const QJsonObject &claims)
{
    FUZZ_CHECK(!secret.isEmpty());
    const QList<QByteArray> parts = token.split('.');
    FUZZ_CHECK(parts.size() == 3);
    FUZZ_CHECK(parts[2] == hmac(parts[0] + '.' + parts[1], secret).toBase64(kBase64Url));
    const auto header = decodePart(parts[0]);
    const auto payload = decodePart(parts[1]);
    FUZZ_CHECK(header && payload);
    FUZZ_CHECK(namesHs256(*header));
    const QJsonDocument signedClaims = QJsonDocument::fromJson(*payload);
    FUZZ_CHECK(signedClaims.isObject() && signedClaims.object() == claims);
    FUZZ_CHECK(live(claims));
}

// Claims go out and come back through JSON text, so they are compared as that text.
void checkRoundTrip(const QJsonObject &claims)
{
    const auto back = verifyJwt(signJwt(claims, key()), key(), kNow);
    FUZZ_CHECK(back.has_value() == live(claims));
    if (back)
        FUZZ_CHECK(QJsonDocument(*back).toJson(QJsonDocument::Compact)
                   == QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

void checkBearer(const QByteArray &authorization)
{
    const auto token = bearerToken(authorization);
    if (!token)
        return;
    const QByteArray value = authorization.trimmed();
    FUZZ_CHECK(!token->isEmpty() && *token == token->trimmed());
    FUZZ_CHECK(value.size() > 7 && value.left(7).compare("bearer ", Qt::CaseInsensitive) == 0);
    FUZZ_CHECK(value.endsWith(*token) && token->size() <= value.size() - 7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray input = menvo::fuzz::bytes(data + 1, size - 1);

    QByteArray token;
    std::optional<bool> expected; // known when this target signed the token itself
    if ((mode & 1) == 0) {
        token = input;
        checkBearer(input);
    } else {
        const qsizetype newline = input.indexOf('\n');
        const QByteArray header = newline < 0 ? input : input.left(newline);
        const QByteArray payload = newline < 0 ? QByteArray() : input.mid(newline + 1);
        const QByteArray signingInput = header.toBase64(kBase64Url) + '.' + payload.toBase64(kBase64Url);
        const int signing = (mode >> 1) & 3;
        QByteArray signature;
        if (signing == 0)
            signature = hmac(signingInput, key()).toBase64(kBase64Url);
        else if (signing == 1)
            signature = hmac(signingInput, otherKey()).toBase64(kBase64Url);
        else if (signing == 3)
            signature = hmac(signingInput, key()).toBase64(); // '+', '/' and '=' where base64url differs
        token = signingInput + '.' + signature; // signing == 2: no signature, as an "alg":"none" token
        const QJsonDocument claims = QJsonDocument::fromJson(payload);
        expected = signing == 0 && namesHs256(header) && claims.isObject() && live(claims.object());
        if (claims.isObject())
            checkRoundTrip(claims.object());
    }

    const auto accepted = verifyJwt(token, key(), kNow);
    if (accepted)
        checkAccepted(token, key(), *accepted);
    if (expected)
        FUZZ_CHECK(accepted.has_value() == *expected);
    if (const auto other = verifyJwt(token, otherKey(), kNow))
        checkAccepted(token, otherKey(), *other);
    FUZZ_CHECK(!verifyJwt(token, QByteArray(), kNow));
    return 0;
}
