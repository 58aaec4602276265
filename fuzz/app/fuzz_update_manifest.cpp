// The updater's readers of what the update server sends, all fed the same input: as a manifest
// (updater::parseManifest), as a minisign signature (parseSignature, also for every platform's
// signature a manifest carries), as a public key (parsePublicKey), as a version (Version::parse)
// and as a package's bytes (FileDigest). A key pair made from a fixed seed signs one genuine
// package (its signature is in the seed corpus). Checked:
// - parseManifest throws nothing but ManifestError and accepts exactly what an independent reading
//   accepts: at most kMaxManifestBytes of JSON object, a readable version, and for every platform
//   an https address (http only to this machine) without user info and a signature; a manifest
//   written back reads the same; offeredPackage offers exactly a newer version built for the
//   platform;
// - a version reads back from its own text, compares equal to itself, and orders antisymmetrically
//   and transitively against a set of others;
// - a signature or key throws nothing but SignatureError and reads the same from its own text, as
//   a .minisig file or as the base64 of one;
// - nothing verifies but the genuine signature, under the key that made it, for the package it
//   was made for; the digest fed in pieces is BLAKE2b-512 of the whole; and a manifest whose
//   genuine signed fields pass checkSignedFields offers exactly the signed version.

#include "fuzz_check.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <utility>

using namespace menvo::updater;

namespace {

const QString kPlatform = QStringLiteral("linux-x86_64");
const QString kFileName = QStringLiteral("pkg.tar.gz");
const QByteArray kSeed = QByteArrayLiteral("menvo fuzz update key seed 0001!"); // 32 bytes
const QByteArray kKeyId = QByteArrayLiteral("MENVOFZ1"); // 8 bytes
const QByteArray kPackage = QByteArrayLiteral("menvo fuzz package\n");
const QByteArray kComment =
    QByteArrayLiteral("product:zorvane-menvo\tversion:0.2.0\tplatform:linux-x86_64\tfile:pkg.tar.gz");

template<std::size_t N> QByteArray bytesOf(const std::array<unsigned char, N> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(N));
}

// A .minisig file for `s`. Lines end in CR LF: the reader drops one CR before each LF, so a
// trusted comment that itself ends in CR keeps it.
QByteArray minisigText(const Signature &s)
{
    return "untrusted comment: written again\r\n"
        + ("ED" + bytesOf(s.keyId) + bytesOf(s.signature)).toBase64() + "\r\ntrusted comment: "
        + s.trustedComment + "\r\n" + bytesOf(s.globalSignature).toBase64() + "\r\n";
}

bool sameSignature(const Signature &a, const Signature &b)
{
    return a.keyId == b.keyId && a.signature == b.signature && a.trustedComment == b.trustedComment
        && a.globalSignature == b.globalSignature;
}

bool sameKey(const PublicKey &a, const PublicKey &b)
{
    return a.keyId == b.keyId && a.key == b.key;
}

std::array<unsigned char, 64> blake2b(const QByteArray &data)
{
    std::array<unsigned char, 64> out {};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    return out;
}

bool verifies(const PublicKey &key, const Signature &signature, const std::array<unsigned char, 64> &digest)
{
    try {
        verify(key, signature, digest);
        return true;
    } catch (const SignatureError &) {
        return false;
    }
}

struct Genuine
{
    PublicKey key;
    Signature signature;
    std::array<unsigned char, 64> digest {};
    std::array<unsigned char, 64> otherDigest {};
    QList<Version> versions; // to order against
    Version running;
};

Genuine *genuine = nullptr;

Version version(const char *text)
{
    const std::optional<Version> v = Version::parse(QString::fromLatin1(text));
    FUZZ_CHECK(v.has_value());
    return *v;
}

