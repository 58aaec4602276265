#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace menvo::gateway {

// HS256 JSON Web Tokens, the form of the anon key, the service key and every access token.
QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret);

// The claims of a token whose signature verifies and which carries an `exp` later than
// `nowSeconds`; nothing otherwise. Only HS256 is accepted ("alg": "none" and others are refused),
// and a token without an expiry is refused: it could never be taken back.
std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds);

// The whole seconds of the claims' numeric exp, held to qint64's range (a signed token may name
// any number); 0 without one.
qint64 expirySeconds(const QJsonObject &claims);

// The token of an `Authorization: Bearer <token>` header; the scheme's name is matched in any
// case, as HTTP authentication schemes are. Nothing for another scheme or an empty token.
std::optional<QByteArray> bearerToken(const QByteArray &authorization);

} // namespace menvo::gateway
