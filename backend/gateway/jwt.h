#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace menvo::gateway {

// HS256 JSON Web Tokens, the form of the anon key, the service key and every access token.
QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret);

// The claims of a token whose signature verifies and which has not expired at `nowSeconds`;
// nothing otherwise. Only HS256 is accepted ("alg": "none" and others are refused).
std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds);

} // namespace menvo::gateway