// The key pair of the fixed seed, the genuine package's signature and what they are checked against.
Genuine makeGenuine()
{
    FUZZ_CHECK(sodium_init() >= 0);
    FUZZ_CHECK(kSeed.size() == qsizetype(crypto_sign_SEEDBYTES) && kKeyId.size() == 8);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey {};
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(),
                             reinterpret_cast<const unsigned char *>(kSeed.constData()));

    Genuine g;
    g.key = parsePublicKey(QString::fromLatin1(("Ed" + kKeyId + bytesOf(publicKey)).toBase64()));
    FUZZ_CHECK(bytesOf(g.key.key) == bytesOf(publicKey));
    std::memcpy(g.signature.keyId.data(), kKeyId.constData(), 8);
    g.digest = blake2b(kPackage);
    crypto_sign_detached(g.signature.signature.data(), nullptr, g.digest.data(), g.digest.size(),
                         secretKey.data());
    g.signature.trustedComment = kComment;
    const QByteArray global = bytesOf(g.signature.signature) + kComment;
    crypto_sign_detached(g.signature.globalSignature.data(), nullptr,
                         reinterpret_cast<const unsigned char *>(global.constData()),
                         static_cast<unsigned long long>(global.size()), secretKey.data());
    FUZZ_CHECK(sameSignature(parseSignature(minisigText(g.signature)), g.signature));
    FUZZ_CHECK(verifies(g.key, g.signature, g.digest));
    g.otherDigest = blake2b(QByteArrayLiteral("not the package"));
    for (const char *text : { "0.1.3", "0.1.3-1", "0.1.3-alpha.1", "0.1.10", "0.2.0-beta", "0.2.0-rc.1",
                              "0.2.0-rc.2", "0.2.0", "0.10.0", "1.0.0-0", "1.0.0" })
        g.versions << version(text);
    g.running = version("0.1.3");
    return g;
}

// Versions read back from their own text and order as an order does.
void checkVersion(const Version &v)
{
    FUZZ_CHECK(compareVersions(v, v) == 0);
    QString text = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    if (!v.prerelease.isEmpty())
        text += QLatin1Char('-') + v.prerelease.join(QLatin1Char('.'));
    const std::optional<Version> again = Version::parse(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->major == v.major && again->minor == v.minor && again->patch == v.patch
               && again->prerelease == v.prerelease);
    for (const Version &a : std::as_const(genuine->versions)) {
        const int va = compareVersions(v, a);
        FUZZ_CHECK(va >= -1 && va <= 1);
        FUZZ_CHECK(va == -compareVersions(a, v));
        for (const Version &b : std::as_const(genuine->versions)) {
            const int ab = compareVersions(a, b);
            if (va <= 0 && ab <= 0)
                FUZZ_CHECK(compareVersions(v, b) <= 0);
            if (va >= 0 && ab >= 0)
                FUZZ_CHECK(compareVersions(v, b) >= 0);
        }
    }
}

