/*
 * Reads minisign public keys and prehashed signatures, hashes data with BLAKE2b-512 through
 * libsodium, and checks a digest against a key. The flow is parsePublicKey once, then FileDigest
 * fed during the download and finished once. After that, parseSignature and verify check the file
 * signature, then the global signature over that signature and the trusted comment. Only then is
 * the comment split into fields. Every failure throws SignatureError.
 */
#include "updater/minisign.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <sodium.h>

namespace menvo::updater {

namespace {

// The two leading bytes of a signature line; only this prehashed kind is accepted.
constexpr char kPrehashed[2] = { 'E', 'D' };
// The two leading bytes of a key line, before its 8-byte id and 32-byte key.
constexpr char kKeyAlgorithm[2] = { 'E', 'd' };
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

// sodium_init may be called repeatedly; only a negative result means the library cannot be used.
void ensureSodium()
{
    if (sodium_init() < 0)
        throw SignatureError("the signature library could not start");
}

// Surrounding whitespace is dropped, but any bad character or padding gives an empty array rather
// than a partial decode; the callers' length checks then refuse it.
QByteArray strictBase64(const QByteArray &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return *decoded;
}

// The non-empty lines of a minisign file.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines;
    // One trailing carriage return is stripped, so CRLF files read the same; blank lines are
    // dropped, which the callers' line counts rely on.
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

} // namespace

PublicKey parsePublicKey(const QString &text)
{
    // A bare key line also decodes as base64, but not to text starting with the comment marker, so
    // it falls through to the direct parse below.
    QByteArray line = text.trimmed().toLatin1();
    // The configuration's form is the whole key file in base64: its second line is the key.
    const QByteArray file = strictBase64(line);
    if (file.startsWith("untrusted comment:")) {
        const QList<QByteArray> lines = linesOf(file);
        if (lines.size() != 2)
            throw SignatureError("the public key file does not have two lines");
        line = lines.at(1);
    }
    const QByteArray raw = strictBase64(line);
    // 42 bytes: two algorithm bytes, the key id at offset 2 and the Ed25519 key at offset 10.
    if (raw.size() != 42 || std::memcmp(raw.constData(), kKeyAlgorithm, 2) != 0)
        throw SignatureError("not a minisign Ed25519 public key");
    PublicKey key;
    std::memcpy(key.keyId.data(), raw.constData() + 2, 8);
    std::memcpy(key.key.data(), raw.constData() + 10, 32);
    return key;
}

Signature parseSignature(const QByteArray &text)
{
    QByteArray file = text;
    // Plain .minisig text starts with its comment line; anything else is taken as the base64 of
    // that text.
    if (!file.trimmed().startsWith("untrusted comment:"))
        file = strictBase64(file);
    const QList<QByteArray> lines = linesOf(file);
    // Exactly four non-blank lines: untrusted comment, signature, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines.at(0).startsWith("untrusted comment:")
        || !lines.at(2).startsWith(kTrustedPrefix))
        throw SignatureError("not a minisign signature file");
    const QByteArray raw = strictBase64(lines.at(1));
    // 74 bytes: two algorithm bytes, the 8-byte key id, then the 64-byte signature.
    if (raw.size() != 74)
        throw SignatureError("the signature line has the wrong length");
    if (std::memcmp(raw.constData(), kPrehashed, 2) != 0)
        throw SignatureError("only prehashed (ED) signatures are accepted");
    const QByteArray global = strictBase64(lines.at(3));
    if (global.size() != 64)
        throw SignatureError("the global signature has the wrong length");
    Signature s;
    std::memcpy(s.keyId.data(), raw.constData() + 2, 8);
    std::memcpy(s.signature.data(), raw.constData() + 10, 64);
    // Kept as raw bytes after the prefix, because the global signature covers exactly those bytes.
    s.trustedComment = lines.at(2).mid(kTrustedPrefix.size());
    std::memcpy(s.globalSignature.data(), global.constData(), 64);
    return s;
}

struct FileDigest::State
{
    crypto_generichash_state hash;
};

FileDigest::FileDigest() : state_(std::make_unique<State>())
{
    ensureSodium();
    // An output length of 64 with no key selects unkeyed BLAKE2b-512.
    crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}

FileDigest::~FileDigest() = default;

void FileDigest::add(const char *data, qsizetype size)
{
    // Once finish has run, the hash state is spent, so more data is refused.
    if (finished_)
        throw SignatureError("the digest was already taken");
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char *>(data),
                              static_cast<unsigned long long>(size));
}

std::array<unsigned char, 64> FileDigest::finish()
{
    if (finished_)
        throw SignatureError("the digest was already taken");
    finished_ = true;
    std::array<unsigned char, 64> out {};
    crypto_generichash_final(&state_->hash, out.data(), out.size());
    return out;
}

QHash<QString, QString> verify(const PublicKey &key, const Signature &signature,
                               const std::array<unsigned char, 64> &digest)
{
    ensureSodium();
    // The id check comes first, giving a distinct error before any signature work.
    if (key.keyId != signature.keyId)
        throw SignatureError("the package was signed with another key");
    // The Ed25519 signature covers the 64-byte digest, not the file, so the download never has to
    // sit in memory.
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data())
        != 0)
        throw SignatureError("the package's signature does not match its content");
    // The signature bytes followed by the comment are what the global signature covers; an altered
    // comment fails here even when the file signature holds.
    QByteArray global(reinterpret_cast<const char *>(signature.signature.data()), 64);
    global += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char *>(global.constData()),
                                    static_cast<unsigned long long>(global.size()), key.key.data())
        != 0)
        throw SignatureError("the trusted comment's signature does not match");
    QHash<QString, QString> fields;
    // "key:value" fields separated by tabs (minisign's own) or spaces.
    QByteArray comment = signature.trustedComment;
    // Example: "product:x\tfile:a.tgz" gives product=x and file=a.tgz. Splitting is at the first
    // colon, so a value may hold colons. Tokens without a key are skipped, and a repeated key
    // keeps its last value.
    comment.replace('\t', ' ');
    for (const QByteArray &field : comment.split(' ')) {
        const qsizetype colon = field.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromUtf8(field.left(colon)), QString::fromUtf8(field.mid(colon + 1)));
    }
    return fields;
}

} // namespace menvo::updater