// Signatures read the same from their own text, and only the genuine one verifies.
void checkSignature(const QByteArray &text)
{
    std::optional<Signature> read;
    try {
        read = parseSignature(text);
    } catch (const SignatureError &) {
        return;
    }
    FUZZ_CHECK(sameSignature(parseSignature(minisigText(*read)), *read));
    FUZZ_CHECK(sameSignature(parseSignature(minisigText(*read).toBase64()), *read));
    if (text.trimmed().startsWith("untrusted comment:")) {
        FUZZ_CHECK(sameSignature(parseSignature(text.toBase64()), *read));
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(
            text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        FUZZ_CHECK(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok);
        FUZZ_CHECK(sameSignature(parseSignature(decoded.decoded), *read));
    }
    if (verifies(genuine->key, *read, genuine->digest))
        FUZZ_CHECK(sameSignature(*read, genuine->signature));
    FUZZ_CHECK(!verifies(genuine->key, *read, genuine->otherDigest));
}

void checkPublicKey(const QByteArray &text)
{
    std::optional<PublicKey> key;
    try {
        key = parsePublicKey(QString::fromLatin1(text));
    } catch (const SignatureError &) {
        return;
    }
    const QByteArray line = ("Ed" + bytesOf(key->keyId) + bytesOf(key->key)).toBase64();
    FUZZ_CHECK(sameKey(parsePublicKey(QString::fromLatin1(line)), *key));
    const QByteArray file = "untrusted comment: written again\n" + line + '\n';
    FUZZ_CHECK(sameKey(parsePublicKey(QString::fromLatin1(file.toBase64())), *key));
    // A signature never verifies under a key that did not make it.
    if (key->key != genuine->key.key)
        FUZZ_CHECK(!verifies(*key, genuine->signature, genuine->digest));
}

bool isLoopbackHost(const QString &host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

// A manifest as the updater may use it, read independently of parseManifest.
bool acceptable(const QByteArray &json)
{
    if (json.size() > kMaxManifestBytes)
        return false;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (!Version::parse(o.value(QLatin1String("version")).toString()))
        return false;
    const QJsonObject platforms = o.value(QLatin1String("platforms")).toObject();
    for (auto it = platforms.begin(); it != platforms.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QUrl url(entry.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        const bool https = url.scheme() == QLatin1String("https");
        const bool local = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !(https || local))
            return false;
        if (entry.value(QLatin1String("signature")).toString().isEmpty())
            return false;
    }
    return true;
}

QByteArray written(const Manifest &m)
{
    QJsonObject platforms;
    for (auto it = m.platforms.cbegin(); it != m.platforms.cend(); ++it)
        platforms.insert(
            it.key(),
            QJsonObject { { QStringLiteral("url"), it.value().url.toString(QUrl::FullyEncoded) },
                          { QStringLiteral("signature"), QString::fromLatin1(it.value().signature) } });
    const QJsonObject o { { QStringLiteral("version"), m.versionText },
                          { QStringLiteral("notes"), m.notes },
                          { QStringLiteral("pub_date"), m.pubDate },
                          { QStringLiteral("platforms"), platforms } };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void checkManifest(const QByteArray &json)
{
    std::optional<Manifest> m;
    try {
        m = parseManifest(json);
    } catch (const ManifestError &) { }
    FUZZ_CHECK(m.has_value() == acceptable(json));
    if (!m)
        return;

    FUZZ_CHECK(m->platforms.size() == m->raw.value(QLatin1String("platforms")).toObject().size());
    const QByteArray again = written(*m);
    if (again.size() <= kMaxManifestBytes) {
        const Manifest back = parseManifest(again);
        FUZZ_CHECK(back.versionText == m->versionText && back.notes == m->notes
                   && back.pubDate == m->pubDate);
        FUZZ_CHECK(compareVersions(back.version, m->version) == 0);
        FUZZ_CHECK(back.platforms.size() == m->platforms.size());
        for (auto it = m->platforms.cbegin(); it != m->platforms.cend(); ++it) {
            FUZZ_CHECK(back.platforms.contains(it.key()));
            FUZZ_CHECK(back.platforms.value(it.key()).url == it.value().url);
            FUZZ_CHECK(back.platforms.value(it.key()).signature == it.value().signature);
        }
    }

    checkVersion(m->version);
    for (const Version &running : std::as_const(genuine->versions)) {
        const std::optional<Manifest::Package> offered = offeredPackage(*m, running, kPlatform);
        FUZZ_CHECK(offered.has_value()
                   == (compareVersions(m->version, running) > 0 && m->platforms.contains(kPlatform)));
        if (offered)
            FUZZ_CHECK(offered->url == m->platforms.value(kPlatform).url);
    }

    for (auto it = m->platforms.cbegin(); it != m->platforms.cend(); ++it) {
        checkSignature(it.value().signature);
        std::optional<Signature> signature;
        try {
            signature = parseSignature(it.value().signature);
        } catch (const SignatureError &) {
            continue;
        }
        if (!verifies(genuine->key, *signature, genuine->digest))
            continue;
        const QHash<QString, QString> fields = verify(genuine->key, *signature, genuine->digest);
        try {
            checkSignedFields(fields, *m, genuine->running, it.key(), kFileName);
        } catch (const ManifestError &) {
            continue;
        }
        // Passed: the manifest offers exactly what was signed, newer than what runs, for this platform.
        FUZZ_CHECK(it.key() == kPlatform);
        FUZZ_CHECK(compareVersions(m->version, version("0.2.0")) == 0);
        FUZZ_CHECK(compareVersions(m->version, genuine->running) > 0);
    }
}

// The digest of a package fed in pieces is the digest of the whole, and the genuine signature
// holds for the genuine package only.
void checkDigest(const QByteArray &package)
{
    FileDigest digest;
    const qsizetype piece = package.isEmpty() ? 1 : 1 + quint8(package.front()) % 61;
    for (qsizetype at = 0; at < package.size(); at += piece)
        digest.add(package.constData() + at, qMin(piece, package.size() - at));
    const std::array<unsigned char, 64> whole = digest.finish();
    FUZZ_CHECK(whole == blake2b(package));
    bool refused = false;
    try {
        digest.finish();
    } catch (const SignatureError &) {
        refused = true;
    }
    FUZZ_CHECK(refused);
    FUZZ_CHECK(verifies(genuine->key, genuine->signature, whole) == (package == kPackage));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    genuine = new Genuine(makeGenuine());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    checkManifest(input);
    checkSignature(input);
    checkPublicKey(input);
    if (const std::optional<Version> v = Version::parse(QString::fromUtf8(input)))
        checkVersion(*v);
    checkDigest(input);
    return 0;
}
